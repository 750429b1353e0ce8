# The demo's gesture plug-in: the owner holds up a coloured card, and the card's colour is the
# command. It finds the strongly coloured pixels of the picture (skin, hair, walls and clothes
# are far less saturated than a card) and scores each card of runConfig.ini's [cards] section by
# the share of those pixels whose hue lies near the card's hue. A picture without enough card
# pixels is "no_card".
#
# runConfig.ini:
#   [config]  data_path (written by the system), result_path (relative to the system's working
#             directory, our parent folder)
#   [cards]   class name = hue of the card, on OpenCV's 0-180 hue scale
#   [rules]   saturation and value (0-255) a card pixel reaches at least, the hue distance that
#             still counts as the card's hue, and the smallest share of the picture a card covers
import configparser
import os
import threading

import cv2
import numpy


def classify(picture, cards, rules):
    hsv = cv2.cvtColor(picture, cv2.COLOR_BGR2HSV)
    coloured = (hsv[..., 1] >= rules.getint("saturation")) & (hsv[..., 2] >= rules.getint("value"))
    if coloured.mean() < rules.getfloat("card_share"):
        return [("no_card", 1.0)]
    hues = hsv[..., 0][coloured].astype(int)
    scores = []
    for name, hue in cards.items():
        distance = numpy.abs(hues - int(hue))
        distance = numpy.minimum(distance, 180 - distance)
        scores.append((name, float((distance <= rules.getint("hue_tolerance")).mean())))
    return sorted(scores, key=lambda score: -score[1])


class Worker(threading.Thread):
    def __init__(self, config):
        super().__init__(name="gesture-worker")
        self.config = config
        self.msg = "not finished"

    def run(self):
        try:
            data_path = self.config.get("config", "data_path")
            picture = cv2.imread(data_path)
            if picture is None:
                self.msg = "cannot read the picture " + data_path
                return
            scores = classify(picture, dict(self.config["cards"]), self.config["rules"])
            result_directory = os.path.join("..", self.config.get("config", "result_path"))
            os.makedirs(result_directory, exist_ok=True)
            with open(os.path.join(result_directory, "result.txt"), "w") as result:
                for name, score in scores:
                    result.write(f"{name}:{score:.3f}\n")
            self.msg = "success"
        except Exception as error:
            self.msg = f"{type(error).__name__}: {error}"


def main():
    config = configparser.ConfigParser()
    config.read("runConfig.ini", encoding="utf-8")
    worker = Worker(config)
    worker.start()
    return worker
