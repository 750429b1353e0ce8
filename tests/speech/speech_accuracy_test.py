#!/usr/bin/python3
"""The speech plug-in of example/ on the held-out owners of speech_corpus.py
(OWNERS_HELD_OUT_9), none of which was tuned on as an owner: a Canadian French woman's and a
Mexican Spanish woman's own recordings, the digits one to six as the commands, and espeak-ng's
Mandarin voice for an owner who speaks Chinese. Each owner is enrolled on a few takes of each command, as enrol.py
does, and heard with the profile (only_owner = yes): the owner's commands at other paces, louder
and fainter, dry or echoing, with white, pink, fan and babble noise at 20 and 10 dB; everyday
words in the owner's voice; the commands in other voices (for each woman, a real person among
them); fragments of a real person talking (the fragments and the babble are a Russian woman's
telephone prompts). Each clip is heard as a run of the plug-in hears the
microphone's 16-bit file. A command counts as right when the plug-in names it with a
probability of at least example/Config.ini's speech confidence, and as taken for another when
another command reaches it; anything else counts as rejected when no command reaches it. The
English owners' clips, when a part has them, and the fragments are also heard without a profile
(the English model), for comparison. --command-words judges the words and short sentences that
hold a command word of command_words.py's last judged part (HELD_OUT_2: "shortstop", "drive
forward", "confermo", 向右转, 慢慢前进) instead, each heard with its owner's profile and without one.

Requires, with a profile, on the held-out owners:
  - commands at 20 dB in white, pink and fan noise: at least 97 % right, at most 1 % taken for
    another; with babble at 20 dB at least 90 % right;
  - commands at 10 dB in white, pink and fan noise: at least 90 % right, at most 2 % taken for
    another (babble at 10 dB is reported, a stress set: its goal of 90 % is not met yet);
  - other words in the owner's voice: at least 97 % rejected;
  - fragments of real speech: at least 99 % rejected;
  - other voices saying the commands: at least 90 % rejected;
  - the Chinese owner at 20 dB: at least 90 % right.
With --command-words, the words and sentences that hold a command instead: at least 95 %
rejected with a profile (without one the figure is printed, with no target); they miss that goal
(docs/recognisers-judged.md), so that part is labelled short-of-target.
Prints every figure and every miss.

    speech_accuracy_test.py [--people | --command-words] [SOURCE_DIRECTORY [CACHE_DIRECTORY]]
    speech_accuracy_test.py --people [SOURCE_DIRECTORY [CACHE_DIRECTORY]]

--people judges the English model alone on the earlier held-out people part instead (ked's
commands and Allison's telephone prompts), as before there were owners.
"""
import collections
import configparser
import multiprocessing
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PEOPLE = "--people" in sys.argv
COMMAND_WORDS = "--command-words" in sys.argv
ARGUMENTS = [argument for argument in sys.argv[1:] if argument not in ("--people", "--command-words")]
SOURCE = ARGUMENTS[0] if ARGUMENTS else os.path.join(HERE, "../..")
CACHE = ARGUMENTS[1] if len(ARGUMENTS) > 1 else None
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "example/speech"))

import numpy  # noqa: E402

import command_words  # noqa: E402
import owner_voice  # noqa: E402
import speech_corpus  # noqa: E402
import speech_recogniser  # noqa: E402

# (what is judged, the least share right or rejected, the most share taken for another command)
TARGETS = {"commands at 20 dB": (0.97, 0.01), "commands at 10 dB": (0.90, 0.02),
           "other words": (0.95, None), "fragments of real speech": (0.97, None)}


def example_plugin_settings():
    plugin = configparser.ConfigParser()
    plugin.read(os.path.join(SOURCE, "example/speech/runConfig.ini"), encoding="utf-8")
    return plugin


def example_settings():
    system = configparser.ConfigParser()
    system.read(os.path.join(SOURCE, "example/Config.ini"), encoding="utf-8")
    return (speech_recogniser.Settings(example_plugin_settings()),
            system.getfloat("speechClassName", "confidence"))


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


def taken_for(clips, settings, confidence, folder, misses):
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


