# The demo's face plug-in. It finds the face as the largest patch of skin tone in the picture and
# tells people apart by the colour of the hair just above it: each person of runConfig.ini's
# [people] section is scored by how close their hair colour is to the one seen (1 for the same
# colour, falling towards 0 with the distance in the CIE Lab colour space). A picture without a
# face is "nobody". Someone whose hair matches no one listed scores low for everyone.
#
# runConfig.ini:
#   [config]  data_path (written by the system), result_path (relative to the system's working
#             directory, our parent folder)
#   [people]  class name = hair colour as blue, green, red (0-255)
#   [rules]   the skin tone (hue, saturation and value ranges, OpenCV's HSV scales), the smallest
#             share of the picture a face covers, and the colour distance at which a score has
#             fallen to 1/e
import configparser
import os
import threading

import cv2
import numpy


def numbers(text):
    return [int(part) for part in text.replace(",", " ").split()]


def find_face(hsv, rules):
    low = numbers(rules["skin_low"])
    high = numbers(rules["skin_high"])
    skin = cv2.inRange(hsv, numpy.array(low, numpy.uint8), numpy.array(high, numpy.uint8))
    skin = cv2.morphologyEx(skin, cv2.MORPH_CLOSE, numpy.ones((9, 9), numpy.uint8))
    contours, _ = cv2.findContours(skin, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
    if not contours:
        return None
    face = max(contours, key=cv2.contourArea)
    if cv2.contourArea(face) < rules.getfloat("face_share") * hsv.shape[0] * hsv.shape[1]:
        return None
    return cv2.boundingRect(face)


def hair_colour(picture, face):
    x, y, width, _ = face
    top, bottom = max(0, y - int(0.3 * width)), max(0, y - int(0.05 * width))
    patch = picture[top:bottom, x + int(0.3 * width):x + int(0.7 * width)]
    if patch.size == 0:
        return None
    return numpy.median(patch.reshape(-1, 3), axis=0)


def lab(colour):
    pixel = numpy.array([[colour]], numpy.uint8)
    return cv2.cvtColor(pixel, cv2.COLOR_BGR2LAB)[0, 0].astype(float)


def classify(picture, people, rules):
    face = find_face(cv2.cvtColor(picture, cv2.COLOR_BGR2HSV), rules)
    if face is None:
        return [("nobody", 1.0)]
    seen = hair_colour(picture, face)
    if seen is None:
        return []
    seen = lab(seen)
    spread = rules.getfloat("colour_distance")
    scores = []
    for name, colour in people.items():
        distance = numpy.linalg.norm(lab(numbers(colour)) - seen)
        scores.append((name, float(numpy.exp(-((distance / spread) ** 2)))))
    return sorted(scores, key=lambda score: -score[1])


class Worker(threading.Thread):
    def __init__(self, config):
        super().__init__(name="face-worker")
        self.config = config
        self.msg = "not finished"

    def run(self):
        try:
            data_path = self.config.get("config", "data_path")
            picture = cv2.imread(data_path)
            if picture is None:
                self.msg = "cannot read the picture " + data_path
                return
            scores = classify(picture, dict(self.config["people"]), self.config["rules"])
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
