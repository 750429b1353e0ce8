#!/usr/bin/python3
"""Shows how the speech plug-in scores the tuning set (the parts of speech_corpus.TUNING): each clip's badness,
and how many commands and other sounds each limit on the badness would accept or reject (the
near misses are shown, not counted). These are the only recordings anything was chosen on.

    tune_speech.py [EXAMPLE_SPEECH_FOLDER]
"""
import configparser
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../example/speech")
sys.path.insert(0, HERE)
sys.path.insert(0, PLUGIN)

import speech_corpus  # noqa: E402
import speech_recogniser  # noqa: E402

def main():
    config = configparser.ConfigParser()
    config.read(os.path.join(PLUGIN, "runConfig.ini"), encoding="utf-8")
    settings = speech_recogniser.Settings(config)
    parts = speech_corpus.TUNING
    commands = [clip for part in parts for clip in speech_corpus.command_clips(part)]
    others = [clip for part in parts for clip in speech_corpus.other_clips(part)]
    near = [clip for part in parts for clip in speech_corpus.other_clips(part, part.near_misses)]
    scored = []
    judged = len(commands) + len(others)
    for index, clip in enumerate(commands + others + near):
        hearing = speech_recogniser.recognise_samples(clip.samples, speech_corpus.RATE, settings)
        if index < judged:
            scored.append((clip, hearing))
        margin = "-" if hearing.badness is None else f"{hearing.badness:7.2f}"
        print(f"{clip.name:45s} expected {clip.expected or '(none)':9s} heard "
              f"{hearing.name or '(none)':9s} badness {margin}")
    for limit in (3, 5, 7, 9, 10, 11, 12, 13):
        right = sum(1 for clip, h in scored if clip.expected and h.name == clip.expected
                    and h.badness <= limit)
        rejected = sum(1 for clip, h in scored if not clip.expected
                       and (h.name is None or h.badness > limit))
        print(f"accepting badness up to {limit}: commands right {right}/{len(commands)}, "
              f"others rejected {rejected}/{len(others)}")


main()
