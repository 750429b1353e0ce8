"""The bare-hand recogniser: a palm detector finds the hands in the frame, a landmark model gives
21 points on each, and the hand's shape and direction give the gesture.

    hands = load(models_dir, threads=2)
    for hand in hands.landmarks(bgr_frame):
        name, probability = gesture_of(hand)
    lines = result_lines(frame_result)       # [(class name, probability)] for result.txt

The models (ONNX, read by OpenCV's dnn): palm_detection_{full,lite}.onnx, 192x192 RGB in [0, 1],
2016 boxes from SSD anchors; hand_landmark_{full,lite}.onnx, 224x224 RGB in [0, 1], 21 points
in pixels of the crop, a presence score and the handedness.

Landmarks: 0 the wrist; the thumb 1-4; the index finger 5-8, middle 9-12, ring 13-16, little
17-20 (each from the knuckle at the palm, MCP, to the tip).

Gestures: "stop" (an open palm facing the camera), "forward"/"backward" (the index finger
pointing up/down, the others curled), "left"/"right" (pointing to the owner's left/right: the
camera faces the owner, so the owner's left is the picture's right), "exit" (a fist).
"""

import math
import os
import sys

import cv2
import numpy as np

DETECTOR_SIZE = 192
LANDMARK_SIZE = 224
GESTURES = ("stop", "forward", "backward", "left", "right", "exit")

# The detector's SSD anchors and decoding, as its authors publish them for these models.
ANCHOR_STRIDES = (8, 16, 16, 16)
# The landmark model's presence weeds out the palms wrongly found.
MIN_DETECTION_SCORE = 0.4
SCORE_CLIPPING = 100.0
NMS_OVERLAP = 0.3
# The crop around a detected palm: the box turned upright along wrist -> middle finger's knuckle
# (keypoints 0 and 2), shifted half its height towards the fingers, squared and enlarged 2.6
# times to hold the whole hand.
CROP_SCALE = 2.6
CROP_SHIFT_Y = -0.5
MAX_HANDS = 2
# Palms looked at in a view: the best MAX_HANDS scoring at least MIN_DETECTION_SCORE, and when
# the landmark model sees no hand in those, the next ones down to WEAK_PALM_SCORE, PALM_CANDIDATES
# in all. A large or sideways hand, or one on a busy scene, often scores under
# MIN_DETECTION_SCORE, below false palms; the landmark model's presence tells them apart.
PALM_CANDIDATES = 4
WEAK_PALM_SCORE = 0.15
# A frame where the whole view shows no hand (no palm, or none the landmark model sees with at
# least SEARCH_AGAIN_BELOW presence) is searched again in four overlapping corners of 55 % of
# its width and height: a hand under ~120 pixels tall in a 640x480 frame is too small for the
# detector in the whole view, at four more detector runs on a frame without a hand. Smaller
# tiles (a 3x3 grid of 50 %) found few more hands on the tuning scenes at twice the runs.
TILE_SHARE = 0.55
TILE_GRID = 2
SEARCH_AGAIN_BELOW = 0.5
# The landmarks found in the palm's crop are found again in a crop made from them (the wrist,
# the thumb's base and every finger's two lowest joints): the palm's box from a small or
# turned hand is loose and off its axis, and a pointing finger that leaves the crop comes out
# curled. REFINE_PASSES times, for a hand seen with at least REFINE_MIN_PRESENCE.
REFINE_PASSES = 1
REFINE_MIN_PRESENCE = 0.3
REFINE_POINTS = (0, 1, 2, 3, 5, 6, 9, 10, 13, 14, 17, 18)
REFINE_SCALE = 2.0
REFINE_SHIFT_Y = -0.1
# A hand found on a palm scored under WIDE_LOOK_BELOW that looks like a fist is looked at again
# in a crop its landmarks give WIDE_SCALE times their box (the second pass's REFINE_SCALE,
# wider): a weak palm's crop often cuts off a pointing finger, which then reads as a fist, and
# the wider crop shows it; a real fist stays a fist there. The wider look's hand is the one kept, marked as looked at wide. One landmark pass
# more, only for the weak palms a frame without a sure one is searched for.
WIDE_LOOK_BELOW = 0.4
WIDE_SCALE = 2.6
# A hand followed from the last frame is looked for in the crop its last landmarks give; it is
# lost (and looked for anew) when the landmarks found there give a crop turned more than
# FOLLOW_MAX_TURN degrees from it, off its centre by more than FOLLOW_MAX_SHIFT of its side, or
# larger or smaller by more than FOLLOW_MAX_SCALE times.
FOLLOW_MAX_TURN = 25.0
FOLLOW_MAX_SHIFT = 0.2
FOLLOW_MAX_SCALE = 1.25


class ModelError(Exception):
    """The models are missing or cannot be read: the message says which and how to mend it."""


def model_files(models_dir, variant="full"):
    return (os.path.join(models_dir, f"palm_detection_{variant}.onnx"),
            os.path.join(models_dir, f"hand_landmark_{variant}.onnx"))


