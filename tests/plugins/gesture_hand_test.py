"""The bare-hand recogniser (example/gesture/hand_gestures.py): its decoding and rules on
synthetic data (hands drawn as 21 landmarks: a finger extended, curled or half-bent; turned,
scaled, mirrored; the detector's anchors and NMS, the crop's round trip, result.txt's lines),
and the following of a hand through a camera's stream with the real models on real hand photos
(scripts/hand_photos.py) moved about a Debian photo (scripts/camera_scenes.py).

    gesture_hand_test.py [--models DIRECTORY] [unittest options]

The models come from $TARVELO_HAND_MODELS, else --models (the build's hand-models); without them
or the photos the stream's cases are skipped, unless TARVELO_REQUIRE_HAND_MODELS=1."""

import math
import os
import sys
import unittest

import numpy as np

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "example", "gesture"))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import hand_gestures as hg  # noqa: E402

# An upright right hand showing its palm, in palm lengths with y up: the knuckles (MCP) and the
# length of each finger's three bones.
KNUCKLES = {"index": (0.33, 0.95), "middle": (0.1, 1.0), "ring": (-0.12, 0.95),
            "little": (-0.32, 0.85)}
BONES = {"index": (0.42, 0.25, 0.2), "middle": (0.47, 0.28, 0.21), "ring": (0.43, 0.26, 0.2),
         "little": (0.33, 0.2, 0.18)}
# Each joint's bend in degrees (knuckle, middle joint, last joint): the fold turns towards the
# palm's middle in the picture, as a finger bent towards the camera looks foreshortened.
STATES = {"out": (0, 5, 5), "curled": (70, 100, 70), "half": (25, 35, 30)}


def finger(knuckle, bones, bends, towards):
    points = [np.array(knuckle, float)]
    direction = math.pi / 2
    for length, bend in zip(bones, bends):
        direction += math.radians(bend) * towards
        points.append(points[-1] + length * np.array([math.cos(direction), math.sin(direction)]))
    return points


def synthetic_hand(fingers, thumb="out", turn=0.0, mirror=False, right=0.95, scale=120.0,
                   at=(320.0, 240.0), presence=0.98):
    """A hand as the landmark model would give it: `fingers` the states of index, middle, ring,
    little; `turn` degrees anticlockwise in the picture (0 fingers up); `mirror` the same hand
    seen from the back (or a left hand's palm); in frame pixels, y down."""
    points = [np.zeros(2)] * 21
    points[0] = np.array([0.0, 0.0])
    if thumb == "out":
        thumb_points = [(0.25, 0.2), (0.5, 0.38), (0.72, 0.55), (0.9, 0.7)]
    else:  # tucked across the curled fingers
        thumb_points = [(0.25, 0.2), (0.42, 0.45), (0.3, 0.7), (0.08, 0.78)]
    for index, point in zip(hg.THUMB, thumb_points):
        points[index] = np.array(point)
    for name, state in zip(("index", "middle", "ring", "little"), fingers):
        towards = -1 if KNUCKLES[name][0] > 0 else 1
        joints = finger(KNUCKLES[name], BONES[name], STATES[state], towards)
        for index, point in zip(hg.FINGERS[name], joints):
            points[index] = point
    local = np.array(points)
    if mirror:
        local[:, 0] *= -1
    angle = math.radians(turn)
    rotation = np.array([[math.cos(angle), -math.sin(angle)], [math.sin(angle), math.cos(angle)]])
    turned = local @ rotation.T
    frame = np.column_stack([turned[:, 0], -turned[:, 1]]) * scale + at
    return hg.Hand(frame, presence, right)


def on_a_weak_palm(hand, looked_wide=False):
    """The hand as found on a palm the detector scored low, looked at again wide or not."""
    hand.detection, hand.looked_wide = 0.2, looked_wide
    return hand


FIST = ("curled",) * 4
POINT = ("out", "curled", "curled", "curled")
OPEN = ("out",) * 4


