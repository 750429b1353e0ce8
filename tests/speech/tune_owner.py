#!/usr/bin/python3
"""How the speech plug-in hears the tuning owners of speech_corpus.py with their voice enrolled,
the only owners anything is chosen on (OWNERS_TUNING: flite's rms and kal16, a variant of
espeak-ng's Mandarin voice; OWNERS_TUNING_2 and _3, the first and second held-out owners, once
judged: flite's slt and awb, festival's Italian, Finnish, Czech and American men, espeak-ng's
Mandarin voice and a variant; OWNERS_HELD_OUT, OWNERS_NEXT_HELD_OUT and OWNERS_HELD_OUT_5 to
_8, the third to eighth held-out owners, judged since: festival's Czech man and boy, Catalan
woman and Russian man, Menardi, Armelle, a Colombian Spanish speaker, Carlo and a Russian woman
(their own recordings), six more Mandarin variants; the other voices and fragments of those
parts), and OWNERS_HELD_OUT_9, the ninth, judged three times (June, Allison's Mexican Spanish,
a Mandarin variant); with the words and sentences that hold a command of command_words.py's
TUNING, HELD_OUT_1 and HELD_OUT_2, each against its owner's profile. OWNERS_HELD_OUT_10 and
command_words.HELD_OUT_3 are held out: nothing here hears them.
For each part:
  - each owner enrolled on the takes, as enrol.py does;
  - the figures of owner_voice.py for every clip;
  - the logistic regression of "the owner's command, heard right" on those figures, with the
    voice figures (only_owner = yes: other voices count as wrong) and without them
    (only_owner = no: other voices are left out), written as runConfig.ini's [owner weights] and
    [any voice weights];
  - right, taken for another and rejected by kind with the shipped weights and the fitted ones.

    tune_owner.py [EXAMPLE_SPEECH_FOLDER [CACHE_FOLDER]]
"""
import collections
import configparser
import multiprocessing
import os
import pickle
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../example/speech")
CACHE = sys.argv[2] if len(sys.argv) > 2 else None
sys.path.insert(0, HERE)
sys.path.insert(0, PLUGIN)

import command_words  # noqa: E402
import owner_voice  # noqa: E402
import speech_corpus  # noqa: E402
import speech_recogniser  # noqa: E402
from speech_accuracy_test import enrolled  # noqa: E402
from speech_corpus import Clip  # noqa: E402
from tune_speech import fit_logistic  # noqa: E402

CONFIDENCE = 0.6  # example/Config.ini's
# Talk to be rejected weighs this many times a command in the fit (at 6, with the words and
# sentences that hold a command among that talk, commands in noise at 10 dB fell below 90 %).
NEGATIVE_WEIGHT = 4
PROCESSES = int(os.environ.get("TUNE_PROCESSES", "2"))
FIGURES = owner_voice.FIGURES + owner_voice.VOICE_FIGURES


def shipped_weights(only_owner):
    config = configparser.ConfigParser()
    config.read(os.path.join(PLUGIN, "runConfig.ini"), encoding="utf-8")
    return owner_voice.read_weights(config, only_owner)


def figures(job):
    profile, samples = job
    return owner_voice.figures_of(speech_recogniser.to_model_rate(samples, speech_corpus.RATE),
                                  profile)


def rows_of(part):
    """(owner, kind, clip, best class, figures) of every clip against every owner."""
    material = speech_corpus.owner_material(part, CACHE)
    fragments = material[""]["fragments"]
    jobs, labels = [], []
    for owner in part.owners:
        found = material[owner.voice]
        profile = enrolled(found["takes"], dict(owner.words))
        for kind in ["commands", "other words", "other voices"]:
            for clip in found[kind]:
                jobs.append((profile, clip.samples))
                labels.append((owner.voice, kind, clip))
        for clip in fragments[::int(os.environ.get("TUNE_FRAGMENT_EVERY", "1"))]:
            jobs.append((profile, clip.samples))
            labels.append((owner.voice, "fragments", clip))
    with multiprocessing.Pool(PROCESSES) as pool:
        heard = pool.map(figures, jobs, chunksize=16)
    return [(voice, kind, clip, name, found)
            for (voice, kind, clip), (name, found) in zip(labels, heard)]