def _anchors():
    """(x, y) centres of the 2016 anchors in [0, 1]. Layers of equal stride share a feature map,
    two anchors per layer and place (fixed size, so only the centres matter)."""
    centres = []
    layer = 0
    while layer < len(ANCHOR_STRIDES):
        stride = ANCHOR_STRIDES[layer]
        same = 0
        while layer < len(ANCHOR_STRIDES) and ANCHOR_STRIDES[layer] == stride:
            same += 1
            layer += 1
        side = math.ceil(DETECTOR_SIZE / stride)
        for y in range(side):
            for x in range(side):
                for _ in range(2 * same):
                    centres.append(((x + 0.5) / side, (y + 0.5) / side))
    return np.array(centres, dtype=np.float32)


ANCHORS = _anchors()


def sigmoid(value):
    return 1.0 / (1.0 + np.exp(-value))


def decode_palms(regressors, logits):
    """Boxes (x centre, y centre, w, h in [0, 1] of the detector's input), the 7 keypoints (7x2)
    and the scores of the anchors above the minimum score."""
    regressors = np.asarray(regressors, dtype=np.float32).reshape(-1, 18)
    scores = sigmoid(np.clip(np.asarray(logits, np.float32).reshape(-1),
                             -SCORE_CLIPPING, SCORE_CLIPPING))
    keep = scores >= min(MIN_DETECTION_SCORE, WEAK_PALM_SCORE)
    raw = regressors[keep] / DETECTOR_SIZE
    anchors = ANCHORS[keep]
    boxes = raw[:, :4].copy()
    boxes[:, 0:2] += anchors
    keypoints = raw[:, 4:].reshape(-1, 7, 2) + anchors[:, None, :]
    return boxes, keypoints, scores[keep]


def _iou(box, boxes):
    def corners(b):
        return b[..., 0] - b[..., 2] / 2, b[..., 1] - b[..., 3] / 2, \
            b[..., 0] + b[..., 2] / 2, b[..., 1] + b[..., 3] / 2
    ax0, ay0, ax1, ay1 = corners(box)
    bx0, by0, bx1, by1 = corners(boxes)
    w = np.clip(np.minimum(ax1, bx1) - np.maximum(ax0, bx0), 0, None)
    h = np.clip(np.minimum(ay1, by1) - np.maximum(ay0, by0), 0, None)
    inter = w * h
    union = box[2] * box[3] + boxes[:, 2] * boxes[:, 3] - inter
    return np.where(union > 0, inter / np.maximum(union, 1e-12), 0.0)


def weighted_nms(boxes, keypoints, scores, overlap=NMS_OVERLAP):
    """The detections left after weighted non-maximum suppression: each cluster of boxes that
    overlap the best remaining one by more than `overlap` (IoU) becomes their score-weighted
    mean, scored as its best. [(box, keypoints, score)], best first."""
    order = np.argsort(-scores)
    boxes, keypoints, scores = boxes[order], keypoints[order], scores[order]
    remaining = np.ones(len(scores), dtype=bool)
    result = []
    for index in range(len(scores)):
        if not remaining[index]:
            continue
        cluster = remaining & (_iou(boxes[index], boxes) > overlap)
        cluster[index] = True
        weights = scores[cluster][:, None]
        box = (boxes[cluster] * weights).sum(0) / weights.sum()
        points = (keypoints[cluster] * weights[:, :, None]).sum(0) / weights.sum()
        result.append((box, points, float(scores[index])))
        remaining &= ~cluster
    return result


def letterbox(frame, size):
    """The frame scaled to fit a size x size square, centred, padded with black; and the
    transform (scale, pad_x, pad_y) that to_frame takes back to frame pixels."""
    height, width = frame.shape[:2]
    scale = size / max(height, width)
    new_w, new_h = round(width * scale), round(height * scale)
    pad_x, pad_y = (size - new_w) // 2, (size - new_h) // 2
    square = np.zeros((size, size, 3), dtype=frame.dtype)
    square[pad_y:pad_y + new_h, pad_x:pad_x + new_w] = cv2.resize(
        frame, (new_w, new_h), interpolation=cv2.INTER_AREA if scale < 1 else cv2.INTER_LINEAR)
    return square, (scale, pad_x, pad_y)


def to_frame(points, transform, size):
    """Points in [0, 1] of the letterboxed square, in frame pixels."""
    scale, pad_x, pad_y = transform
    points = np.asarray(points, dtype=np.float64) * size
    return (points - [pad_x, pad_y]) / scale


def hand_rect(box, keypoints):
    """The crop around a palm, in frame pixels: (centre x, centre y, side, rotation in radians),
    given the palm's box (centre, w, h) and keypoints in frame pixels. The rotation turns the
    wrist -> middle knuckle direction upright."""
    wrist, middle = keypoints[0], keypoints[2]
    rotation = math.pi / 2 - math.atan2(-(middle[1] - wrist[1]), middle[0] - wrist[0])
    rotation = (rotation + math.pi) % (2 * math.pi) - math.pi
    cx, cy, w, h = box
    # The shift is along the hand's own upright axis.
    shift_x, shift_y = 0.0, CROP_SHIFT_Y * h
    cx += shift_x * math.cos(rotation) - shift_y * math.sin(rotation)
    cy += shift_x * math.sin(rotation) + shift_y * math.cos(rotation)
    side = max(w, h) * CROP_SCALE
    return cx, cy, side, rotation