class Rules(unittest.TestCase):
    def test_shapes_give_their_gestures_and_nothing_else(self):
        cases = [
            # (what, hand, gesture expected or None)
            ("open palm", synthetic_hand(OPEN), "stop"),
            ("open palm turned 20 degrees", synthetic_hand(OPEN, turn=20), "stop"),
            ("open palm, small and far", synthetic_hand(OPEN, scale=25), "stop"),
            ("open left hand's palm", synthetic_hand(OPEN, mirror=True, right=0.05), "stop"),
            ("back of the right hand", synthetic_hand(OPEN, mirror=True, right=0.95), None),
            ("back of the left hand", synthetic_hand(OPEN, right=0.05), None),
            # Only a hand surely showing its back is rejected: the model is often unsure.
            ("open hand, handedness unsure", synthetic_hand(OPEN, right=0.5), "stop"),
            ("fist", synthetic_hand(FIST, thumb="in"), "exit"),
            ("fist turned 25 degrees", synthetic_hand(FIST, thumb="in", turn=-25), "exit"),
            ("thumbs up", synthetic_hand(FIST, thumb="out"), None),
            ("index up", synthetic_hand(POINT), "forward"),
            ("index up, thumb tucked", synthetic_hand(POINT, thumb="in"), "forward"),
            ("index up turned 20 degrees", synthetic_hand(POINT, turn=20), "forward"),
            ("index down", synthetic_hand(POINT, turn=180), "backward"),
            # The picture's right is the owner's left: the camera faces the owner.
            ("index to the picture's right", synthetic_hand(POINT, turn=-90), "left"),
            ("index to the picture's left", synthetic_hand(POINT, turn=90), "right"),
            ("index to the picture's left, mirrored hand", synthetic_hand(
                POINT, turn=90, mirror=True, right=0.05), "right"),
            ("index on a diagonal", synthetic_hand(POINT, turn=45), None),
            ("index near a diagonal", synthetic_hand(POINT, turn=-40), None),
            ("victory", synthetic_hand(("out", "out", "curled", "curled"), thumb="in"), None),
            ("half-curled index", synthetic_hand(("half", "curled", "curled", "curled"),
                                                 thumb="in"), None),
            ("half-open hand", synthetic_hand(("half",) * 4), None),
            ("open palm but the hand barely there", synthetic_hand(OPEN, presence=0.3), None),
            # A weak palm's crop often cuts a pointing finger off, which then reads as a fist:
            # such a fist counts only when it stayed one in the wider crop.
            ("fist on a weak palm", on_a_weak_palm(synthetic_hand(FIST, thumb="in")), None),
            ("fist on a weak palm, a fist looked at wide", on_a_weak_palm(
                synthetic_hand(FIST, thumb="in"), looked_wide=True), "exit"),
            ("index up on a weak palm", on_a_weak_palm(synthetic_hand(POINT)), "forward"),
        ]
        for what, hand, expected in cases:
            with self.subTest(what):
                name, probability = hg.gesture_of(hand)
                self.assertEqual(name, expected, hg.shape_margins(hand))
                if expected is None:
                    self.assertEqual(probability, 0.0)
                else:
                    self.assertGreater(probability, 0.5)
                    self.assertLessEqual(probability, hand.presence)

    def test_probability_falls_towards_a_rules_edge(self):
        # Pointing further off the axis, and a less present hand, are less sure.
        probabilities = [hg.gesture_of(synthetic_hand(POINT, turn=turn))[1]
                         for turn in (0, 30, 34)]
        self.assertEqual(probabilities, sorted(probabilities, reverse=True))
        self.assertGreater(probabilities[0] - probabilities[-1], 0.2)
        sure = hg.gesture_of(synthetic_hand(FIST, thumb="in"))[1]
        faint = hg.gesture_of(synthetic_hand(FIST, thumb="in", presence=0.7))[1]
        self.assertAlmostEqual(faint / sure, 0.7 / 0.98, places=6)

    def test_thresholds_come_from_settings(self):
        hand = synthetic_hand(("half", "curled", "curled", "curled"), thumb="in")
        # A finger counts as curled from a smaller bend: the half-curled hand becomes a fist.
        self.assertEqual(hg.gesture_of(hand, hg.Rules(extended_bend=30, curled_bend=50))[0],
                         "exit")
        with self.assertRaises(ValueError):
            hg.Rules(no_such_rule=1)


