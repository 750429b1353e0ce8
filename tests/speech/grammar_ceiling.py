#!/usr/bin/python3
"""How often the speech plug-in's grammar of commands, on its own, picks the command that was
said, in the command clips of the tuning parts of speech_corpus.py, by noise and SNR: before any
rejection, so no setting of the rejection can get more commands right than this. Twice: with the
beams the plug-in searches with, and with a search that keeps every path (what the acoustic model
itself hears best).

    grammar_ceiling.py [EXAMPLE_SPEECH_FOLDER [CACHE_FOLDER]]

It decodes with the program's own PocketSphinx module: run it with the build's module folder on
the path, PYTHONPATH=build/lib/tarvelo/python.
"""
import collections
import configparser
import multiprocessing
import os
import sys

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
PLUGIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../../example/speech")
CACHE = sys.argv[2] if len(sys.argv) > 2 else None
sys.path.insert(0, HERE)
sys.path.insert(0, PLUGIN)

import speech_corpus  # noqa: E402
import speech_recogniser  # noqa: E402

_recogniser = None


def recogniser():
    """The plug-in's recogniser, with a second grammar search "every path" beside its own."""
    global _recogniser
    if _recogniser is None:
        config = configparser.ConfigParser()
        config.read(os.path.join(PLUGIN, "runConfig.ini"), encoding="utf-8")
        _recogniser = speech_recogniser.Recogniser(speech_recogniser.Settings(config))
        _recogniser.decoder.add_grammar(
            "every path", speech_recogniser.command_grammar(_recogniser.settings.phrases),
            beam=1e-80, pbeam=1e-80, wbeam=1e-80)
    return _recogniser


def picks(samples):
    """The class of the best command of each grammar search, or "" when it finds none."""
    found = recogniser()
    audio = speech_recogniser.model_audio(speech_corpus.as_file_holds(samples),
                                          speech_corpus.RATE).tobytes()
    chosen = []
    for search in ("commands", "every path"):
        with found.lock:
            found._settle(audio)
            segments = found._decode(search, audio) or []
        chosen.append(found.command_of(segments)[0] or "")
    return chosen


def main():
    clips = []
    for part in speech_corpus.PEOPLE_TUNING, speech_corpus.PEOPLE_TUNING_2:
        clips += speech_corpus.people_material(part, CACHE)["commands"]
    with multiprocessing.Pool(2) as pool:
        chosen = pool.map(picks, [clip.samples for clip in clips], chunksize=8)
    counts = collections.defaultdict(lambda: numpy.zeros(3, dtype=int))
    for clip, (shipped, every) in zip(clips, chosen):
        snr = "20 dB" if " 20 dB" in clip.name else "10 dB"
        noise = next(kind for kind in speech_corpus.NOISES if f" {kind} " in clip.name)
        for label in (f"all at {snr}", f"{noise} at {snr}"):
            counts[label] += [shipped == clip.expected, every == clip.expected, 1]
    print("The grammar's best command is the one said (tuning parts, before any rejection):")
    print(f"  {'':16} {'as the plug-in searches':>24} {'every path kept':>18}")
    for label, (shipped, every, total) in sorted(counts.items(),
                                                 key=lambda item: (item[0][-5:], item[0])):
        print(f"  {label:16} {shipped:>10}/{total} ({shipped / total:6.1%}) "
              f"{every:>7}/{total} ({every / total:6.1%})")


if __name__ == "__main__":
    main()