def landmark_rect(points):
    """The crop around a hand's landmarks (frame pixels), as hand_rect gives one around a palm:
    turned upright along the wrist -> the palm's knuckles (the middle one's and the mean of the
    index's and ring's), centred on the palm and fingers' box in that upright view, squared and
    enlarged REFINE_SCALE times. It sits tighter and truer on the hand than the palm's box."""
    points = np.asarray(points, dtype=np.float64)
    wrist = points[0]
    knuckles = ((points[5] + points[13]) / 2 + points[9]) / 2
    rotation = math.pi / 2 - math.atan2(-(knuckles[1] - wrist[1]), knuckles[0] - wrist[0])
    rotation = (rotation + math.pi) % (2 * math.pi) - math.pi
    used = points[list(REFINE_POINTS)]
    cos, sin = math.cos(rotation), math.sin(rotation)
    # Into the upright view (turned by -rotation), the box there, and its centre back.
    upright = used @ np.array([[cos, -sin], [sin, cos]])
    low, high = upright.min(0), upright.max(0)
    centre = (low + high) / 2
    width, height = high - low
    centre[1] += REFINE_SHIFT_Y * height
    cx = centre[0] * cos - centre[1] * sin
    cy = centre[0] * sin + centre[1] * cos
    return cx, cy, max(width, height) * REFINE_SCALE, rotation


def crop_transform(rect, size=LANDMARK_SIZE):
    """The 2x3 affine matrix from frame pixels to the upright size x size crop of `rect`."""
    cx, cy, side, rotation = rect
    scale = size / side
    cos, sin = math.cos(rotation) * scale, math.sin(rotation) * scale
    # Turning the frame by -rotation about the centre makes the hand upright.
    return np.array([[cos, sin, size / 2 - cos * cx - sin * cy],
                     [-sin, cos, size / 2 + sin * cx - cos * cy]], dtype=np.float64)


def crop_to_frame(points, matrix):
    """Points of the crop (pixels) mapped back into the frame through the inverse of `matrix`."""
    inverse = cv2.invertAffineTransform(matrix)
    points = np.asarray(points, dtype=np.float64)
    return points @ inverse[:, :2].T + inverse[:, 2]


class Hand:
    """One hand in the frame: its 21 landmarks (x, y in frame pixels, 21x2), the landmark
    model's presence score in [0, 1], and which hand it is (`right` the probability that it is
    the person's right hand, as the model judges it)."""

    def __init__(self, points, presence, right, detection=1.0, looked_wide=False):
        self.points = np.asarray(points, dtype=np.float64).reshape(21, 2)
        self.presence = float(presence)
        self.right = float(right)
        self.detection = float(detection)
        self.looked_wide = bool(looked_wide)

    def __repr__(self):
        return f"Hand(presence={self.presence:.2f}, right={self.right:.2f})"


def _blob(rgb_square, layout):
    blob = rgb_square.astype(np.float32)[None] / 255.0
    return blob if layout == "nhwc" else np.ascontiguousarray(blob.transpose(0, 3, 1, 2))


def _read_net(path, threads=None, runtime="opencv"):
    if not os.path.isfile(path):
        raise ModelError(f"no model file {path}")
    if runtime == "onnxruntime":
        try:
            return _OnnxRuntimeNet(path, threads)
        except ModelError:
            pass  # OpenCV's dnn, if it reads the file, or its own reason why not
    try:
        net = cv2.dnn.readNetFromONNX(path)
    except cv2.error as error:
        raise ModelError(f"OpenCV cannot read {path}: {str(error).strip().splitlines()[-1]}")
    net.setPreferableBackend(cv2.dnn.DNN_BACKEND_OPENCV)
    net.setPreferableTarget(cv2.dnn.DNN_TARGET_CPU)
    return net


# The models run on OpenCV's dnn, or on onnxruntime with `[hand] runtime = onnxruntime` (Debian
# 13's python3-onnxruntime; a model it cannot read is left to the dnn, whose reason a file that
# neither reads gives). onnxruntime runs them two to four times faster, but not the same: its
# outputs differ from the dnn's by up to 2e-4 (as OpenCV 4.6's and 4.10's do), which a crop made
# from them carries on to landmarks a few hundredths of a pixel apart and, on a scene at a rule's
# edge, another gesture. The accuracy was judged on the dnn, which stays the default.
RUNTIMES = ("opencv", "onnxruntime")
_onnxruntime = []


def _check_runtime(runtime):
    """Raises ModelError unless `runtime` is one of RUNTIMES and, for onnxruntime, importable."""
    if runtime not in RUNTIMES:
        raise ModelError(f"[hand] runtime is {runtime}: it is opencv or onnxruntime")
    if runtime == "onnxruntime" and not _onnxruntime:
        try:
            import onnxruntime
            _onnxruntime.append(onnxruntime)
        except ImportError:
            raise ModelError("[hand] runtime is onnxruntime, which Python cannot import "
                             "(Debian 13: apt install python3-onnxruntime; or runtime = opencv)")


class _RunFailed(Exception):
    pass


