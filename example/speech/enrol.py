#!/usr/bin/python3
"""Enrols the car's owner's voice for the speech plug-in: run it once, at the microphone or on a
folder of recordings, from the program's working directory (python3 speech/enrol.py).

    enrol.py [--takes N] [--device DEVICE] [--add]
    enrol.py --from FOLDER [--add]

At the microphone it asks for each command of runConfig.ini's [words] in turn, N times (4 by
default), shows the sound's level while the take records (at a terminal a bar redrawn on one
line, with "clipped" once the sound reached full scale; otherwise a line with the take's loudest
sound), and records each take as the program does when it listens for a command: 64000 Hz,
mono, 16-bit, from the first sound to 2 s of quiet after it, 5 s at most (arecord, from
alsa-utils, on the default input or --device). Say the command as you will say it to the car,
in any language: the car learns the sound, not the spelling.

--from takes the WAV files in FOLDER instead, named by class: forward-1.wav, forward-2.wav,
stop.wav (any number after the last "-").

Every take is checked; one that is too quiet, clipped, holds more than one word or a long pause,
or is unlike the owner's other takes of that command is asked for again (at the microphone) or
left out with a note (from a folder). The owner's voice profile goes to owner-voice.npz in this
folder, written whole or not at all (Ctrl-C before the end leaves the profile there as it was),
with the words it was made for, and runConfig.ini's [owner]
profile names it (it names the demo's owner as shipped). With --profile PATH the profile goes
there instead and runConfig.ini is left alone. --add adds the takes to the profile that
runConfig.ini names (or --profile), for example takes recorded in another room.
"""

import argparse
import configparser
import itertools
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import wave

import numpy

PLUGIN_DIRECTORY = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, PLUGIN_DIRECTORY)
import owner_voice  # noqa: E402
import speech_recogniser  # noqa: E402

# The recorder's rule (the program's voice/record.cpp): blocks of 1024 samples at 64000 Hz; a
# block is speech when its peak and the one before it are above 0; the take ends 2 s into the
# quiet after speech, or 5 s after it began.
RATE = 64000
CHUNK = 1024
VOICE_THRESHOLD = 0
TIME_THRESHOLD = 2.0
TIME_THRESHOLDTOTAL = 5.0

# The checks of a take.
CLIPPED_SAMPLES = 5  # samples at full scale that make a take clipped
LONGEST_PAUSE = 0.35  # seconds of quiet within the spoken part: more is two words or a pause
LONGEST_WORD = 2.5  # seconds of speech: more is more than one word
# A take is unlike the command's other takes when its median distance to them is above UNLIKE,
# or above UNLIKE_NEAR and UNLIKE_SPREAD times as far as they are from each other (an owner whose
# takes are much alike). Calibrated (tests/speech/enrol_takes_test.py) on takes that vary as a
# person's do: 10 dB louder and softer, a third faster and slower, further from the microphone
# (quieter, duller, in a room's echo), in voices built from real speakers: none of those is
# unlike, while a cough, another command and another person's take of the command mostly are.
UNLIKE = 9.2
UNLIKE_NEAR = 8.5
UNLIKE_SPREAD = 2.0
# How much quieter a take said further from the microphone is than one said near it.
FURTHER_AWAY_DB = 6.0
# The loudness two takes are compared at: far above the quiet room that distance_between()
# hears them in, so that the room counts for nothing.
TAKE_LEVEL = 1e6


class EnrolError(Exception):
    """Input the enrolment cannot take; the message says what to do."""


PROFILE = "owner-voice.npz"
SETTINGS = os.path.join(PLUGIN_DIRECTORY, "runConfig.ini")


def read_settings():
    """runConfig.ini, its [words] as a profile keeps them, and the profile it names."""
    config = configparser.ConfigParser()
    config.read(SETTINGS, encoding="utf-8")
    if not config.has_section("words") or not config.items("words"):
        raise EnrolError("speech/runConfig.ini has no [words]: list each class name = the words "
                         "to say")
    profile = config.get("owner", "profile", fallback=PROFILE).strip() or PROFILE
    return config, owner_voice.words_of(config), os.path.join(PLUGIN_DIRECTORY, profile)


