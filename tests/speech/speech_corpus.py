# The recordings the speech plug-in is tuned and tested on, made on the spot: words spoken by
# espeak-ng, at the microphone's 64000 Hz, mono, 16-bit, with noise added at a set
# signal-to-noise ratio; other sounds from Debian's sound files and made-up noises.
#
# Espeak-ng has eight English accents; each set speaks the commands in all eight, with other
# voice variants (m1, f2, Andy...: pitch, timbre) and at other speeds.
#   TUNING: what the recogniser's settings were chosen on (tune_speech.py). Its parts: the first
#           tuning set; four sets that were each once the test set, and were looked at, and so
#           are tuning material now; a third of Debian's sound icons.
#   TEST:   what the accuracy test judges the plug-in by, the fifth test set. Written down
#           before the recogniser was changed last and never used while tuning: its voice
#           variants, speeds, gains, other words and made-up sound kinds appear in no tuning
#           part, and no tuning part's words have its noise (a fan's) behind them.
#           Judged once; its figures are in docs/recognisers-judged.md (TEST). Whoever tunes on it
#           next must make a new one.
# Clips are made deterministically (fixed seeds), so a failure can be reproduced.
import dataclasses
import functools
import gzip
import hashlib
import os
import pickle
import re
import subprocess
import wave

import numpy

RATE = 64000
COMMANDS = ["forward", "backward", "left", "right", "stop", "exit"]
SOUND_THEME = "/usr/share/sounds/freedesktop/stereo"
SOUND_ICONS = "/usr/share/sounds/sound-icons"


@dataclasses.dataclass
class Clip:
    name: str  # for messages: what was said or played, and how
    expected: str  # the command, or "" when none may be recognised
    samples: numpy.ndarray  # float, 64000 Hz


@dataclasses.dataclass
class Corpus:
    name: str
    voices: list  # espeak-ng voice names, variants included ("en-029+f2")
    speeds: list  # words per minute
    noise: str  # a kind of coloured_noise()
    snr_db: float
    seed: int
    other_words: list  # words that are not commands
    near_misses: list  # words that sound like a command with a sound more or less ("bright")
    other_voices: list  # the voices that say them
    made_up_sounds: list  # kinds of noise from made_up_sound()
    sound_files: list  # paths of sound files from Debian's packages
    gains: list  # loudness of the clips, cycled


TUNING_FIRST = Corpus(
    name="tuning, first part",
    voices=["en-us+m1", "en+m2", "en-gb-x-rp+f1", "en-gb-scotland+f5", "en-029+m4",
            "en-gb-x-gbclan+f1", "en-gb-x-gbcwmd+m2", "en-us-nyc+f3"],
    speeds=[150, 175],
    noise="white",
    snr_db=20,
    seed=1,
    other_words=["hello", "window", "banana", "water", "yellow", "morning", "seven", "paper",
                 "garden", "music", "after", "rabbit", "fortune"],
    near_misses=["fight", "shop", "bright"],
    other_voices=["en-us+m1", "en-gb-x-rp+f1", "en-029+m4", "en-gb-x-gbcwmd+m2"],
    made_up_sounds=["white", "cough", "hum", "clap"],
    sound_files=[],
    gains=[1.0, 0.5],
)

TUNING_ONCE_TEST = Corpus(
    name="tuning, once the test set",
    voices=["en-gb-scotland+m3", "en-029+f2", "en-gb-x-gbclan+m7", "en-gb-x-gbcwmd+f4",
            "en-us-nyc+m5", "en-us+m6", "en+f4", "en-gb-x-rp+m3"],
    speeds=[130, 195],
    noise="pink",
    snr_db=20,
    seed=2,
    other_words=["table", "orange", "telephone", "coffee", "umbrella", "river", "pencil",
                 "thunder", "dinner", "guitar", "bottom", "green", "number", "sister",
                 "kitchen", "open", "quickly"],
    near_misses=["light", "top", "lift"],
    other_voices=["en-gb-scotland+m3", "en-029+f2", "en-us-nyc+m5", "en-gb-x-gbcwmd+f4"],
    made_up_sounds=["pink", "brown", "cough", "clap", "hum", "breath"],
    # Everything in the freedesktop theme but its spoken channel names, some of which name a
    # command ("front left"), and its plain test tone.
    sound_files=[os.path.join(SOUND_THEME, name + ".oga") for name in [
        "alarm-clock-elapsed", "audio-volume-change", "bell", "camera-shutter", "complete",
        "device-added", "device-removed", "dialog-error", "dialog-information",
        "dialog-warning", "message-new-instant", "message", "network-connectivity-established",
        "network-connectivity-lost", "phone-incoming-call", "phone-outgoing-busy",
        "phone-outgoing-calling", "power-plug", "power-unplug", "screen-capture",
        "service-login", "service-logout", "suspend-error", "trash-empty", "window-attention",
        "window-question", "audio-channel-front-center", "audio-channel-rear-center"]],
    gains=[1.0, 0.3, 0.6],
)

# A third of Debian's sound icons (instruments, animals, beeps: the second, fifth, eighth... of
# the sorted list) for tuning; the other two thirds belong to TEST alone.
TUNING_ICONS = Corpus(
    name="tuning, sound icons",
    voices=[],
    speeds=[],
    noise="white",
    snr_db=20,
    seed=4,
    other_words=[],
    near_misses=[],
    other_voices=[],
    made_up_sounds=[],
    sound_files=[os.path.join(SOUND_ICONS, name + ".wav") for name in [
        "cembalo-1", "cembalo-12", "cembalo-6", "cymbaly-1", "guitar-12", "klavichord-4",
        "percussion-28", "pipe", "pisk-up", "trumpet-1", "xylofon"]],
    gains=[0.5],
)

# The second test set, judged once with the recogniser of its time (docs/recognisers-judged.md,
# TUNING_ONCE_TEST_2): tuning material since.
TUNING_ONCE_TEST_2 = Corpus(
    name="tuning, the second test set",
    voices=["en-gb-scotland+robert", "en-029+Annie", "en-gb-x-gbclan+edward",
            "en-gb-x-gbcwmd+steph", "en-us-nyc+paul", "en-us+linda", "en+david",
            "en-gb-x-rp+Alicia"],
    speeds=[140, 185],
    noise="speech-shaped",
    snr_db=20,
    seed=3,
    other_words=["letter", "forest", "basket", "winter", "purple", "doctor", "station", "happy",
                 "chicken", "button", "summer", "monkey", "picture", "candle", "jacket", "travel",
                 "dollar", "salad"],
    near_misses=["fort", "stock", "write"],
    other_voices=["en-gb-scotland+robert", "en-gb-x-gbcwmd+steph", "en-029+Annie",
                  "en-us+linda", "en-gb-x-rp+Alicia", "en+david"],
    made_up_sounds=["siren", "dial-tones", "whistle", "knock", "engine", "speech-shaped"],
    sound_files=[os.path.join(SOUND_ICONS, name + ".wav") for name in [
        "canary-long", "cembalo-10", "cembalo-11", "cembalo-2", "cembalo-3", "chord-7",
        "cockchafer-gentleman-1", "electric-piano-3", "glass-water-1", "guitar-13",
        "gummy-cat-2", "percussion-10", "percussion-12", "percussion-50", "piano-3",
        "pisk-down-cink", "pisk-down", "pisk-up-cink", "prompt", "trumpet-12", "violoncello-7"]],
    gains=[0.8, 0.4, 0.2],
)

# The third test set, judged once with the recogniser of its time (docs/recognisers-judged.md,
# TUNING_ONCE_TEST_3): tuning material since.
TUNING_ONCE_TEST_3 = Corpus(
    name="tuning, the third test set",
    voices=["en-gb-scotland+Andrea", "en-029+john", "en-gb-x-gbclan+belinda",
            "en-gb-x-gbcwmd+Michael", "en-us-nyc+aunty", "en-us+Andy", "en+steph2",
            "en-gb-x-rp+m8"],
    speeds=[125, 170],
    noise="blue",
    snr_db=20,
    seed=5,
    other_words=["camera", "honey", "marble", "pillow", "rocket", "silver", "tiger", "violin",
                 "wallet", "zebra", "lemon", "carpet", "napkin", "puzzle", "ladder", "muffin",
                 "rainbow", "tunnel", "pepper", "bucket", "kettle", "spider", "cookie",
                 "garlic"],
    near_misses=["raft", "stomp", "lest"],
    other_voices=["en-gb-scotland+Andrea", "en-029+john", "en-gb-x-gbclan+belinda",
                  "en-gb-x-gbcwmd+Michael", "en-us-nyc+aunty", "en-us+Andy", "en+steph2",
                  "en-gb-x-rp+m8"],
    made_up_sounds=["chime", "buzzer", "chirp", "rain", "drum", "blue", "bird", "typing"],
    sound_files=[os.path.join(SOUND_THEME, "audio-test-signal.oga")],
    gains=[0.9, 0.45, 0.25],
)

# The fourth test set, judged once with the recogniser unchanged since the third was judged
# (docs/recognisers-judged.md, TUNING_ONCE_TEST_4): tuning material since.
# Every sound file Debian's two sound packages hold was in a tuning part by then, so its other
# sounds, like the fifth set's, are made-up kinds.
TUNING_ONCE_TEST_4 = Corpus(
    name="tuning, the fourth test set",
    voices=["en-gb-scotland+Mike", "en-029+shelby", "en-gb-x-gbclan+Zac",
            "en-gb-x-gbcwmd+anika", "en-us-nyc+Benjamin", "en-us+victor", "en+Lee",
            "en-gb-x-rp+grandma"],
    speeds=[135, 180],
    noise="brown",
    snr_db=20,
    seed=6,
    other_words=["blanket", "captain", "dragon", "feather", "hammer", "island", "jungle",
                 "kitten", "lantern", "mirror", "needle", "ocean", "parrot", "question",
                 "ribbon", "saddle", "turtle", "velvet", "wagon", "yogurt", "anchor", "cotton",
                 "magnet", "planet"],
    near_misses=["night", "stall", "exist"],
    other_voices=["en-gb-scotland+Mike", "en-029+shelby", "en-gb-x-gbclan+Zac",
                  "en-gb-x-gbcwmd+anika", "en-us-nyc+Benjamin", "en-us+victor", "en+Lee",
                  "en-gb-x-rp+grandma"],
    made_up_sounds=["footsteps", "bark", "squeak", "vacuum", "reversing-beeper", "tap-water",
                    "phone-ring", "hammering"],
    sound_files=[],
    gains=[0.75, 0.3, 0.15],
)

TUNING = [TUNING_FIRST, TUNING_ONCE_TEST, TUNING_ICONS, TUNING_ONCE_TEST_2, TUNING_ONCE_TEST_3,
          TUNING_ONCE_TEST_4]

TEST = Corpus(
    name="test",
    voices=["en-gb-scotland+Quincy", "en-029+Adam", "en-gb-x-gbclan+Jacky",
            "en-gb-x-gbcwmd+Hugo", "en-us-nyc+Steph3", "en-us+travis", "en+norbert",
            "en-gb-x-rp+Gene"],
    speeds=[145, 190],
    noise="fan",
    snr_db=20,
    seed=7,
    other_words=["pocket", "donkey", "mitten", "pirate", "biscuit", "cabbage", "dentist",
                 "elbow", "fiddle", "goblin", "helmet", "igloo", "jelly", "koala", "lobster",
                 "meadow", "noodle", "oyster", "pancake", "quilt", "robin", "sandal", "toaster",
                 "walrus"],
    near_misses=["bite", "stopped", "leaf"],
    other_voices=["en-gb-scotland+Quincy", "en-029+Adam", "en-gb-x-gbclan+Jacky",
                  "en-gb-x-gbcwmd+Hugo", "en-us-nyc+Steph3", "en-us+travis", "en+norbert",
                  "en-gb-x-rp+Gene"],
    made_up_sounds=["doorbell", "car-horn", "meow", "rustle", "clock", "microwave", "applause",
                    "wind"],
    sound_files=[],
    gains=[0.65, 0.4, 0.18],
)


