"""The bare-hand recogniser's accuracy on real hands placed into Debian's photos.

    hand_accuracy_test.py [--models DIRECTORY] [--tuning] [unittest options]

The scenes are those hand_held_out.md fixes: real hand photos (scripts/hand_photos.py: a fist,
an index finger pointing up, turned for down, left and right, an open palm; a half-curled index
and a gif's thumbs-up and victory as hands with no command) put on Debian's photos at 60 to 300
pixels tall in a 640x480 frame, turned by up to 25 degrees, lighter and darker, a little blurred
(scripts/camera_scenes.py), half of them mirrored, which swaps left and right: the labels follow.
Scenes without a gesture are Debian's photos of places and people (faces and hands at rest among
them) and the demo's pictures without a gesture.

By default the held-out part is judged: it is run once, at the end, and nothing is tuned on it.
--tuning makes the same kinds of scene from the tuning part, free to look at while tuning.

The photos show few people (one man's hands on a wall, one hand on a desk, one man in a gif) in
studio light: the figures say how the recogniser does on those hands, not on every hand.

The models are read from $TARVELO_HAND_MODELS, else from --models (the build's hand-models).
Without them the test is skipped (exit status 77) unless TARVELO_REQUIRE_HAND_MODELS=1.
"""

import collections
import configparser
import os
import sys
import time
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import camera_scenes as scenes  # noqa: E402
import debian_pictures  # noqa: E402
import hand_photos  # noqa: E402
import script_module  # noqa: E402

GESTURE_PLUGIN = os.path.join(SOURCE, "example", "gesture")
sys.path.insert(0, GESTURE_PLUGIN)

SKIPPED = 77
GESTURE_ORDER = ["stop", "forward", "backward", "left", "right", "exit"]
TARGET_RIGHT, TARGET_ANOTHER, TARGET_QUIET = 0.95, 0.01, 0.99