def name_profile(config, path):
    """runConfig.ini's [owner] profile set to path, relative to this folder."""
    if not config.has_section("owner"):
        config.add_section("owner")
    config.set("owner", "profile", os.path.relpath(path, PLUGIN_DIRECTORY))
    # Whole or not at all, as the profile: a file beside it, then renamed.
    handle, temporary = tempfile.mkstemp(prefix=".runConfig-", suffix=".ini",
                                         dir=PLUGIN_DIRECTORY)
    try:
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            config.write(file)
        os.chmod(temporary, os.stat(SETTINGS).st_mode & 0o777 if os.path.exists(SETTINGS)
                 else 0o644)
        os.replace(temporary, SETTINGS)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def microphone(device):
    """arecord, recording from the device at the recorder's format to its standard output."""
    command = ["arecord", "-q", "-D", device, "-t", "raw", "-f", "S16_LE", "-r", str(RATE), "-c",
               "1"]
    try:
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except FileNotFoundError as error:
        raise EnrolError("arecord is missing: install alsa-utils, or enrol from recordings with "
                         "--from FOLDER") from error


def read_block(process, device):
    data = process.stdout.read(CHUNK * 2)
    if len(data) == CHUNK * 2:
        return numpy.frombuffer(data, "<i2")
    process.wait(timeout=5)
    lines = process.stderr.read().decode(errors="replace").strip().splitlines()
    problem = lines[-1] if lines else f"status {process.returncode}"
    raise EnrolError(f"no microphone: arecord could not record from '{device}' ({problem}); "
                     "plug one in and make it the default input, or enrol from recordings "
                     "with --from FOLDER")


def stop(process):
    if process.poll() is None:
        process.terminate()
        # arecord ends on SIGTERM only once the write it is in returns, and with nobody reading
        # the pipe that write waits for ever: closing the pipe ends it.
        process.stdout.close()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def probe_microphone(device):
    """Fails with EnrolError, before any prompt, when the device gives no audio."""
    process = microphone(device)
    try:
        read_block(process, device)
    finally:
        stop(process)


class LevelMeter:
    """What the person sees while speaking: at a terminal, one line redrawn as the take goes (a
    bar of the loudest sound of the last tenth of a second, its level in dBFS, and "clipped"
    once a sample reached full scale), left showing the take's loudest sound; elsewhere, so that
    logs stay readable, a plain line when the take starts and one with its loudest sound."""

    LOWEST_DB = -60.0
    WIDTH = 30
    REDRAW_BLOCKS = 6  # about ten times a second

    def __init__(self, output=sys.stdout):
        self.output = output
        self.live = output.isatty()
        self.recent = 0
        self.loudest = 0
        self.clipped = False
        self.blocks = 0
        if self.live:
            self.draw(0, "")
        else:
            self.output.write("  recording: speak now\n")
            self.output.flush()

    @staticmethod
    def level_text(peak):
        return f"{20 * numpy.log10(peak / 32768):.1f} dBFS" if peak > 0 else "silence"

    def add(self, block):
        peak = int(numpy.abs(block.astype(numpy.int32)).max())
        self.recent = max(self.recent, peak)
        self.loudest = max(self.loudest, peak)
        self.clipped = self.clipped or peak >= 32767
        self.blocks += 1
        if self.live and self.blocks % self.REDRAW_BLOCKS == 0:
            self.draw(self.recent, "")
            self.recent = 0

    def draw(self, peak, note):
        level = 20 * numpy.log10(peak / 32768) if peak > 0 else self.LOWEST_DB
        filled = int(round(self.WIDTH * (1 - max(level, self.LOWEST_DB) / self.LOWEST_DB)))
        text = (f"  level [{'#' * filled}{'-' * (self.WIDTH - filled)}] "
                f"{self.level_text(peak):>10}{note}{' clipped' if self.clipped else ''}")
        # Padded to the longest line drawn, so that a shorter one leaves nothing behind.
        self.output.write(f"\r{text:<62}")
        self.output.flush()

    def end(self):
        """Leaves the take's loudest sound on the line, or writes it as a plain line."""
        if self.live:
            self.draw(self.loudest, " loudest")
            self.output.write("\n")
        else:
            self.output.write(f"  level: loudest {self.level_text(self.loudest)}"
                              f"{', clipped' if self.clipped else ''}\n")
        self.output.flush()


