#!/usr/bin/env python3
"""The bare-hand recogniser on the tuning part of the hand scenes (tests/recognisers/
hand_held_out.md: tuning backgrounds and photos of people, seeds below 10000, the gif's frames 0
to 21; never the held-out part). The models run once per scene and the hands found are kept, so
that the rules' thresholds can be tried on them at once: prints how each gesture fares, the
scenes without a gesture that gave a command, and how the probability matches the share of
verdicts that are right (its calibration).

    hand_tuning.py [--models DIR] [--variant full|lite] [--per-gesture N] [--set key=value ...]

The hand photos' cut-outs come from scripts/hand_photos.py (or the folder HAND_PHOTOS names).
"""

import argparse
import collections
import math
import os
import sys
import time

import cv2
import numpy

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "example", "gesture"))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
if os.environ.get("HAND_PHOTOS"):
    sys.path.insert(0, os.environ["HAND_PHOTOS"])
import camera_scenes as scenes  # noqa: E402
import debian_pictures  # noqa: E402
import hand_gestures as hg  # noqa: E402

GESTURES = ("stop", "forward", "backward", "left", "right", "exit")
CONFIDENCE = 0.6  # example/Config.ini's [gestureClassName] confidence


def tuning(items):
    """The tuning part of a list sorted by name: every index but those with index % 3 == 1."""
    return [item for index, item in enumerate(sorted(items, key=lambda i: i[0])) if index % 3 != 1]


def place(frame, cut, turn, rng):
    """The cut-out turned by `turn` degrees (anticlockwise) and a random ±25, scaled to 60 to
    300 pixels tall, put wholly inside the frame at a random place."""
    angle = cut.upright + turn + rng.uniform(-25, 25)
    h, w = cut.alpha.shape
    side = int(math.hypot(h, w)) + 2
    matrix = cv2.getRotationMatrix2D((w / 2, h / 2), angle, 1.0)
    matrix[:, 2] += [(side - w) / 2, (side - h) / 2]
    picture = cv2.warpAffine(cut.picture, matrix, (side, side))
    alpha = cv2.warpAffine(cut.alpha, matrix, (side, side))
    rows, columns = numpy.flatnonzero(alpha.max(1) > 0), numpy.flatnonzero(alpha.max(0) > 0)
    picture = picture[rows[0]:rows[-1] + 1, columns[0]:columns[-1] + 1]
    alpha = alpha[rows[0]:rows[-1] + 1, columns[0]:columns[-1] + 1]
    tall = rng.uniform(60, 300)
    scale = min(tall / alpha.shape[0], (scenes.WIDTH - 2) / alpha.shape[1],
                (scenes.HEIGHT - 2) / alpha.shape[0])
    size = (max(1, round(alpha.shape[1] * scale)), max(1, round(alpha.shape[0] * scale)))
    picture = cv2.resize(picture, size, interpolation=cv2.INTER_AREA)
    alpha = cv2.resize(alpha, size, interpolation=cv2.INTER_AREA)[..., None] / 255.0
    left = int(rng.integers(0, scenes.WIDTH - size[0] + 1))
    top = int(rng.integers(0, scenes.HEIGHT - size[1] + 1))
    region = frame[top:top + size[1], left:left + size[0]].astype(numpy.float32)
    frame[top:top + size[1], left:left + size[0]] = (
        region * (1 - alpha) + picture * alpha).astype(numpy.uint8)
    return frame