class ResultLines(unittest.TestCase):
    NAMES = {"stop": "halt", "forward": "forward", "backward": "backward", "left": "left",
             "right": "right", "exit": "exit"}

    def test_one_gesture_per_frame(self):
        for what, frame, expected in [
            ("no hand", [], [("none", 1.0)]),
            ("a hand showing nothing", [(None, 0.0)], [("none", 1.0)]),
            ("one palm", [("stop", 0.9)], [("halt", 0.9)]),
            ("two hands, same gesture", [("left", 0.7), ("left", 0.8)], [("left", 0.8)]),
            ("a gesture beside a hand at rest", [("exit", 0.8), (None, 0.0)], [("exit", 0.8)]),
            ("two hands, different gestures", [("left", 0.9), ("right", 0.9)], [("none", 1.0)]),
        ]:
            with self.subTest(what):
                self.assertEqual(hg.result_lines(frame, self.NAMES), expected)


class Decoding(unittest.TestCase):
    def test_anchors_cover_the_input_as_the_detector_lays_them_out(self):
        self.assertEqual(hg.ANCHORS.shape, (2016, 2))
        # 24x24 places of two anchors at stride 8, then 12x12 places of six at stride 16.
        np.testing.assert_allclose(hg.ANCHORS[0], [0.5 / 24, 0.5 / 24])
        np.testing.assert_allclose(hg.ANCHORS[1], hg.ANCHORS[0])
        np.testing.assert_allclose(hg.ANCHORS[2], [1.5 / 24, 0.5 / 24])
        np.testing.assert_allclose(hg.ANCHORS[1152], [0.5 / 12, 0.5 / 12])
        np.testing.assert_allclose(hg.ANCHORS[1157], hg.ANCHORS[1152])
        np.testing.assert_allclose(hg.ANCHORS[-1], [11.5 / 12, 11.5 / 12])

    def test_boxes_decode_relative_to_their_anchor_and_overlapping_ones_merge(self):
        regressors = np.zeros((2016, 18), np.float32)
        logits = np.full(2016, -10.0, np.float32)
        # Two overlapping detections of one palm near anchor 100, one far palm at anchor 1500.
        for anchor, offset, logit in ((100, 0.0, 3.0), (101, 4.0, 1.0), (1500, 0.0, 2.0)):
            regressors[anchor, :4] = [offset, 0, 40, 40]
            regressors[anchor, 4:] = np.tile([offset, 10], 7)
            logits[anchor] = logit
        logits[700] = 1e6  # clipped, not overflowing
        regressors[700, 2:4] = [2, 2]
        boxes, keypoints, scores = hg.decode_palms(regressors[None], logits[None, :, None])
        self.assertEqual(len(scores), 4)
        palms = hg.weighted_nms(boxes, keypoints, scores)
        self.assertEqual(len(palms), 3)
        (first, first_points, first_score) = palms[0]
        self.assertAlmostEqual(first_score, 1.0)
        merged = next(p for p in palms if np.abs(p[0][:2] - hg.ANCHORS[100]).max() < 0.05)
        weights = hg.sigmoid(np.array([3.0, 1.0]))
        expected_x = hg.ANCHORS[100][0] + (4.0 / 192) * weights[1] / weights.sum()
        self.assertAlmostEqual(merged[0][0], expected_x, places=5)
        self.assertAlmostEqual(merged[0][2], 40 / 192, places=5)
        self.assertAlmostEqual(merged[1][3][1], hg.ANCHORS[100][1] + 10 / 192, places=5)
        self.assertAlmostEqual(merged[2], float(hg.sigmoid(3.0)), places=5)

    def test_letterbox_coordinates_come_back_to_the_frame(self):
        frame = np.zeros((480, 640, 3), np.uint8)
        frame[100:110, 500:510] = 255
        square, transform = hg.letterbox(frame, 192)
        ys, xs = np.nonzero(square[:, :, 0] > 100)
        back = hg.to_frame([[xs.mean() / 192, ys.mean() / 192]], transform, 192)[0]
        np.testing.assert_allclose(back, [504.5, 104.5], atol=2)

    def test_the_crop_turns_the_hand_upright_and_maps_back(self):
        # A palm whose fingers point to the picture's right: the crop turns them up, and the
        # crop's points come back where they were.
        for wrist, middle in (((200, 200), (260, 200)), ((300, 100), (300, 40)),
                              ((100, 300), (60, 340))):
            box = ((wrist[0] + middle[0]) / 2, (wrist[1] + middle[1]) / 2, 70, 70)
            keypoints = np.array([wrist, (0, 0), middle] + [(0, 0)] * 4, float)
            matrix = hg.crop_transform(hg.hand_rect(box, keypoints))
            inside = np.array([wrist, middle], float) @ matrix[:, :2].T + matrix[:, 2]
            direction = inside[1] - inside[0]
            self.assertAlmostEqual(direction[0], 0, places=6)
            self.assertLess(direction[1], 0)  # up in the crop
            # The crop holds the whole hand: the shift puts the palm below its middle.
            self.assertGreater(inside[0][1], hg.LANDMARK_SIZE / 2)
            np.testing.assert_allclose(hg.crop_to_frame(inside, matrix), [wrist, middle],
                                       atol=1e-6)

    def test_the_crop_from_landmarks_holds_the_whole_hand_upright(self):
        # The second landmark pass's crop: whichever way a hand is turned, and wherever it is,
        # the crop shows its wrist below its knuckles on the crop's middle line and every
        # landmark (a pointing finger's tip too) inside it.
        for turn in (0, 35, 90, 180, -120):
            for shape in (POINT, OPEN, FIST):
                hand = synthetic_hand(shape, turn=turn, scale=60, at=(150, 380))
                rect = hg.landmark_rect(hand.points)
                matrix = hg.crop_transform(rect)
                inside = hand.points @ matrix[:, :2].T + matrix[:, 2]
                with self.subTest(turn=turn, shape=shape):
                    knuckles = (inside[5] + inside[9] + inside[13]) / 3
                    self.assertLess(knuckles[1], inside[0][1])
                    self.assertAlmostEqual(inside[9][0] - inside[0][0], 0, delta=12)
                    self.assertTrue(((inside > 0) & (inside < hg.LANDMARK_SIZE)).all(), inside)
                    # Sized by the hand, not by where it points.
                    self.assertAlmostEqual(rect[2], hg.landmark_rect(
                        synthetic_hand(shape, scale=60).points)[2], delta=1e-6)


