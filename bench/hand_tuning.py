#!/usr/bin/env python3
"""The bare-hand recogniser on the tuning part of the hand scenes (tests/recognisers/
hand_held_out.md: the scenes hand_accuracy_test.py --tuning judges; never the held-out part).
The models run once per scene and the hands found are kept, so that the rules' thresholds can
be tried on them at once: prints how each gesture fares, the scenes without a gesture that gave
a command, and how the probability matches the share of verdicts that are right (its
calibration).

    hand_tuning.py [--models DIR] [--variant full|lite] [--per-gesture N] [--set key=value ...]

The hand photos' cut-outs come from scripts/hand_photos.py.
"""

import argparse
import collections
import os
import sys
import time

import numpy

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "example", "gesture"))
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import hand_gestures as hg  # noqa: E402

GESTURES = ("stop", "forward", "backward", "left", "right", "exit")
CONFIDENCE = 0.6  # example/Config.ini's [gestureClassName] confidence


def make_scenes(per_gesture):
    """(label, frame) of the tuning part, as the accuracy test makes them (its Part): label a
    gesture, or None for no command."""
    sys.path.insert(0, os.path.join(SOURCE, "tests", "recognisers"))
    import hand_accuracy_test
    part = hand_accuracy_test.Part(held_out=False)
    for gesture in GESTURES:
        for label, frame, _ in part.gesture_scenes(gesture, per_gesture):
            yield label, frame
    for _, frame, _ in part.quiet_scenes():
        yield None, frame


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
    parser.add_argument("--per-gesture", type=int, default=120)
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
        seen, times = [], {True: [], False: []}
        for label, frame in make_scenes(arguments.per_gesture):
            start = time.perf_counter()
            seen.append((label, hands.landmarks(frame)))
            times[label is not None].append(time.perf_counter() - start)
        # A frame without a hand is searched the longest (weaker palms, the corners).
        print(f"{len(seen)} scenes at {arguments.threads} threads, median ms per frame: "
              f"{1000 * numpy.median(times[True]):.0f} with a gesture, "
              f"{1000 * numpy.median(times[False]):.0f} without (load average "
              f"{os.getloadavg()[0]:.1f})")
        if arguments.cache:
            kept = numpy.empty(len(seen), dtype=object)
            kept[:] = [(label, [(h.points, h.presence, h.right, h.detection) for h in found])
                       for label, found in seen]
            numpy.save(arguments.cache, kept, allow_pickle=True)
    report(seen, rules)


if __name__ == "__main__":
    main()
