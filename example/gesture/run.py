# The gesture plug-in. Two recognisers, chosen by runConfig.ini's [recogniser] kind:
#   hand   (the default) the owner's bare hand (hand_gestures.py): an open palm, the index finger
#          pointing up, down, to the owner's left or right, a fist;
#   cards  printed cards, each an ArUco marker (gesture_cards.py; make_cards.py prints them), for
#          rooms or cameras where a hand is hard to see.
# The result is the class name of the one gesture or card seen, at its probability (a card's is
# 1), or "none:1" when none is seen, when the hand is unsure, or when two hands or cards show
# different commands (cards seen are then listed at 0, which never wins): a wrong command is worse
# than none.
#
# runConfig.ini:
#   [config]     data_path (written by the system), result_path (relative to the system's
#                working directory, our parent folder)
#   [recogniser] kind: hand or cards
#   [hand]       models (the folder of the ONNX models, relative to this folder; the environment's
#                TARVELO_HAND_MODELS comes first), variant (full or lite), threads, runtime
#                (opencv or onnxruntime), search_corners, follow (the hand of the last frame followed), the class name
#                of each gesture, and the rules' thresholds (see hand_gestures.Rules)
#   [cards]      dictionary: the ArUco dictionary the cards come from (DICT_4X4_50)
#                marker id = class name, one line per card
#   [rules]      none: the class name when no single gesture or card is seen
#
# check() (for tarvelo --doctor) says whether the models are there and run, or the cards are
# readable, and whether they drive every command of Config.ini's [gestureClassName].
import configparser
import os
import threading

import cv2

import gesture_cards
import hand_gestures

SETTINGS_FILE = "runConfig.ini"
KINDS = ("hand", "cards")


def read_settings(plugin_directory):
    config = configparser.ConfigParser()
    config.read(os.path.join(plugin_directory, SETTINGS_FILE), encoding="utf-8")
    kind = config.get("recogniser", "kind", fallback="hand").strip()
    if kind not in KINDS:
        raise ValueError(f"[recogniser] kind is {kind} in gesture/{SETTINGS_FILE}: it is hand or "
                         "cards")
    return config, kind


def hand_lines(config, picture_path):
    settings = hand_gestures.Settings(config, os.getcwd())
    # The camera's frames come one after another: a hand seen in the last one is followed.
    hands = (hand_gestures.follower_unchanged(settings) if settings.follow
             else hand_gestures.load_unchanged(settings))
    picture = cv2.imread(picture_path, cv2.IMREAD_COLOR)
    if picture is None:
        return None
    found = hands.landmarks(picture)
    return hand_gestures.result_lines(hand_gestures.frame_result(found, settings.rules),
                                      settings.class_names, settings.none)


def card_lines(picture_path):
    _, cards = gesture_cards.read_cards(os.getcwd())
    picture = cv2.imread(picture_path, cv2.IMREAD_GRAYSCALE)
    if picture is None:
        return None
    return gesture_cards.result_lines(gesture_cards.marker_ids(picture, cards), cards)


class Worker(threading.Thread):
    def __init__(self):
        super().__init__(name="gesture-worker")
        self.msg = "not finished"

    def run(self):
        try:
            config, kind = read_settings(os.getcwd())
            data_path = config.get("config", "data_path")
            lines = hand_lines(config, data_path) if kind == "hand" else card_lines(data_path)
            if lines is None:
                self.msg = "cannot read the picture " + data_path
                return
            result_directory = os.path.join("..", config.get("config", "result_path"))
            os.makedirs(result_directory, exist_ok=True)
            with open(os.path.join(result_directory, "result.txt"), "w") as result:
                for name, probability in lines:
                    result.write(f"{name}:{probability:g}\n")
            self.msg = "success"
        except hand_gestures.ModelError as error:
            self.msg = str(error)
        except Exception as error:
            self.msg = f"{type(error).__name__}: {error}"


COMMANDS = ("forward", "backward", "left", "right", "stop", "exit")


def configured_names():
    """Config.ini's [gestureClassName] names by command; None when Config.ini cannot be read
    (the doctor reports Config.ini itself)."""
    main_settings = configparser.ConfigParser()
    try:
        main_settings.read(os.path.join("..", "Config.ini"), encoding="utf-8")
        return {command: main_settings.get("gestureClassName", command).strip()
                for command in COMMANDS}
    except (configparser.Error, UnicodeDecodeError):
        return None


def class_problems(classes, names, what, where, none):
    """Whether `classes` ({label: class name}) drive every command as the program matches them:
    the first command, in this order, whose configured name occurs within the class name (letter
    case matters). `what` names a class's kind ("card", "gesture"), `where` its settings."""

    def command_of(class_name):
        return next((command for command in COMMANDS if names[command] in class_name), None)

    problems = []
    driven = {}
    for label, class_name in classes.items():
        command = command_of(class_name)
        if command is None:
            problems.append(f"{what} {label} ({class_name}) drives no command: no name under "
                            "Config.ini's [gestureClassName] occurs within it")
        else:
            driven.setdefault(command, []).append(f"{label} ({class_name})")
    for command in COMMANDS:
        if command not in driven:
            problems.append(f"no {what} gives {command}: Config.ini's [gestureClassName] "
                            f"{command} = {names[command]} occurs within none of the {what}s "
                            f"of {where} (or an earlier command takes it)")
    seen_nothing = command_of(none)
    if seen_nothing is not None:
        problems.append(f"the class '{none}' reported when no {what} is seen would be taken "
                        f"for {seen_nothing}; change none under [rules] in gesture/runConfig.ini")
    return problems


def check_cards():
    try:
        _, cards = gesture_cards.read_cards(os.getcwd())
    except (ValueError, configparser.Error) as error:
        return [str(error)]
    names = configured_names()
    if names is None:
        return []
    return class_problems(dict(sorted(cards.names.items())), names, "card",
                          "gesture/runConfig.ini's [cards]", cards.none)


def check_hand(config):
    try:
        settings = hand_gestures.Settings(config, os.getcwd())
    except ValueError as error:
        return [f"gesture/runConfig.ini's [hand]: {error}"]
    problems = []
    missing = settings.missing()
    if missing:
        problems.append(missing)
    else:
        try:
            # Each model run once on a black picture: a file that OpenCV cannot read or run is
            # found here.
            hand_gestures.load_unchanged(settings).verify()
        except hand_gestures.ModelError as error:
            problems.append(f"{error}: {hand_gestures.MEND}")
    names = configured_names()
    if names is not None:
        problems += class_problems({key: settings.class_names[gesture] for key, gesture in
                                    hand_gestures.CLASS_KEYS.items()}, names, "gesture",
                                   "gesture/runConfig.ini's [hand]", settings.none)
    return problems


def check():
    """Whether the chosen recogniser can run and drives every command of Config.ini's
    [gestureClassName]. Reads only; run from the plug-in's folder."""
    try:
        config, kind = read_settings(os.getcwd())
    except (ValueError, configparser.Error) as error:
        return [str(error)]
    return check_hand(config) if kind == "hand" else check_cards()


def main():
    worker = Worker()
    worker.start()
    return worker