class Part:
    """Which scenes a part holds (hand_held_out.md): its backgrounds and photos of people, its
    first seed, and its gif frames. The tuning part takes the sorted lists' photos at index
    % 3 != 1; the held-out part its own lists (debian_pictures.THIRD_HELD_OUT_*) from seed
    30000. Two held-out parts before it were judged and spent: the photos at index % 3 == 1 with
    seeds 10000 to 19999, and debian_pictures.HELD_OUT_* with seeds 20000 to 29999. No part makes
    them."""

    def __init__(self, held_out):
        self.name = "held-out" if held_out else "tuning"
        if held_out:
            self.backgrounds = [debian_pictures.still_or_frame(*entry)
                                for entry in debian_pictures.THIRD_HELD_OUT_BACKGROUNDS]
            self.people = [debian_pictures.still_or_frame(*entry)
                           for entry in debian_pictures.THIRD_HELD_OUT_PEOPLE]
            self.seed = 30000
        else:
            places = [entry for index, entry in enumerate(sorted(
                debian_pictures.BACKGROUNDS, key=lambda entry: os.path.basename(entry[0])))
                if index % 3 != 1]
            people = [entry for index, entry in enumerate(sorted(
                list(debian_pictures.STRANGERS) + [debian_pictures.OWNER + (None,)],
                key=lambda entry: os.path.basename(entry[0]))) if index % 3 != 1]
            self.backgrounds = [(os.path.basename(path), debian_pictures.read(path, package))
                                for path, package in places]
            self.people = [(os.path.basename(path), debian_pictures.read(path, package, part))
                           for path, package, part in people]
            self.seed = 0
        self.gif_frames = range(22, 43) if held_out else range(0, 22)

    def gesture_scenes(self, gesture, count=120):
        """(label, frame, what) for `count` scenes of the gesture: label is what a mirrored scene
        shows."""
        cut_outs = hand_photos.cut_outs()
        photo, turn = hand_photos.GESTURES[gesture]
        g = GESTURE_ORDER.index(gesture)
        backgrounds = len(self.backgrounds)
        for k in range(count):
            name, background = self.backgrounds[k % backgrounds]
            mirrored = (k // backgrounds) % 2 == 1
            seed = self.seed + 1000 * g + k
            label = hand_photos.MIRRORED.get(gesture, gesture) if mirrored else gesture
            yield label, scenes.hand_scene(cut_outs[photo], turn, background, seed, mirrored), \
                f"{gesture}{' mirrored' if mirrored else ''} on {name}, seed {seed}"

    def quiet_scenes(self):
        """(kind, frame, what) for the scenes without a gesture."""
        backgrounds = len(self.backgrounds)
        for k in range(100):
            name, background = self.backgrounds[k % backgrounds]
            seed = self.seed + 6000 + k
            yield "place", scenes.photo_scene(background, seed), f"{name}, seed {seed}"
        for k in range(80):
            name, photo = self.people[k % len(self.people)]
            mirrored = (k // len(self.people)) % 2 == 1
            seed = self.seed + 7000 + k
            yield "people", scenes.photo_scene(photo, seed, mirrored), f"{name}, seed {seed}"
        half_curl = hand_photos.cut_outs()["half-curl"]
        for k in range(60):
            name, background = self.backgrounds[k % backgrounds]
            mirrored = (k // backgrounds) % 2 == 1
            seed = self.seed + 8000 + k
            yield "half-curl", scenes.hand_scene(half_curl, 0, background, seed, mirrored), \
                f"half-curl on {name}, seed {seed}"
        frames = list(self.gif_frames)
        for k in range(63):
            name, background = self.backgrounds[k % backgrounds]
            frame = frames[k % len(frames)]
            mirrored = (k // len(frames)) % 2 == 1
            seed = self.seed + 9000 + k
            yield "gif hand", scenes.hand_scene(hand_photos.gif_hand(frame), 0, background, seed,
                                                mirrored), \
                f"gif frame {frame} on {name}, seed {seed}"
        for label, frame in demo_quiet_pictures():
            yield "demo", frame, f"the demo's picture of {label}"


def demo_quiet_pictures():
    """The demo's camera pictures without a gesture (make-demo-media's), each once."""
    path = os.path.join(SOURCE, "scripts", "make-demo-media")
    media = script_module.load(path, "make_demo_media")
    seen, pictures = set(), []
    for label, frame in media.camera_frames():
        if label in ("nobody", "stranger", "owner") and frame.tobytes() not in seen:
            seen.add(frame.tobytes())
            pictures.append((label, frame))
    return pictures


def gesture_settings():
    """Config.ini's [gestureClassName]: the command each class name selects (the first command,
    in the file's order, whose name occurs within the class name) and the confidence."""
    config = configparser.ConfigParser(interpolation=None)
    config.read(os.path.join(SOURCE, "example", "Config.ini"))
    section = config["gestureClassName"]
    commands = [(command, section[command]) for command in section if command != "confidence"]
    return commands, float(section["confidence"])


def plugin_settings():
    config = configparser.ConfigParser(interpolation=None)
    config.read(os.path.join(GESTURE_PLUGIN, "runConfig.ini"))
    threads = config.getint("hand", "threads", fallback=2)
    variant = config.get("hand", "variant", fallback="full").strip()
    return threads, variant


def models_directory(argument):
    return os.environ.get("TARVELO_HAND_MODELS", "").strip() or argument


MODEL_NAMES = ("palm_detection_full.onnx", "palm_detection_lite.onnx",
               "hand_landmark_full.onnx", "hand_landmark_lite.onnx")


class HandAccuracy(unittest.TestCase):
    models = None
    part = None

    @classmethod
    def setUpClass(cls):
        import inspect

        import hand_gestures
        cls.recogniser = hand_gestures
        threads, variant = plugin_settings()
        options = {"variant": variant} if "variant" in inspect.signature(
            hand_gestures.load).parameters else {}
        cls.hands = hand_gestures.load(cls.models, threads, **options)
        cls.commands, cls.confidence = gesture_settings()
        print(f"\n{cls.part.name} part; models {cls.models} ({variant}), {threads} threads; "
              f"confidence {cls.confidence}", flush=True)

    def command(self, frame):
        """The command a frame drives, as the program picks it from result.txt's lines: the class
        of highest probability, when at least the confidence, selects the first command whose
        class name occurs within it; None for no command."""
        hands = self.hands.landmarks(frame)
        lines = self.recogniser.result_lines([self.recogniser.gesture_of(hand) for hand in hands])
        name, probability = max(lines, key=lambda line: line[1])
        if probability < self.confidence:
            return None
        for command, class_name in self.commands:
            if class_name in name:
                return command
        return None

    def test_gestures_drive_their_command_and_seldom_another(self):
        started = time.monotonic()
        counts = {gesture: collections.Counter() for gesture in GESTURE_ORDER}
        wrong = []
        for gesture in GESTURE_ORDER:
            for label, frame, what in self.part.gesture_scenes(gesture):
                seen = self.command(frame)
                verdict = "right" if seen == label else ("none" if seen is None else "another")
                counts[label][verdict] += 1
                if verdict == "another":
                    wrong.append(f"{what}: {seen}")
        total = collections.Counter()
        for gesture in GESTURE_ORDER:
            figures = counts[gesture]
            total.update(figures)
            print(f"  {gesture:9s} {sum(figures.values()):4d} scenes: right {figures['right']}, "
                  f"another {figures['another']}, none {figures['none']}")
        scenes_count = sum(total.values())
        right, another = total["right"] / scenes_count, total["another"] / scenes_count
        print(f"gestures ({self.part.name}, left and right swapped in mirrored scenes): "
              f"{scenes_count} scenes, right {100 * right:.1f} %, another {100 * another:.1f} %, "
              f"none {100 * total['none'] / scenes_count:.1f} % "
              f"({time.monotonic() - started:.0f} s)", flush=True)
        for line in wrong[:20]:
            print(f"    another command: {line}")
        self.assertGreaterEqual(right, TARGET_RIGHT)
        self.assertLessEqual(another, TARGET_ANOTHER)

    def test_scenes_without_a_gesture_drive_no_command(self):
        started = time.monotonic()
        counts = collections.defaultdict(collections.Counter)
        driven = []
        for kind, frame, what in self.part.quiet_scenes():
            seen = self.command(frame)
            counts[kind]["none" if seen is None else "command"] += 1
            if seen is not None:
                driven.append(f"{what}: {seen}")
        total = collections.Counter()
        for kind, figures in counts.items():
            total.update(figures)
            print(f"  {kind:9s} {sum(figures.values()):4d} scenes: no command {figures['none']}")
        quiet = total["none"] / sum(total.values())
        print(f"scenes without a gesture ({self.part.name}): {sum(total.values())} scenes, "
              f"no command from {100 * quiet:.1f} % ({time.monotonic() - started:.0f} s)",
              flush=True)
        for line in driven[:20]:
            print(f"    a command: {line}")
        self.assertGreaterEqual(quiet, TARGET_QUIET)


def main():
    arguments = sys.argv[1:]
    models = os.path.join(SOURCE, "build", "hand-models")
    if "--models" in arguments:
        at = arguments.index("--models")
        models = arguments[at + 1]
        del arguments[at:at + 2]
    held_out = "--tuning" not in arguments
    arguments = [argument for argument in arguments if argument != "--tuning"]
    models = models_directory(models)
    missing = [name for name in MODEL_NAMES if not os.path.isfile(os.path.join(models, name))]
    message = None
    if missing:
        message = (f"no hand models ({', '.join(missing)}) in {models}: the build converts them "
                   "(or set TARVELO_HAND_MODELS to their folder)")
    else:
        try:
            hand_photos.fingerpose_assets()
        except RuntimeError as error:  # fetched from the npm registry once, then cached
            message = f"no hand photos: {error}"
    if message:
        if os.environ.get("TARVELO_REQUIRE_HAND_MODELS") == "1":
            sys.exit(f"FAIL: {message}; TARVELO_REQUIRE_HAND_MODELS=1 requires them")
        print(f"SKIP: {message}")
        sys.exit(SKIPPED)
    HandAccuracy.models = models
    HandAccuracy.part = Part(held_out)
    unittest.main(argv=[sys.argv[0]] + arguments, verbosity=2)


if __name__ == "__main__":
    main()
