"""The gesture cards: ArUco markers from one of OpenCV's small predefined dictionaries, one per
command. Shared by the gesture plug-in (run.py) and the card sheet command (make_cards.py).

runConfig.ini's [cards] section names the dictionary and maps each card's marker id to its
class name:

    [cards]
    dictionary = DICT_4X4_50
    0 = forward
    1 = backward
    ...

A marker whose id is not listed is ignored, as is anything that is not a marker.
"""

import configparser
import os

import cv2

SETTINGS_FILE = "runConfig.ini"


class Cards:
    def __init__(self, config):
        section = config["cards"]
        self.dictionary_name = section.get("dictionary", "DICT_4X4_50").strip()
        if not hasattr(cv2.aruco, self.dictionary_name):
            raise ValueError(f"no ArUco dictionary {self.dictionary_name} in OpenCV")
        self.names = {}
        for key, value in section.items():
            if key.isdigit():
                self.names[int(key)] = value.strip()
        if not self.names:
            raise ValueError("runConfig.ini's [cards] lists no card (marker id = class name)")
        self.none = config.get("rules", "none", fallback="none").strip()
        self.dictionary = dictionary(self.dictionary_name)


def read_cards(plugin_directory):
    config = configparser.ConfigParser()
    path = os.path.join(plugin_directory, SETTINGS_FILE)
    if not config.read(path, encoding="utf-8") or not config.has_section("cards"):
        raise ValueError(f"no [cards] section in {path}")
    return config, Cards(config)


def dictionary(name):
    identifier = getattr(cv2.aruco, name)
    if hasattr(cv2.aruco, "getPredefinedDictionary"):
        return cv2.aruco.getPredefinedDictionary(identifier)
    return cv2.aruco.Dictionary_get(identifier)


def _parameters():
    if hasattr(cv2.aruco, "DetectorParameters_create"):  # OpenCV before 4.7
        parameters = cv2.aruco.DetectorParameters_create()
    else:
        parameters = cv2.aruco.DetectorParameters()
    # Sub-pixel corners are not needed to read an id; no refinement saves time.
    parameters.cornerRefinementMethod = cv2.aruco.CORNER_REFINE_NONE
    return parameters


_PARAMETERS = _parameters()


def marker_ids(gray, cards):
    """The ids of the markers of the cards' dictionary found in a grey picture."""
    if hasattr(cv2.aruco, "ArucoDetector"):  # OpenCV 4.7 and later
        _, ids, _ = cv2.aruco.ArucoDetector(cards.dictionary, _PARAMETERS).detectMarkers(gray)
    else:
        _, ids, _ = cv2.aruco.detectMarkers(gray, cards.dictionary, parameters=_PARAMETERS)
    return [] if ids is None else [int(value) for value in ids.flatten()]


def result_lines(ids, cards):
    """One card seen: its class name at 1. No card, or different cards at once: `none` at 1,
    with every card seen listed at 0 (which never wins), as a wrong command is worse than none."""
    seen = sorted({cards.names[value] for value in ids if value in cards.names})
    if len(seen) == 1:
        return [(seen[0], 1.0)]
    return [(cards.none, 1.0)] + [(name, 0.0) for name in seen]


def card_image(cards, marker_id, side):
    """The marker of `marker_id`, `side` pixels square, black on white."""
    if hasattr(cv2.aruco, "generateImageMarker"):
        return cv2.aruco.generateImageMarker(cards.dictionary, marker_id, side)
    return cv2.aruco.drawMarker(cards.dictionary, marker_id, side)