def make_scenes(per_gesture, per_kind):
    """(label, frame) of the tuning part: label a gesture, or None for no command."""
    import hand_photos
    backgrounds = [picture for _, picture in tuning(debian_pictures.backgrounds())]
    people = tuning([(os.path.basename(debian_pictures.OWNER[0]), debian_pictures.owner())]
                    + debian_pictures.strangers())
    people = [picture for _, picture in people]
    cuts = hand_photos.cut_outs()
    for g, gesture in enumerate(GESTURES):
        name, turn = hand_photos.GESTURES[gesture]
        for k in range(per_gesture):
            rng = numpy.random.default_rng(1000 * g + k)
            frame = place(scenes.background(backgrounds[k % len(backgrounds)], rng), cuts[name],
                          turn, rng)
            label = gesture
            if (k // len(backgrounds)) % 2:
                frame = cv2.flip(frame, 1)
                label = hand_photos.MIRRORED.get(gesture, gesture)
            yield label, scenes.camera(frame, rng, blur=(0.0, 1.5), quality=(50, 90))
    for k in range(per_kind):
        rng = numpy.random.default_rng(6000 + k)
        yield None, scenes.camera(scenes.background(backgrounds[k % len(backgrounds)], rng),
                                  rng, quality=(50, 90))
        rng = numpy.random.default_rng(7000 + k)
        frame = scenes.background(people[k % len(people)], rng)
        if (k // len(people)) % 2:
            frame = cv2.flip(frame, 1)
        yield None, scenes.camera(frame, rng, quality=(50, 90))
        for seed, cut in ((8000 + k, cuts["half-curl"]), (9000 + k, hand_photos.gif_hand(k % 22))):
            rng = numpy.random.default_rng(seed)
            frame = place(scenes.background(backgrounds[k % len(backgrounds)], rng), cut, 0, rng)
            if (k // len(backgrounds)) % 2:
                frame = cv2.flip(frame, 1)
            yield None, scenes.camera(frame, rng, quality=(50, 90))


def judge(found, rules, class_names=None):
    """The verdict of a frame's hands: the gesture and its probability, or (None, p)."""
    lines = hg.result_lines(hg.frame_result(found, rules))
    name, probability = max(lines, key=lambda line: line[1])
    return (None if name == "none" else name), probability


def report(seen, rules):
    right = collections.Counter()
    wrong = collections.Counter()
    total = collections.Counter()
    commanded = 0
    calibration = collections.defaultdict(lambda: [0, 0])
    for label, found in seen:
        name, probability = judge(found, rules)
        if name is not None:
            bucket = min(9, int(probability * 10))
            calibration[bucket][0] += 1
            calibration[bucket][1] += name == label
        accepted = name if name is not None and probability >= CONFIDENCE else None
        key = label or "no gesture"
        total[key] += 1
        if label is None:
            commanded += accepted is not None
            if accepted is not None:
                wrong[key] += 1
        elif accepted == label:
            right[key] += 1
        elif accepted is not None:
            wrong[key] += 1
    gestures = sum(total[g] for g in GESTURES)
    print(f"gestures: right {sum(right.values())}/{gestures} "
          f"({100 * sum(right.values()) / max(1, gestures):.1f} %), another command "
          f"{sum(wrong[g] for g in GESTURES)} "
          f"({100 * sum(wrong[g] for g in GESTURES) / max(1, gestures):.1f} %)")
    for g in GESTURES:
        print(f"  {g:9} right {right[g]}/{total[g]}, wrong {wrong[g]}")
    print(f"no gesture: a command from {commanded}/{total['no gesture']}")
    print("probability  verdicts  right")
    for bucket in sorted(calibration):
        count, correct = calibration[bucket]
        print(f"  {bucket / 10:.1f}-{(bucket + 1) / 10:.1f}  {count:8}  {correct / count:.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--models", default=os.environ.get("TARVELO_HAND_MODELS",
                                                           os.path.join(SOURCE, "build",
                                                                        "hand-models")))
    parser.add_argument("--variant", default="full", choices=("full", "lite"))
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--per-gesture", type=int, default=45)
    parser.add_argument("--per-kind", type=int, default=22)
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                        help="a rule's threshold (hand_gestures.Rules)")
    parser.add_argument("--cache", help="keep the hands found in this .npy file, and read "
                        "them from it when it exists")
    arguments = parser.parse_args()
    rules = hg.Rules(**dict(item.split("=", 1) for item in arguments.set))
    if arguments.cache and os.path.exists(arguments.cache):
        seen = [(label, [hg.Hand(*hand) for hand in hands]) for label, hands in
                numpy.load(arguments.cache, allow_pickle=True)]
    else:
        hands = hg.load(arguments.models, arguments.threads, arguments.variant)
        seen, start = [], time.perf_counter()
        for label, frame in make_scenes(arguments.per_gesture, arguments.per_kind):
            seen.append((label, hands.landmarks(frame)))
        print(f"{len(seen)} scenes, {1000 * (time.perf_counter() - start) / len(seen):.0f} ms "
              "each")
        if arguments.cache:
            kept = numpy.empty(len(seen), dtype=object)
            kept[:] = [(label, [(h.points, h.presence, h.right, h.detection) for h in found])
                       for label, found in seen]
            numpy.save(arguments.cache, kept, allow_pickle=True)
    report(seen, rules)


if __name__ == "__main__":
    main()