class _OnnxRuntimeNet:
    """A model on onnxruntime, taking the calls Hands makes of a cv2.dnn.Net."""

    def __init__(self, path, threads):
        runtime = _onnxruntime[0]
        options = runtime.SessionOptions()
        options.intra_op_num_threads = int(threads or 0)
        options.inter_op_num_threads = 1
        options.log_severity_level = 3
        try:
            # Debian 13's onnxruntime writes a line to stderr for every operator's schema on the
            # process's first session (it registers them twice); its errors are exceptions.
            with _stderr_silenced():
                self.session = runtime.InferenceSession(path, options,
                                                        providers=["CPUExecutionProvider"])
        except Exception as error:  # onnxruntime's errors have no common base of their own
            raise ModelError(f"onnxruntime cannot read {path}: {str(error).strip()}")
        self.input = self.session.get_inputs()[0].name
        self.blob = None

    def getUnconnectedOutLayersNames(self):
        return tuple(output.name for output in self.session.get_outputs())

    def setInput(self, blob):
        self.blob = blob

    def forward(self, names):
        try:
            return self.session.run(list(names), {self.input: self.blob})
        except Exception as error:
            raise _RunFailed(str(error))


class _stderr_silenced:
    def __enter__(self):
        if sys.stderr is not None:
            sys.stderr.flush()
        self.saved = os.dup(2)
        with open(os.devnull, "wb") as null:
            os.dup2(null.fileno(), 2)

    def __exit__(self, *_):
        os.dup2(self.saved, 2)
        os.close(self.saved)


def _layout_and_outputs(net, path, picture):
    """Which input layout the converted model takes (NHWC or NCHW: it is found by a forward pass
    on `picture`, an RGB square of the model's size, which also proves the model runs) and its
    outputs' names and values on it."""
    names = net.getUnconnectedOutLayersNames()
    problems = []
    size = picture.shape[0]
    for layout in ("nchw", "nhwc"):
        try:
            net.setInput(_blob(picture, layout))
            return layout, names, net.forward(names)
        except (cv2.error, _RunFailed) as error:
            problems.append(str(error).strip().splitlines()[-1])
    raise ModelError(f"OpenCV cannot run {path} on a {size}x{size} picture: {problems[-1]}")