def record_take(device, meter=None):
    """One take from the microphone as the recorder keeps it: 16-bit samples as floats. meter,
    a LevelMeter, is shown every block read."""
    process = microphone(device)
    kept, flag, previous_peak, quiet_start, blocks = [], 0, 0, 0.0, 0
    try:
        while True:
            block = read_block(process, device)
            blocks += 1
            if meter:
                meter.add(block)
            peak = int(block.max())
            now = blocks * CHUNK / RATE
            if now > TIME_THRESHOLDTOTAL:
                break
            if peak > VOICE_THRESHOLD and previous_peak > VOICE_THRESHOLD:
                flag = 1
                kept.append(block)
            elif flag == 1:
                flag, quiet_start = 2, now
                kept.append(block)
            elif flag == 2:
                if now - quiet_start > TIME_THRESHOLD:
                    break
                kept.append(block)
            previous_peak = peak
    finally:
        if meter:
            meter.end()
        stop(process)
    return numpy.concatenate(kept).astype(numpy.float64) if kept else numpy.zeros(0)


def take_problem(samples, rate):
    """Why a take cannot be used, or None. samples: 16-bit values as floats."""
    if len(samples) == 0 or numpy.abs(samples).max() < 300:
        return "too quiet: nothing was heard; speak up or move nearer the microphone"
    if (numpy.abs(samples) >= 32767).sum() >= CLIPPED_SAMPLES:
        return "clipped: too loud for the microphone; speak softer or move back a little"
    audio = speech_recogniser.to_model_rate(samples, rate)
    powers = owner_voice.mel_powers(audio)
    noise = owner_voice.noise_floor(powers)
    loud = numpy.nonzero(owner_voice.speech_mask(powers, noise, 4 * owner_voice.SPEECH_DB))[0]
    if len(loud) < 5:
        return "too quiet: the word hardly stands out of the room's noise; speak up"
    seconds = owner_voice.STEP / owner_voice.RATE
    gaps = numpy.diff(loud) - 1
    if len(gaps) and gaps.max() * seconds > LONGEST_PAUSE:
        return (f"a pause of {gaps.max() * seconds:.1f} s: say the command as one word, "
                "without stopping")
    if (loud[-1] - loud[0] + 1) * seconds > LONGEST_WORD:
        return "too long for one command: say it once, alone"
    return None


def take_distance(template, other):
    """How unlike two takes of one command are, as owner_voice hears one through the other,
    whichever way is nearer, the two at one loudness; and when one is much the quieter (said
    further from the microphone), either one as a room's echo would smear it."""
    levels = [owner_voice.speech_level(take.astype(numpy.float64)) for take in (template, other)]
    template, other = (take * (TAKE_LEVEL / max(level, 1e-9))
                       for take, level in zip((template, other), levels))
    nearest = min(owner_voice.distance_between(template, other),
                  owner_voice.distance_between(other, template))
    apart_db = abs(10 * numpy.log10(max(levels[0], 1e-9) / max(levels[1], 1e-9)))
    if nearest <= UNLIKE_NEAR or apart_db < FURTHER_AWAY_DB:
        return nearest
    echoed, other_echoed = owner_voice.echoing(template), owner_voice.echoing(other)
    return min(nearest, owner_voice.distance_between(echoed, other),
               owner_voice.distance_between(other, echoed),
               owner_voice.distance_between(other_echoed, template),
               owner_voice.distance_between(template, other_echoed))


