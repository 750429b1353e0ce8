"""Photos that Debian packages install, for the demo's camera pictures and the recognisers'
tests: a person to stand for the car's owner, other people as strangers, and scenes without a
face as backgrounds. None of them is kept in the repository; scripts/install-deps installs the
packages. Reading one that is missing names the package to install.
"""

import os

import cv2

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
MATPLOTLIB = "/usr/share/matplotlib/mpl-data/sample_data"
OPENCV_DATA = "/usr/share/doc/opencv-doc/examples/data"
OPENCV_HTML = "/usr/share/doc/opencv-doc/opencv4/html"

# The owner: the astronaut Eileen Collins, NASA's public portrait (python3-skimage).
OWNER = (f"{SKIMAGE}/astronaut.png", "python3-skimage")

# Strangers: people in other public photos, one face each (several pictures of OpenCV's manual
# show the same photo side by side with its filtered copies; only the photo is used).
STRANGERS = [
    (f"{MATPLOTLIB}/grace_hopper.jpg", "python-matplotlib-data", None),
    (f"{OPENCV_DATA}/messi5.jpg", "opencv-doc", None),
    (f"{OPENCV_HTML}/227943776_1.jpg", "opencv-doc", None),
    (f"{OPENCV_HTML}/230501201_1.jpg", "opencv-doc", None),
    (f"{OPENCV_HTML}/example.jpg", "opencv-doc", (0, 0, 0.333, 1)),
    (f"{OPENCV_HTML}/05.jpg", "opencv-doc", (0, 0, 0.333, 1)),
    (f"{OPENCV_HTML}/12.jpg", "opencv-doc", (0, 0, 0.333, 1)),
    (f"{OPENCV_HTML}/ab.jpg", "opencv-doc", None),
    (f"{OPENCV_HTML}/faceDetection.png", "opencv-doc", None),
    (f"{OPENCV_HTML}/julia_facedetect_sample.jpg", "opencv-doc", None),
]

# Scenes without a human face, as rooms, walls and desks a camera may see.
BACKGROUNDS = [
    (f"{OPENCV_DATA}/home.jpg", "opencv-doc"),
    (f"{OPENCV_DATA}/building.jpg", "opencv-doc"),
    (f"{OPENCV_DATA}/fruits.jpg", "opencv-doc"),
    (f"{OPENCV_DATA}/box_in_scene.png", "opencv-doc"),
    (f"{OPENCV_DATA}/leuvenA.jpg", "opencv-doc"),
    (f"{OPENCV_DATA}/aero3.jpg", "opencv-doc"),
    (f"{OPENCV_DATA}/stuff.jpg", "opencv-doc"),
    (f"{OPENCV_DATA}/orange.jpg", "opencv-doc"),
    (f"{SKIMAGE}/coffee.png", "python3-skimage"),
    (f"{SKIMAGE}/rocket.jpg", "python3-skimage"),
    (f"{SKIMAGE}/motorcycle_left.png", "python3-skimage"),
    (f"{SKIMAGE}/brick.png", "python3-skimage"),
    (f"{SKIMAGE}/gravel.png", "python3-skimage"),
    (f"{SKIMAGE}/chelsea.png", "python3-skimage"),
]

# The hand recogniser's second held-out part (tests/recognisers/hand_held_out.md), judged and
# spent: nothing uses these lists any more, and no part of the tuning takes their photos.
HELD_OUT_BACKGROUNDS = [
    (f"{OPENCV_DATA}/board.jpg", "opencv-doc"),
    (f"{OPENCV_DATA}/butterfly.jpg", "opencv-doc"),
    (f"{OPENCV_DATA}/ela_original.jpg", "opencv-doc"),
    (f"{OPENCV_DATA}/graf1.png", "opencv-doc"),
    (f"{OPENCV_DATA}/rubberwhale1.png", "opencv-doc"),
    (f"{OPENCV_DATA}/squirrel_cls.jpg", "opencv-doc"),
    (f"{OPENCV_HTML}/detect_test2.jpg", "opencv-doc"),
]
HELD_OUT_PEOPLE = [
    (f"{SKIMAGE}/camera.png", "python3-skimage", None),
    (f"{OPENCV_HTML}/face_swapped.jpg", "opencv-doc", None),
    (f"{OPENCV_HTML}/studentsSample_parvo.jpg", "opencv-doc", None),
]

# The third held-out part's places and people (the two lists above were a second part, judged
# and spent): photos and video frames no list used before, (path, package, frame) with frame
# the number of a video's frame, or None for a still photo. The frames decode alike with
# Debian 12's and 13's OpenCV.
THIRD_HELD_OUT_BACKGROUNDS = [
    (f"{OPENCV_HTML}/choriginal.jpg", "opencv-doc", None),
    (f"{OPENCV_DATA}/aloeL.jpg", "opencv-doc", None),
    (f"{OPENCV_DATA}/apple.jpg", "opencv-doc", None),
    (f"{OPENCV_DATA}/licenseplate_motion.jpg", "opencv-doc", None),
    (f"{SKIMAGE}/grass.png", "python3-skimage", None),
    (f"{OPENCV_DATA}/tree.avi", "opencv-doc", 40),
]
THIRD_HELD_OUT_PEOPLE = [
    (f"{OPENCV_DATA}/left01.jpg", "opencv-doc", None),
    (f"{OPENCV_DATA}/basketball1.png", "opencv-doc", None),
    (f"{OPENCV_DATA}/vtest.avi", "opencv-doc", 150),
    (f"{OPENCV_DATA}/vtest.avi", "opencv-doc", 700),
]


def _require(path, package):
    """Raises FileNotFoundError naming the package to install when `path` is missing."""
    if not os.path.isfile(path):
        raise FileNotFoundError(f"{path} is missing: install the Debian package {package} "
                                "(scripts/install-deps does)")


def read(path, package, part=None):
    """The picture at `path` (BGR), or, with `part` = (left, top, width, height) as shares of its
    size, that part of it."""
    _require(path, package)
    picture = cv2.imread(path, cv2.IMREAD_COLOR)
    if picture is None:
        raise ValueError(f"cannot read {path}")
    if part:
        height, width = picture.shape[:2]
        left, top, share_x, share_y = part
        picture = picture[int(top * height):int((top + share_y) * height),
                          int(left * width):int((left + share_x) * width)]
    return picture


def read_frame(path, package, number):
    """The video's frame `number` (counted from 0, BGR), read from the start: seeking is not
    exact in every video file."""
    _require(path, package)
    video = cv2.VideoCapture(path)
    try:
        for _ in range(number + 1):
            ok, picture = video.read()
            if not ok:
                raise ValueError(f"{path} has no frame {number}")
    finally:
        video.release()
    return picture


def still_or_frame(path, package, frame):
    """(name, picture) of an entry of the THIRD_HELD_OUT lists."""
    if frame is None:
        return os.path.basename(path), read(path, package)
    return f"{os.path.basename(path)} frame {frame}", read_frame(path, package, frame)


def owner():
    return read(*OWNER)


def strangers():
    return [(os.path.basename(path), read(path, package, part))
            for path, package, part in STRANGERS]


def backgrounds():
    return [(os.path.basename(path), read(path, package)) for path, package in BACKGROUNDS]
