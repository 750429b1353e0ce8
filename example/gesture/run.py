# The gesture plug-in: the owner holds up a printed card, and the ArUco marker on it is the
# command (gesture_cards.py; make_cards.py prints the cards). The result is the class name of the
# card seen at 1, or "none:1" when no card is seen, or when two different cards are seen at once
# (those are then listed at 0, which never wins): a wrong command is worse than none.
#
# runConfig.ini:
#   [config]  data_path (written by the system), result_path (relative to the system's working
#             directory, our parent folder)
#   [cards]   dictionary: the ArUco dictionary the cards come from (DICT_4X4_50)
#             marker id = class name, one line per card
#   [rules]   none: the class name when no single card is seen
import os
import threading

import cv2

import gesture_cards


class Worker(threading.Thread):
    def __init__(self):
        super().__init__(name="gesture-worker")
        self.msg = "not finished"

    def run(self):
        try:
            config, cards = gesture_cards.read_cards(os.getcwd())
            data_path = config.get("config", "data_path")
            picture = cv2.imread(data_path, cv2.IMREAD_GRAYSCALE)
            if picture is None:
                self.msg = "cannot read the picture " + data_path
                return
            lines = gesture_cards.result_lines(gesture_cards.marker_ids(picture, cards), cards)
            result_directory = os.path.join("..", config.get("config", "result_path"))
            os.makedirs(result_directory, exist_ok=True)
            with open(os.path.join(result_directory, "result.txt"), "w") as result:
                for name, probability in lines:
                    result.write(f"{name}:{probability:g}\n")
            self.msg = "success"
        except Exception as error:
            self.msg = f"{type(error).__name__}: {error}"


def main():
    worker = Worker()
    worker.start()
    return worker