class Hands:
    def __init__(self, models_dir, threads=None, variant="full", search_corners=True,
                 runtime="opencv"):
        _check_runtime(runtime)
        self.search_corners = search_corners
        self.detector_path, self.landmark_path = model_files(models_dir, variant)
        if threads:
            cv2.setNumThreads(int(threads))
        self.threads = threads
        self.detector = _read_net(self.detector_path, threads, runtime)
        self.landmarker = _read_net(self.landmark_path, threads, runtime)
        self.runtime = "onnxruntime" if all(isinstance(net, _OnnxRuntimeNet) for net in
                                            (self.detector, self.landmarker)) else "opencv"
        # Each model's input layout and outputs are learnt from its first forward pass: on the
        # first frame, not on a black picture beforehand, which would cost the first frame one
        # pass of each model more (verify() runs them on black for the doctor).
        self.detector_layout = self.landmark_layout = None

    def verify(self):
        """Runs each model once on a black picture: raises ModelError when one cannot run or
        does not give the outputs it should."""
        self._learn_detector(np.zeros((DETECTOR_SIZE, DETECTOR_SIZE, 3), np.uint8))
        self._learn_landmarker(np.zeros((LANDMARK_SIZE, LANDMARK_SIZE, 3), np.uint8))

    def _learn_detector(self, square):
        self.detector_layout, names, values = _layout_and_outputs(
            self.detector, self.detector_path, square)
        self.detector_outputs = list(names)
        # The regressors have 18 values per anchor, the scores one.
        shapes = [np.asarray(v).size for v in values]
        if sorted(shapes) != [2016, 2016 * 18]:
            self.detector_layout = None
            raise ModelError(f"{self.detector_path} gives outputs of {shapes} values, not the "
                             "palm detector's 2016 boxes")
        self.regressor_index = shapes.index(2016 * 18)
        self.score_index = shapes.index(2016)
        return values

    def _learn_landmarker(self, crop):
        self.landmark_layout, names, values = _layout_and_outputs(
            self.landmarker, self.landmark_path, crop)
        self.landmark_outputs = list(names)
        sizes = [np.asarray(v).size for v in values]
        if sizes.count(63) < 1 or sizes.count(1) < 2:
            self.landmark_layout = None
            raise ModelError(f"{self.landmark_path} gives outputs of {sizes} values, not the "
                             "hand landmark model's 63, 1, 1 (and 63)")
        # Of the two 63-value outputs, the landmarks come in crop pixels, the world landmarks in
        # metres; of the two single values, the presence comes before the handedness (as the
        # model declares them: Identity, Identity_1, Identity_2, Identity_3).
        sixty_three = [i for i, s in enumerate(sizes) if s == 63]
        ones = [i for i, s in enumerate(sizes) if s == 1]
        order = sorted(range(len(names)), key=lambda i: _output_order(names[i]))
        sixty_three.sort(key=order.index)
        ones.sort(key=order.index)
        self.landmark_index = sixty_three[0]
        self.presence_index, self.handedness_index = ones[0], ones[1]
        return values

    def _detector_values(self, square):
        if self.detector_layout is None:
            return self._learn_detector(square)
        self.detector.setInput(_blob(square, self.detector_layout))
        return self.detector.forward(self.detector_outputs)

    def _landmark_values(self, crop):
        if self.landmark_layout is None:
            return self._learn_landmarker(crop)
        self.landmarker.setInput(_blob(crop, self.landmark_layout))
        return self.landmarker.forward(self.landmark_outputs)

    def _detect(self, frame_rgb):
        square, transform = letterbox(frame_rgb, DETECTOR_SIZE)
        values = self._detector_values(square)
        boxes, keypoints, scores = decode_palms(values[self.regressor_index],
                                                values[self.score_index])
        palms = []
        for box, points, score in weighted_nms(boxes, keypoints, scores)[:PALM_CANDIDATES]:
            centre = to_frame(box[:2], transform, DETECTOR_SIZE)
            size = np.asarray(box[2:4], np.float64) * DETECTOR_SIZE / transform[0]
            palms.append(((centre[0], centre[1], size[0], size[1]),
                          to_frame(points, transform, DETECTOR_SIZE), score))
        return palms

    def _detect_in_corners(self, frame_rgb, only=None):
        """The palms found in the corners, every one or only the `only`-th (in rows)."""
        height, width = frame_rgb.shape[:2]
        tile_h, tile_w = int(height * TILE_SHARE), int(width * TILE_SHARE)
        boxes, keypoints, scores = [], [], []
        corners = [(top, left)
                   for top in np.linspace(0, height - tile_h, TILE_GRID).round().astype(int)
                   for left in np.linspace(0, width - tile_w, TILE_GRID).round().astype(int)]
        for top, left in corners if only is None else [corners[only]]:
            tile = frame_rgb[top:top + tile_h, left:left + tile_w]
            for (cx, cy, w, h), points, score in self._detect(tile):
                boxes.append((cx + left, cy + top, w, h))
                keypoints.append(points + [left, top])
                scores.append(score)
        if not scores:
            return []
        # A palm where corners overlap is found twice: one detection of the two.
        merged = weighted_nms(np.array(boxes), np.array(keypoints), np.array(scores))
        return [(tuple(box), points, score) for box, points, score in merged[:PALM_CANDIDATES]]

    def _landmarks_in(self, frame_rgb, rect, score):
        matrix = crop_transform(rect)
        crop = cv2.warpAffine(frame_rgb, matrix, (LANDMARK_SIZE, LANDMARK_SIZE),
                              flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                              borderValue=(0, 0, 0))
        values = self._landmark_values(crop)
        points = np.asarray(values[self.landmark_index], np.float64).reshape(21, 3)[:, :2]
        return Hand(crop_to_frame(points, matrix), _probability(values[self.presence_index]),
                    _probability(values[self.handedness_index]), score)

    def _hand(self, frame_rgb, box, keypoints, score):
        hand = self._landmarks_in(frame_rgb, hand_rect(box, keypoints), score)
        for _ in range(REFINE_PASSES):
            if hand.presence < REFINE_MIN_PRESENCE:
                break
            hand = self._landmarks_in(frame_rgb, landmark_rect(hand.points), score)
        if score < WIDE_LOOK_BELOW and hand.presence >= REFINE_MIN_PRESENCE and \
                shape_margins(hand)["exit"] > 0:
            cx, cy, side, rotation = landmark_rect(hand.points)
            hand = self._landmarks_in(frame_rgb, (cx, cy, side * WIDE_SCALE / REFINE_SCALE,
                                                  rotation), score)
            hand.looked_wide = True
        return hand

    def _hands_in(self, frame_rgb, palms):
        """The hands of the best MAX_HANDS palms; when the landmark model sees none of them, of
        the palms after them too (a busy scene's false palms may score above a real one)."""
        sure = [palm for palm in palms if palm[2] >= MIN_DETECTION_SCORE][:MAX_HANDS]
        hands = [self._hand(frame_rgb, *palm) for palm in sure]
        if not any(h.presence >= SEARCH_AGAIN_BELOW for h in hands):
            hands += [self._hand(frame_rgb, *palm) for palm in palms[len(sure):]]
        return hands

    def landmarks(self, bgr_frame):
        """The hands in a BGR frame, best detection first (at most two): a first sight, the same
        for a frame whatever came before it."""
        return self._first_sight(cv2.cvtColor(bgr_frame, cv2.COLOR_BGR2RGB))

    def _first_sight(self, rgb, corner=None, known=()):
        """The hands found anew in an RGB frame, but those of `known` (hands already followed):
        the whole view, then, when it shows none, every corner or only the `corner`-th."""
        hands = self._hands_in(rgb, _palms_apart(self._detect(rgb), known))
        if self.search_corners and not known and \
                not any(h.presence >= SEARCH_AGAIN_BELOW for h in hands):
            hands += self._hands_in(rgb, self._detect_in_corners(rgb, corner))
        return hands


def _palms_apart(palms, hands):
    """The palms whose centre lies outside every hand of `hands` (the box of its landmarks)."""
    def inside(palm, hand):
        low, high = hand.points.min(0), hand.points.max(0)
        return bool(np.all(np.asarray(palm[0][:2]) >= low) and
                    np.all(np.asarray(palm[0][:2]) <= high))
    return [palm for palm in palms if not any(inside(palm, hand) for hand in hands)]


