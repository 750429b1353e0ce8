#!/usr/bin/python3
"""Enrols the car's owner for the face plug-in: run it once, in front of the camera or on a
folder of photos.

    enrol.py --camera SOURCE [--count N] [--interval SECONDS] [--no-preview]
    enrol.py --photos FOLDER
    common options: [--name CLASS] [--model PATH]

--camera takes a camera index ("0" is the first camera) or a video file or stream address. The
preview window shows what the camera sees; a picture is taken each time exactly one face is in
view (a green box), at most one every --interval seconds, until --count pictures are taken. Turn
your head a little and move nearer and farther while it counts. Esc or q stops early.

--photos takes every picture in FOLDER that shows exactly one face (others are skipped, with a
note). A few photos in different light are better than many alike.

Each face is also learnt slightly turned, shifted, scaled, mirrored, lighter and darker, so that
the recogniser knows it beyond the exact pictures taken. The model goes to model.yml.gz in this
folder, and runConfig.ini's [face] section gets its model_path and the owner's class name --name
(by default Config.ini's master in the folder above, so the two match). With --model PATH the
model goes there instead and runConfig.ini is left alone.
"""

import argparse
import configparser
import os
import pathlib
import random
import sys
import time

import cv2
import numpy

PLUGIN_DIRECTORY = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, PLUGIN_DIRECTORY)
import face_owner  # noqa: E402

PICTURE_SUFFIXES = {".jpg", ".jpeg", ".png", ".bmp", ".tif", ".tiff", ".webp", ".pgm", ".ppm"}
# Faces learnt from every picture beyond it and its mirror image: many from a few photos, fewer
# from the camera's many pictures, so that a model holds about the same number of faces.
FACES_LEARNT = 80
PREVIEW = "Tarvelo: enrolling the owner"


def variations(gray, box, settings, count, rng):
    """The face of `box` as enrolled: as seen, mirrored, and `count` variations slightly turned,
    shifted, scaled and lit otherwise, as the same face looks from one picture to the next."""
    patch = face_owner.face_patch(gray, box, settings)
    patches = [patch, cv2.flip(patch, 1)]
    x, y, width, height = box
    centre = (x + width / 2.0, y + height / 2.0)
    for _ in range(count):
        turn = cv2.getRotationMatrix2D(centre, rng.uniform(-7, 7), 1.0)
        turned = cv2.warpAffine(gray, turn, (gray.shape[1], gray.shape[0]),
                                borderMode=cv2.BORDER_REPLICATE)
        size = width * rng.uniform(0.9, 1.1)
        left = centre[0] - size / 2 + rng.uniform(-0.05, 0.05) * width
        top = centre[1] - size / 2 + rng.uniform(-0.05, 0.05) * height
        moved = (int(round(left)), int(round(top)), int(round(size)), int(round(size)))
        lit = 255.0 * (turned / 255.0) ** rng.uniform(0.6, 1.6) * rng.uniform(0.7, 1.2)
        lit += numpy.random.default_rng(rng.getrandbits(32)).normal(0, rng.uniform(0, 6),
                                                                      lit.shape)
        lit = numpy.clip(lit, 0, 255).astype(numpy.uint8)
        if rng.random() < 0.5:
            lit = cv2.GaussianBlur(lit, (0, 0), rng.uniform(0.5, 1.5))
        varied = face_owner.face_patch(lit, moved, settings)
        patches.append(cv2.flip(varied, 1) if rng.random() < 0.5 else varied)
    return patches


def photos_in(folder):
    """The pictures in FOLDER by name; the end of the script, saying why, when there are none."""
    path = pathlib.Path(folder)
    if not path.is_dir():
        sys.exit(f"{folder}: no such folder" if not path.exists() else f"{folder}: not a folder")
    pictures = sorted(entry for entry in path.iterdir() if entry.suffix.lower() in PICTURE_SUFFIXES)
    if not pictures:
        sys.exit(f"{folder}: no pictures in it ({', '.join(sorted(PICTURE_SUFFIXES))}): "
                 "nothing enrolled")
    return pictures


def from_photos(pictures, cascade, settings):
    faces = []
    for path in pictures:
        picture = cv2.imread(str(path), cv2.IMREAD_GRAYSCALE)
        if picture is None:
            print(f"skipped {path.name}: not a picture")
            continue
        boxes = face_owner.find_faces(picture, cascade, settings)
        if len(boxes) != 1:
            print(f"skipped {path.name}: {len(boxes)} faces, not one")
            continue
        faces.append((picture, boxes[0]))
        print(f"took {path.name}")
    return faces