# ---- Following a real hand through a stream -----------------------------------------------

MODELS = None  # --models


class Stream:
    """Frames of one camera: a background cut from a Debian photo (of the tuning scenes' part)
    and real hand cut-outs pasted into it, the same light and noise in every frame."""

    def __init__(self, background="aero3.jpg", seed=5):
        import camera_scenes
        import debian_pictures
        import hand_photos
        self.scenes, self.photos = camera_scenes, hand_photos
        path, package = next(entry for entry in debian_pictures.BACKGROUNDS
                             if os.path.basename(entry[0]) == background)
        self.seed = seed
        self.background = camera_scenes.background(debian_pictures.read(path, package),
                                                   np.random.default_rng(seed))

    def hand(self, gesture, height=200):
        """The cut-out showing `gesture` (hand_photos.GESTURES), turned and scaled: its picture
        and alpha."""
        import cv2
        photo, turn = self.photos.GESTURES[gesture]
        cut_out = self.photos.cut_outs()[photo]
        picture, alpha = self.scenes.turned(cut_out.picture, cut_out.alpha,
                                            cut_out.upright + turn)
        scale = height / picture.shape[0]
        size = (round(picture.shape[1] * scale), round(picture.shape[0] * scale))
        return (cv2.resize(picture, size, interpolation=cv2.INTER_AREA),
                cv2.resize(alpha, size, interpolation=cv2.INTER_AREA))

    def frame(self, *placed):
        """A frame with each (gesture, (left, top), height) of `placed` pasted in."""
        frame = self.background.copy()
        for gesture, (left, top), height in placed:
            self.scenes.blend(frame, *self.hand(gesture, height), left, top)
        return self.scenes.camera(frame, np.random.default_rng(self.seed), blur=(0.0, 1.0),
                                  quality=(70, 90))


def command(hands):
    """The one sure gesture the frame's hands give (at Config.ini's confidence, 0.6), or None."""
    (name, probability), = hg.result_lines(hg.frame_result(hands))
    return None if name == "none" or probability < 0.6 else name