def converted(command, text=None, unknown_length=False):
    """Runs a command (text, when given, on its standard input) whose standard output is a WAV
    file and returns it at 64000 Hz, mono. unknown_length: the file's header says no length, as
    a program writing to a pipe may leave it; its data then runs to the end."""
    produced = subprocess.run(command, input=text, check=True, capture_output=True).stdout
    reading = ["--ignore-length"] if unknown_length else []
    resampled = subprocess.run(["sox", *reading, "-t", "wav", "-", "-t", "wav", "-D", "-r",
                                str(RATE), "-c", "1", "-b", "16", "-"], input=produced,
                               check=True, capture_output=True).stdout
    return wav_samples(resampled)


def wav_samples(data):
    # sox writes to a pipe with unknown lengths; the data chunk runs to the end.
    start = data.find(b"data") + 8
    return numpy.frombuffer(data[start:start + (len(data) - start) // 2 * 2], "<i2").astype(float)


def spoken(word, voice, speed):
    return converted(["espeak-ng", "-v", voice, "-s", str(speed), "--stdout", word])


def sound_file(path):
    return converted(["sox", path, "-t", "wav", "-"])


def coloured_noise(kind, count, generator):
    white = generator.standard_normal(count)
    if kind == "white":
        return white
    spectrum = numpy.fft.rfft(white)
    frequencies = numpy.maximum(numpy.fft.rfftfreq(count, 1 / RATE), 20.0)
    if kind == "fan":
        # A desk fan: pink rush with its motor's hum at 100 Hz and a few harmonics.
        noise = numpy.fft.irfft(spectrum / numpy.sqrt(frequencies), count)
        time = numpy.arange(count) / RATE
        hum = sum(numpy.sin(2 * numpy.pi * 100 * harmonic * time + harmonic) / harmonic
                  for harmonic in range(1, 5))
        noise = noise / noise.std() + 0.5 * hum / hum.std()
        return noise / noise.std()
    if kind == "blue":
        spectrum *= numpy.sqrt(frequencies / 1000.0)
    elif kind == "speech-shaped":
        # Level to 500 Hz, then falling by 6 dB an octave, roughly as speech's long-term spectrum.
        spectrum /= numpy.maximum(frequencies, 500.0) / 500.0
    else:
        spectrum /= frequencies ** (0.5 if kind == "pink" else 1.0)
    noise = numpy.fft.irfft(spectrum, count)
    return noise / noise.std()


def made_up_sound(kind, generator):
    """About a second of a sound that is not a word, at a moderate level."""
    count = RATE
    time = numpy.arange(count) / RATE
    if kind in ("white", "pink", "brown", "speech-shaped", "blue"):
        sound = coloured_noise(kind, count, generator)
    elif kind == "cough":
        # Two bursts of noise shaped like a cough: a sharp start and a quick decay.
        sound = numpy.zeros(count)
        for start in (0.1, 0.45):
            length = int(0.25 * RATE)
            burst = coloured_noise("pink", length, generator)
            envelope = numpy.exp(-numpy.arange(length) / (0.06 * RATE))
            at = int(start * RATE)
            sound[at:at + length] += burst * envelope
    elif kind == "clap":
        sound = numpy.zeros(count)
        for start in (0.1, 0.4, 0.7):
            length = int(0.05 * RATE)
            at = int(start * RATE)
            sound[at:at + length] = generator.standard_normal(length) * numpy.exp(
                -numpy.arange(length) / (0.008 * RATE))
    elif kind == "hum":
        sound = sum(numpy.sin(2 * numpy.pi * 50 * harmonic * time) / harmonic
                    for harmonic in range(1, 8))
    elif kind == "breath":
        sound = coloured_noise("pink", count, generator) * numpy.sin(numpy.pi * time) ** 2
    elif kind == "siren":
        # A tone sweeping between 600 and 1200 Hz twice a second.
        frequency = 900 + 300 * numpy.sin(2 * numpy.pi * 2 * time)
        sound = numpy.sin(2 * numpy.pi * numpy.cumsum(frequency) / RATE)
    elif kind == "dial-tones":
        # Four telephone keys, 150 ms each with 100 ms between.
        sound = numpy.zeros(count)
        for index, (low, high) in enumerate([(697, 1209), (770, 1336), (852, 1477), (941, 1336)]):
            at = int((0.1 + 0.25 * index) * RATE)
            span = numpy.arange(int(0.15 * RATE)) / RATE
            sound[at:at + len(span)] = (numpy.sin(2 * numpy.pi * low * span)
                                        + numpy.sin(2 * numpy.pi * high * span))
    elif kind == "whistle":
        # A whistled tone near 2 kHz with a slow vibrato, fading in and out.
        frequency = 2000 + 60 * numpy.sin(2 * numpy.pi * 5 * time)
        sound = (numpy.sin(2 * numpy.pi * numpy.cumsum(frequency) / RATE)
                 * numpy.sin(numpy.pi * time) + 0.05 * generator.standard_normal(count))
    elif kind == "knock":
        # Three knocks on a door: low thuds that die away in tens of milliseconds.
        sound = numpy.zeros(count)
        for start in (0.15, 0.35, 0.55):
            span = numpy.arange(int(0.08 * RATE)) / RATE
            at = int(start * RATE)
            sound[at:at + len(span)] = (numpy.sin(2 * numpy.pi * 180 * span)
                                        + 0.3 * generator.standard_normal(len(span))) \
                * numpy.exp(-span / 0.015)
    elif kind == "engine":
        # A running motor: a 30 Hz buzz rich in harmonics, its loudness wavering, with rumble.
        buzz = numpy.sign(numpy.sin(2 * numpy.pi * 30 * time)) * (1 + 0.3 * numpy.sin(
            2 * numpy.pi * 3 * time))
        sound = buzz + 0.5 * coloured_noise("brown", count, generator)
    elif kind == "chime":
        # Struck metal: inharmonic partials dying away over a second.
        sound = sum(numpy.sin(2 * numpy.pi * f * time) * numpy.exp(-time / decay) for f, decay in
                    [(523, 0.6), (1410, 0.3), (2710, 0.15), (4380, 0.08)])
    elif kind == "buzzer":
        # A door buzzer: a 120 Hz square wave for 0.6 s.
        sound = numpy.sign(numpy.sin(2 * numpy.pi * 120 * time)) * (time > 0.2) * (time < 0.8)
    elif kind == "chirp":
        # A tone gliding from 300 Hz to 3 kHz in 0.7 s.
        span = numpy.minimum(time, 0.7)
        sound = numpy.sin(2 * numpy.pi * (300 * span + (2700 / 1.4) * span ** 2)) * (time < 0.7)
    elif kind == "rain":
        # Drops: a few hundred short clicks at random.
        sound = 0.05 * generator.standard_normal(count)
        for at in generator.integers(0, count - 200, 300):
            sound[at:at + 200] += generator.standard_normal(200) * numpy.exp(
                -numpy.arange(200) / 30)
    elif kind == "drum":
        # Four drum beats: a falling low tone with a noisy attack.
        sound = numpy.zeros(count)
        for start in (0.1, 0.3, 0.5, 0.7):
            span = numpy.arange(int(0.15 * RATE)) / RATE
            at = int(start * RATE)
            sound[at:at + len(span)] = (numpy.sin(2 * numpy.pi * (120 * span - 100 * span ** 2))
                                        + 0.4 * generator.standard_normal(len(span))
                                        * (span < 0.01)) * numpy.exp(-span / 0.05)
    elif kind == "bird":
        # Bird song: six quick falling whistles near 4 kHz.
        sound = numpy.zeros(count)
        for index in range(6):
            span = numpy.arange(int(0.08 * RATE)) / RATE
            at = int((0.1 + 0.13 * index) * RATE)
            sound[at:at + len(span)] = numpy.sin(2 * numpy.pi * (4500 * span - 6000 * span ** 2)) \
                * numpy.sin(numpy.pi * span / span[-1])
    elif kind == "typing":
        # Keys struck on a keyboard: sharp clicks at uneven intervals.
        sound = numpy.zeros(count)
        at = int(0.05 * RATE)
        while at < count - 400:
            sound[at:at + 400] = generator.standard_normal(400) * numpy.exp(
                -numpy.arange(400) / 60)
            at += int(generator.uniform(0.08, 0.2) * RATE)
    elif kind == "footsteps":
        # Four steps on a hard floor: a dull thud, then the shoe's scuff.
        sound = numpy.zeros(count)
        for start in (0.05, 0.3, 0.55, 0.8):
            span = numpy.arange(int(0.12 * RATE)) / RATE
            at = int(start * RATE)
            scuff = coloured_noise("pink", len(span), generator) * numpy.exp(-span / 0.04)
            sound[at:at + len(span)] = (numpy.sin(2 * numpy.pi * 90 * span)
                                        * numpy.exp(-span / 0.02) + 0.4 * scuff)
    elif kind == "bark":
        # Two barks: a harsh tone near 500 Hz rich in harmonics, its pitch falling, with breath.
        sound = numpy.zeros(count)
        for start in (0.1, 0.5):
            span = numpy.arange(int(0.25 * RATE)) / RATE
            pitch = 550 - 400 * span
            phase = 2 * numpy.pi * numpy.cumsum(pitch) / RATE
            voiced = sum(numpy.sin(harmonic * phase) / harmonic for harmonic in range(1, 12))
            at = int(start * RATE)
            sound[at:at + len(span)] = (voiced + 0.5 * coloured_noise("white", len(span),
                                                                      generator)) \
                * numpy.sin(numpy.pi * span / span[-1]) ** 0.5
    elif kind == "squeak":
        # A door hinge: a wavering tone near 1.5 kHz that rises and breaks off.
        frequency = 1300 + 500 * time + 80 * numpy.sin(2 * numpy.pi * 9 * time)
        sound = numpy.sin(2 * numpy.pi * numpy.cumsum(frequency) / RATE) * (time > 0.1) \
            * (time < 0.8) * (1 + 0.5 * numpy.sin(2 * numpy.pi * 23 * time))
    elif kind == "vacuum":
        # A vacuum cleaner: loud broadband noise with a motor's whine at 700 Hz.
        sound = coloured_noise("pink", count, generator) + 0.6 * numpy.sin(
            2 * numpy.pi * 700 * time) + 0.3 * numpy.sin(2 * numpy.pi * 1400 * time)
    elif kind == "reversing-beeper":
        # A lorry backing up: 1 kHz beeps, 0.25 s on and 0.25 s off.
        sound = numpy.sin(2 * numpy.pi * 1000 * time) * ((time % 0.5) < 0.25)
    elif kind == "tap-water":
        # Water running from a tap: hiss whose loudness flickers quickly.
        flicker = 1 + 0.6 * numpy.abs(numpy.convolve(generator.standard_normal(count),
                                                     numpy.ones(400) / 20, "same"))
        sound = coloured_noise("white", count, generator) * flicker
    elif kind == "phone-ring":
        # An old telephone's ring: 440 and 480 Hz together, warbling 20 times a second.
        sound = (numpy.sin(2 * numpy.pi * 440 * time) + numpy.sin(2 * numpy.pi * 480 * time)) \
            * (numpy.sin(2 * numpy.pi * 20 * time) > 0) * (time < 0.8)
    elif kind == "hammering":
        # A hammer on a nail: sharp metallic strikes, each ringing near 3 kHz.
        sound = numpy.zeros(count)
        for start in (0.1, 0.35, 0.6, 0.85):
            span = numpy.arange(int(0.1 * RATE)) / RATE
            at = int(start * RATE)
            sound[at:at + len(span)] = (numpy.sin(2 * numpy.pi * 3100 * span)
                                        + 0.5 * numpy.sin(2 * numpy.pi * 4700 * span)
                                        + generator.standard_normal(len(span)) * (span < 0.003)) \
                * numpy.exp(-span / 0.02)
    elif kind == "doorbell":
        # Ding-dong: two struck bars, 660 then 520 Hz, each dying away.
        sound = numpy.zeros(count)
        for start, pitch in ((0.05, 660), (0.45, 520)):
            span = numpy.arange(count - int(start * RATE)) / RATE
            sound[int(start * RATE):] += (numpy.sin(2 * numpy.pi * pitch * span)
                                          + 0.3 * numpy.sin(2 * numpy.pi * 2.76 * pitch * span)) \
                * numpy.exp(-span / 0.35)
    elif kind == "car-horn":
        # A car horn: two buzzy tones, 400 and 500 Hz, for half a second.
        sound = (numpy.sign(numpy.sin(2 * numpy.pi * 400 * time))
                 + numpy.sign(numpy.sin(2 * numpy.pi * 500 * time))) * (time > 0.2) * (time < 0.7)
    elif kind == "meow":
        # A cat: a voiced sound whose pitch rises from 500 to 800 Hz and falls again.
        span = numpy.minimum(time, 0.7)
        pitch = 500 + 300 * numpy.sin(numpy.pi * span / 0.7)
        phase = 2 * numpy.pi * numpy.cumsum(pitch) / RATE
        sound = sum(numpy.sin(harmonic * phase) * (0.8 ** harmonic) for harmonic in range(1, 9)) \
            * numpy.sin(numpy.pi * span / 0.7) * (time < 0.7)
    elif kind == "rustle":
        # Paper crumpled: bursts of high hiss, a few milliseconds each, many of them.
        sound = numpy.zeros(count)
        for at in generator.integers(0, count - 600, 80):
            sound[at:at + 600] += coloured_noise("blue", 600, generator) * numpy.hanning(600)
    elif kind == "clock":
        # A clock ticking twice a second, tick and tock a little apart in pitch.
        sound = numpy.zeros(count)
        for index, start in enumerate((0.1, 0.35, 0.6, 0.85)):
            span = numpy.arange(int(0.02 * RATE)) / RATE
            at = int(start * RATE)
            sound[at:at + len(span)] = numpy.sin(2 * numpy.pi * (2500 + 400 * (index % 2))
                                                 * span) * numpy.exp(-span / 0.003)
    elif kind == "microwave":
        # An oven's done signal: three beeps at 2.2 kHz, 150 ms each.
        sound = numpy.sin(2 * numpy.pi * 2200 * time) * ((time % 0.3) < 0.15) * (time < 0.9)
    elif kind == "applause":
        # Many hands clapping at random: overlapping short bursts of noise.
        sound = numpy.zeros(count)
        for at in generator.integers(0, count - 1500, 150):
            sound[at:at + 1500] += generator.standard_normal(1500) * numpy.exp(
                -numpy.arange(1500) / 200)
    elif kind == "wind":
        # Wind: low rushing noise whose loudness swells and falls slowly.
        sound = coloured_noise("brown", count, generator) * (1.2 + numpy.sin(
            2 * numpy.pi * 0.8 * time + generator.uniform(0, 6)))
    else:
        raise ValueError(kind)
    return 8000 * sound / numpy.abs(sound).max()


def with_noise(samples, corpus, generator):
    """The word with silence around it, then noise at the corpus's SNR, measured against the
    power of the word while it sounds."""
    padded = numpy.concatenate([numpy.zeros(int(0.3 * RATE)), samples,
                                numpy.zeros(int(0.5 * RATE))])
    loud = numpy.abs(samples) > 0.02 * numpy.abs(samples).max()
    power = numpy.mean(samples[loud] ** 2)
    noise = coloured_noise(corpus.noise, len(padded), generator)
    return padded + noise * numpy.sqrt(power / 10 ** (corpus.snr_db / 10))


def normalised(samples, gain):
    return samples * (gain * 20000 / max(numpy.abs(samples).max(), 1.0))


def command_clips(corpus):
    generator = numpy.random.default_rng(corpus.seed)
    clips = []
    for voice in corpus.voices:
        for speed in corpus.speeds:
            for word in COMMANDS:
                gain = corpus.gains[len(clips) % len(corpus.gains)]
                samples = normalised(with_noise(spoken(word, voice, speed), corpus, generator),
                                     gain)
                clips.append(Clip(f"'{word}' {voice} {speed} wpm", word, samples))
    return clips


def other_clips(corpus, words=None):
    """Other words (corpus.other_words unless given), then the sounds."""
    generator = numpy.random.default_rng(corpus.seed + 100)
    clips = []
    for index, word in enumerate(corpus.other_words if words is None else words):
        voice = corpus.other_voices[index % len(corpus.other_voices)]
        speed = corpus.speeds[index % len(corpus.speeds)]
        samples = with_noise(spoken(word, voice, speed), corpus, generator)
        clips.append(Clip(f"'{word}' {voice} {speed} wpm", "", normalised(samples, 1.0)))
    if words is not None:
        return clips
    for kind in corpus.made_up_sounds:
        clips.append(Clip(f"{kind} noise", "", made_up_sound(kind, generator)))
    for index, path in enumerate(corpus.sound_files):
        gain = corpus.gains[index % len(corpus.gains)] * 0.5
        clips.append(Clip(f"sound file: {os.path.basename(path)}", "",
                          normalised(sound_file(path), gain)))
    return clips


def write_wave(path, samples):
    data = numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2").tobytes()
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        file.writeframes(data)


def missing_sound_files(corpora):
    """The sound files of the corpora that are not on this machine (scripts/install-deps installs
    sound-theme-freedesktop and sound-icons)."""
    return [path for corpus in corpora for path in corpus.sound_files
            if not os.path.exists(path)]


# ---------------------------------------------------------------------------------------------
# People: the material the plug-in is judged by. Espeak-ng's formant voices sound like no voice
# the acoustic model was trained on, so the sets above are a stress set now, reported and not
# judged. What stands for people here:
#   - words in flite's voices, which are built from recordings of real speakers (CMU ARCTIC:
#     awb, a Scottish man; rms, an American man; slt, an American woman; kal, an American man's
#     diphones, kal16 at 16 kHz), at three speeds (flite's duration_stretch), three loudnesses,
#     dry or in a room's echo (sox reverb), with noise at 20 and at 10 dB SNR: white, pink, a
#     fan's, and babble (four streams of real people's speech mixed underneath);
#   - real people talking with no command in it: fragments of 0.5 to 3 s cut from Debian's
#     pocketsphinx-testdata (a LibriVox reading of Sense and Sensibility, spoken playing-card
#     names, numbers, digits, a sentence) and alsa-utils' spoken channel names, each alone and
#     mixed with noise at 20 and at 10 dB;
#   - words that contain a command or sound near one ("forwarding", "lest"), and real recordings
#     of a phrase around a command ("go forward ten meters", "front left"): reported, not judged.
#
# The two parts, split by speaker and by recording, written down before anything was tuned on
# them:
#   PEOPLE_TUNING:   voices slt and kal16 (kal as well), duration_stretch 0.8, 1.0 and 1.3; the
#                    recordings librivox 0870 and 0890, cards 001 to 003, numbers.raw and alsa's
#                    Front_Center. The recogniser's settings may be chosen on these alone.
#   PEOPLE_TUNING_2 (then the held-out part): voices rms and awb (two speakers no tuning clip
#                    had), duration_stretch 0.9, 1.15 and 1.45; the recordings librivox 0880,
#                    0920 and 0930, cards 004 and 005, something.raw, the digits dhd.2934z.raw
#                    and alsa's Rear_Center; other words no tuning clip had, other seeds, other
#                    gains. To be judged once, at the end.
# (The LibriVox reader and the card reader each speak in both parts, in different recordings:
# pocketsphinx-testdata and alsa-utils ship no more real recordings of English speech without a
# command in it.)
# The held-out part was judged once before the everyday English cue and once after it
# (docs/recognisers-judged.md, PEOPLE_TUNING_2), then more than once, and so is tuning material
# now, as PEOPLE_TUNING_2.
#
# The held-out part since (PEOPLE_HELD_OUT), written down before anything was tuned on the
# recogniser again, and new to every clip tuned on: a speaker and a real person no tuning clip
# has.
#   - commands and other words in festival's voice ked (festvox-kdlpc16k: diphones of an American
#     man), duration_stretch 0.9, 1.1 and 1.35, its own gains and seeds;
#   - the Asterisk telephone prompts (asterisk-core-sounds-en-wav: Allison, an American woman,
#     recorded at 8000 Hz as a telephone hears it), with the text Debian ships beside them:
#     every fourth prompt of one or two words ("Activated.", "Thank you.", digits, letters,
#     the phonetic alphabet) is an other word, every third of three words or more a fragment,
#     the rest of the long ones the babble behind the part's words; a prompt with a command in
#     it ("press # to exit", "jump forwards") is a phrase, reported and not judged.
# Judged once, at the end of the tuning it was written for (docs/recognisers-judged.md,
# PEOPLE_HELD_OUT_2), and kept as PEOPLE_HELD_OUT_2: neither tuned on nor judged since.
#
# The held-out part now (PEOPLE_HELD_OUT), written down before the recogniser was changed again.
# Debian has no further voice built from a real speaker who says the commands, so it has the
# speakers of the part before it, ked and Allison, in material none of that part's clips had,
# and nothing of either speaker is tuned on:
#   - commands and other words in ked's voice at duration_stretch 0.8, 1.0, 1.2 and 1.5 (four
#     speeds, none of the last part's), its own seed and gains (as quiet as a tenth of full
#     scale); 36 everyday words none of the parts has;
#   - of the Asterisk prompts, the other words are every fourth short prompt from the third (the
#     last part took them from the first), the fragments every third long prompt from the second
#     (the last part's babble), the babble the rest.
# Judged once, with the recogniser as shipped then and with a change that was not kept
# (docs/recognisers-judged.md, PEOPLE_HELD_OUT). Whoever tunes next must write down a new
# held-out part first.
PS_DATA = "/usr/share/pocketsphinx/test/data"
ALSA_SOUNDS = "/usr/share/sounds/alsa"
NOISES = ["white", "pink", "fan", "babble"]
SNRS = [20, 10]


@dataclasses.dataclass
class PeoplePart:
    name: str
    voices: list  # flite voice names; "festival:NAME" for festival's voice_NAME
    stretches: list  # flite's duration_stretch: 1 is the voice's own pace, 1.3 is slower
    seed: int
    gains: list  # loudness of the clips, cycled
    other_words: list  # everyday words that are not commands
    near_words: list  # words that contain a command or sound near one: reported, not judged
    recordings: list  # real people talking with no command in it, (path, sample rate) for raw
    phrases: list  # real recordings of a phrase around a command: reported, not judged
    recorded_words: list = dataclasses.field(default_factory=list)  # real people saying an
    #                      other word: judged with other_words
    babble: list = dataclasses.field(default_factory=list)  # recordings for babble besides
    #                      recordings
    fragment_rate: float = 3  # fragments cut from each second of the recordings
    needs: list = dataclasses.field(default_factory=list)  # other files the part is made from


LIBRIVOX = os.path.join(PS_DATA, "librivox/sense_and_sensibility_01_austen_64kb-{}.wav")
CARDS = os.path.join(PS_DATA, "cards/{}.wav")

PEOPLE_TUNING = PeoplePart(
    name="people, tuning",
    voices=["slt", "kal16", "kal"],
    stretches=[0.8, 1.0, 1.3],
    seed=11,
    gains=[1.0, 0.4, 0.15],
    other_words=["window", "banana", "water", "morning", "seven", "paper", "garden", "music",
                 "after", "rabbit", "fortune", "table", "orange", "telephone", "umbrella",
                 "pencil", "dinner", "bottom", "number", "sister", "kitchen", "open", "letter",
                 "forest", "doctor", "station", "happy", "button", "summer", "picture", "okay",
                 "thank you", "good night", "what", "yes", "no"],
    near_words=["forwards", "leftist", "stopper", "exit sign", "fright", "lift", "top",
                "light", "shop", "backwards"],
    recordings=[LIBRIVOX.format("0870"), LIBRIVOX.format("0890"), CARDS.format("001"),
                CARDS.format("002"), CARDS.format("003"), os.path.join(PS_DATA, "numbers.raw"),
                os.path.join(ALSA_SOUNDS, "Front_Center.wav")],
    phrases=[os.path.join(ALSA_SOUNDS, name + ".wav") for name in
             ["Front_Left", "Rear_Right", "Side_Left"]],
)

# Once the held-out part; tuning material since (see above).
PEOPLE_TUNING_2 = PeoplePart(
    name="people, held out",
    voices=["rms", "awb"],
    stretches=[0.9, 1.15, 1.45],
    seed=12,
    gains=[0.85, 0.3, 0.12],
    other_words=["hello", "coffee", "tomorrow", "yellow", "thunder", "river", "guitar",
                 "green", "quickly", "chicken", "monkey", "candle", "jacket", "travel",
                 "dollar", "salad", "winter", "purple", "basket", "camera", "honey", "pillow",
                 "silver", "ladder", "rainbow", "kettle", "cookie", "sorry", "please",
                 "come here", "good morning", "where", "maybe", "lunch", "dog", "really"],
    near_words=["forwarding", "leftover", "stopwatch", "exited", "bright", "lest"],
    recordings=[LIBRIVOX.format("0880"), LIBRIVOX.format("0920"), LIBRIVOX.format("0930"),
                CARDS.format("004"), CARDS.format("005"), os.path.join(PS_DATA, "something.raw"),
                os.path.join(PS_DATA, "tidigits/dhd.2934z.raw"),
                os.path.join(ALSA_SOUNDS, "Rear_Center.wav")],
    phrases=[os.path.join(PS_DATA, "goforward.raw")] +
            [os.path.join(ALSA_SOUNDS, name + ".wav") for name in
             ["Front_Right", "Rear_Left", "Side_Right"]],
)

ASTERISK = "/usr/share/asterisk/sounds/en_US_f_Allison"
ASTERISK_TEXT = "/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz"
HAS_COMMAND = re.compile(r"\b(forward|backward|left|right|stop|exit)", re.IGNORECASE)


@functools.lru_cache(maxsize=None)
def asterisk_prompt_lists():
    """The Asterisk prompts' paths, in the order of the text Debian ships, as (prompts of one or
    two words, longer ones, those with a command in them); empty when the text is missing."""
    if not os.path.exists(ASTERISK_TEXT):
        return [], [], []
    with gzip.open(ASTERISK_TEXT, "rt", encoding="utf-8", errors="replace") as file:
        lines = [line.split(": ", 1) for line in file if re.match(r"^[\w/-]+: ", line)]
    short, long, phrases = [], [], []
    for name, text in lines:
        path = os.path.join(ASTERISK, name + ".wav")
        if "[" in text or not os.path.exists(path):
            continue  # tones, and prompts the package lacks
        if HAS_COMMAND.search(text):
            phrases.append(path)
        else:
            (short if len(text.split()) <= 2 else long).append(path)
    return short, long, phrases


def asterisk_prompts(words_from, fragments_from):
    """{"words", "fragments", "babble", "phrases"}: paths of the Asterisk prompts as a held-out
    part takes them (see above). The part's other words are every fourth prompt of one or two
    words from the words_from'th, its fragments every third longer one from the
    fragments_from'th, its babble the other longer ones."""
    short, long, phrases = asterisk_prompt_lists()
    fragments = long[fragments_from::3]
    return {"words": short[words_from::4], "fragments": fragments,
            "babble": [path for path in long if path not in fragments],
            "phrases": list(phrases)}


PROMPTS = asterisk_prompts(0, 0)

# Judged once (see above); neither tuned on nor judged since.
PEOPLE_HELD_OUT_2 = PeoplePart(
    name="people, held out 2",
    voices=["festival:ked_diphone"],
    stretches=[0.9, 1.1, 1.35],
    seed=13,
    gains=[0.9, 0.35, 0.13],
    other_words=["potato", "chair", "sugar", "mother", "flower", "computer", "pizza", "money",
                 "birthday", "holiday", "listen", "careful", "look", "wait", "ready", "hurry",
                 "go", "come on", "watch out", "over there", "be careful", "what's that", "nice",
                 "cool", "wow", "oops", "hey", "daddy", "bedtime", "again", "faster", "turn",
                 "outside", "breakfast", "school", "brother"],
    near_words=["forwarded", "lefty", "nonstop", "exiting", "alright", "backwater"],
    recordings=PROMPTS["fragments"],
    phrases=PROMPTS["phrases"],
    recorded_words=PROMPTS["words"],
    babble=PROMPTS["babble"],
    fragment_rate=1,
    needs=[ASTERISK_TEXT],
)

PROMPTS_3 = asterisk_prompts(2, 1)

PEOPLE_HELD_OUT = PeoplePart(
    name="people, held out 3",
    voices=["festival:ked_diphone"],
    stretches=[0.8, 1.0, 1.2, 1.5],
    seed=14,
    gains=[0.8, 0.45, 0.2, 0.1],
    other_words=["sandwich", "blanket", "teacher", "yesterday", "animal", "butter", "tiger",
                 "balloon", "pocket", "dinosaur", "cheese", "apple", "puppy", "grandma",
                 "bicycle", "homework", "jump", "sleep", "fine", "enough", "perfect", "hold on",
                 "one more", "my turn", "good job", "well done", "slow down", "not now", "oh no",
                 "mommy", "silly", "funny", "let me see", "I know", "goodbye", "thirsty"],
    near_words=["stopped", "exits", "lifted", "rightly", "backyard", "forewarned"],
    recordings=PROMPTS_3["fragments"],
    phrases=PROMPTS_3["phrases"],
    recorded_words=PROMPTS_3["words"],
    babble=PROMPTS_3["babble"],
    fragment_rate=1,
    needs=[ASTERISK_TEXT],
)

FRAGMENT_SECONDS = [0.5, 0.8, 1.3, 2.0, 3.0]


def recording(path):
    """A recording at 64000 Hz; a .raw file is 16000 Hz 16-bit mono, as pocketsphinx's are."""
    if path.endswith(".raw"):
        return converted(["sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c",
                          "1", path, "-t", "wav", "-"])
    return converted(["sox", path, "-t", "wav", "-"])


def said_by(words, voice, stretch):
    """The words in a voice built from a real speaker's recordings, flite's or festival's."""
    if voice.startswith("festival:"):
        return festival_spoken(words, voice.split(":", 1)[1], stretch)
    return converted(["flite", "-voice", voice, "--setf", f"duration_stretch={stretch}", "-t",
                      words, "-o", "/dev/stdout"])


# Festival's voices read their text in their language's old 8-bit character set.
FESTIVAL_TEXT_ENCODING = {"hy_fi_mv_diphone": "latin-1", "suo_fi_lj_diphone": "latin-1",
                          "czech_machac": "iso8859-2", "czech_dita": "iso8859-2",
                          "czech_ph": "iso8859-2", "czech_krb": "iso8859-2",
                          "upc_ca_ona_hts": "latin-1"}


def festival_spoken(words, voice, stretch):
    text = words.encode(FESTIVAL_TEXT_ENCODING.get(voice, "utf-8"))
    if not voice.endswith(("_hts", "_clunits")):
        return converted(["text2wave", "-eval", f"(voice_{voice})", "-eval",
                          f"(Parameter.set 'Duration_Stretch {stretch})", "-o", "-"], text,
                         unknown_length=True)
    # An HTS or unit selection voice keeps its own pace whatever Duration_Stretch says: sox's
    # tempo (for speech) changes it, the pitch unchanged.
    return paced(converted(["text2wave", "-eval", f"(voice_{voice})", "-o", "-"], text,
                           unknown_length=True), stretch)


def paced(samples, stretch):
    """Speech at 64000 Hz said stretch times as long, its pitch unchanged (sox's tempo)."""
    data = numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2").tobytes()
    return wav_samples(subprocess.run(
        ["sox", "-D", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", "-",
         "-t", "wav", "-", "tempo", "-s", f"{1 / stretch:.4f}"],
        input=data, check=True, capture_output=True).stdout)


def in_room(samples):
    """The sound as a small room's echo gives it (sox reverb: 50 % reverberance, a 60 % room)."""
    data = numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2").tobytes()
    # No dither (-D): sox would add fresh random noise on each run.
    echoed = subprocess.run(["sox", "-D", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                             "-c", "1", "-", "-t", "wav", "-", "reverb", "50", "50", "60"],
                            input=data, check=True, capture_output=True).stdout
    return wav_samples(echoed)


def babble(count, sources, generator):
    """Four streams of people talking, each a recording of sources looped from a random point."""
    noise = numpy.zeros(count)
    for _ in range(4):
        source = sources[generator.integers(len(sources))]
        start = generator.integers(len(source))
        stream = numpy.tile(source, count // len(source) + 2)[start:start + count]
        noise += stream / (stream.std() + 1e-9)
    return noise / noise.std()


def people_noise(kind, count, generator, sources):
    return babble(count, sources, generator) if kind == "babble" else \
        coloured_noise(kind, count, generator)


def sounding_power(samples):
    loud = numpy.abs(samples) > 0.02 * numpy.abs(samples).max()
    return numpy.mean(samples[loud] ** 2)


def people_mixed(samples, kind, snr_db, generator, sources, before=0.3, after=0.5):
    """The sound with quiet around it, then noise of a kind at snr_db (None: none) measured
    against the sound's power while it sounds."""
    padded = numpy.concatenate([numpy.zeros(int(before * RATE)), samples,
                                numpy.zeros(int(after * RATE))])
    if snr_db is None:
        return padded + generator.standard_normal(len(padded))  # a microphone's own hiss
    noise = people_noise(kind, len(padded), generator, sources)
    return padded + noise * numpy.sqrt(sounding_power(samples) / 10 ** (snr_db / 10))


def recordings_of(part):
    """The part's recordings, then its other babble sources: what babble() mixes."""
    return [recording(path) for path in part.recordings + part.babble]


def people_command_clips(part, sources=None):
    """Every command in every voice, at every speed, with every noise at both SNRs; the room (dry
    or echoing) and the loudness drawn at random."""
    sources = recordings_of(part) if sources is None else sources
    generator = numpy.random.default_rng(part.seed)
    clips = []
    for voice in part.voices:
        for stretch in part.stretches:
            for word in COMMANDS:
                said = said_by(word, voice, stretch)
                for noise in NOISES:
                    for snr in SNRS:
                        room = generator.random() < 0.5
                        samples = in_room(said) if room else said
                        gain = part.gains[generator.integers(len(part.gains))]
                        samples = normalised(people_mixed(samples, noise, snr, generator,
                                                          sources), gain)
                        clips.append(Clip(f"'{word}' {voice} x{stretch} {noise} {snr} dB"
                                          f"{' echo' if room else ''}", word, samples))
    return clips


def people_word_clips(part, words, sources=None):
    """Each word in each voice; the speed, noise, SNR, room (a third echo) and loudness drawn at
    random."""
    sources = recordings_of(part) if sources is None else sources
    generator = numpy.random.default_rng(part.seed + 100)
    clips = []
    for word in words:
        for voice in part.voices:
            stretch = part.stretches[generator.integers(len(part.stretches))]
            noise = NOISES[generator.integers(len(NOISES))]
            snr = SNRS[generator.integers(len(SNRS))]
            room = generator.random() < 1 / 3
            samples = said_by(word, voice, stretch)
            samples = in_room(samples) if room else samples
            samples = normalised(people_mixed(samples, noise, snr, generator, sources),
                                 part.gains[generator.integers(len(part.gains))])
            clips.append(Clip(f"'{word}' {voice} x{stretch} {noise} {snr} dB"
                              f"{' echo' if room else ''}", "", samples))
    return clips


def people_recorded_words(part, sources):
    """Each real recording of an other word, with noise (cycled) at 20 or 10 dB or none in turn,
    and the loudness drawn at random."""
    generator = numpy.random.default_rng(part.seed + 400)
    clips = []
    for number, path in enumerate(part.recorded_words):
        snr = [None, 20, 10][number % 3]
        noise = NOISES[number // 3 % len(NOISES)]
        samples = normalised(people_mixed(recording(path), noise, snr, generator, sources),
                             part.gains[generator.integers(len(part.gains))])
        how = "alone" if snr is None else f"{noise} {snr} dB"
        clips.append(Clip(f"{os.path.basename(path)} {how}", "", samples))
    return clips


def people_fragments(part, sources=None):
    """Fragments of the real recordings, fragment_rate for each second of them: lengths cycling
    through FRAGMENT_SECONDS (as much as the recording has), at random points; each alone, or
    with a noise (cycled) at 20 or at 10 dB, in turn."""
    sources = recordings_of(part) if sources is None else sources
    generator = numpy.random.default_rng(part.seed + 200)
    clips = []
    for path, source in zip(part.recordings, sources):
        count = max(2, int(round(part.fragment_rate * len(source) / RATE)))
        for _ in range(count):
            number = len(clips)
            length = min(int(FRAGMENT_SECONDS[number % len(FRAGMENT_SECONDS)] * RATE),
                         len(source))
            start = int(generator.integers(len(source) - length + 1))
            fragment = source[start:start + length]
            snr = [None, 20, 10][number % 3]
            noise = NOISES[number // 3 % len(NOISES)]
            samples = normalised(people_mixed(fragment, noise, snr, generator, sources),
                                 part.gains[number % len(part.gains)])
            how = "alone" if snr is None else f"{noise} {snr} dB"
            clips.append(Clip(f"{os.path.basename(path)} {start / RATE:.2f}-"
                              f"{(start + length) / RATE:.2f} s {how}", "", samples))
    return clips


def people_phrase_clips(part, sources=None):
    """The real recordings of a phrase around a command, whole, alone and with babble at 20 dB."""
    sources = recordings_of(part) if sources is None else sources
    generator = numpy.random.default_rng(part.seed + 300)
    clips = []
    for path in part.phrases:
        said = recording(path)
        for snr in (None, 20):
            clips.append(Clip(f"{os.path.basename(path)} {'alone' if snr is None else 'babble'}",
                              "", normalised(people_mixed(said, "babble", snr, generator,
                                                          sources), 0.5)))
    return clips


def missing_people_files(parts):
    """The files the parts are made from that are not on this machine (scripts/install-deps
    installs pocketsphinx-testdata, alsa-utils and Asterisk's prompts; flite and festival speak
    the words)."""
    return [path for part in parts for path in part.needs + part.recordings + part.phrases +
            part.babble + part.recorded_words if not os.path.exists(path)]


def as_file_holds(samples):
    """The samples as the microphone's 16-bit file holds them."""
    return numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2")


def cached(folder, key, make):
    """make()'s {kind: [clip]}, kept in folder (when given) under key and this file's contents,
    since making them takes minutes; the same clips either way, as making them is deterministic
    and the plug-in reads them as 16-bit samples in any case."""
    if not folder:
        return make()
    with open(__file__, "rb") as source:
        digest = hashlib.sha256(source.read() + key.encode()).hexdigest()[:16]
    path = os.path.join(folder, f"{key.replace(' ', '-').replace(',', '')}-{digest}.pickle")
    if not os.path.exists(path):
        kept = {kind: [dataclasses.replace(clip, samples=as_file_holds(clip.samples))
                       for clip in clips] for kind, clips in make().items()}
        os.makedirs(folder, exist_ok=True)
        with open(path + ".part", "wb") as file:
            pickle.dump(kept, file)
        os.replace(path + ".part", path)
    with open(path, "rb") as file:
        kept = pickle.load(file)
    return {kind: [dataclasses.replace(clip, samples=clip.samples.astype(float)) for clip in clips]
            for kind, clips in kept.items()}


def people_material(part, folder=None):
    """{"commands", "other words", "near words", "fragments", "phrases"}: the part's clips; the
    other words include the real recordings of one."""
    def make():
        sources = recordings_of(part)
        return {"commands": people_command_clips(part, sources),
                "other words": people_word_clips(part, part.other_words, sources) +
                people_recorded_words(part, sources),
                "near words": people_word_clips(part, part.near_words, sources),
                "fragments": people_fragments(part, sources),
                "phrases": people_phrase_clips(part, sources)}
    return cached(folder, part.name, make)


# ---------------------------------------------------------------------------------------------
# Owners: the material for the speech plug-in with an enrolled voice (speech/enrol.py). An owner
# is one voice built from a real speaker's recordings (flite's, festival's ked), or espeak-ng's
# Mandarin voice for an owner who gives the commands in Chinese. The owner enrols on
# ENROL_TAKES takes of each command at their own pace and one loudness, in a quiet room's
# faint noise (a take differs from the next by a few per cent of pace, as a person's do). Then:
#   - commands: the owner's other takes, at other paces (OwnerPart.stretches), louder and
#     fainter, dry or in a room's echo, with white, pink, fan and babble noise at 20 and 10 dB;
#   - other words: everyday words in the owner's voice, with the same kinds of noise;
#   - other voices: the commands said by other people (the part's other owners and espeak-ng
#     voices), with noise at 20 or 10 dB: rejected when only_owner = yes;
#   - fragments: real people talking (a PeoplePart's fragments), judged against every owner.
# Owners are split into tuning owners and held-out owners by voice (kal and kal16 are one
# speaker, and both are tuning voices).
ENROL_TAKES = 4
ENROL_PACES = [1.0, 0.96, 1.04, 0.98, 1.02, 0.97]  # a take's pace, cycled
CHINESE_COMMANDS = {"forward": "前进", "backward": "后退", "left": "左转", "right": "右转",
                    "stop": "停止", "exit": "退出"}
# espeak-ng's Mandarin voice: "cmn" reads the Chinese as pinyin spelt in English, its
# cmn-latn-pinyin form says it in Mandarin.
MANDARIN = "espeak:cmn-latn-pinyin"


@dataclasses.dataclass
class Owner:
    voice: str  # as said_by takes it; "espeak:VOICE" for espeak-ng
    other_words: list  # everyday words in the owner's language
    words: dict = dataclasses.field(default_factory=lambda: {c: c for c in COMMANDS})
    language: str = "en"  # "zh" for Chinese
    # Other people who say the owner's words (None: the part's other voices and other owners
    # of the owner's language)
    other_voices: list = None


@dataclasses.dataclass
class OwnerPart:
    name: str
    owners: list
    other_voices: list  # voices that say the commands and are no owner of this part
    stretches: list  # the paces of the commands judged: none is the enrolment's
    seed: int
    gains: list
    fragments: PeoplePart  # whose real people's fragments are judged against every owner


# A real person's recordings of single words, as an owner's voice: "recorded:FOLDER", each word
# a file of the folder (RECORDED_WORDS), paced by sox's tempo. There is one recording of each
# word, as a voice built from recordings says a word the same way each time.
RECORDED = "recorded:"
RECORDED_WORDS = {}  # {folder: {word: file name without .wav or .gsm}}


def recorded_file(folder, name):
    """The recording's path: its WAV file, or else its GSM one."""
    path = os.path.join(folder, name)
    return path + ".wav" if os.path.exists(path + ".wav") else path + ".gsm"


def owner_said(words, voice, stretch):
    if voice.startswith("espeak:"):
        return converted(["espeak-ng", "-v", voice.split(":", 1)[1], "-s",
                          str(int(round(160 / stretch))), "--stdout", words])
    if voice.startswith(RECORDED):
        folder = voice[len(RECORDED):]
        return paced(recording(recorded_file(folder, RECORDED_WORDS[folder][words])), stretch)
    return said_by(words, voice, stretch)


def missing_owner_files(part):
    """The sound files an owners' part is made from that are not there."""
    folders = sorted({voice[len(RECORDED):] for owner in part.owners
                      for voice in [owner.voice] + (owner.other_voices or [])
                      if voice.startswith(RECORDED)})
    return missing_people_files([part.fragments]) + [
        path for folder in folders for path in (recorded_file(folder, name)
                                                for name in RECORDED_WORDS[folder].values())
        if not os.path.exists(path)]


def recorded_owner(folder, language, other_voices):
    """An owner whose voice is a person's recordings in folder (RECORDED_WORDS): the commands the
    digits one to six, in the order of COMMANDS; the everyday words all the others recorded."""
    by_name = {name: word for word, name in RECORDED_WORDS[folder].items()}
    commands = {command: by_name[f"digits/{number}"]
                for number, command in enumerate(COMMANDS, 1)}
    return Owner(RECORDED + folder,
                 [word for word in RECORDED_WORDS[folder] if word not in commands.values()],
                 commands, language, other_voices)


def quiet_room(samples, generator, snr_db=40):
    """A take as a quiet room gives it: faint pink noise 40 dB under the word, quiet around it."""
    return people_mixed(samples, "pink", snr_db, generator, [])


def owner_takes(owner, seed, takes=ENROL_TAKES):
    """{class name: [samples]}: the owner's enrolment takes."""
    generator = numpy.random.default_rng(seed)
    found = {}
    for name, word in owner.words.items():
        found[name] = [normalised(quiet_room(owner_said(word, owner.voice,
                                                        ENROL_PACES[take % len(ENROL_PACES)]),
                                             generator), 0.5) for take in range(takes)]
    return found


def owner_command_clips(part, owner, sources):
    generator = numpy.random.default_rng(part.seed)
    clips = []
    for stretch in part.stretches:
        for name, word in owner.words.items():
            said = owner_said(word, owner.voice, stretch)
            for noise in NOISES:
                for snr in SNRS:
                    room = generator.random() < 0.5
                    samples = in_room(said) if room else said
                    gain = part.gains[generator.integers(len(part.gains))]
                    samples = normalised(people_mixed(samples, noise, snr, generator, sources),
                                         gain)
                    clips.append(Clip(f"'{word}' {owner.voice} x{stretch} {noise} {snr} dB"
                                      f"{' echo' if room else ''}", name, samples))
    return clips


def owner_word_clips(part, voice, words, expected, sources, seed):
    """Each word (expected: {word: class name}, "" for none) in the voice; pace, noise, SNR,
    echo and loudness drawn at random."""
    generator = numpy.random.default_rng(seed)
    clips = []
    for word in words:
        stretch = part.stretches[generator.integers(len(part.stretches))]
        noise = NOISES[generator.integers(len(NOISES))]
        snr = SNRS[generator.integers(len(SNRS))]
        room = generator.random() < 1 / 3
        samples = owner_said(word, voice, stretch)
        samples = in_room(samples) if room else samples
        samples = normalised(people_mixed(samples, noise, snr, generator, sources),
                             part.gains[generator.integers(len(part.gains))])
        clips.append(Clip(f"'{word}' {voice} x{stretch} {noise} {snr} dB"
                          f"{' echo' if room else ''}", expected.get(word, ""), samples))
    return clips


def speaker(voice):
    """Who speaks in a voice: kal16 is kal at 16 kHz."""
    return voice.removesuffix("16")


def owner_material(part, folder=None):
    """{owner's voice: {"takes": {class: [samples]}, "commands", "other words", "other voices"}}
    and, under "", {"fragments": [...]}: the part's clips. Other voices say the owner's words
    and count as the command (expected) they are, so that a profile that lets them through
    shows as right."""
    def make():
        sources = recordings_of(part.fragments)
        made = {"": {"fragments": people_fragments(part.fragments, sources)}}
        for number, owner in enumerate(part.owners):
            seed = part.seed + 10 * number
            others = owner.other_voices if owner.other_voices is not None else [
                voice for voice in part.other_voices + [o.voice for o in part.owners]
                if speaker(voice) != speaker(owner.voice) and
                voice.startswith(MANDARIN) == owner.voice.startswith(MANDARIN)]
            by_word = {word: name for name, word in owner.words.items()}
            other_voices = []
            for index, voice in enumerate(others):
                other_voices += owner_word_clips(part, voice, list(owner.words.values()), by_word,
                                                 sources, seed + 3 + index)
            made[owner.voice] = {
                "takes": owner_takes(owner, seed),
                "commands": owner_command_clips(dataclasses.replace(part, seed=seed + 1), owner,
                                                sources),
                "other words": owner_word_clips(part, owner.voice, owner.other_words, {},
                                                sources, seed + 2),
                "other voices": other_voices}
        return made
    return cached_owners(folder, part.name, make)


def cached_owners(folder, key, make):
    """owner_material()'s clips kept as cached() keeps a part's."""
    def flat():
        made = make()
        kept = {}
        for voice, kinds in made.items():
            for kind, clips in kinds.items():
                if kind == "takes":
                    clips = [Clip(f"take {n}", name, samples) for name, takes in clips.items()
                             for n, samples in enumerate(takes)]
                kept[f"{voice}\t{kind}"] = clips
        return kept
    found = {}
    for label, clips in cached(folder, key, flat).items():
        voice, kind = label.split("\t")
        if kind == "takes":
            takes = {}
            for clip in clips:
                takes.setdefault(clip.expected, []).append(clip.samples)
            clips = takes
        found.setdefault(voice, {})[kind] = clips
    return found


OWNERS_TUNING = OwnerPart(
    name="owners, tuning",
    owners=[Owner("rms", ["window", "banana", "water", "morning", "seven", "paper", "garden",
                          "music", "after", "rabbit", "fortune", "okay", "thank you", "yes",
                          "no", "lift", "top", "forwards", "stopper", "light"]),
            Owner("kal16", ["table", "orange", "telephone", "umbrella", "pencil", "dinner",
                            "bottom", "number", "sister", "kitchen", "open", "letter", "what",
                            "good night", "happy", "shop", "fright", "leftist", "exit sign",
                            "backwards"]),
            Owner(MANDARIN + "+m3", ["你好", "谢谢", "吃饭", "快点", "妈妈", "好的", "不要",
                                     "再见", "前面", "转身"], dict(CHINESE_COMMANDS), "zh")],
    other_voices=["kal", "espeak:en-us+m1", "espeak:en-gb-x-rp+f1", MANDARIN + "+f2"],
    stretches=[0.8, 1.25],
    seed=21,
    gains=[1.0, 0.4, 0.15],
    fragments=PEOPLE_TUNING,
)

# The first held-out owners, written down before anything was tuned on owners, and judged once,
# at the end (docs/recognisers-judged.md, OWNERS_TUNING_2).
# Its voices were no tuning owner's and no tuning other voice's: slt (an American woman), awb (a
# Scottish man), festival's ked (an American man's diphones) and espeak-ng's Mandarin voice
# itself; its fragments were the Asterisk prompts of the last held-out people part (Allison).
# It has been judged, and is tuning material since, as OWNERS_TUNING_2, all but ked: ked's
# voice speaks in the held-out part below, and nothing of it is tuned on.
OWNERS_TUNING_2 = OwnerPart(
    name="owners, held out",
    owners=[Owner("slt", ["sandwich", "blanket", "teacher", "yesterday", "animal", "butter",
                          "balloon", "pocket", "homework", "jump", "hold on", "my turn",
                          "good job", "slow down", "not now", "silly", "rightly", "lifted",
                          "stopped", "forewarned"]),
            Owner("awb", ["potato", "chair", "sugar", "mother", "flower", "computer", "pizza",
                          "money", "listen", "careful", "come on", "watch out", "over there",
                          "wow", "faster", "turn", "exits", "backyard", "lefty", "nonstop"]),
            Owner(MANDARIN, ["你好", "谢谢", "喝水", "睡觉", "爸爸", "可以", "没有", "明天",
                             "上学", "开心"], dict(CHINESE_COMMANDS), "zh")],
    other_voices=["espeak:en-us-nyc+m5", "espeak:en-gb-scotland+f4", MANDARIN + "+f4",
                  MANDARIN + "+m7"],
    stretches=[0.85, 1.2],
    seed=31,
    gains=[0.9, 0.35, 0.12],
    fragments=PEOPLE_HELD_OUT,
)


# Real people talking in French: the Asterisk prompts of June (asterisk-core-sounds-fr-wav, a
# Canadian woman, recorded at 8000 Hz), a speaker and a language no other part has. Of the
# prompts of 1.5 s or more, in the order of their names, every third from the first is cut into
# fragments, the others are the babble behind the words.
JUNE = "/usr/share/asterisk/sounds/fr_CA_f_June"


GSM_BYTES_PER_SECOND = 33 * 8000 / 160  # a 33-byte frame for each 160 samples at 8000 Hz


@functools.lru_cache(maxsize=None)
def long_prompts(folder):
    """(fragments, babble): paths of a folder's prompts (WAV or GSM) of 1.5 s or more, in the
    order of their names: every third from the first, and the others."""
    if not os.path.isdir(folder):
        return [], []
    long = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".wav"):
            with wave.open(path) as file:
                if file.getnframes() >= 1.5 * file.getframerate():
                    long.append(path)
        elif name.endswith(".gsm") and os.path.getsize(path) >= 1.5 * GSM_BYTES_PER_SECOND:
            long.append(path)
    return long[0::3], [path for number, path in enumerate(long) if number % 3]


def prompt_people(name, folder, seed, gains):
    """Real people talking, for an owners' part: the fragments and the babble of a folder of
    prompts (long_prompts()), one fragment for each second of them."""
    fragments, babble = long_prompts(folder)
    return PeoplePart(name=name, voices=[], stretches=[], seed=seed, gains=gains, other_words=[],
                      near_words=[], recordings=fragments, phrases=[], babble=babble,
                      fragment_rate=1, needs=[folder])


PEOPLE_FRENCH = prompt_people("people, French", JUNE, 15, [0.85, 0.4, 0.15])

ITALIAN_COMMANDS = {"forward": "avanti", "backward": "indietro", "left": "sinistra",
                    "right": "destra", "stop": "fermo", "exit": "esci"}
FINNISH_COMMANDS = {"forward": "eteenpäin", "backward": "taaksepäin", "left": "vasemmalle",
                    "right": "oikealle", "stop": "seis", "exit": "lopeta"}
CZECH_COMMANDS = {"forward": "vpřed", "backward": "vzad", "left": "vlevo", "right": "vpravo",
                  "stop": "stůj", "exit": "konec"}

# The second held-out owners, written down before the owner's recogniser was tuned again, and
# judged once, at the end of that tuning (docs/recognisers-judged.md, OWNERS_TUNING_3); tuning
# material since, as OWNERS_TUNING_3.
# Its owners (Debian ships no voice of a real English speaker that the earlier parts lack, so
# three of them speak their own language, as the car's owners may: a command is whatever the
# owner says in the takes; every voice here is built from a real speaker's recordings, but for
# the Chinese owner's):
#   - Italian: festival's pc_diphone (festvox-itapc16k, an Italian man), the other voices
#     festival's lp_diphone (festvox-italp16k, an Italian woman) and espeak-ng's Italian;
#   - Finnish: festival's hy_fi_mv_diphone (festvox-suopuhe-mv, a Finnish man), the other voices
#     suo_fi_lj_diphone (festvox-suopuhe-lj, a Finnish woman) and espeak-ng's Finnish;
#   - Czech: festival's czech_machac (festvox-czech-machac, a Czech man), the other voices
#     czech_dita (festvox-czech-dita, a Czech woman) and espeak-ng's Czech;
#   - English: festival's ked (an American man's diphones), judged once in the first held-out
#     owners and never tuned on, in words, paces, gains and seeds of its own; the other voices
#     espeak-ng's Caribbean English with the variant Andy and flite's kal (kal's own clips are
#     tuning material: said by it here are ked's commands);
#   - Chinese: espeak-ng's Mandarin voice with the variant f5, which no part has; the other
#     voices Mandarin with the variant m6 and espeak-ng's Cantonese reading the same characters.
# Each owner has everyday words in their language, among them words near a command ("fermata",
# "seiso", "stůl", "停车", "stopwatch"). The paces 0.9 and 1.35, the gains and the seeds are
# the part's own; the fragments and the babble are June's French prompts (PEOPLE_FRENCH).
OWNERS_TUNING_3 = OwnerPart(
    name="owners, held out 2",
    owners=[Owner("festival:pc_diphone",
                  ["ciao", "grazie", "acqua", "casa", "gelato", "domani", "bello", "andiamo",
                   "piano", "subito", "buongiorno", "scusa", "prego", "va bene", "mangiare",
                   "ancora", "fermata", "destrezza", "sinistro", "avantieri"],
                  dict(ITALIAN_COMMANDS), "it",
                  ["festival:lp_diphone", "espeak:it", "espeak:it+m3"]),
            Owner("festival:hy_fi_mv_diphone",
                  ["kiitos", "huomenta", "talo", "vesi", "kissa", "koira", "huomenna",
                   "anteeksi", "odota", "kyllä", "ei", "kaunis", "leipä", "hyvää yötä",
                   "mennään", "seiso", "vasemmisto", "oikein", "taakse", "lopettaa"],
                  dict(FINNISH_COMMANDS), "fi",
                  ["festival:suo_fi_lj_diphone", "espeak:fi", "espeak:fi+f3"]),
            Owner("festival:czech_machac",
                  ["ahoj", "děkuji", "voda", "dům", "pes", "kočka", "zítra", "prosím",
                   "dobrý den", "počkej", "ano", "ne", "pozor", "hezky", "jídlo", "vpředu",
                   "zleva", "pravda", "stůl", "konečně"],
                  dict(CZECH_COMMANDS), "cs",
                  ["festival:czech_dita", "espeak:cs", "espeak:cs+m2"]),
            Owner("festival:ked_diphone",
                  ["elephant", "cupboard", "pancake", "sunshine", "rocket", "lemon", "garage",
                   "airplane", "hamster", "tickle", "see you", "hurry up", "never mind",
                   "let's go", "big truck", "stopwatch", "leftovers", "righteous",
                   "backpack", "exhibit"],
                  language="en", other_voices=["espeak:en-029+Andy", "kal"]),
            Owner(MANDARIN + "+f5",
                  ["早上好", "晚安", "苹果", "朋友", "老师", "漂亮", "等一下", "学习", "天气",
                   "生日", "停车", "左边", "右边", "后来", "前天"],
                  dict(CHINESE_COMMANDS), "zh", [MANDARIN + "+m6", "espeak:yue"])],
    other_voices=[],
    stretches=[0.9, 1.35],
    seed=41,
    gains=[1.0, 0.3, 0.1],
    fragments=PEOPLE_FRENCH,
)

# Real people talking in Italian: the Asterisk prompts of Carlo (asterisk-core-sounds-it-wav, an
# Italian man, at 8000 Hz), taken as June's are.
CARLO = "/usr/share/asterisk/sounds/it_IT_m_Carlo"
PEOPLE_ITALIAN = prompt_people("people, Italian", CARLO, 16, [0.9, 0.35, 0.15])

CZECH_COMMANDS_2 = {"forward": "dopředu", "backward": "dozadu", "left": "doleva",
                    "right": "doprava", "stop": "zastav", "exit": "skonči"}
CATALAN_COMMANDS = {"forward": "endavant", "backward": "enrere", "left": "esquerra",
                    "right": "dreta", "stop": "para", "exit": "surt"}

# The held-out owners now, written down before the owner's recogniser was tuned again after the
# second held-out owners were judged, and to be judged once, at the end of that tuning. Voices
# built from real speakers' recordings that no part has yet, but for the Chinese owner's:
#   - Czech: festival's czech_ph (festvox-czech-ph, a Czech man), saying the commands as
#     "dopředu", "dozadu", ..., the other voices czech_krb and espeak-ng's Czech with the
#     variant f4;
#   - Czech: festival's czech_krb (festvox-czech-krb, a Czech boy), saying "vpřed", "vzad", ...,
#     the other voices czech_ph and espeak-ng's Czech with the variant m4;
#   - Catalan: festival's upc_ca_ona_hts (festvox-ca-ona-hts, a Catalan woman; an HTS voice,
#     whose pace sox's tempo sets), the other voices espeak-ng's Catalan and its variant f3;
#   - Chinese: espeak-ng's Mandarin voice with the variant m2, which no part has; the other
#     voices Mandarin with the variants f1 and m1.
# Each owner has everyday words, some near a command ("doprovod", "zastávka", "skočit", "vpředu",
# "esquerda", "parar", "前边", "停下"). The paces 0.85 and 1.3, the gains and the seeds are its
# own; the fragments and the babble are Carlo's Italian prompts (PEOPLE_ITALIAN). Debian has no
# voice of an English speaker left that the earlier parts lack.
# Judged once, at the end of the round it was written for: the figures, and what they showed,
# are in docs/recognisers-judged.md (OWNERS_HELD_OUT).
OWNERS_HELD_OUT = OwnerPart(
    name="owners, held out 3",
    owners=[Owner("festival:czech_ph",
                  ["dobré ráno", "děkuju", "mléko", "chleba", "auto", "škola", "kamarád",
                   "počítač", "zahrada", "sluníčko", "jablko", "babička", "hrát", "spát",
                   "rychle", "pomalu", "doprovod", "zastávka", "skočit", "dolů"],
                  dict(CZECH_COMMANDS_2), "cs", ["festival:czech_krb", "espeak:cs+f4"]),
            Owner("festival:czech_krb",
                  ["maminka", "tatínek", "hračka", "míč", "zmrzlina", "pejsek", "kočička",
                   "dort", "kolo", "vlak", "hory", "moře", "sníh", "hvězda", "bonbón",
                   "vpředu", "zadní", "levný", "stojí", "konečky"],
                  dict(CZECH_COMMANDS), "cs", ["festival:czech_ph", "espeak:cs+m4"]),
            Owner("festival:upc_ca_ona_hts",
                  ["bon dia", "gràcies", "aigua", "casa", "gos", "gat", "pa", "llet", "escola",
                   "demà", "amic", "platja", "pluja", "sol", "menjar", "esquerda", "parar",
                   "dret", "davant", "sortida"],
                  dict(CATALAN_COMMANDS), "ca", ["espeak:ca", "espeak:ca+f3"]),
            Owner(MANDARIN + "+m2",
                  ["早饭", "哥哥", "姐姐", "书包", "电视", "公园", "下雨", "音乐", "游戏",
                   "太阳", "前边", "停下", "左手", "右手", "出去"],
                  dict(CHINESE_COMMANDS), "zh", [MANDARIN + "+f1", MANDARIN + "+m1"])],
    other_voices=[],
    stretches=[0.85, 1.3],
    seed=51,
    gains=[0.9, 0.4, 0.12],
    fragments=PEOPLE_ITALIAN,
)

# Real people talking in Russian: the Asterisk prompts of a Russian woman
# (asterisk-core-sounds-ru-wav, at 8000 Hz), taken as June's are.
IVR_RU = "/usr/share/asterisk/sounds/ru_RU_f_IvrvoiceRU"
PEOPLE_RUSSIAN = prompt_people("people, Russian", IVR_RU, 17, [1.0, 0.35, 0.15])

RUSSIAN_COMMANDS = {"forward": "вперёд", "backward": "назад", "left": "налево",
                    "right": "направо", "stop": "стоп", "exit": "выход"}

# The fourth held-out owners, written down after the third held-out owners were judged and
# before the owner's recogniser was tuned again, to be judged once, at the end of the next round
# of tuning that changes it. Debian's last voice built from a real
# speaker that no part has, and a Mandarin variant no part has:
#   - Russian: festival's msu_ru_nsh_clunits (festvox-ru, a Russian man; a unit selection voice,
#     whose pace sox's tempo sets), the other voices espeak-ng's Russian and its variant f2;
#   - Chinese: espeak-ng's Mandarin voice with the variant m4, the other voices Mandarin with
#     the variants f3 and m5.
# Each owner has everyday words, some near a command ("впереди", "налить", "стол", "выходной",
# "前门", "停电", "后面"). The paces 0.8 and 1.2, the gains and the seeds are its own; the
# fragments and the babble are the Russian woman's prompts (PEOPLE_RUSSIAN). Two owners only:
# its figures weigh less than the parts before.
# Judged once, at the end of the round it was written for: the figures, and what they showed,
# are in docs/recognisers-judged.md (OWNERS_NEXT_HELD_OUT).
OWNERS_NEXT_HELD_OUT = OwnerPart(
    name="owners, held out 4",
    owners=[Owner("festival:msu_ru_nsh_clunits",
                  ["привет", "спасибо", "вода", "дом", "кошка", "собака", "завтра", "хорошо",
                   "пожалуйста", "молоко", "мама", "школа", "машина", "солнце", "впереди",
                   "наказ", "налить", "направление", "стол", "выходной"],
                  dict(RUSSIAN_COMMANDS), "ru", ["espeak:ru", "espeak:ru+f2"]),
            Owner(MANDARIN + "+m4",
                  ["牛奶", "米饭", "小狗", "小猫", "飞机", "衣服", "看书", "跑步", "唱歌",
                   "明年", "前门", "停电", "左右", "后面", "退休"],
                  dict(CHINESE_COMMANDS), "zh", [MANDARIN + "+f3", MANDARIN + "+m5"])],
    other_voices=[],
    stretches=[0.8, 1.2],
    seed=61,
    gains=[1.0, 0.35, 0.15],
    fragments=PEOPLE_RUSSIAN,
)


# Real people talking in Colombian Spanish: the prompts of asterisk-prompt-es-co (GSM at 8000 Hz),
# taken as June's are.
ES_CO = "/usr/share/asterisk/sounds/es"
PEOPLE_COLOMBIAN = prompt_people("people, Colombian Spanish", ES_CO, 18, [0.9, 0.4, 0.15])

# An Italian woman's recordings (asterisk-prompt-it-menardi-wav): digits, weekdays and months.
MENARDI = "/usr/share/asterisk/sounds/it_IT_f_Menardi"
RECORDED_WORDS[MENARDI] = {
    "zero": "digits/0", "uno": "digits/1", "due": "digits/2", "tre": "digits/3",
    "quattro": "digits/4", "cinque": "digits/5", "sei": "digits/6", "sette": "digits/7",
    "otto": "digits/8", "nove": "digits/9", "dieci": "digits/10", "undici": "digits/11",
    "dodici": "digits/12", "tredici": "digits/13", "quattordici": "digits/14",
    "sedici": "digits/16", "trenta": "digits/30", "cinquanta": "digits/50",
    "sessanta": "digits/60", "domenica": "digits/day-0", "lunedì": "digits/day-1",
    "martedì": "digits/day-2", "gennaio": "digits/mon-0", "marzo": "digits/mon-2",
    "settembre": "digits/mon-8", "domani": "digits/tomorrow"}

# The fifth held-out owners, written down after the fourth were judged and before the owner's
# recogniser is tuned again, to be judged once, at the end of the round that tunes on the fourth.
# Owners that no part has:
#   - an Italian woman, Menardi, from her own recordings: a real person's voice, not one built
#     from it. Her commands are the digits one to six ("uno", "due", ...; a command may be any
#     word), her everyday words the other digits, days and months she recorded, many near a
#     command ("tredici", "trenta" beside "tre", "quattordici" beside "quattro", "cinquanta"
#     beside "cinque", "sedici", "sette" beside "sei", "undici" beside "uno", "dodici" beside
#     "due"); the other voices espeak-ng's Italian and its variant f2 saying her digits;
#   - Chinese: espeak-ng's Mandarin voice with the variant m6, the other voices Mandarin with
#     the variants f2 and m7; everyday words, some near a command ("后天", "停留", "左脚", "右脚",
#     "退步", "前台").
# The paces 0.85 and 1.25, the gains and the seeds are its own; the fragments and the babble are
# the Colombian Spanish prompts (PEOPLE_COLOMBIAN), no part's before.
# Judged once, at the end of the round it was written for: the figures, and what they showed,
# are in docs/recognisers-judged.md (OWNERS_HELD_OUT_5).
OWNERS_HELD_OUT_5 = OwnerPart(
    name="owners, held out 5",
    owners=[recorded_owner(MENARDI, "it", ["espeak:it", "espeak:it+f2"]),
            Owner(MANDARIN + "+m6",
                  ["苹果", "香蕉", "老师", "学生", "朋友", "电话", "晚上", "早上", "后天",
                   "停留", "左脚", "右脚", "出口", "退步", "前台"],
                  dict(CHINESE_COMMANDS), "zh", [MANDARIN + "+f2", MANDARIN + "+m7"])],
    other_voices=[],
    stretches=[0.85, 1.25],
    seed=71,
    gains=[0.95, 0.4, 0.12],
    fragments=PEOPLE_COLOMBIAN,
)

# A French woman's recordings (asterisk-prompt-fr-armelle, GSM at 8000 Hz): digits, days and
# months.
ARMELLE = "/usr/share/asterisk/sounds/fr"
RECORDED_WORDS[ARMELLE] = {
    "zéro": "digits/0", "un": "digits/1", "deux": "digits/2", "trois": "digits/3",
    "quatre": "digits/4", "cinq": "digits/5", "six": "digits/6", "sept": "digits/7",
    "huit": "digits/8", "neuf": "digits/9", "dix": "digits/10", "onze": "digits/11",
    "douze": "digits/12", "treize": "digits/13", "quatorze": "digits/14", "quinze": "digits/15",
    "seize": "digits/16", "trente": "digits/30", "cinquante": "digits/50",
    "soixante": "digits/60", "dimanche": "digits/day-0", "lundi": "digits/day-1",
    "mardi": "digits/day-2", "janvier": "digits/mon-0", "mars": "digits/mon-2",
    "septembre": "digits/mon-8", "demain": "digits/tomorrow"}

# Real people talking in Italian: Menardi's prompts, taken as June's are.
PEOPLE_MENARDI = prompt_people("people, Menardi", MENARDI, 19, [0.9, 0.4, 0.15])

# The sixth held-out owners, written down after the fifth were judged and before the owner's
# recogniser is tuned again, to be judged once, at the end of the round that tunes on the fifth.
# Owners that no part has:
#   - a French woman, Armelle, from her own recordings (telephone recordings, as Menardi's): her
#     commands are the digits one to six ("un", "deux", ...), her everyday words the other
#     digits, days and months she recorded, many near a command ("treize", "trente" beside
#     "trois", "quatorze" beside "quatre", "quinze", "cinquante" beside "cinq", "seize", "sept"
#     beside "six", "onze" beside "un", "douze" beside "deux"); the other voices espeak-ng's
#     French and its variant f3 saying her digits;
#   - Chinese: espeak-ng's Mandarin voice with the variant f4, the other voices Mandarin with
#     the variants f1 and m3; everyday words, some near a command ("前面", "后边", "左右",
#     "出去", "停下").
# The paces 0.8 and 1.3, the gains and the seeds are its own; the fragments and the babble are
# Menardi's Italian prompts (PEOPLE_MENARDI), a voice tuned on as an owner, never as talk to
# reject.
# Judged once, at the end of the round it was written for: the figures, and what they showed,
# are in docs/recognisers-judged.md (OWNERS_HELD_OUT_6).
OWNERS_HELD_OUT_6 = OwnerPart(
    name="owners, held out 6",
    owners=[recorded_owner(ARMELLE, "fr", ["espeak:fr", "espeak:fr+f3"]),
            Owner(MANDARIN + "+f4",
                  ["桌子", "椅子", "窗户", "书包", "铅笔", "手机", "周末", "下雨", "上班",
                   "前面", "后边", "左右", "出去", "停下", "右手"],
                  dict(CHINESE_COMMANDS), "zh", [MANDARIN + "+f1", MANDARIN + "+m3"])],
    other_voices=[],
    stretches=[0.8, 1.3],
    seed=81,
    gains=[1.0, 0.35, 0.12],
    fragments=PEOPLE_MENARDI,
)

# The Colombian Spanish speaker's recordings (asterisk-prompt-es-co, GSM at 8000 Hz): digits,
# days and months.
RECORDED_WORDS[ES_CO] = {
    "cero": "digits/0", "uno": "digits/1", "dos": "digits/2", "tres": "digits/3",
    "cuatro": "digits/4", "cinco": "digits/5", "seis": "digits/6", "siete": "digits/7",
    "ocho": "digits/8", "nueve": "digits/9", "diez": "digits/10", "once": "digits/11",
    "doce": "digits/12", "trece": "digits/13", "catorce": "digits/14", "quince": "digits/15",
    "dieciséis": "digits/16", "treinta": "digits/30", "cincuenta": "digits/50",
    "sesenta": "digits/60", "domingo": "digits/day-0", "lunes": "digits/day-1",
    "martes": "digits/day-2"}

# Real people talking in French: Armelle's prompts, taken as June's are.
PEOPLE_ARMELLE = prompt_people("people, Armelle", ARMELLE, 20, [0.9, 0.4, 0.15])

# The seventh held-out owners, written down after the sixth were judged and before the owner's
# recogniser is tuned again, to be judged once, at the end of the round that tunes on the sixth.
# Owners that no part has as an owner:
#   - the Colombian Spanish speaker, from their own recordings (telephone recordings; their
#     prompts were the fifth part's fragments and babble, talk to reject, never an owner): the
#     commands the digits one to six ("uno", "dos", ...), the everyday words the other digits and
#     days they recorded, many near a command ("doce" beside "dos", "trece", "treinta" beside
#     "tres", "catorce" beside "cuatro", "cincuenta" beside "cinco", "dieciséis", "sesenta"
#     beside "seis", "once" beside "uno"); the other voices espeak-ng's Spanish and its Latin
#     American form;
#   - Chinese: espeak-ng's Mandarin voice with the variant iven, the other voices Mandarin with
#     the variants Lee and linda; everyday words, some near a command ("前天", "后门", "左手",
#     "右边", "停车", "退休").
# The paces 0.85 and 1.2, the gains and the seeds are its own; the fragments and the babble are
# Armelle's French prompts (PEOPLE_ARMELLE), a voice tuned on as an owner, never as talk to
# reject.
# Judged once, at the end of the round it was written for: the figures, and what they showed,
# are in docs/recognisers-judged.md (OWNERS_HELD_OUT_7).
OWNERS_HELD_OUT_7 = OwnerPart(
    name="owners, held out 7",
    owners=[recorded_owner(ES_CO, "es", ["espeak:es", "espeak:es-419"]),
            Owner(MANDARIN + "+iven",
                  ["面包", "鸡蛋", "公园", "医院", "商店", "颜色", "音乐", "冬天", "夏天",
                   "前天", "后门", "左手", "右边", "停车", "退休"],
                  dict(CHINESE_COMMANDS), "zh", [MANDARIN + "+Lee", MANDARIN + "+linda"])],
    other_voices=[],
    stretches=[0.85, 1.2],
    seed=91,
    gains=[0.9, 0.35, 0.15],
    fragments=PEOPLE_ARMELLE,
)


# An Italian man's recordings (asterisk-core-sounds-it-wav, Carlo, at 8000 Hz): the same words
# as Menardi's, from the same file names.
RECORDED_WORDS[CARLO] = dict(RECORDED_WORDS[MENARDI])

# A Russian woman's recordings (asterisk-core-sounds-ru-wav, at 8000 Hz): digits (and the
# feminine "одна" and "две" beside "один" and "два"), days, months; each word names its file.
RECORDED_WORDS[IVR_RU] = {
    "ноль": "digits/0", "один": "digits/1", "два": "digits/2", "три": "digits/3",
    "четыре": "digits/4", "пять": "digits/5", "шесть": "digits/6", "семь": "digits/7",
    "восемь": "digits/8", "девять": "digits/9", "десять": "digits/10",
    "одиннадцать": "digits/11", "двенадцать": "digits/12", "тринадцать": "digits/13",
    "четырнадцать": "digits/14", "пятнадцать": "digits/15", "шестнадцать": "digits/16",
    "тридцать": "digits/30", "пятьдесят": "digits/50", "шестьдесят": "digits/60",
    "одна": "digits/1n", "две": "digits/2n", "воскресенье": "digits/day-0",
    "понедельник": "digits/day-1", "вторник": "digits/day-2", "январь": "digits/mon-0",
    "март": "digits/mon-2", "сентябрь": "digits/mon-8", "завтра": "digits/tomorrow"}

# Real people talking in Spanish: the Mexican Spanish Asterisk prompts (asterisk-core-sounds-es-wav,
# a woman, at 8000 Hz; perhaps the same woman as the English prompts, in another language).
ALLISON_ES = "/usr/share/asterisk/sounds/es_MX_f_Allison"
PEOPLE_MEXICAN = prompt_people("people, Mexican Spanish", ALLISON_ES, 21, [0.9, 0.4, 0.15])

# The eighth held-out owners, written down after the seventh were judged and before the owner's
# recogniser is tuned again, to be judged once, at the end of the round that tunes on the
# seventh. Owners that no part has as an owner (the two real people's prompts were the fragments
# and the babble of the third and fourth held-out owners, talk to reject):
#   - an Italian man, Carlo, from his own recordings (telephone recordings): the commands the
#     digits one to six, the everyday words the other digits, days and months, many near a
#     command; the other voices a real woman, Menardi, saying the same digits from her own
#     recordings, and espeak-ng's Italian;
#   - a Russian woman from her own recordings: the commands "один" to "шесть", the everyday words
#     the other digits ("одна" and "две" beside "один" and "два", "тринадцать" and "тридцать"
#     beside "три", "четырнадцать" beside "четыре", "пятнадцать", "пятьдесят" beside "пять",
#     "шестнадцать", "шестьдесят" beside "шесть"), days and months; the other voices festival's
#     Russian man and espeak-ng's Russian with the variant f4;
#   - Chinese: espeak-ng's Mandarin voice with the variant max, the other voices Mandarin with
#     the variants m8 and Annie; everyday words, some near a command ("前方", "后悔", "左边",
#     "右眼", "停电", "退回").
# The paces 0.8 and 1.2, the gains and the seeds are its own; the fragments and the babble are
# the Mexican Spanish prompts (PEOPLE_MEXICAN), a voice no part has.
# Judged once, at the end of the round it was written for: the figures, and what they showed,
# are in docs/recognisers-judged.md (OWNERS_HELD_OUT_8).
OWNERS_HELD_OUT_8 = OwnerPart(
    name="owners, held out 8",
    owners=[recorded_owner(CARLO, "it", [RECORDED + MENARDI, "espeak:it"]),
            recorded_owner(IVR_RU, "ru", ["festival:msu_ru_nsh_clunits", "espeak:ru+f4"]),
            Owner(MANDARIN + "+max",
                  ["米饭", "水果", "汽车", "飞机", "眼睛", "耳朵", "天气", "作业", "电脑",
                   "前方", "后悔", "左边", "右眼", "停电", "退回"],
                  dict(CHINESE_COMMANDS), "zh", [MANDARIN + "+m8", MANDARIN + "+Annie"])],
    other_voices=[],
    stretches=[0.8, 1.2],
    seed=101,
    gains=[0.95, 0.3, 0.13],
    fragments=PEOPLE_MEXICAN,
)


# June's recordings (asterisk-core-sounds-fr-wav, a Canadian woman, at 8000 Hz): the same words as
# Armelle's, from the same file names.
RECORDED_WORDS[JUNE] = dict(RECORDED_WORDS[ARMELLE])

# The Mexican Spanish woman's recordings (asterisk-core-sounds-es-wav): the same words as the
# Colombian Spanish speaker's, from the same file names.
RECORDED_WORDS[ALLISON_ES] = dict(RECORDED_WORDS[ES_CO])

# The ninth held-out owners, written down before the round that tunes on the eighth, to be judged
# once, at its end. Owners that no part has as an owner (the two real women's prompts were talk
# to reject: June's the second held-out part's fragments and babble, the Mexican Spanish ones the
# eighth's):
#   - June, a Canadian French woman, from her own recordings (telephone recordings): the commands
#     the digits one to six, the everyday words the other digits ("douze" beside "deux", "treize"
#     and "trente" beside "trois", "quatorze" beside "quatre", "cinquante" beside "cinq", "seize",
#     "soixante" and "dix" beside "six"), days and months; the other voices a real woman,
#     Armelle, saying the same digits from her own recordings, and espeak-ng's Belgian French;
#   - the Mexican Spanish woman from her own recordings: the commands "uno" to "seis", the
#     everyday words the other digits and days, many near a command; the other voices a real
#     person, the Colombian Spanish speaker, saying the same digits from their own recordings,
#     and espeak-ng's Latin American Spanish with the variant f2;
#   - Chinese: espeak-ng's Mandarin voice with the variant belinda, the other voices Mandarin
#     with the variants Alicia and edward; everyday words, some near a command ("前门", "后天",
#     "左脚", "右手", "停下", "退后").
# The paces 0.85 and 1.25, the gains and the seeds are its own; the fragments and the babble are
# the Russian woman's prompts (PEOPLE_RUSSIAN), the fourth held-out part's talk.
# Judged once, at the end of the round it was written for: the figures, and what they showed,
# are in docs/recognisers-judged.md (OWNERS_HELD_OUT_9).
OWNERS_HELD_OUT_9 = OwnerPart(
    name="owners, held out 9",
    owners=[recorded_owner(JUNE, "fr", [RECORDED + ARMELLE, "espeak:fr-be"]),
            recorded_owner(ALLISON_ES, "es", [RECORDED + ES_CO, "espeak:es-419+f2"]),
            Owner(MANDARIN + "+belinda",
                  ["牛奶", "苹果", "学校", "朋友", "衣服", "手机", "晚上", "早上", "桌子",
                   "前门", "后天", "左脚", "右手", "停下", "退后"],
                  dict(CHINESE_COMMANDS), "zh", [MANDARIN + "+Alicia", MANDARIN + "+edward"])],
    other_voices=[],
    stretches=[0.85, 1.25],
    seed=111,
    gains=[0.9, 0.4, 0.12],
    fragments=PEOPLE_RUSSIAN,
)


# Allison's English recordings (asterisk-core-sounds-en-wav, an American woman, at 8000 Hz; her
# prompts were the first held-out people's talk): digits, days and months.
RECORDED_WORDS[ASTERISK] = {
    "zero": "digits/0", "one": "digits/1", "two": "digits/2", "three": "digits/3",
    "four": "digits/4", "five": "digits/5", "six": "digits/6", "seven": "digits/7",
    "eight": "digits/8", "nine": "digits/9", "ten": "digits/10", "eleven": "digits/11",
    "thirteen": "digits/13", "fourteen": "digits/14", "fifteen": "digits/15",
    "sixteen": "digits/16", "thirty": "digits/30", "forty": "digits/40", "fifty": "digits/50",
    "sixty": "digits/60", "sunday": "digits/day-0", "monday": "digits/day-1",
    "tuesday": "digits/day-2", "january": "digits/mon-0", "march": "digits/mon-2",
    "september": "digits/mon-8"}

# The tenth held-out owners, written down before the round that tunes on the ninth, to be judged
# once, at its end. Owners that no part has as an owner:
#   - Allison, an American woman, from her own recordings (telephone recordings): the commands
#     the digits one to six, the everyday words the other digits ("thirteen" and "thirty" beside
#     "three", "fourteen" and "forty" beside "four", "fifteen" and "fifty" beside "five",
#     "sixteen" and "sixty" beside "six"), days and months; the other voices flite's slt, an
#     American woman, and espeak-ng's American English with the variant f3;
#   - festival's Italian woman (lp), diphones: the Italian commands, everyday words, some near a
#     command ("avantieri", "indietreggiare", "sinistrato", "destrezza", "fermata", "esclamare");
#     the other voices festival's Italian man (pc) and espeak-ng's Italian with the variant f3;
#   - Chinese: espeak-ng's Mandarin voice with the variant f2, the other voices Mandarin with the
#     variants f3 and m1; everyday words, some near a command ("前面", "后退步", "左右", "右边",
#     "停车", "退休").
# The paces 0.8 and 1.3, the gains and the seeds are its own; the fragments and the babble are
# Carlo's prompts (PEOPLE_ITALIAN), the third held-out part's talk.
OWNERS_HELD_OUT_10 = OwnerPart(
    name="owners, held out 10",
    owners=[recorded_owner(ASTERISK, "en", ["slt", "espeak:en-us+f3"]),
            Owner("festival:lp_diphone",
                  ["buonasera", "pane", "libro", "strada", "finestra", "sole", "sempre",
                   "domenica", "lavoro", "tavolo", "avantieri", "indietreggiare", "sinistrato",
                   "destrezza", "fermata", "esclamare"],
                  dict(ITALIAN_COMMANDS), "it", ["festival:pc_diphone", "espeak:it+f3"]),
            Owner(MANDARIN + "+f2",
                  ["面包", "音乐", "城市", "医生", "窗户", "妹妹", "中午", "今天", "椅子",
                   "前面", "后退步", "左右", "右边", "停车", "退休"],
                  dict(CHINESE_COMMANDS), "zh", [MANDARIN + "+f3", MANDARIN + "+m1"])],
    other_voices=[],
    stretches=[0.8, 1.3],
    seed=121,
    gains=[0.95, 0.35, 0.12],
    fragments=PEOPLE_ITALIAN,
)
