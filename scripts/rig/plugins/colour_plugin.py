# The rig's recognition plug-in, for face and gesture alike: the rig shows plain pictures of one
# colour each, and this names the picture by the nearest colour of runConfig.ini's [colours]
# section ("class = blue,green,red"). It says nothing of faces or hands, so the rig tests the
# program and the devices, not a recogniser.
import configparser
import os
import threading

import cv2
import numpy


def classify(picture, colours, tolerance):
    mean = picture.reshape(-1, 3).mean(axis=0)
    distances = {
        name: float(numpy.linalg.norm(mean - numpy.array([float(v) for v in value.split(",")])))
        for name, value in colours.items()
    }
    best = min(distances, key=distances.get)
    if distances[best] > tolerance:
        return [("unknown", 0.1)]
    return [(best, 0.95)] + [(name, 0.01) for name in distances if name != best]


class Worker(threading.Thread):
    def __init__(self, config):
        super().__init__(name="rig-colour-worker")
        self.config = config
        self.msg = "not finished"

    def run(self):
        try:
            picture = cv2.imread(self.config.get("config", "data_path"))
            if picture is None:
                self.msg = "cannot read the picture"
                return
            scores = classify(picture, dict(self.config["colours"]),
                              self.config.getfloat("rules", "tolerance"))
            result_directory = os.path.join("..", self.config.get("config", "result_path"))
            os.makedirs(result_directory, exist_ok=True)
            with open(os.path.join(result_directory, "result.txt"), "w") as result:
                for name, score in scores:
                    result.write(f"{name}:{score:.2f}\n")
            self.msg = "success"
        except Exception as error:
            self.msg = f"{type(error).__name__}: {error}"


def main():
    config = configparser.ConfigParser()
    config.read("runConfig.ini", encoding="utf-8")
    worker = Worker(config)
    worker.start()
    return worker