class FollowingAStream(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        models = os.environ.get("TARVELO_HAND_MODELS", "").strip() or MODELS
        required = os.environ.get("TARVELO_REQUIRE_HAND_MODELS") == "1"
        if not models or not all(os.path.isfile(path) for path in hg.model_files(models)):
            if required:
                raise RuntimeError(f"no hand models in {models}")
            raise unittest.SkipTest(f"no hand models in {models} (TARVELO_HAND_MODELS)")
        try:
            cls.stream = Stream()
            cls.stream.hand("forward")
        except RuntimeError as error:  # the photos are neither installed nor in the npm cache
            if required:
                raise
            raise unittest.SkipTest(str(error))
        cls.hands = hg.load(models, threads=2)
        # The palm detector's runs, counted.
        cls.detections = 0
        detect = cls.hands._detect

        def counted(frame):
            cls.detections += 1
            return detect(frame)
        cls.hands._detect = counted

    def follower(self):
        return hg.Follower(self.hands)

    def test_a_hand_moving_a_little_is_followed_and_read_as_a_first_sight_reads_it(self):
        for gesture, start, step in (("forward", (150, 90), (9, 5)), ("stop", (200, 120), (-8, 6)),
                                     ("exit", (100, 200), (10, -6)), ("left", (120, 150), (7, 7))):
            with self.subTest(gesture):
                follower = self.follower()
                for number in range(6):
                    place = (start[0] + number * step[0], start[1] + number * step[1])
                    frame = self.stream.frame((gesture, place, 200))
                    before = self.detections
                    followed = command(follower.landmarks(frame))
                    followed_detections = self.detections - before
                    self.assertEqual(followed, command(self.hands.landmarks(frame)), number)
                    self.assertEqual(followed, gesture, number)
                    # Found on the first frame, followed without a palm detection after it.
                    self.assertEqual(followed_detections, 1 if number == 0 else 0, number)

    def test_a_hand_gone_or_moved_far_is_looked_for_anew(self):
        here, far = ("forward", (60, 40), 200), ("forward", (420, 250), 200)
        # Large, side by side: the whole view finds both.
        pointing, fist_beside = ("forward", (20, 100), 300), ("exit", (340, 100), 300)
        cases = [
            # (what, frames, the command of each frame)
            ("the hand leaves", [(here,), (here,), ()], ["forward", "forward", None]),
            ("the hand jumps far", [(here,), (here,), (far,)], ["forward", "forward", "forward"]),
            # Two hands showing different gestures are both followed, and stay none; when one
            # leaves, the other's gesture is read.
            ("a fist beside the pointing hand, then alone",
             [(pointing, fist_beside), (pointing, fist_beside), (fist_beside,)],
             [None, None, "exit"]),
            # The pointing hand replaced by a fist at the same place: the fist is read at once.
            ("a new gesture in the same place", [(here,), (here,), (("exit",) + here[1:],)],
             ["forward", "forward", "exit"]),
        ]
        for what, frames, expected in cases:
            with self.subTest(what):
                follower = self.follower()
                seen = []
                for placed in frames:
                    hands = follower.landmarks(self.stream.frame(*placed))
                    seen.append(command(hands))
                self.assertEqual(seen, expected)
                if what == "the hand jumps far":
                    # The hand read is the one now there, not one left where it was.
                    left, top = far[1]
                    wrist = [hand.points[0] for hand in hands if hg.gesture_of(hand)[0]]
                    self.assertEqual(len(wrist), 1)
                    self.assertTrue(left <= wrist[0][0] <= 640 and top <= wrist[0][1] <= 480,
                                    wrist)

    def test_with_nothing_followed_one_corner_a_frame_is_searched(self):
        # A fist too small for the detector in the whole view, near the frame's bottom right:
        # searched one corner a frame, it is found within the four frames, each of them at most
        # two palm detections (the whole view and a corner).
        follower = self.follower()
        small = ("exit", (540, 390), 80)
        found = []
        for number in range(hg.TILE_GRID * hg.TILE_GRID):
            before = self.detections
            found.append(command(follower.landmarks(self.stream.frame(small))))
            self.assertLessEqual(self.detections - before, 2)
            if found[-1]:
                break
        self.assertEqual(found[-1], "exit", found)
        self.assertEqual(set(found[:-1]), {None} if len(found) > 1 else set(), found)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--models":
        MODELS = sys.argv[2]
        del sys.argv[1:3]
    unittest.main()
