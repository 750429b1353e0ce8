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
#
# check() (for tarvelo --doctor) says whether the cards match Config.ini's [gestureClassName].
import configparser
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


COMMANDS = ("forward", "backward", "left", "right", "stop", "exit")


def check():
    """Whether the cards drive every command of Config.ini's [gestureClassName], as the program
    matches them: the first command, in this order, whose configured name occurs within the
    class name (letter case matters). Reads only; run from the plug-in's folder."""
    try:
        _, cards = gesture_cards.read_cards(os.getcwd())
    except (ValueError, configparser.Error) as error:
        return [str(error)]
    main_settings = configparser.ConfigParser()
    try:
        main_settings.read(os.path.join("..", "Config.ini"), encoding="utf-8")
        names = {command: main_settings.get("gestureClassName", command).strip()
                 for command in COMMANDS}
    except (configparser.Error, UnicodeDecodeError):
        return []  # the doctor reports Config.ini itself

    def command_of(class_name):
        return next((command for command in COMMANDS if names[command] in class_name), None)

    problems = []
    driven = {}
    for marker, class_name in sorted(cards.names.items()):
        command = command_of(class_name)
        if command is None:
            problems.append(f"card {marker} ({class_name}) drives no command: no name under "
                            "Config.ini's [gestureClassName] occurs within it")
        else:
            driven.setdefault(command, []).append(f"{marker} ({class_name})")
    for command in COMMANDS:
        if command not in driven:
            problems.append(f"no card gives {command}: Config.ini's [gestureClassName] {command} = "
                            f"{names[command]} occurs within none of the cards of "
                            "gesture/runConfig.ini's [cards] (or an earlier command takes it)")
    seen_nothing = command_of(cards.none)
    if seen_nothing is not None:
        problems.append(f"the class '{cards.none}' reported when no card is seen would be taken "
                        f"for {seen_nothing}; change none under [rules] in gesture/runConfig.ini")
    return problems


def main():
    worker = Worker()
    worker.start()
    return worker