def _crop_fits(rect, hand):
    """Whether the crop `rect` sits on `hand` as the crop its landmarks give would: turned along
    it, centred and sized as it. A hand that turned or moved much since the last frame is seen
    askew in the old crop, where the landmark model may still see a hand but a wrong shape."""
    cx, cy, side, rotation = rect
    fit_x, fit_y, fit_side, fit_rotation = landmark_rect(hand.points)
    turn = abs((fit_rotation - rotation + math.pi) % (2 * math.pi) - math.pi)
    return (math.degrees(turn) <= FOLLOW_MAX_TURN
            and math.hypot(fit_x - cx, fit_y - cy) <= FOLLOW_MAX_SHIFT * side
            and 1 / FOLLOW_MAX_SCALE <= fit_side / side <= FOLLOW_MAX_SCALE)


class Follower:
    """The hands of a camera's stream, followed from frame to frame: a hand seen surely (at least
    `min_presence`) in the last frame is looked for in this one in the crop its landmarks give
    (the crop a first sight's second pass uses), by one landmark pass and no palm detection. A
    hand that is no longer there, or moved too far, is lost: the frame is then a first sight
    (the hands still followed kept), so a lost hand costs one landmark pass more, never a
    frame. While nothing is followed, a frame whose whole view shows no hand has one corner
    searched, the next one in turn on the next frame, so that it costs about a first sight.
    While every hand followed is kept, no palm detection runs: a second hand shown meanwhile is
    seen once a followed one is lost."""

    def __init__(self, hands, min_presence=None):
        self.hands = hands
        self.min_presence = Rules.min_presence if min_presence is None else min_presence
        self.followed = []
        self.next_corner = 0

    def landmarks(self, bgr_frame):
        """The hands in this frame of the stream, as Hands.landmarks gives them."""
        rgb = cv2.cvtColor(bgr_frame, cv2.COLOR_BGR2RGB)
        kept = []
        for last in self.followed:
            rect = landmark_rect(last.points)
            hand = self.hands._landmarks_in(rgb, rect, last.detection)
            hand.looked_wide = last.looked_wide
            if hand.presence >= self.min_presence and _crop_fits(rect, hand):
                kept.append(hand)
        found = kept
        if not self.followed or len(kept) < len(self.followed):
            found = kept + self.hands._first_sight(rgb, self.next_corner, kept)
            if not kept and not any(h.presence >= SEARCH_AGAIN_BELOW for h in found):
                self.next_corner = (self.next_corner + 1) % (TILE_GRID * TILE_GRID)
        self.followed = [hand for hand in found if hand.presence >= self.min_presence][:MAX_HANDS]
        return found


def _output_order(name):
    digits = "".join(c for c in name.rsplit("_", 1)[-1] if c.isdigit())
    return (name.rsplit("_", 1)[0] if "_" in name and digits else name, int(digits or 0))


def _probability(value):
    """A score the model gives as a probability or as a logit, as a probability."""
    value = float(np.asarray(value).reshape(-1)[0])
    return value if 0.0 <= value <= 1.0 else float(sigmoid(value))


def load(models_dir, threads=None, variant="full", search_corners=True, runtime="opencv"):
    return Hands(models_dir, threads, variant, search_corners, runtime)


# ---- The gesture from the landmarks --------------------------------------------------------

FINGERS = {"index": (5, 6, 7, 8), "middle": (9, 10, 11, 12), "ring": (13, 14, 15, 16),
           "little": (17, 18, 19, 20)}
THUMB = (1, 2, 3, 4)


class Rules:
    """The shape rules' thresholds (runConfig.ini's [hand] may change them). Angles in degrees.
    A finger is extended when it bends less than `extended_bend` over its three joints and its
    tip lies beyond its middle joint from the wrist; curled when it bends more than `curled_bend`
    or its tip comes back nearer the wrist than its middle joint. Between the two it is unsure,
    and so is any gesture that needs it one way."""

    extended_bend = 50.0
    curled_bend = 120.0
    # Degrees beyond a threshold at which a finger is surely extended or curled.
    sure_beyond = 20.0
    # The thumb's reach: how many times farther its tip is from the little finger's knuckle
    # than the thumb's own knuckle is. An open palm's thumb reaches at least `thumb_open`; a
    # fist's at most `thumb_tucked` (a thumb raised from a fist reaches farther).
    thumb_open = 1.0
    thumb_tucked = 1.22
    thumb_sure_beyond = 0.08
    # A fist's index finger is folded onto the palm: its tip at most `fist_index_reach` times
    # the palm's length (wrist to the middle finger's knuckle) from its own knuckle, surely so
    # `fist_index_sure` nearer. Farther, the index is half extended: a point the landmark model
    # half sees, or a hand at rest.
    fist_index_reach = 0.85
    fist_index_sure = 0.1
    # A fist found only by a palm detection under this score gives no command, unless it stayed
    # a fist when looked at in a wider crop (WIDE_SCALE): on such weak palms the landmark model
    # reads most pointing hands that it sees as fists.
    fist_min_detection = 0.4
    # Pointing: the index finger within `direction_sure` degrees of up, down or a side is sure;
    # beyond `direction_unsure` (45 is the diagonal) it points nowhere.
    direction_sure = 25.0
    direction_unsure = 35.0
    # The open palm must not show its back: handedness and the thumb's side may not say so
    # more surely than this (palm_facing's -1 is sure; the model's handedness is often unsure,
    # so the rule only rejects the hands it is sure of).
    palm_back = 0.6
    min_presence = 0.5
    # The probability: presence x (floor + (1 - floor) x the rules' least margin), so that a
    # sure shape on a sure hand is near 1 and a shape at a rule's edge is at `floor`.
    floor = 0.5

    def __init__(self, **values):
        for key, value in values.items():
            if not hasattr(Rules, key):
                raise ValueError(f"no hand rule {key}")
            setattr(self, key, type(getattr(Rules, key))(value))


