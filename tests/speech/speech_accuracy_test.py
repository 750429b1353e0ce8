#!/usr/bin/python3
"""The speech plug-in of example/ (its settings as shipped) on the held-out part of
speech_corpus.py, none of which was used while tuning: commands and other words in festival's
voice ked (built from a real speaker's recordings), with white, pink, fan and babble noise at 20
and 10 dB; a real person's short telephone prompts as other words, and fragments of her longer
ones. Each clip is written as the microphone's WAV file and
recognised as a run of the plug-in would. A command counts as right when the plug-in names it
with a probability of at least example/Config.ini's speech confidence, and as taken for another
when another command reaches it; anything else counts as rejected when no command reaches it.

Requires, on the held-out part:
  - commands at 20 dB: at least 97 % right, at most 1 % taken for another command;
  - commands at 10 dB: at least 90 % right, at most 2 % taken for another command;
  - other words: at least 95 % rejected;
  - fragments of real people talking: at least 97 % rejected.
Reported, not judged: words that contain a command or sound near one ("forwarding", "lest"),
real phrases around a command ("go forward ten meters"), and espeak-ng's voices (the earlier
test set, a stress set: a formant synthesiser sounds like no person). Prints every figure and
every miss.

    speech_accuracy_test.py [SOURCE_DIRECTORY [CACHE_DIRECTORY]]
"""
import collections
import configparser
import multiprocessing
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "../..")
CACHE = sys.argv[2] if len(sys.argv) > 2 else None
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "example/speech"))

import speech_corpus  # noqa: E402
import speech_recogniser  # noqa: E402

# (what is judged, the least share right or rejected, the most share taken for another command)
TARGETS = {"commands at 20 dB": (0.97, 0.01), "commands at 10 dB": (0.90, 0.02),
           "other words": (0.95, None), "fragments of real speech": (0.97, None)}


def example_settings():
    plugin = configparser.ConfigParser()
    plugin.read(os.path.join(SOURCE, "example/speech/runConfig.ini"), encoding="utf-8")
    system = configparser.ConfigParser()
    system.read(os.path.join(SOURCE, "example/Config.ini"), encoding="utf-8")
    return speech_recogniser.Settings(plugin), system.getfloat("speechClassName", "confidence")


class Tally:
    """Right, taken for another command and rejected, for clips of one kind."""

    def __init__(self):
        self.right = self.wrong = self.rejected = 0

    def count(self, clip, name):
        if name is None:
            self.rejected += 1
        elif name == clip.expected:
            self.right += 1
        else:
            self.wrong += 1

    def total(self):
        return self.right + self.wrong + self.rejected

    def line(self, label, commands):
        total = self.total()
        if commands:
            return (f"{label}: {self.right}/{total} right ({self.right / total:.1%}), "
                    f"{self.wrong} taken for another command ({self.wrong / total:.1%}), "
                    f"{self.rejected} rejected")
        return (f"{label}: {self.rejected}/{total} rejected ({self.rejected / total:.1%}), "
                f"{self.wrong} taken for a command")


def hear(path):
    settings, _ = example_settings()
    return speech_recogniser.recognise_file(path, settings)


def judge(clips, settings, confidence, folder, misses):
    """The command each clip was taken for (None: rejected). Two fresh processes share the work
    (the machine has two cores at least), each recognising one half in order: the decoder's
    noise tracking keeps a trace of the recordings before, so which clips come before a clip is
    fixed, and the figures with it."""
    paths = []
    for number, clip in enumerate(clips):
        paths.append(os.path.join(folder, f"{number:04d}.wav"))
        speech_corpus.write_wave(paths[-1], clip.samples)
    with multiprocessing.Pool(2, maxtasksperchild=1) as pool:
        hearings = pool.map(hear, paths, chunksize=(len(paths) + 1) // 2)
    taken = []
    for clip, hearing in zip(clips, hearings):
        name = hearing.name if hearing.name is not None and \
            hearing.probability >= confidence else None
        if name != (clip.expected or None):
            misses.append(f"{clip.name}: heard {' '.join(hearing.result_lines(settings.unknown))}")
        taken.append(name)
    return taken


def main():
    part = speech_corpus.PEOPLE_HELD_OUT
    missing = speech_corpus.missing_people_files([part]) + \
        speech_corpus.missing_sound_files([speech_corpus.TEST])
    if missing:
        sys.exit(f"missing sound files: {', '.join(missing)} (scripts/install-deps installs them)")
    settings, confidence = example_settings()
    material = speech_corpus.people_material(part, CACHE)
    tallies = collections.defaultdict(Tally)
    misses = collections.defaultdict(list)
    with tempfile.TemporaryDirectory(prefix="tarvelo-speech-") as folder:
        for kind, clips in material.items():
            for clip, name in zip(clips, judge(clips, settings, confidence, folder,
                                               misses[kind])):
                if kind == "commands":
                    snr = "20 dB" if " 20 dB" in clip.name else "10 dB"
                    noise = next(noise for noise in speech_corpus.NOISES
                                 if f" {noise} " in clip.name)
                    tallies[f"commands at {snr}"].count(clip, name)
                    tallies[f"  {noise} at {snr}"].count(clip, name)
                    tallies[f"  commands, {clip.name.split()[1]}"].count(clip, name)
                elif kind == "fragments":
                    tallies["fragments of real speech"].count(clip, name)
                    how = "alone" if clip.name.endswith("alone") else clip.name.split()[-2] + " dB"
                    tallies[f"  fragments, {how}"].count(clip, name)
                else:
                    tallies[kind].count(clip, name)
        stress = {"espeak-ng commands": speech_corpus.command_clips(speech_corpus.TEST),
                  "espeak-ng other words and sounds": speech_corpus.other_clips(
                      speech_corpus.TEST)}
        for kind, clips in stress.items():
            for clip, name in zip(clips, judge(clips, settings, confidence, folder,
                                               misses[kind])):
                tallies[kind].count(clip, name)

    for kind, lines in misses.items():
        if lines:
            print(f"{kind}, misses:")
            for line in lines:
                print("  " + line)
    print(f"Held-out part: voices {', '.join(part.voices)}, duration_stretch "
          f"{', '.join(map(str, part.stretches))}; noise {', '.join(speech_corpus.NOISES)}")
    order = []
    for snr in speech_corpus.SNRS:
        order += [f"commands at {snr} dB"] + [f"  {noise} at {snr} dB"
                                               for noise in speech_corpus.NOISES]
    order += [f"  commands, {voice}" for voice in part.voices]
    order += ["other words", "fragments of real speech", "  fragments, alone",
              "  fragments, 20 dB", "  fragments, 10 dB", "near words", "phrases",
              "espeak-ng commands", "espeak-ng other words and sounds"]
    for label in order:
        commands = "commands" in label or (label.startswith("  ") and " at " in label)
        print(tallies[label].line(label, commands))
    failures = []
    for label, (least, most_wrong) in TARGETS.items():
        tally = tallies[label]
        share = (tally.right if least and label.startswith("commands") else tally.rejected) / \
            tally.total()
        if share < least:
            failures.append(f"{label}: {share:.1%}, below {least:.0%}")
        if most_wrong is not None and tally.wrong / tally.total() > most_wrong:
            failures.append(f"{label}: {tally.wrong / tally.total():.1%} taken for another "
                            f"command, above {most_wrong:.0%}")
    for failure in failures:
        print("FAILED: " + failure)
    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} of the targets missed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
