#!/usr/bin/python3
"""How the speech plug-in scores the tuning parts of speech_corpus.py, the only recordings anything
was chosen on: PEOPLE_TUNING and PEOPLE_TUNING_2 (flite's voices slt, kal16, kal, rms and awb;
real recordings of people talking) and the sounds that are not words from the earlier tuning
sets (beeps, instruments, made-up noises: no espeak-ng words).
  - commands right, taken for another and rejected, other words and fragments rejected, with
    the settings of runConfig.ini and with those fitted here;
  - the logistic regression of "a command, recognised right" on the figures (as the recogniser
    combines them, with its floors), fitted on all the tuning clips and written as runConfig.ini's
    settings, and what it accepts at the fitted even_score and at stricter ones: this is where
    the shipped weights come from (even_score half a score width below the fitted one).
The figures of every clip are kept in CACHE_FOLDER (when given) for the next run.

    tune_speech.py [EXAMPLE_SPEECH_FOLDER [CACHE_FOLDER]]

It decodes with the program's own PocketSphinx module: run it with the build's module folder on
the path, PYTHONPATH=build/lib/tarvelo/python.
"""
import collections
import configparser
import hashlib
import math
import multiprocessing
import os
import pickle
import sys

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../example/speech")
CACHE = sys.argv[2] if len(sys.argv) > 2 else None
sys.path.insert(0, HERE)
sys.path.insert(0, PLUGIN)

import speech_corpus  # noqa: E402
import speech_recogniser  # noqa: E402

CONFIDENCE = 0.6  # example/Config.ini's
TERMS = ["fit", "outside", "sustain", "english", "not alone", "around", "english_fit", "pace"]


def terms(settings, figures, pace_usual):
    """The figures as the badness takes them: fit, then the floored ones. Tone earned a small
    weight of the wrong sign (a beep would count towards a command) and is left out, its weight
    0."""
    return [figures["fit"], max(figures["outside"], settings.outside_floor),
            max(figures["sustain"] - settings.sustain_floor, 0.0),
            figures["english"], 1.0 - figures["alone"], figures["around"], figures["english_fit"],
            abs(figures["pace"] - math.log(pace_usual))]


def fit_logistic(rows, targets, l2=1.0):
    """Weights (bias first) of a logistic regression, by Newton's method on standardised inputs
    with a little ridge, returned in the inputs' own units."""
    inputs = numpy.array(rows, dtype=float)
    mean, spread = inputs.mean(axis=0), inputs.std(axis=0) + 1e-9
    design = numpy.hstack([numpy.ones((len(rows), 1)), (inputs - mean) / spread])
    truth = numpy.array(targets, dtype=float)
    weights = numpy.zeros(design.shape[1])
    for _ in range(50):
        chance = 1 / (1 + numpy.exp(-design @ weights))
        gradient = design.T @ (chance - truth) + l2 * weights
        curvature = (design.T * (chance * (1 - chance))) @ design + l2 * numpy.eye(len(weights))
        weights -= numpy.linalg.solve(curvature, gradient)
    raw = weights[1:] / spread
    return weights[0] - (raw * mean).sum(), raw