def unlike(distances, spread):
    """Whether a take is unlike the command's other takes: distances, its distances to them;
    spread, theirs to each other (the median of each)."""
    return numpy.median(distances) > min(UNLIKE, max(UNLIKE_NEAR, UNLIKE_SPREAD * spread))


def unlike_takes(templates):
    """The takes (their numbers) unlike the command's other takes; at least three takes are
    needed to tell."""
    if len(templates) < 3:
        return []
    distances = numpy.zeros((len(templates), len(templates)))
    for i, j in itertools.combinations(range(len(templates)), 2):
        distances[i, j] = distances[j, i] = take_distance(templates[i], templates[j])
    found = []
    for number in range(len(templates)):
        others = [n for n in range(len(templates)) if n != number]
        spread = numpy.median([distances[i, j] for i, j in itertools.combinations(others, 2)])
        if unlike(distances[number, others], spread):
            found.append(number)
    return found


def unlike_take(earlier, template):
    """Whether a new take is unlike the command's earlier takes (two at least to tell)."""
    if len(earlier) < 2:
        return False
    spread = numpy.median([take_distance(a, b) for a, b in itertools.combinations(earlier, 2)])
    return unlike([take_distance(template, take) for take in earlier], spread)


def from_folder(folder, words):
    """{class: [(file name, samples, rate)]} of the WAV files in folder."""
    path = pathlib.Path(folder)
    if not path.is_dir():
        raise EnrolError(f"{folder}: no such folder")
    takes = {name: [] for name in words}
    for file in sorted(path.iterdir()):
        if file.suffix.lower() != ".wav":
            continue
        stem = file.stem
        head, _, tail = stem.rpartition("-")
        name = head if head and tail.isdigit() else stem
        if name not in words:
            raise EnrolError(f"{file}: no command '{name}' in speech/runConfig.ini's [words] "
                             f"({', '.join(words)}); name each file after its command, such as "
                             f"{next(iter(words))}-1.wav")
        try:
            samples, rate = speech_recogniser.read_wave(str(file))
        except (OSError, EOFError, wave.Error, speech_recogniser.SettingsError) as error:
            raise EnrolError(f"{file}: cannot read it as a WAV recording ({error})") from error
        takes[name].append((file.name, samples, rate))
    if not any(takes.values()):
        raise EnrolError(f"{folder}: no WAV files named after a command (such as "
                         f"{next(iter(words))}-1.wav)")
    return takes


def template_of(samples, rate):
    return owner_voice.template_of(speech_recogniser.to_model_rate(samples, rate))


def enrol_folder(folder, words, existing):
    """{class: [(template, pitch)]} of the folder's good takes; notes the rest."""
    learnt = {}
    for name, takes in from_folder(folder, words).items():
        kept, labels = [], []
        for label, samples, rate in takes:
            problem = take_problem(samples, rate)
            made = template_of(samples, rate) if problem is None else None
            if problem is None and made is None:
                problem = "too quiet: the word hardly stands out of the room's noise"
            if problem:
                print(f"left out {label}: {problem}")
                continue
            kept.append(made)
            labels.append(label)
        before = existing.get(name, [])
        unlike = [n - len(before) for n in unlike_takes(before + [t for t, _ in kept])
                  if n >= len(before)]
        for number in unlike:
            print(f"left out {labels[number]}: unlike the other takes of {name}; record it again")
        learnt[name] = [made for n, made in enumerate(kept) if n not in unlike]
        for label in (label for n, label in enumerate(labels) if n not in unlike):
            print(f"took {label}")
    return learnt


