#!/usr/bin/python3
"""The speech plug-in of example/ (its settings as shipped) on the test recordings of
speech_corpus.TEST, none of which was used while tuning: voice variants, speeds, noise colour,
other words, made-up sounds and sound files all differ from the tuning sets'. Each clip is
written as the microphone's WAV file and recognised as a run of the plug-in would. A command
counts as right when the plug-in names it with a probability of at least example/Config.ini's
speech confidence; another sound counts as rejected when no command reaches that confidence.

Requires: at least 90 % of the commands right, at least 90 % of the other words and sounds
rejected. Prints every figure and every miss. Words that differ from a command by a sound
("light") are reported, not judged: telling them apart is beyond this recogniser.

    speech_accuracy_test.py [SOURCE_DIRECTORY]
"""
import configparser
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "example/speech"))

import speech_corpus  # noqa: E402
import speech_recogniser  # noqa: E402

REQUIRED = 0.9


def example_settings():
    plugin = configparser.ConfigParser()
    plugin.read(os.path.join(SOURCE, "example/speech/runConfig.ini"), encoding="utf-8")
    system = configparser.ConfigParser()
    system.read(os.path.join(SOURCE, "example/Config.ini"), encoding="utf-8")
    return speech_recogniser.Settings(plugin), system.getfloat("speechClassName", "confidence")


def heard(clips, settings, folder):
    for number, clip in enumerate(clips):
        path = os.path.join(folder, f"{number:03d}.wav")
        speech_corpus.write_wave(path, clip.samples)
        yield clip, speech_recogniser.recognise_file(path, settings)


def main():
    missing = speech_corpus.missing_sound_files([speech_corpus.TEST])
    if missing:
        sys.exit(f"missing sound files: {', '.join(missing)} (scripts/install-deps installs them)")
    settings, confidence = example_settings()
    corpus = speech_corpus.TEST
    failures = []
    with tempfile.TemporaryDirectory(prefix="tarvelo-speech-") as folder:
        commands = list(heard(speech_corpus.command_clips(corpus), settings, folder))
        others = list(heard(speech_corpus.other_clips(corpus), settings, folder))
        near = list(heard(speech_corpus.other_clips(corpus, corpus.near_misses), settings,
                          folder))

    def accepted(hearing):
        return hearing.name is not None and hearing.probability >= confidence

    right = [clip for clip, hearing in commands
             if accepted(hearing) and hearing.name == clip.expected]
    wrong = [(clip, hearing) for clip, hearing in commands
             if accepted(hearing) and hearing.name != clip.expected]
    rejected = [clip for clip, hearing in others if not accepted(hearing)]
    for clip, hearing in commands + others + near:
        ok = (accepted(hearing) and hearing.name == clip.expected) if clip.expected else \
            not accepted(hearing)
        if not ok:
            print(f"  miss: {clip.name}: heard {' '.join(hearing.result_lines(settings.unknown))}")

    share_right = len(right) / len(commands)
    share_rejected = len(rejected) / len(others)
    voices = ", ".join(corpus.voices)
    print(f"Test set: {len(commands)} commands ({voices}; {corpus.speeds} words per minute; "
          f"{corpus.noise} noise at {corpus.snr_db} dB SNR), {len(others)} other words and "
          "sounds")
    print(f"commands right: {len(right)}/{len(commands)} ({share_right:.1%}); wrong command: "
          f"{len(wrong)}; the rest rejected")
    print(f"other words and sounds rejected: {len(rejected)}/{len(others)} ({share_rejected:.1%})")
    near_rejected = sum(1 for _, hearing in near if not accepted(hearing))
    print(f"near misses ({', '.join(corpus.near_misses)}), not judged: rejected "
          f"{near_rejected}/{len(near)}")
    if share_right < REQUIRED:
        failures.append(f"only {share_right:.1%} of the commands right")
    if share_rejected < REQUIRED:
        failures.append(f"only {share_rejected:.1%} of the other words and sounds rejected")
    for failure in failures:
        print("FAILED: " + failure)
    print(f"{2 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


sys.exit(main())