def judge_people():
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
            for clip, name in zip(clips, taken_for(clips, settings, confidence, folder,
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
            for clip, name in zip(clips, taken_for(clips, settings, confidence, folder,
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
    return judge([(label, tallies[label], least, most_wrong,
                   bool(least) and label.startswith("commands"))
                  for label, (least, most_wrong) in TARGETS.items()])


def judge(targets):
    """Prints every target missed and the verdict; the exit status. TARGETS are (label, tally,
    the least share right or rejected, the most share taken for another command or None, whether
    the share counted is the right ones rather than the rejected ones)."""
    failures = []
    for label, tally, least, most_wrong, counts_right in targets:
        if not tally.total():
            failures.append(f"{label}: no clips")
            continue
        share = (tally.right if counts_right else tally.rejected) / tally.total()
        if share < least:
            failures.append(f"{label}: {share:.1%}, below {least:.0%}")
        if most_wrong is not None and tally.wrong / tally.total() > most_wrong:
            failures.append(f"{label}: {tally.wrong / tally.total():.1%} taken for another "
                            f"command, above {most_wrong:.0%}")
    for failure in failures:
        print("FAILED: " + failure)
    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} of the targets missed")
    return 1 if failures else 0


OWNER_TARGETS = [
    # (label, the least share right or rejected, the most share taken for another command)
    ("commands at 20 dB, white, pink and fan noise", 0.97, 0.01),
    ("commands at 20 dB, babble", 0.90, None),
    ("commands at 10 dB, white, pink and fan noise", 0.90, 0.02),
    ("other words in the owner's voice", 0.97, None),
    ("fragments of real speech", 0.99, None),
    ("other voices saying the commands (only_owner = yes)", 0.90, None),
    ("the Chinese owner at 20 dB", 0.90, None),
]
COMMAND_WORDS_LABEL = "words and sentences that hold a command, held out"
COMMAND_WORDS_TARGET = 0.95  # the least share rejected with a profile


def enrolled(takes, words):
    """The profile enrol.py makes of the takes ({class: [samples at 64000 Hz]})."""
    templates, pitches = {}, {}
    for name, samples in takes.items():
        made = [owner_voice.template_of(speech_recogniser.to_model_rate(s, speech_corpus.RATE))
                for s in samples]
        templates[name] = [m[0] for m in made if m is not None]
        pitches[name] = [m[1] for m in made if m is not None]
    return owner_voice.Profile(words, templates, pitches)


def hear_owner(job):
    profile, samples = job
    samples = numpy.clip(numpy.round(samples), -32768, 32767)
    heard = owner_voice.hear(speech_recogniser.to_model_rate(samples, speech_corpus.RATE),
                             profile, owner_voice.read_weights(example_plugin_settings(), True))
    return heard.name, heard.probability


def hear_anybody(samples):
    samples = numpy.clip(numpy.round(samples), -32768, 32767)
    settings, _ = example_settings()
    heard = speech_recogniser.recognise_samples(samples, speech_corpus.RATE, settings)
    return heard.name, heard.probability


def owner_labels(kind, clip, owner):
    """The tallies a clip counts in."""
    chinese = owner is not None and owner.language == "zh"
    if kind == "commands":
        snr = "20 dB" if " 20 dB" in clip.name else "10 dB"
        noise = next(noise for noise in speech_corpus.NOISES if f" {noise} " in clip.name)
        if chinese:
            return [f"the Chinese owner at {snr}", f"  Chinese, {noise} at {snr}"]
        kinds = "babble" if noise == "babble" else "white, pink and fan noise"
        return [f"commands at {snr}, {kinds}", f"  {noise} at {snr}",
                f"  commands, {owner.voice}"]
    if kind == "other words":
        return ["other words in the owner's voice", f"  other words, {owner.voice}"]
    if kind == "other voices":
        return ["other voices saying the commands (only_owner = yes)",
                f"  other voices, owner {owner.voice}"]
    return ["fragments of real speech"]


def judge_owners(part):
    """The tallies with each owner's profile, and without one (the English model, for the
    English owners and the fragments)."""
    material = speech_corpus.owner_material(part, CACHE)
    with_profile, without = collections.defaultdict(Tally), collections.defaultdict(Tally)
    misses = []
    jobs, labels, plain, plain_labels = [], [], [], []
    for owner in part.owners:
        found = material[owner.voice]
        profile = enrolled(found["takes"], dict(owner.words))
        english = owner.language == "en"
        for kind in ["commands", "other words", "other voices"]:
            for clip in found[kind]:
                jobs.append((profile, clip.samples))
                labels.append((kind, clip, owner))
                if english:
                    plain.append(clip.samples)
                    plain_labels.append((kind, clip, owner))
        for clip in material[""]["fragments"]:
            jobs.append((profile, clip.samples))
            labels.append(("fragments", clip, owner))
    for clip in material[""]["fragments"]:
        plain.append(clip.samples)
        plain_labels.append(("fragments", clip, None))
    _, confidence = example_settings()
    with multiprocessing.Pool(2, maxtasksperchild=200) as pool:
        heard = pool.map(hear_owner, jobs, chunksize=16)
        heard_plain = pool.map(hear_anybody, plain, chunksize=(len(plain) + 1) // 2)
    for tallies, found_labels, hearings, how in ((with_profile, labels, heard, "with a profile"),
                                                 (without, plain_labels, heard_plain,
                                                  "without a profile")):
        for (kind, clip, owner), (name, probability) in zip(found_labels, hearings):
            taken = name if name is not None and probability >= confidence else None
            # Another voice saying a command is to be rejected however right its command.
            expected = clip.expected if kind == "commands" else ""
            right = Tally()
            right.count(speech_corpus.Clip(clip.name, expected, None), taken)
            for label in owner_labels(kind, clip, owner if kind != "fragments" else owner):
                tallies[label].right += right.right
                tallies[label].wrong += right.wrong
                tallies[label].rejected += right.rejected
            if taken != (expected or None) and how == "with a profile":
                misses.append(f"{kind}, owner {owner.voice}: {clip.name}: heard {name} "
                              f"{probability:.3f}")
    return with_profile, without, misses


def judge_command_words(part):
    """The tallies of command_words.py's part, words and sentences that hold a command, each
    heard with its owner's profile and without one (the English model), and the misses with a
    profile."""
    jobs, plain, labels = [], [], []
    for voice, kind, clip, profile in command_words.profiled_clips(part, enrolled, CACHE):
        jobs.append((profile, clip.samples))
        plain.append(clip.samples)
        labels.append((kind, clip, voice))
    _, confidence = example_settings()
    with multiprocessing.Pool(2, maxtasksperchild=200) as pool:
        heard = pool.map(hear_owner, jobs, chunksize=4)
        heard_plain = pool.map(hear_anybody, plain, chunksize=(len(plain) + 1) // 2)
    with_profile, without = collections.defaultdict(Tally), collections.defaultdict(Tally)
    misses = []
    for tallies, hearings, how in ((with_profile, heard, "with"), (without, heard_plain,
                                                                    "without")):
        for (kind, clip, voice), (name, probability) in zip(labels, hearings):
            taken = name if name is not None and probability >= confidence else None
            for label in (COMMAND_WORDS_LABEL, f"  {kind} that hold a command",
                          f"  {kind}, owner {voice}"):
                tallies[label].count(clip, taken)
            if taken is not None:
                misses.append(f"{how} a profile: {kind}, owner {voice}: {clip.name}: heard "
                              f"{name} {probability:.3f}")
    return with_profile, without, misses


def command_word_lines(tallies):
    return [tallies[label].line(label.strip(), False) if not label.startswith("  ") else
            "  " + tallies[label].line(label.strip(), False)
            for label in sorted(tallies, key=lambda label: (label.startswith("  "),
                                                            "owner" in label, label))]


def owner_lines(tallies):
    lines = []
    for label in sorted(tallies, key=lambda label: (label.startswith("  "), label)):
        if label.startswith("  "):
            continue
        commands = "commands at" in label or "Chinese owner" in label
        lines.append(tallies[label].line(label, commands))
        for sub in sorted(key for key in tallies if key.startswith("  ") and
                          owner_sub(key, label)):
            lines.append("  " + tallies[sub].line(sub.strip(), commands or "commands" in sub))
    return lines


def owner_sub(key, label):
    """Whether a detail line belongs under a part's line."""
    key = key.strip()
    if label.startswith("commands at"):
        snr = label.split(",")[0].split()[-2]
        kinds = ["babble"] if "babble" in label else ["white", "pink", "fan"]
        return any(key == f"{kind} at {snr} dB" for kind in kinds)
    if label.startswith("the Chinese owner"):
        return key.startswith("Chinese,") and key.endswith(label.split()[-2] + " dB")
    if label.startswith("other words"):
        return key.startswith("other words,")
    if label.startswith("other voices"):
        return key.startswith("other voices,")
    return False


def exit_if_missing(missing):
    if missing:
        sys.exit(f"missing sound files: {', '.join(missing)} (scripts/install-deps installs them)")


def print_indented(heading, lines):
    if lines:
        print(heading)
        for line in lines:
            print("  " + line)


def judge_words():
    """The words and sentences that hold a command (--command-words)."""
    words_part = command_words.HELD_OUT_2
    exit_if_missing(command_words.missing_files(words_part))
    words_with, words_without, word_misses = judge_command_words(words_part)
    print_indented("Words and sentences that hold a command, passed:", word_misses)
    print(f"Words and sentences that hold a command ({words_part.name}, the part judged last, "
          f"tuning material since): owners "
          f"{', '.join(speaker.owner.voice for speaker in words_part.speakers)}")
    print_indented("With the owner's profile (only_owner = yes):", command_word_lines(words_with))
    print_indented("Without a profile (the English model, no target):",
                   command_word_lines(words_without))
    return judge([(COMMAND_WORDS_LABEL, words_with[COMMAND_WORDS_LABEL], COMMAND_WORDS_TARGET,
                   None, False)])


def main():
    if PEOPLE:
        return judge_people()
    if COMMAND_WORDS:
        return judge_words()
    part = speech_corpus.OWNERS_HELD_OUT_9
    exit_if_missing(speech_corpus.missing_owner_files(part))
    with_profile, without, misses = judge_owners(part)
    print_indented("With a profile, misses:", misses)
    print(f"Held-out owners: {', '.join(owner.voice for owner in part.owners)}; their commands at "
          f"duration_stretch {', '.join(map(str, part.stretches))} (enrolled at about 1); "
          f"fragments from {part.fragments.name}")
    print_indented("With the owner's profile (only_owner = yes):", owner_lines(with_profile))
    print_indented("Without a profile (the English model; the English owners' clips and the "
                   "fragments):", owner_lines(without))
    return judge([(label, with_profile[label], least, most_wrong,
                   "commands at" in label or "Chinese owner" in label)
                  for label, least, most_wrong in OWNER_TARGETS])


if __name__ == "__main__":
    sys.exit(main())
