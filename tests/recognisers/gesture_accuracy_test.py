"""The gesture plug-in's accuracy on cards drawn into Debian's photos (scripts/
camera_scenes.py makes the frames).

Each frame is a 640x480 scene cut from one of Debian's photos with one card in it, as printed by
example/gesture/make_cards.py (marker, white margin, command written under it): the marker 40 to
220 pixels across, tilted away by up to 55 degrees and turned by up to 35, lit unevenly, then the
whole frame lighter or darker, colour-cast, noised, blurred (Gaussian up to 1.8, motion up to 9
pixels) and JPEG-compressed at quality 35 to 90. Also: the scenes without a card, two different
cards at once, and a marker of the dictionary that is no card. The figures are printed.
"""

import collections
import os
import sys
import unittest

import numpy

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import camera_scenes as scenes  # noqa: E402
import debian_pictures  # noqa: E402

GESTURE_PLUGIN = os.path.join(SOURCE, "example", "gesture")
sys.path.insert(0, GESTURE_PLUGIN)
import gesture_cards  # noqa: E402

FRAMES_PER_CARD = 100
CONFIDENCE = 0.6  # example/Config.ini's [gestureClassName] confidence


def verdict(lines):
    name, probability = max(lines, key=lambda line: line[1])
    return name if probability >= CONFIDENCE else None


class GestureAccuracy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        _, cls.cards = gesture_cards.read_cards(GESTURE_PLUGIN)
        cls.backgrounds = [picture for _, picture in debian_pictures.backgrounds()]
        cls.faces = {marker_id: scenes.card_face(gesture_cards.card_image(cls.cards, marker_id, 240),
                                                 name.upper())
                     for marker_id, name in cls.cards.names.items()}
        cls.marker_share = 240 / cls.faces[0].shape[1]

    def scene(self, rng):
        return scenes.background(self.backgrounds[rng.integers(len(self.backgrounds))], rng)

    def camera(self, frame, rng):
        return scenes.camera(scenes.motion_blur(frame, rng), rng, blur=(0.0, 1.8))

    def read(self, frame):
        return gesture_cards.result_lines(gesture_cards.marker_ids(frame, self.cards), self.cards)

    def test_cards_are_read_over_distance_angle_blur_and_light_and_never_wrongly(self):
        rng = numpy.random.default_rng(31)
        right, wrong, missed = 0, [], collections.Counter()
        for marker_id, name in sorted(self.cards.names.items()):
            for _ in range(FRAMES_PER_CARD):
                frame = scenes.held_card(self.scene(rng), self.faces[marker_id], self.marker_share,
                                         rng)
                seen = verdict(self.read(self.camera(frame, rng)))
                if seen == name:
                    right += 1
                elif seen == self.cards.none:
                    missed[name] += 1
                else:
                    wrong.append((name, seen))
        total = FRAMES_PER_CARD * len(self.cards.names)
        print(f"cards: {right} of {total} right ({100 * right / total:.1f} %), "
              f"missed {sum(missed.values())} {dict(missed)}, wrong {len(wrong)}")
        self.assertEqual(wrong, [])
        self.assertGreaterEqual(right / total, 0.98)

    def test_scenes_without_a_card_give_none(self):
        rng = numpy.random.default_rng(37)
        for number in range(150):
            lines = self.read(self.camera(self.scene(rng), rng))
            self.assertEqual(lines, [(self.cards.none, 1.0)], f"frame {number}")

    def test_two_different_cards_at_once_give_none(self):
        rng = numpy.random.default_rng(41)
        for number in range(30):
            first, second = rng.choice(sorted(self.cards.names), size=2, replace=False)
            frame = self.scene(rng)
            for marker_id, across in ((first, (0, 320)), (second, (320, 640))):
                frame = scenes.held_card(frame, self.faces[marker_id], self.marker_share, rng,
                                         marker_side=(70, 110), tilt=20, turn=10, across=across)
            names = sorted(self.cards.names[marker_id] for marker_id in (first, second))
            self.assertEqual(self.read(self.camera(frame, rng)),
                             [(self.cards.none, 1.0)] + [(name, 0.0) for name in names],
                             f"frame {number}")

    def test_a_marker_that_is_no_card_gives_none(self):
        rng = numpy.random.default_rng(43)
        stray = max(self.cards.names) + 1
        face = scenes.card_face(gesture_cards.card_image(self.cards, stray, 240), "")
        frame = scenes.held_card(self.scene(rng), face, self.marker_share, rng,
                                 marker_side=(120, 140), tilt=10, turn=10)
        self.assertEqual(gesture_cards.marker_ids(frame, self.cards), [stray])
        self.assertEqual(self.read(frame), [(self.cards.none, 1.0)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