def tuning_clips():
    """{kind: [clip]} of the tuning parts."""
    clips = collections.defaultdict(list)
    for part in speech_corpus.PEOPLE_TUNING, speech_corpus.PEOPLE_TUNING_2:
        material = speech_corpus.people_material(part, CACHE)
        # Half the command clips, drawn at random (every voice, speed, noise and SNR still in):
        # the rest change the fit little and would double the run.
        commands = material.pop("commands")
        half = sorted(numpy.random.default_rng(0).permutation(len(commands))[:len(commands) // 2])
        clips["commands"] += [commands[index] for index in half]
        for kind, kept in material.items():
            clips[kind] += kept
    sounds = []
    for part in speech_corpus.TUNING:
        generator = numpy.random.default_rng(part.seed + 100)
        for kind in part.made_up_sounds:
            sounds.append(speech_corpus.Clip(f"{kind} noise", "",
                                             speech_corpus.made_up_sound(kind, generator)))
        for index, path in enumerate(part.sound_files):
            gain = part.gains[index % len(part.gains)] * 0.5
            sounds.append(speech_corpus.Clip(
                f"sound file: {os.path.basename(path)}", "",
                speech_corpus.normalised(speech_corpus.sound_file(path), gain)))
    clips["sounds"] = sounds
    return clips


def plugin_settings():
    config = configparser.ConfigParser()
    config.read(os.path.join(PLUGIN, "runConfig.ini"), encoding="utf-8")
    return speech_recogniser.Settings(config)


def hear(samples):
    # Rounded to 16 bits as in the microphone's file the plug-in reads.
    samples = numpy.clip(numpy.round(samples), -32768, 32767)
    return speech_recogniser.recognise_samples(samples, speech_corpus.RATE, plugin_settings())


def scored_clips(settings):
    """{kind: [(clip, hearing)]}, from the cache when the recogniser and corpus are unchanged."""
    digest = hashlib.sha256()
    for path in (speech_recogniser.__file__, speech_corpus.__file__,
                 os.path.join(PLUGIN, "runConfig.ini")):
        with open(path, "rb") as file:
            digest.update(file.read())
    path = os.path.join(CACHE, f"tuning-figures-{digest.hexdigest()[:16]}.pickle") if CACHE \
        else None
    if path and os.path.exists(path):
        with open(path, "rb") as file:
            return pickle.load(file)
    scored = {}
    with multiprocessing.Pool(2) as pool:
        for kind, clips in tuning_clips().items():
            hearings = pool.map(hear, [clip.samples for clip in clips], chunksize=4)
            scored[kind] = list(zip(clips, hearings))
    if path:
        with open(path, "wb") as file:
            pickle.dump(scored, file)
    return scored


def tally(scored, badness_of, limit):
    """Lines of right, taken for another and rejected by kind; accepted at badness <= limit."""
    counts = collections.defaultdict(lambda: [0, 0, 0])
    for kind, pairs in scored.items():
        for clip, hearing in pairs:
            accepted = hearing.figures is not None and badness_of(hearing.figures) <= limit
            label = kind
            if kind == "commands":
                label = "commands at " + ("20 dB" if " 20 dB" in clip.name else "10 dB")
            outcome = 2 if not accepted else (0 if hearing.name == clip.expected else 1)
            counts[label][outcome] += 1
    lines = []
    for label, (right, wrong, rejected) in sorted(counts.items()):
        total = right + wrong + rejected
        if label.startswith("commands"):
            lines.append(f"{label}: right {right}/{total} ({right / total:.1%}), "
                         f"another {wrong}, rejected {rejected}")
        else:
            lines.append(f"{label}: rejected {rejected}/{total} ({rejected / total:.1%})")
    return lines


def main():
    settings = plugin_settings()
    scored = scored_clips(settings)
    limit = settings.even_score + settings.score_width * math.log(1 / CONFIDENCE - 1)
    print(f"With runConfig.ini's settings (accepted at probability {CONFIDENCE}):")
    for line in tally(scored, settings.badness, limit):
        print("  " + line)

    judged = [(kind, clip, h) for kind in ("commands", "other words", "fragments", "sounds")
              for clip, h in scored[kind] if h.figures is not None]
    paces = [h.figures["pace"] for kind, clip, h in judged
             if kind == "commands" and h.name == clip.expected]
    pace_usual = math.exp(float(numpy.median(paces)))
    rows = numpy.array([terms(settings, h.figures, pace_usual) for _, _, h in judged])
    truth = [clip.expected != "" and h.name == clip.expected for _, clip, h in judged]
    # Every figure but fit counts against a command by design; one whose fitted weight comes out
    # the other way (a held note counted towards a command) is fitted to these clips, not to
    # sounds, and is left out, its weight 0.
    kept = list(range(len(TERMS)))
    while True:
        bias, raw = fit_logistic(rows[:, kept], truth)
        wrong = [index for index, weight in zip(kept, raw) if weight > 0]
        if not wrong:
            break
        kept.remove(wrong[-1])
    raw = dict(zip(kept, raw))
    width = -1 / raw[0]
    weights = {name: raw.get(index, 0.0) / raw[0] for index, name in enumerate(TERMS)}
    fitted_even = bias * width
    print("\nLogistic regression on the tuning clips, as settings: "
          f"score_width {width:.2f}, even_score {fitted_even:.2f}, pace_usual {pace_usual:.2f}, "
          + ", ".join(f"{name} weight {weight:.2f}" for name, weight in weights.items()))

    def fitted_badness(figures):
        return sum(weight * value for weight, value in
                   zip(weights.values(), terms(settings, figures, pace_usual)))

    # Below the fitted even_score fewer commands pass, and less of the talk around them.
    for shift in (0, -0.3, -0.6, -1):
        even = fitted_even + shift * width
        fitted_limit = even + width * math.log(1 / CONFIDENCE - 1)
        print(f"\nFitted, even_score {even:.2f} ({shift:+} score widths):")
        for line in tally(scored, fitted_badness, fitted_limit):
            print("  " + line)


if __name__ == "__main__":
    main()