def _angle(a, b):
    """The angle in degrees between two 2D vectors."""
    na, nb = np.linalg.norm(a), np.linalg.norm(b)
    if na < 1e-9 or nb < 1e-9:
        return 0.0
    return math.degrees(math.acos(max(-1.0, min(1.0, float(np.dot(a, b) / (na * nb))))))


def finger_bend(points, joints):
    """The finger's bend: the sum of the angles at its three joints (0 straight)."""
    p = [points[j] for j in joints]
    wrist = points[0]
    return (_angle(p[0] - wrist, p[1] - p[0]) * 0.5 + _angle(p[1] - p[0], p[2] - p[1])
            + _angle(p[2] - p[1], p[3] - p[2]))


def finger_extension(points, joints, rules):
    """In [-1, 1]: 1 surely extended, -1 surely curled, 0 at the edge between the two."""
    bend = finger_bend(points, joints)
    wrist = points[0]
    tip_reach = np.linalg.norm(points[joints[3]] - wrist) / max(
        np.linalg.norm(points[joints[1]] - wrist), 1e-9)
    if bend <= rules.extended_bend:
        value = min(1.0, (rules.extended_bend - bend) / rules.sure_beyond)
    elif bend >= rules.curled_bend:
        value = -min(1.0, (bend - rules.curled_bend) / rules.sure_beyond)
    else:
        value = 0.0
    # A tip folded back nearer the wrist than the middle joint is curled, whatever the angles
    # (a finger bent towards the camera shows little bend); one barely beyond it is not extended.
    if tip_reach < 1.0:
        value = min(value, -min(1.0, (1.0 - tip_reach) * 4))
    elif value > 0 and tip_reach < 1.15:
        value = 0.0
    return value


def thumb_reach(points):
    return np.linalg.norm(points[4] - points[17]) / max(
        np.linalg.norm(points[2] - points[17]), 1e-9)


def _beyond(value, threshold, sure_beyond):
    """In [0, 1]: 0 at the threshold or short of it, 1 `sure_beyond` past it."""
    return float(np.clip((value - threshold) / sure_beyond, 0.0, 1.0))


def palm_facing(hand):
    """In [-1, 1]: 1 the inside of the hand towards the camera, -1 its back, by whether the
    thumb's side (index knuckle against little knuckle, across wrist -> middle knuckle) agrees
    with the hand the model sees. The camera is not a mirror: a right hand showing its palm,
    fingers up, has its index finger on the picture's right."""
    p = hand.points
    up = p[9] - p[0]
    across = p[5] - p[17]
    cross = up[0] * across[1] - up[1] * across[0]
    side = cross / max(np.linalg.norm(up) * np.linalg.norm(across), 1e-9)
    # The model's handedness is how sure it is (0.5 not at all).
    which = (hand.right - 0.5) * 2
    return float(np.clip(side * 3, -1, 1) * which)


def pointing(points, rules):
    """The index finger's direction in the picture, as (up | down | picture_left |
    picture_right, margin in [0, 1]); margin 0 at `direction_unsure` degrees off the axis or
    more, 1 within `direction_sure`."""
    vector = points[8] - points[5]
    angle = math.degrees(math.atan2(-vector[1], vector[0]))  # 0 the picture's right, 90 up
    best = min(((abs((angle - centre + 180) % 360 - 180), name)
                for centre, name in ((90, "up"), (-90, "down"), (0, "picture_right"),
                                     (180, "picture_left"))))
    off, name = best
    margin = float(np.clip((rules.direction_unsure - off) /
                           (rules.direction_unsure - rules.direction_sure), 0, 1))
    return name, margin


# The picture's sides are the owner's opposite sides: the camera faces the owner.
POINTING_GESTURES = {"up": "forward", "down": "backward", "picture_right": "left",
                     "picture_left": "right"}


def shape_margins(hand, rules=None):
    """Each gesture's margin in [0, 1] on this hand's shape: how far every rule it needs is
    beyond its edge (0 when one is not met)."""
    rules = rules or Rules()
    p = hand.points
    ext = {name: finger_extension(p, joints, rules) for name, joints in FINGERS.items()}
    reach = thumb_reach(p)
    others_curled = min(-ext["middle"], -ext["ring"], -ext["little"])
    margins = dict.fromkeys(GESTURES, 0.0)
    margins["stop"] = max(0.0, min(min(ext.values()),
                                   _beyond(reach, rules.thumb_open, rules.thumb_sure_beyond),
                                   _beyond(palm_facing(hand), -rules.palm_back,
                                           rules.palm_back)))
    direction, direction_margin = pointing(p, rules)
    point = min(ext["index"], others_curled, direction_margin)
    margins[POINTING_GESTURES[direction]] = max(0.0, point)
    palm_length = max(np.linalg.norm(p[9] - p[0]), 1e-9)
    index_reach = np.linalg.norm(p[8] - p[5]) / palm_length
    margins["exit"] = max(0.0, min(-ext["index"], others_curled,
                                   _beyond(-reach, -rules.thumb_tucked, rules.thumb_sure_beyond),
                                   _beyond(-index_reach, -rules.fist_index_reach,
                                           rules.fist_index_sure)))
    return margins


