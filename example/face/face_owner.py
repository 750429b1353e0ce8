"""Finding faces in a picture and telling the owner from everyone else: shared by the face
plug-in (run.py) and the enrolment command (enrol.py).

A face is found by one of OpenCV's trained cascades (Debian's opencv-data), cut out, scaled to a
square of `face_size` pixels and its histogram equalised. The owner's enrolled faces train an
LBPH recogniser (cv2.face, local binary pattern histograms); it answers any face with its
distance to the nearest enrolled face, a chi-square distance between histograms: small for the
owner, large for anyone else.

The distance becomes the probability that the face is the owner's by a logistic curve,

    p = 1 / (1 + exp((distance - half_distance) / distance_spread))

which is 0.5 at `half_distance` and falls from nearly 1 to nearly 0 over a few `distance_spread`
on either side. With the shipped values (half_distance 70, distance_spread 6) the owner is
accepted at `confidence = 0.6` up to a distance of 67.6; the owner's test faces lie below about
50 and everyone else's above about 95 (see tests/recognisers/).
"""

import configparser
import math
import os

import cv2

SETTINGS_FILE = "runConfig.ini"
SECTION = "face"

# Detection runs on the picture scaled down to at most this many pixels on its longer side:
# faces near enough to be told apart are still tens of pixels wide there, and the cascade runs
# several times faster.
DETECTION_SIDE = 320


class Settings:
    """The face section of runConfig.ini, with every path resolved against the plug-in's folder."""

    def __init__(self, plugin_directory, config):
        section = config[SECTION]
        self.plugin_directory = plugin_directory
        self.owner = section.get("owner", "").strip()
        self.stranger = section.get("stranger", "stranger").strip()
        self.nobody = section.get("nobody", "nobody").strip()
        self.model_path = self.resolve(section.get("model_path", "model.yml.gz"))
        self.cascade_path = self.resolve(section.get("cascade_path"))
        self.face_size = section.getint("face_size", 96)
        self.smallest_face = section.getfloat("smallest_face", 0.08)
        self.neighbours = section.getint("neighbours", 7)
        self.half_distance = section.getfloat("half_distance", 75.0)
        self.distance_spread = section.getfloat("distance_spread", 6.0)

    def resolve(self, path):
        if not path:
            raise ValueError(f"runConfig.ini lacks a path under [{SECTION}]")
        return os.path.normpath(os.path.join(self.plugin_directory, os.path.expanduser(path)))

    def name_clash(self):
        """Class names are matched by substring, letter case ignored: an owner's name inside the
        stranger's or nobody's would let those lines pass as the owner."""
        owner = self.owner.lower()
        if not owner:
            return "no owner's class name (owner under [face] in runConfig.ini)"
        for other in (self.stranger, self.nobody):
            if owner in other.lower() or other.lower() in owner:
                return f"the owner's class name {self.owner!r} overlaps {other!r}"
        return None


def read_settings(plugin_directory):
    config = configparser.ConfigParser()
    path = os.path.join(plugin_directory, SETTINGS_FILE)
    if not config.read(path, encoding="utf-8") or not config.has_section(SECTION):
        raise ValueError(f"no [{SECTION}] section in {path}")
    return config, Settings(plugin_directory, config)


def load_cascade(path):
    if not os.path.isfile(path):
        raise ValueError(f"no face cascade at {path} (Debian package opencv-data)")

    def load(cascade_path):
        cascade = cv2.CascadeClassifier(cascade_path)
        if cascade.empty():
            raise ValueError(f"cannot load the face cascade {cascade_path}")
        return cascade
    return _cached("cascade", path, load)


def find_faces(gray, cascade, settings):
    """The faces of a grey picture as (x, y, width, height) boxes in its own pixels, largest
    first. A face must span at least `smallest_face` of the picture's shorter side."""
    scale = min(1.0, DETECTION_SIDE / max(gray.shape))
    small = gray if scale == 1.0 else cv2.resize(gray, None, fx=scale, fy=scale,
                                                  interpolation=cv2.INTER_AREA)
    smallest = max(20, int(settings.smallest_face * min(small.shape)))
    boxes = cascade.detectMultiScale(small, scaleFactor=1.1, minNeighbors=settings.neighbours,
                                     minSize=(smallest, smallest))
    faces = [tuple(int(round(value / scale)) for value in box) for box in boxes]
    return sorted(faces, key=lambda box: -box[2] * box[3])


def face_patch(gray, box, settings):
    """The face cut out, scaled to the recogniser's square and its histogram equalised, so that
    overall brightness and contrast matter little."""
    x, y, width, height = box
    patch = gray[max(0, y):y + height, max(0, x):x + width]
    patch = cv2.resize(patch, (settings.face_size, settings.face_size),
                       interpolation=cv2.INTER_AREA)
    # A light blur first: local binary patterns read sensor noise and JPEG blocks as texture.
    return cv2.equalizeHist(cv2.GaussianBlur(patch, (0, 0), 1.0))


def owner_probability(distance, settings):
    exponent = (distance - settings.half_distance) / settings.distance_spread
    return 1.0 / (1.0 + math.exp(min(exponent, 700.0)))


def new_recogniser():
    return cv2.face.LBPHFaceRecognizer_create(radius=1, neighbors=8, grid_x=8, grid_y=8)


# Loaded models and cascades, kept between runs (the interpreter and this module outlive a run):
# a model of a hundred faces takes far longer to read than a face takes to recognise. A file is
# read again when it changes.
_loaded = {}


def _cached(kind, path, load):
    stamp = os.stat(path).st_mtime_ns
    key = (kind, path)
    if key not in _loaded or _loaded[key][0] != stamp:
        _loaded[key] = (stamp, load(path))
    return _loaded[key][1]


def load_recogniser(path):
    def load(model_path):
        recogniser = new_recogniser()
        recogniser.read(model_path)
        return recogniser
    return _cached("model", path, load)


def grey(picture):
    return picture if picture.ndim == 2 else cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY)


def best_match(picture, cascade, recogniser, settings):
    """The smallest distance to the owner of any face in the picture, or None without a face.
    Every face found is compared, so that the owner is recognised with others in view and a
    false detection (a patch of wallpaper) cannot hide the owner's face."""
    gray = grey(picture)
    distances = [recogniser.predict(face_patch(gray, box, settings))[1]
                 for box in find_faces(gray, cascade, settings)]
    return min(distances) if distances else None


def result_lines(distance, settings):
    """The plug-in's result: the owner and the stranger with probabilities adding up to 1, or
    nobody at 1 when no face was seen."""
    if distance is None:
        return [(settings.nobody, 1.0)]
    owner = owner_probability(distance, settings)
    return sorted([(settings.owner, owner), (settings.stranger, 1.0 - owner)],
                  key=lambda line: -line[1])


def enrolment_help(settings):
    return (f"no enrolled face at {settings.model_path}: enrol the owner once with "
            f"`python3 {os.path.join(settings.plugin_directory, 'enrol.py')} --camera 0` "
            "(or --photos FOLDER), see the README")
