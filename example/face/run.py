# The face plug-in: is the car's owner in the picture? It finds the faces with an OpenCV cascade
# and compares each with the owner's enrolled faces by LBPH (face_owner.py explains how the
# distance becomes a probability). The result is the owner's class name and "stranger" with
# probabilities that add up to 1, for the face most like the owner's, or "nobody:1" when no face
# is seen. Without an enrolled model the run fails with a message that says how to enrol;
# check() (for tarvelo --doctor) says so before a run, and whether Config.ini's master names the
# owner.
#
# runConfig.ini:
#   [config]  data_path (written by the system), result_path (relative to the system's working
#             directory, our parent folder)
#   [face]    owner: the owner's class name (it must occur in Config.ini's master, letter case
#               ignored); stranger, nobody: the other class names
#             model_path: the enrolled model (enrol.py writes it), relative to this folder
#             cascade_path: the face detector, an OpenCV cascade file (opencv-data)
#             face_size: the side of the square a face is scaled to
#             smallest_face: the smallest face, as a share of the picture's shorter side
#             neighbours: how many overlapping detections a face needs (more: fewer false faces)
#             half_distance, distance_spread: the distance-to-probability curve
import configparser
import os
import threading

import cv2

import face_owner


class Worker(threading.Thread):
    def __init__(self):
        super().__init__(name="face-worker")
        self.msg = "not finished"

    def run(self):
        try:
            config, settings = face_owner.read_settings(os.getcwd())
            clash = settings.name_clash()
            if clash:
                self.msg = clash
                return
            if not os.path.isfile(settings.model_path):
                self.msg = face_owner.enrolment_help(settings)
                return
            data_path = config.get("config", "data_path")
            picture = cv2.imread(data_path)
            if picture is None:
                self.msg = "cannot read the picture " + data_path
                return
            cascade = face_owner.load_cascade(settings.cascade_path)
            recogniser = face_owner.load_recogniser(settings.model_path)
            distance = face_owner.best_match(picture, cascade, recogniser, settings)
            result_directory = os.path.join("..", config.get("config", "result_path"))
            os.makedirs(result_directory, exist_ok=True)
            with open(os.path.join(result_directory, "result.txt"), "w") as result:
                for name, probability in face_owner.result_lines(distance, settings):
                    result.write(f"{name}:{probability:.3f}\n")
            self.msg = "success"
        except Exception as error:
            self.msg = f"{type(error).__name__}: {error}"


def check():
    """What stands in the way of recognising the owner: the settings, the enrolment, and
    Config.ini's master, which the program looks for (letter case ignored) within the class name
    this plug-in reports. Reads only; run from the plug-in's folder."""
    try:
        _, settings = face_owner.read_settings(os.getcwd())
    except (ValueError, configparser.Error) as error:
        return [str(error)]
    problems = []
    clash = settings.name_clash()
    if clash:
        problems.append(clash)
    if not os.path.isfile(settings.model_path):
        problems.append(face_owner.enrolment_help(settings))
    if not os.path.isfile(settings.cascade_path):
        problems.append(f"no face cascade at {settings.cascade_path} (Debian package opencv-data)")
    main_settings = configparser.ConfigParser()
    try:
        main_settings.read(os.path.join("..", "Config.ini"), encoding="utf-8")
        master = main_settings.get("faceClassName", "master").strip().lower()
    except (configparser.Error, UnicodeDecodeError):
        return problems  # the doctor reports Config.ini itself
    if master not in settings.owner.lower():
        problems.append(f"Config.ini's master '{master}' does not occur within the owner's class "
                        f"name '{settings.owner}' (owner under [face] in face/runConfig.ini): the "
                        "owner would never be recognised; make the two agree")
    for other in (settings.stranger, settings.nobody):
        if master in other.lower():
            problems.append(f"Config.ini's master '{master}' occurs within '{other}': anyone "
                            "would pass as the owner; choose a longer master")
    return problems


def main():
    worker = Worker()
    worker.start()
    return worker