def gesture_of(hand, rules=None):
    """(gesture, probability), or (None, 0) for a hand it is unsure of or that shows none."""
    rules = rules or Rules()
    if hand.presence < rules.min_presence:
        return None, 0.0
    margins = shape_margins(hand, rules)
    name = max(margins, key=margins.get)
    if margins[name] <= 0.0 or (name == "exit" and hand.detection < rules.fist_min_detection
                                and not hand.looked_wide):
        return None, 0.0
    return name, hand.presence * (rules.floor + (1 - rules.floor) * margins[name])


def frame_result(hands, rules=None):
    """The gestures of a frame's hands: [(gesture or None, probability)] one per hand."""
    return [gesture_of(hand, rules) for hand in hands]


def result_lines(frame_result, class_names=None, none="none"):
    """result.txt's lines: the one gesture shown (by every hand that shows one), at its
    probability, as its class name; `none` at 1 for no hand, no sure gesture, or hands showing
    different gestures (a wrong command is worse than none)."""
    class_names = class_names or {name: name for name in GESTURES}
    shown = {}
    for name, probability in frame_result:
        if name is not None:
            shown[name] = max(probability, shown.get(name, 0.0))
    if len(shown) != 1:
        return [(none, 1.0)]
    (name, probability), = shown.items()
    return [(class_names[name], round(probability, 4))]


# ---- The plug-in's settings and its models, loaded once per interpreter ---------------------

MODELS_ENVIRONMENT = "TARVELO_HAND_MODELS"
# runConfig.ini's [hand] keys naming the class written for each gesture, and their gesture.
CLASS_KEYS = {"palm": "stop", "point_up": "forward", "point_down": "backward",
              "point_owner_left": "left", "point_owner_right": "right", "fist": "exit"}
MEND = ("rebuild (the build converts them into BUILD/hand-models/ and copies them beside the "
        "plug-in) or make them with scripts/make-hand-models")


class Settings:
    """runConfig.ini's [hand] section, read from the plug-in's folder."""

    def __init__(self, config, plugin_directory):
        section = config["hand"] if config.has_section("hand") else {}
        from_environment = os.environ.get(MODELS_ENVIRONMENT, "").strip()
        models = from_environment or section.get("models", "hand-models").strip()
        self.models_from = (f"the environment's {MODELS_ENVIRONMENT}" if from_environment else
                            "[hand] models in gesture/runConfig.ini")
        self.models = os.path.join(plugin_directory, models)
        self.variant = section.get("variant", "full").strip()
        if self.variant not in ("full", "lite"):
            raise ValueError(f"[hand] variant is {self.variant}: it is full or lite")
        self.threads = int(section.get("threads", "2"))
        self.runtime = section.get("runtime", "opencv").strip().lower()
        if self.runtime not in RUNTIMES:
            raise ValueError(f"[hand] runtime is {self.runtime}: it is opencv or onnxruntime")
        corners = section.get("search_corners", "yes").strip().lower()
        if corners not in ("yes", "no"):
            raise ValueError(f"[hand] search_corners is {corners}: it is yes or no")
        self.search_corners = corners == "yes"
        follow = section.get("follow", "yes").strip().lower()
        if follow not in ("yes", "no"):
            raise ValueError(f"[hand] follow is {follow}: it is yes or no")
        self.follow = follow == "yes"
        self.class_names = {gesture: section.get(key, gesture).strip()
                            for key, gesture in CLASS_KEYS.items()}
        self.none = config.get("rules", "none", fallback="none").strip()
        self.rules = Rules(**{key: section[key] for key in section
                              if key in vars(Rules) and not key.startswith("_")})

    def missing(self):
        """What is missing of the models, as one sentence naming where it looked; None when all
        are there."""
        lacking = [os.path.basename(path) for path in model_files(self.models, self.variant)
                   if not os.path.isfile(path)]
        if not lacking:
            return None
        where = os.path.abspath(self.models)
        return (f"no hand models ({', '.join(lacking)}) in {where} ({self.models_from}): "
                + MEND)


_loaded = {}


def load_unchanged(settings):
    """The models of the settings as load() reads them, read again only when a file has
    changed: the plug-in sees every frame in one interpreter, for hours."""
    problem = settings.missing()
    if problem:
        raise ModelError(problem)
    key = [os.path.abspath(settings.models), settings.variant, settings.threads,
           settings.search_corners, settings.runtime]
    for path in model_files(settings.models, settings.variant):
        status = os.stat(path)
        key += [status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns]
    key = tuple(key)
    if key not in _loaded:
        hands = load(settings.models, settings.threads, settings.variant, settings.search_corners,
                     settings.runtime)
        _loaded.clear()
        _loaded[key] = hands
    cv2.setNumThreads(settings.threads)
    return _loaded[key]


_following = []


def follower_unchanged(settings):
    """The Follower of the models load_unchanged gives, kept from frame to frame (a new one, that
    follows nothing yet, when the models or min_presence have changed)."""
    hands = load_unchanged(settings)
    if not _following or _following[0].hands is not hands or \
            _following[0].min_presence != settings.rules.min_presence:
        _following[:] = [Follower(hands, settings.rules.min_presence)]
    return _following[0]