def open_camera(source):
    capture = cv2.VideoCapture(int(source) if source.isdigit() else source)
    if not capture.isOpened():
        sys.exit(f"cannot open the camera {source}")
    return capture


def from_camera(source, count, interval, preview, cascade, settings):
    capture = open_camera(source)
    faces = []
    last_taken = -interval
    try:
        while len(faces) < count:
            ok, frame = capture.read()
            if not ok:
                print("the camera delivered no more pictures")
                break
            gray = face_owner.grey(frame)
            boxes = face_owner.find_faces(gray, cascade, settings)
            now = time.monotonic()
            taken = len(boxes) == 1 and now - last_taken >= interval
            if taken:
                faces.append((gray, boxes[0]))
                last_taken = now
                print(f"picture {len(faces)} of {count}")
            if preview:
                colour = (0, 200, 0) if len(boxes) == 1 else (0, 0, 230)
                for x, y, width, height in boxes:
                    cv2.rectangle(frame, (x, y), (x + width, y + height), colour, 2)
                note = f"{len(faces)}/{count}" + ("" if len(boxes) == 1 else
                                                  f"  {len(boxes)} faces: show exactly one")
                cv2.putText(frame, note, (10, 30), cv2.FONT_HERSHEY_SIMPLEX, 0.8, colour, 2)
                cv2.imshow(PREVIEW, frame)
                if cv2.waitKey(1) & 0xFF in (27, ord("q")):
                    print("stopped")
                    break
    finally:
        capture.release()
        if preview:
            cv2.destroyAllWindows()
    return faces


def master_name():
    """Config.ini's master in the folder above, the name the system looks for."""
    config = configparser.ConfigParser(interpolation=None)
    config.read(os.path.join(PLUGIN_DIRECTORY, "..", "Config.ini"), encoding="utf-8")
    for section in config.sections():
        if section == "faceClassName" and config.has_option(section, "master"):
            return config.get(section, "master").strip()
    return None


def train(faces, settings, seed=1):
    rng = random.Random(seed)
    patches = []
    count = max(2, FACES_LEARNT // len(faces) - 2)
    for gray, box in faces:
        patches.extend(variations(gray, box, settings, count, rng))
    recogniser = face_owner.new_recogniser()
    recogniser.train(patches, numpy.zeros(len(patches), numpy.int32))
    return recogniser, len(patches)


def save_settings(config, name, model_path):
    config.set(face_owner.SECTION, "owner", name)
    relative = os.path.relpath(model_path, PLUGIN_DIRECTORY)
    config.set(face_owner.SECTION, "model_path", relative)
    with open(os.path.join(PLUGIN_DIRECTORY, face_owner.SETTINGS_FILE), "w",
              encoding="utf-8") as file:
        config.write(file)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--camera", metavar="SOURCE")
    source.add_argument("--photos", metavar="FOLDER")
    parser.add_argument("--name", help="the owner's class name (default: Config.ini's master)")
    parser.add_argument("--model", help="where the model goes (runConfig.ini is then left alone)")
    parser.add_argument("--count", type=int, default=20, help="pictures to take (camera)")
    parser.add_argument("--interval", type=float, default=0.4,
                        help="the least time between two pictures, in seconds (camera)")
    parser.add_argument("--no-preview", action="store_true", help="no preview window (camera)")
    arguments = parser.parse_args()

    config, settings = face_owner.read_settings(PLUGIN_DIRECTORY)
    settings.owner = arguments.name or master_name() or settings.owner or "owner"
    clash = settings.name_clash()
    if clash:
        sys.exit(clash)
    pictures = photos_in(arguments.photos) if arguments.photos else None
    cascade = face_owner.load_cascade(settings.cascade_path)
    if arguments.photos:
        faces = from_photos(pictures, cascade, settings)
    else:
        preview = not arguments.no_preview
        faces = from_camera(arguments.camera, arguments.count, arguments.interval, preview,
                            cascade, settings)
    if not faces:
        sys.exit("no picture showed exactly one face: nothing enrolled")

    recogniser, learnt = train(faces, settings)
    model_path = os.path.abspath(arguments.model or os.path.join(PLUGIN_DIRECTORY, "model.yml.gz"))
    os.makedirs(os.path.dirname(model_path), exist_ok=True)
    recogniser.write(model_path)
    if not arguments.model:
        save_settings(config, settings.owner, model_path)
    print(f"enrolled {settings.owner!r} from {len(faces)} pictures ({learnt} faces learnt) "
          f"into {model_path}")


if __name__ == "__main__":
    main()
