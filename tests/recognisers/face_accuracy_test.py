"""The face plug-in's accuracy on Debian's photos (scripts/camera_scenes.py makes the frames).

The owner is enrolled by example/face/enrol.py from one photo, python3-skimage's astronaut.png,
the only picture of her that Debian ships. The test frames are therefore other crops of that
photo: the face 70 to 200 pixels wide at random places in 640x480 scenes cut from Debian's
photos, under other light, colour casts, noise, blur and JPEG quality 35 to 90, none of which
the enrolment saw. The strangers are ten other people from Debian's photos, in frames made the
same way; the empty frames are the scenes alone. The figures are printed.
"""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import camera_scenes as scenes  # noqa: E402
import debian_pictures  # noqa: E402

FACE_PLUGIN = os.path.join(SOURCE, "example", "face")
sys.path.insert(0, FACE_PLUGIN)
import face_owner  # noqa: E402

CONFIDENCE = 0.6  # example/Config.ini's [faceClassName] confidence
OWNER_FRAMES = 120
FRAMES_PER_STRANGER = 12
FRAMES_PER_BACKGROUND = 5


def verdict(lines, master="owner"):
    """The system's rule: the line with the greatest probability wins when it reaches the
    confidence; it is the owner when the master's name occurs in it, letter case ignored."""
    name, probability = max(lines, key=lambda line: line[1])
    if probability < CONFIDENCE:
        return None
    return "owner" if master.lower() in name.lower() else name


class FaceAccuracy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tarvelo-face-accuracy-")
        plugin = os.path.join(cls.folder, "face")
        shutil.copytree(FACE_PLUGIN, plugin, ignore=shutil.ignore_patterns(
            "result", "__pycache__", "model.yml.gz", "capturedImg.jpg"))
        photos = os.path.join(cls.folder, "photos")
        os.makedirs(photos)
        shutil.copy(debian_pictures.OWNER[0], photos)
        cls.model = os.path.join(cls.folder, "model.yml.gz")
        subprocess.run([sys.executable, os.path.join(plugin, "enrol.py"), "--photos", photos,
                        "--model", cls.model, "--name", "owner"], check=True)
        config = configparser.ConfigParser()
        config.read(os.path.join(plugin, "runConfig.ini"), encoding="utf-8")
        cls.settings = face_owner.Settings(plugin, config)
        cls.settings.model_path = cls.model
        cls.cascade = face_owner.load_cascade(cls.settings.cascade_path)
        cls.recogniser = face_owner.load_recogniser(cls.model)
        cls.backgrounds = [picture for _, picture in debian_pictures.backgrounds()]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def face_in(self, photo):
        faces = face_owner.find_faces(face_owner.grey(photo), self.cascade, self.settings)
        self.assertEqual(len(faces), 1, "a source photo must show one face")
        return faces[0]

    def lines(self, frame):
        distance = face_owner.best_match(frame, self.cascade, self.recogniser, self.settings)
        lines = face_owner.result_lines(distance, self.settings)
        if distance is not None:
            self.assertAlmostEqual(sum(probability for _, probability in lines), 1.0)
        return lines, distance

    def frames_of(self, photo, count, rng):
        face = self.face_in(photo)
        for _ in range(count):
            scene = scenes.background(self.backgrounds[rng.integers(len(self.backgrounds))], rng)
            yield scenes.camera(scenes.person(scene, photo, face, rng), rng)

    def test_owner_is_accepted_on_at_least_95_percent_of_frames(self):
        rng = numpy.random.default_rng(2024)
        verdicts, distances = [], []
        for frame in self.frames_of(debian_pictures.owner(), OWNER_FRAMES, rng):
            lines, distance = self.lines(frame)
            verdicts.append(verdict(lines))
            distances.append(distance)
        accepted = verdicts.count("owner") / len(verdicts)
        seen = [d for d in distances if d is not None]
        print(f"owner: accepted on {verdicts.count('owner')} of {len(verdicts)} frames "
              f"({100 * accepted:.1f} %), no face found on {distances.count(None)}; "
              f"LBPH distance median {numpy.median(seen):.1f}, max {max(seen):.1f}")
        self.assertGreaterEqual(accepted, 0.95)
        self.assertNotIn("stranger", verdicts, "the owner taken for a stranger")

    def test_no_stranger_is_ever_accepted(self):
        rng = numpy.random.default_rng(7)
        frames, nearest = 0, float("inf")
        for name, photo in debian_pictures.strangers():
            for frame in self.frames_of(photo, FRAMES_PER_STRANGER, rng):
                lines, distance = self.lines(frame)
                frames += 1
                self.assertNotEqual(verdict(lines), "owner", f"{name} accepted as the owner")
                if distance is not None:
                    nearest = min(nearest, distance)
        print(f"strangers: {len(debian_pictures.STRANGERS)} people, {frames} frames, "
              f"none accepted; nearest LBPH distance {nearest:.1f}")

    def test_frames_without_a_face_give_nobody(self):
        rng = numpy.random.default_rng(11)
        frames = 0
        for name, picture in debian_pictures.backgrounds():
            for _ in range(FRAMES_PER_BACKGROUND):
                frame = scenes.camera(scenes.background(picture, rng), rng)
                self.assertEqual(self.lines(frame)[0], [("nobody", 1.0)], name)
                frames += 1
        print(f"empty scenes: {frames} frames, all nobody")

    def test_the_owner_among_strangers_is_still_recognised(self):
        # The face most like the owner's decides, wherever it stands in the frame.
        rng = numpy.random.default_rng(5)
        owner = debian_pictures.owner()
        owner_face = self.face_in(owner)
        stranger = debian_pictures.strangers()[0][1]
        stranger_face = self.face_in(stranger)
        scene = scenes.background(self.backgrounds[0], rng)
        scene = scenes.person(scene, stranger, stranger_face, rng, face_width=(150, 160))
        scene = scenes.person(scene, owner, owner_face, rng, face_width=(90, 100))
        self.assertEqual(verdict(self.lines(scene)[0]), "owner")


if __name__ == "__main__":
    unittest.main(verbosity=2)