def enrol_microphone(words, takes, device, existing):
    probe_microphone(device)
    learnt = {}
    for name, text in words.items():
        said = text.split("|")[0].strip()
        kept = []
        while len(kept) < takes:
            # On standard output, with the rest: input() writes its prompt to standard error
            # at a terminal.
            print(f"{name}: say '{said}' ({len(kept) + 1} of {takes}); press Enter, then speak ",
                  end="", flush=True)
            input()
            if not sys.stdin.isatty():
                print()  # the Enter was not echoed: the prompt's line ends here
            samples = record_take(device, LevelMeter())
            problem = take_problem(samples, RATE)
            made = template_of(samples, RATE) if problem is None else None
            if problem is None and made is None:
                problem = "too quiet: the word hardly stands out of the room's noise; speak up"
            if problem is None:
                if unlike_take(existing.get(name, []) + [t for t, _ in kept], made[0]):
                    problem = f"unlike your other takes of '{said}'; say it as you did before"
            if problem:
                print(f"  again, please: {problem}")
                continue
            kept.append(made)
            print(f"  took {len(samples) / RATE:.1f} s")
        learnt[name] = kept
    return learnt


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--from", dest="folder", metavar="FOLDER",
                        help="take the WAV files in FOLDER (forward-1.wav...) instead")
    parser.add_argument("--takes", type=int, default=4, help="takes of each command (microphone)")
    parser.add_argument("--device", default="default", help="the ALSA input (microphone)")
    parser.add_argument("--profile", metavar="PATH",
                        help="where the profile goes (default: runConfig.ini's [owner] profile)")
    parser.add_argument("--add", action="store_true",
                        help="add the takes to the profile there instead of making it anew")
    arguments = parser.parse_args()
    if arguments.takes < 1:
        parser.error("--takes must be at least 1")
    try:
        config, words, named = read_settings()
        if arguments.profile:
            path = os.path.abspath(arguments.profile)
        else:
            path = named if arguments.add else os.path.join(PLUGIN_DIRECTORY, PROFILE)
        existing = None
        if arguments.add:
            if not os.path.exists(path):
                raise EnrolError(f"no profile at {path} to add to: enrol without --add first")
            try:
                existing = owner_voice.load(path)
            except owner_voice.ProfileError as error:
                raise EnrolError(f"{error}; enrol anew without --add") from error
            if owner_voice.mismatch(existing, words):
                raise EnrolError(owner_voice.mismatch(existing, words).replace(
                    "enrol again", "enrol anew without --add"))
        before = existing.templates if existing else {}
        # The processing is what follows the last take: all of it for takes from a folder.
        started = time.monotonic()
        if arguments.folder:
            learnt = enrol_folder(arguments.folder, words, before)
        else:
            learnt = enrol_microphone(words, arguments.takes, arguments.device, before)
            started = time.monotonic()
        templates = {name: list(before.get(name, [])) + [t for t, _ in learnt.get(name, [])]
                     for name in words}
        pitches = {name: list(existing.pitches.get(name, []) if existing else []) +
                   [p for _, p in learnt.get(name, [])] for name in words}
        empty = [name for name, takes in templates.items() if not takes]
        if empty:
            raise EnrolError(f"no good take of {', '.join(empty)}: nothing stored; record "
                             "those commands again")
        profile = owner_voice.Profile(words, templates, pitches)
        # Ctrl-C from here on would stop between the profile and runConfig.ini's naming it:
        # the writing takes a moment, and is let finish.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        owner_voice.save(profile, path)
        took = time.monotonic() - started
        if not arguments.profile and path != named:
            name_profile(config, path)
    except EnrolError as error:
        sys.exit(f"enrol.py: {error}")
    except KeyboardInterrupt:
        sys.exit("enrol.py: stopped; nothing stored")
    except EOFError:
        sys.exit("enrol.py: the input ended before the last take; nothing stored")
    added = sum(len(takes) for takes in learnt.values())
    print(f"{'added' if existing else 'enrolled'} {added} takes: " +
          ", ".join(f"{name} {len(templates[name])}" for name in words) +
          f" takes in all, into {path} (processing took {took:.2f} s)")


if __name__ == "__main__":
    main()
