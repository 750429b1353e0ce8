#!/usr/bin/python3
"""How the speech plug-in scores the tuning recordings (the parts of speech_corpus.TUNING), the
only recordings anything was chosen on:
  - each clip's figures (fit, outside, lead, tone, sustain), badness and probability;
  - commands right, wrong commands and other sounds rejected with the settings of runConfig.ini,
    for each tuning part and in all, and with even_score moved up and down;
  - the logistic regression of "a command, recognised right" on the figures (as the
    recogniser combines them, with its floors and cap), fitted on all the tuning clips and
    written as runConfig.ini's settings: this is where the shipped weights come from.
The near misses ("bright" for "right") are shown, not counted.

    tune_speech.py [EXAMPLE_SPEECH_FOLDER]
"""
import configparser
import os
import sys

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../example/speech")
sys.path.insert(0, HERE)
sys.path.insert(0, PLUGIN)

import speech_corpus  # noqa: E402
import speech_recogniser  # noqa: E402

CONFIDENCE = 0.6  # example/Config.ini's


def terms(settings, figures):
    """The figures as the badness takes them: fit, then the floored ones (lead, which earned no
    weight, is left out)."""
    return [figures["fit"], max(figures["outside"], settings.outside_floor),
            max(figures["tone"] - settings.tone_floor, 0.0),
            max(figures["sustain"] - settings.sustain_floor, 0.0)]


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


def counts(scored, settings, even_score):
    limit = even_score + settings.score_width * numpy.log(1 / CONFIDENCE - 1)

    def accepted(hearing):
        return hearing.name is not None and hearing.badness <= limit

    commands = [(clip, h) for clip, h in scored if clip.expected]
    others = [(clip, h) for clip, h in scored if not clip.expected]
    right = sum(1 for clip, h in commands if accepted(h) and h.name == clip.expected)
    wrong = sum(1 for clip, h in commands if accepted(h) and h.name != clip.expected)
    rejected = sum(1 for _, h in others if not accepted(h))
    return (f"commands right {right}/{len(commands)} ({right / max(len(commands), 1):.1%}), "
            f"wrong {wrong}; others rejected {rejected}/{len(others)} "
            f"({rejected / max(len(others), 1):.1%})")


def main():
    config = configparser.ConfigParser()
    config.read(os.path.join(PLUGIN, "runConfig.ini"), encoding="utf-8")
    settings = speech_recogniser.Settings(config)
    scored = {}  # part name -> [(clip, hearing)], near misses left out
    for part in speech_corpus.TUNING:
        clips = speech_corpus.command_clips(part) + speech_corpus.other_clips(part)
        near = speech_corpus.other_clips(part, part.near_misses)
        scored[part.name] = []
        for index, clip in enumerate(clips + near):
            # Rounded to 16 bits as in the microphone's file the plug-in reads.
            samples = numpy.clip(numpy.round(clip.samples), -32768, 32767)
            hearing = speech_recogniser.recognise_samples(samples, speech_corpus.RATE, settings)
            if index < len(clips):
                scored[part.name].append((clip, hearing))
            figures = " ".join(f"{key} {value:6.1f}" for key, value in
                               (hearing.figures or {}).items())
            badness = "-" if hearing.badness is None else f"{hearing.badness:6.1f}"
            print(f"{clip.name:42s} expected {clip.expected or '(none)':8s} heard "
                  f"{hearing.name or '(none)':8s} {figures:58s} badness {badness} "
                  f"p {hearing.probability:.2f}")
    everything = [pair for pairs in scored.values() for pair in pairs]
    print(f"\nWith runConfig.ini's settings (accepted at probability {CONFIDENCE}):")
    for name, pairs in scored.items():
        print(f"  {name:30s} {counts(pairs, settings, settings.even_score)}")
    print(f"  {'all':30s} {counts(everything, settings, settings.even_score)}")
    for shift in (-2, -1, 1, 2):
        even = settings.even_score + shift
        print(f"  all, even_score {even:5.1f}         {counts(everything, settings, even)}")

    found = [(clip, h) for clip, h in everything if h.figures is not None]
    bias, raw = fit_logistic([terms(settings, h.figures) for _, h in found],
                             [clip.expected != "" and h.name == clip.expected for clip, h in found])
    width = -1 / raw[0]
    print("\nLogistic regression on the tuning clips, as settings: "
          f"score_width {width:.2f}, outside_weight {raw[1] / raw[0]:.2f}, "
          f"tone_weight {raw[2] / raw[0]:.2f}, sustain_weight {raw[3] / raw[0]:.1f}, "
          f"even_score {bias * width:.2f}")


main()
