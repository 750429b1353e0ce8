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
import ast
import collections
import multiprocessing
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


def kept_hand(hand):
    """A hand as the cache keeps it: hand_gestures.Hand's arguments."""
    return hand.points, hand.presence, hand.right, hand.detection, hand.looked_wide


def _find_share(arguments, job, queue):
    """The hands of every `arguments.jobs`-th scene from the `job`-th, as (index, label, hands,
    seconds), into the queue."""
    hands = hg.load(arguments.models, arguments.threads, arguments.variant)
    for index, (label, frame) in enumerate(make_scenes(arguments.per_gesture)):
        if index % arguments.jobs == job:
            start = time.perf_counter()
            found = hands.landmarks(frame)
            queue.put((index, label, [kept_hand(h) for h in found],
                       time.perf_counter() - start))
    queue.put(None)


def find_hands(arguments):
    """[(label, hands)] of the scenes in order, and their times {has a gesture: [seconds]}: in
    `arguments.jobs` processes at once (each makes every scene and looks at its share)."""
    queue = multiprocessing.get_context("fork").Queue()
    jobs = [multiprocessing.get_context("fork").Process(target=_find_share,
                                                        args=(arguments, job, queue))
            for job in range(arguments.jobs)]
    for job in jobs:
        job.start()
    results, finished = [], 0
    while finished < len(jobs):
        item = queue.get()
        if item is None:
            finished += 1
        else:
            results.append(item)
    for job in jobs:
        job.join()
    results.sort(key=lambda item: item[0])
    times = {True: [], False: []}
    for _, label, _, seconds in results:
        times[label is not None].append(seconds)
    return [(label, [hg.Hand(*hand) for hand in found]) for _, label, found, _ in results], times


def judge(found, rules, class_names=None):
    """The verdict of a frame's hands: the gesture and its probability, or (None, p)."""
    lines = hg.result_lines(hg.frame_result(found, rules))
    name, probability = max(lines, key=lambda line: line[1])
    return (None if name == "none" else name), probability


def cause(label, found, rules):
    """Why a gesture scene drives no command or another: "no palm" (the detector found none),
    "no hand" (palms, but the landmark model sees no hand in any crop), "unsure" (a hand seen,
    no gesture sure enough), "wrong" (another command); None when it is right."""
    name, probability = judge(found, rules)
    accepted = name if name is not None and probability >= CONFIDENCE else None
    if accepted == label:
        return None
    if accepted is not None:
        return "wrong"
    if not found:
        return "no palm"
    if not any(hand.presence >= rules.min_presence for hand in found):
        return "no hand"
    return "unsure"


def report_causes(seen, rules):
    causes = collections.defaultdict(collections.Counter)
    for label, found in seen:
        if label is not None:
            causes[label][cause(label, found, rules)] += 1
    kinds = ("no palm", "no hand", "unsure", "wrong")
    print("misses by cause:   " + "  ".join(f"{kind:>8}" for kind in kinds))
    for g in GESTURES:
        print(f"  {g:9}       " + "  ".join(f"{causes[g][kind]:8}" for kind in kinds))
    print("  all             " + "  ".join(
        f"{sum(causes[g][kind] for g in GESTURES):8}" for kind in kinds))


def report(seen, rules):
    report_causes(seen, rules)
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
    parser.add_argument("--jobs", type=int, default=1, help="processes looking at the scenes "
                        "at once (the timings are then of a busier machine)")
    parser.add_argument("--per-gesture", type=int, default=120)
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                        help="a rule's threshold (hand_gestures.Rules)")
    parser.add_argument("--constant", action="append", default=[], metavar="NAME=VALUE",
                        help="a constant of hand_gestures (its crops and searches), as a "
                        "Python value")
    parser.add_argument("--cache", help="keep the hands found in this .npy file, and read "
                        "them from it when it exists")
    arguments = parser.parse_args()
    rules = hg.Rules(**dict(item.split("=", 1) for item in arguments.set))
    for item in arguments.constant:
        name, value = item.split("=", 1)
        if not hasattr(hg, name):
            parser.error(f"hand_gestures has no constant {name}")
        setattr(hg, name, type(getattr(hg, name))(ast.literal_eval(value)))
    if arguments.cache and os.path.exists(arguments.cache):
        seen = [(label, [hg.Hand(*hand) for hand in hands]) for label, hands in
                numpy.load(arguments.cache, allow_pickle=True)]
    else:
        seen, times = find_hands(arguments)
        # A frame without a hand is searched the longest (weaker palms, the corners).
        print(f"{len(seen)} scenes at {arguments.threads} threads in {arguments.jobs} jobs, "
              f"median ms per frame: {1000 * numpy.median(times[True]):.0f} with a gesture, "
              f"{1000 * numpy.median(times[False]):.0f} without (load average "
              f"{os.getloadavg()[0]:.1f})")
        if arguments.cache:
            kept = numpy.empty(len(seen), dtype=object)
            kept[:] = [(label, [kept_hand(h) for h in found]) for label, found in seen]
            numpy.save(arguments.cache, kept, allow_pickle=True)
    report(seen, rules)


if __name__ == "__main__":
    main()
