"""What runs the bare-hand recogniser's models (example/gesture/hand_gestures.py): OpenCV's dnn
unless runConfig.ini's `[hand] runtime = onnxruntime` asks for onnxruntime, which must then be
importable; a model onnxruntime cannot read is left to the dnn, whose reason the error gives. Where
onnxruntime is importable (Debian 13), the hand it finds on a real photo is the dnn's, to within
the float rounding its crop carries on.

    hand_runtime_test.py [--models DIRECTORY] [unittest options]

The models come from $TARVELO_HAND_MODELS, else --models (the build's hand-models); without them
the test is skipped, unless TARVELO_REQUIRE_HAND_MODELS=1."""

import configparser
import os
import shutil
import sys
import tempfile
import unittest

import cv2
import numpy as np

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "example", "gesture"))
import hand_gestures as hg  # noqa: E402

MODELS = None  # --models
PALM_PHOTO = "/usr/share/doc/opencv-doc/opencv4/html/handSrc.jpg"
try:
    import onnxruntime
except ImportError:
    onnxruntime = None


class Runtime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.models = os.environ.get("TARVELO_HAND_MODELS", "").strip() or MODELS
        if not cls.models or not all(os.path.isfile(p) for p in hg.model_files(cls.models)):
            if os.environ.get("TARVELO_REQUIRE_HAND_MODELS") == "1":
                raise RuntimeError(f"no hand models in {cls.models}")
            raise unittest.SkipTest(f"no hand models in {cls.models} (TARVELO_HAND_MODELS)")

    def load(self, runtime, models=None):
        if runtime is None:
            return hg.load(models or self.models, threads=2)
        return hg.load(models or self.models, threads=2, runtime=runtime)

    def test_the_dnn_unless_onnxruntime_is_asked_for_and_importable(self):
        self.assertEqual(self.load(None).runtime, "opencv")
        self.assertEqual(self.load("opencv").runtime, "opencv")
        with self.assertRaisesRegex(hg.ModelError, "runtime is tflite"):
            self.load("tflite")
        config = configparser.ConfigParser()
        config.read_string("[hand]\nruntime = tflite\n")
        with self.assertRaisesRegex(ValueError, r"\[hand\] runtime is tflite"):
            hg.Settings(config, SOURCE)
        config.read_string("[hand]\nruntime = ONNXRuntime\n")
        self.assertEqual(hg.Settings(config, SOURCE).runtime, "onnxruntime")
        if onnxruntime is None:
            with self.assertRaisesRegex(hg.ModelError, "onnxruntime, which Python cannot import"):
                self.load("onnxruntime")
        else:
            self.assertEqual(self.load("onnxruntime").runtime, "onnxruntime")

    @unittest.skipIf(onnxruntime is None, "onnxruntime cannot be imported")
    def test_onnxruntime_finds_the_hand_the_dnn_finds(self):
        frame = cv2.imread(PALM_PHOTO)
        if frame is None:
            self.skipTest(f"no {PALM_PHOTO} (opencv-doc)")
        dnn, = self.load("opencv").landmarks(frame)
        other, = self.load("onnxruntime").landmarks(frame)
        # The two runtimes' outputs differ by up to 2e-4; the crop made from them, sampled at
        # 1/32 pixel, carries that on to a few hundredths of a pixel.
        self.assertLess(np.abs(dnn.points - other.points).max(), 0.25)
        self.assertAlmostEqual(dnn.presence, other.presence, places=3)
        self.assertEqual(hg.gesture_of(dnn)[0], "stop")
        self.assertEqual(hg.gesture_of(other)[0], "stop")

    @unittest.skipIf(onnxruntime is None, "onnxruntime cannot be imported")
    def test_a_model_onnxruntime_cannot_read_is_left_to_the_dnn(self):
        with tempfile.TemporaryDirectory() as directory:
            for path in hg.model_files(self.models):
                shutil.copy(path, directory)
            detector, _ = hg.model_files(directory)
            with open(detector, "wb") as broken:
                broken.write(b"not a model")
            with self.assertRaisesRegex(hg.ModelError, "OpenCV cannot read " + detector):
                self.load("onnxruntime", directory)


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--models":
        MODELS = sys.argv[2]
        del sys.argv[1:3]
    unittest.main(verbosity=2)