def command_word_rows(part):
    """(owner, kind, clip, best class, figures) of the words and sentences of a
    command_words.py part that hold a command, each against its own owner's profile."""
    jobs, labels = [], []
    for voice, kind, clip, profile in command_words.profiled_clips(part, enrolled, CACHE):
        jobs.append((profile, clip.samples))
        labels.append((voice, f"command {kind}", clip))
    with multiprocessing.Pool(PROCESSES) as pool:
        heard = pool.map(figures, jobs, chunksize=4)
    return [(voice, kind, clip, name, found)
            for (voice, kind, clip), (name, found) in zip(labels, heard)]


def tally(rows, only_owner, weights=None):
    weights = weights or shipped_weights(only_owner)
    counts = collections.defaultdict(lambda: [0, 0, 0, 0])
    for voice, kind, clip, name, found in rows:
        if kind == "other voices" and not only_owner:
            continue
        accepted = name is not None and owner_voice.probability(found, weights) >= CONFIDENCE
        expected = clip.expected if kind == "commands" else ""
        column = 2 if not accepted else (0 if name == expected else 1)
        label = f"{kind} at {'20' if ' 20 dB' in clip.name else '10'} dB" \
            if kind == "commands" else kind
        for key in (f"{voice}: {label}", f"all: {label}"):
            counts[key][column] += 1
            counts[key][3] += name == expected
        if kind == "commands":
            noise = next(n for n in speech_corpus.NOISES if f" {n} " in clip.name)
            counts[f"all: {label}, {noise}"][column] += 1
    for key in sorted(counts):
        right, wrong, rejected, picked = counts[key]
        total = right + wrong + rejected
        what = "right" if "commands" in key else "accepted"
        print(f"  {key}: {right}/{total} {what} ({right / total:.1%}), {wrong} another, "
              f"{rejected} rejected ({rejected / total:.1%}); best template right {picked}")


def fit(rows, only_owner):
    names = FIGURES if only_owner else owner_voice.FIGURES
    inputs, targets = [], []
    for voice, kind, clip, name, found in rows:
        if name is None or (kind == "other voices" and not only_owner):
            continue
        if owner_voice.said_in_talk(found):
            continue  # rejected whatever the weights (owner_voice.probability())
        target = 1 if kind == "commands" and name == clip.expected else 0
        # Talk that moves the car is the worse fault: what must be rejected weighs more.
        for _ in range(1 if target else NEGATIVE_WEIGHT):
            inputs.append([found[figure] for figure in names])
            targets.append(target)
    bias, weights = fit_logistic(inputs, targets)
    return float(bias), {figure: round(float(w), 3) for figure, w in zip(names, weights)}


def main():
    rows = [row for part in (speech_corpus.OWNERS_TUNING, speech_corpus.OWNERS_TUNING_2,
                             speech_corpus.OWNERS_TUNING_3, speech_corpus.OWNERS_HELD_OUT,
                             speech_corpus.OWNERS_NEXT_HELD_OUT, speech_corpus.OWNERS_HELD_OUT_5,
                             speech_corpus.OWNERS_HELD_OUT_6, speech_corpus.OWNERS_HELD_OUT_7,
                             speech_corpus.OWNERS_HELD_OUT_8, speech_corpus.OWNERS_HELD_OUT_9)
            for row in rows_of(part)] + command_word_rows(command_words.TUNING) + \
        command_word_rows(command_words.HELD_OUT_1) + command_word_rows(command_words.HELD_OUT_2)
    if os.environ.get("TUNE_ROWS"):
        # The figures of every clip, for fitting again without hearing every clip again.
        with open(os.environ["TUNE_ROWS"], "wb") as file:
            pickle.dump([(voice, kind, Clip(clip.name, clip.expected, None), name, found)
                         for voice, kind, clip, name, found in rows], file)
    for only_owner in (True, False):
        print(f"only_owner = {'yes' if only_owner else 'no'}, shipped weights:")
        tally(rows, only_owner)
        weights = fit(rows, only_owner)
        print(f"fitted, as runConfig.ini's [{owner_voice.WEIGHTS_SECTIONS[only_owner]}]:")
        print(f"  bias = {weights[0]:.3f}")
        for figure, weight in weights[1].items():
            print(f"  {figure} = {weight}")
        tally(rows, only_owner, weights)


if __name__ == "__main__":
    main()
