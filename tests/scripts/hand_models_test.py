"""The hand models the build made (TARVELO_HAND_MODELS, BUILD/hand-models): each loads in OpenCV's
dnn and gives outputs of the declared names and shapes on a real photo (opencv-doc's handSrc.jpg,
an open palm on a desk); the palm detectors find that palm, and the landmark models put the hand's
21 points on it. Skipped (exit 77) when the build could not make the models, with its reason."""
import hashlib
import os
import sys
import unittest

import cv2
import numpy as np

MODELS = os.environ.get('TARVELO_HAND_MODELS', '')
PHOTO = '/usr/share/doc/opencv-doc/opencv4/html/handSrc.jpg'
DETECTORS = ('palm_detection_full', 'palm_detection_lite')
LANDMARKS = ('hand_landmark_full', 'hand_landmark_lite')


def sigmoid(x):
    return 1 / (1 + np.exp(-np.clip(x, -100, 100)))


def square(image):
    """The photo centred in a black square, so the models see it unstretched."""
    h, w = image.shape[:2]
    side = max(h, w)
    out = np.zeros((side, side, 3), image.dtype)
    out[(side - h) // 2:(side - h) // 2 + h, (side - w) // 2:(side - w) // 2 + w] = image
    return out


def anchor_centres():
    """The detector's anchors (2 per cell of the 24x24 grid, then 6 per cell of the 12x12 one)."""
    centres = []
    for grid, per_cell in ((24, 2), (12, 6)):
        for y in range(grid):
            for x in range(grid):
                centres += [((x + 0.5) / grid, (y + 0.5) / grid)] * per_cell
    return np.array(centres) * 192


def run(name, blob, outputs):
    net = cv2.dnn.readNetFromONNX(os.path.join(MODELS, name + '.onnx'))
    net.setInput(blob)
    return dict(zip(outputs, net.forward(outputs)))


class HandModelsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.photo = square(cv2.imread(PHOTO))

    def test_notice_names_the_files_as_they_are(self):
        with open(os.path.join(MODELS, 'NOTICE')) as f:
            notice = f.read()
        self.assertIn('Apache License, Version 2.0', notice)
        self.assertIn('@mediapipe/hands@0.4.1675469240', notice)
        for name in DETECTORS + LANDMARKS:
            with open(os.path.join(MODELS, name + '.onnx'), 'rb') as f:
                data = f.read()
            self.assertIn(f'{name}.onnx  {hashlib.sha256(data).hexdigest()}  {len(data)}', notice)

    def test_palm_detectors_find_the_palm(self):
        blob = cv2.dnn.blobFromImage(self.photo, 1 / 255.0, (192, 192), swapRB=True)
        side = self.photo.shape[0]
        for name in DETECTORS:
            with self.subTest(name):
                out = run(name, blob, ['Identity', 'Identity_1'])
                self.assertEqual(out['Identity'].shape, (1, 2016, 18))
                self.assertEqual(out['Identity_1'].shape, (1, 2016, 1))
                scores = sigmoid(out['Identity_1'][0, :, 0])
                best = int(scores.argmax())
                self.assertGreater(scores[best], 0.9)
                # the box's centre, in the photo: on the palm (the photo's left half, mid-height)
                centre = (anchor_centres()[best] + out['Identity'][0, best, :2]) * side / 192
                x, y = centre[0], centre[1] - (side - 480) / 2
                self.assertTrue(40 < x < 320 and 120 < y < 420, (x, y))
                # the picture without the hand: nothing sure
                empty = cv2.dnn.blobFromImage(np.full_like(self.photo, 200), 1 / 255.0, (192, 192),
                                              swapRB=True)
                self.assertLess(sigmoid(run(name, empty, ['Identity_1'])['Identity_1']).max(), 0.5)

    def test_landmarks_on_the_hand(self):
        # the crop: the hand turned fingers up (the photo's fingers point right), as the
        # recogniser's upright crop gives it
        hand = cv2.rotate(self.photo[80:560, 0:640 - 0][:, :560], cv2.ROTATE_90_COUNTERCLOCKWISE)
        blob = cv2.dnn.blobFromImage(hand, 1 / 255.0, (224, 224), swapRB=True)
        skin = cv2.inRange(cv2.cvtColor(cv2.resize(hand, (224, 224)), cv2.COLOR_BGR2HSV),
                           (0, 30, 60), (25, 255, 255))
        skin = cv2.dilate(skin, np.ones((9, 9), np.uint8))
        outputs = ['Identity', 'Identity_1', 'Identity_2', 'Identity_3']
        for name in LANDMARKS:
            with self.subTest(name):
                out = run(name, blob, outputs)
                self.assertEqual([out[o].shape for o in outputs], [(1, 63), (1, 1), (1, 1), (1, 63)])
                self.assertGreater(out['Identity_1'][0, 0], 0.5)  # presence, a probability
                points = out['Identity'].reshape(21, 3)[:, :2].round().astype(int)
                inside = [0 <= x < 224 and 0 <= y < 224 and skin[y, x] > 0 for x, y in points]
                self.assertGreaterEqual(sum(inside), 19, points.tolist())
                wrist, middle_tip = points[0], points[12]
                self.assertGreater(wrist[1] - middle_tip[1], 60, 'the fingers point up in the crop')


def missing_reason():
    if not MODELS:
        return 'TARVELO_HAND_MODELS is not set'
    if all(os.path.isfile(os.path.join(MODELS, n + '.onnx')) for n in DETECTORS + LANDMARKS):
        return None
    try:
        with open(os.path.join(MODELS, 'MISSING')) as f:
            return f.read()
    except OSError:
        return f'no hand models in {MODELS}'


if __name__ == '__main__':
    reason = missing_reason()
    if reason:
        print('skipped: ' + reason)
        sys.exit(77)
    unittest.main()
