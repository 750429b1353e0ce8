# The recordings the speech plug-in is tuned and tested on, made on the spot: words spoken by
# espeak-ng, at the microphone's 64000 Hz, mono, 16-bit, with noise added at a set
# signal-to-noise ratio; other sounds from Debian's freedesktop sound theme and made-up noises.
#
# Two sets that share no voice, no speed, no noise colour and no other word. Both span espeak-ng's
# eight English accents; each accent speaks with other voice variants (m1, f2...: pitch, timbre)
# and at other speeds in each set:
#   TUNING: what margin_scale and the decoder's settings were chosen on (tune_speech.py);
#   TEST:   what the accuracy test judges the plug-in by, never looked at while tuning.
# Clips are made deterministically (fixed seeds), so a failure can be reproduced.
import dataclasses
import glob
import os
import subprocess
import wave

import numpy

RATE = 64000
COMMANDS = ["forward", "backward", "left", "right", "stop", "exit"]
SOUND_THEME = "/usr/share/sounds/freedesktop/stereo"


@dataclasses.dataclass
class Clip:
    name: str  # for messages: what was said or played, and how
    expected: str  # the command, or "" when none may be recognised
    samples: numpy.ndarray  # float, 64000 Hz


@dataclasses.dataclass
class Corpus:
    voices: list  # espeak-ng voice names, variants included ("en-029+f2")
    speeds: list  # words per minute
    noise: str  # "white" or "pink"
    snr_db: float
    seed: int
    other_words: list  # words that are not commands
    near_misses: list  # words that sound like a command with a sound more or less ("bright")
    other_voices: list  # the voices that say them
    made_up_sounds: list  # kinds of noise from made_up_sound()
    theme_sounds: list  # file names in Debian's freedesktop sound theme
    gains: list  # loudness of the clips, cycled


TUNING = Corpus(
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
    theme_sounds=[],
    gains=[1.0, 0.5],
)

TEST = Corpus(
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
    # Everything in the theme but its spoken channel names, some of which name a command
    # ("front left"), and its plain test tone.
    theme_sounds=["alarm-clock-elapsed", "audio-volume-change", "bell", "camera-shutter",
                  "complete", "device-added", "device-removed", "dialog-error",
                  "dialog-information", "dialog-warning", "message-new-instant", "message",
                  "network-connectivity-established", "network-connectivity-lost",
                  "phone-incoming-call", "phone-outgoing-busy", "phone-outgoing-calling",
                  "power-plug", "power-unplug", "screen-capture", "service-login",
                  "service-logout", "suspend-error", "trash-empty", "window-attention",
                  "window-question", "audio-channel-front-center", "audio-channel-rear-center"],
    gains=[1.0, 0.3, 0.6],
)


def converted(command):
    """Runs a command whose standard output is a WAV file and returns it at 64000 Hz, mono."""
    produced = subprocess.run(command, check=True, capture_output=True).stdout
    resampled = subprocess.run(["sox", "-t", "wav", "-", "-t", "wav", "-D", "-r", str(RATE), "-c",
                                "1", "-b", "16", "-"], input=produced, check=True,
                               capture_output=True).stdout
    return wav_samples(resampled)


def wav_samples(data):
    # sox writes to a pipe with unknown lengths; the data chunk runs to the end.
    start = data.find(b"data") + 8
    return numpy.frombuffer(data[start:start + (len(data) - start) // 2 * 2], "<i2").astype(float)


def spoken(word, voice, speed):
    return converted(["espeak-ng", "-v", voice, "-s", str(speed), "--stdout", word])


def theme_sound(name):
    return converted(["sox", os.path.join(SOUND_THEME, name + ".oga"), "-t", "wav", "-"])


def coloured_noise(kind, count, generator):
    white = generator.standard_normal(count)
    if kind == "white":
        return white
    spectrum = numpy.fft.rfft(white)
    frequencies = numpy.maximum(numpy.fft.rfftfreq(count, 1 / RATE), 20.0)
    spectrum /= frequencies ** (0.5 if kind == "pink" else 1.0)
    noise = numpy.fft.irfft(spectrum, count)
    return noise / noise.std()


def made_up_sound(kind, generator):
    """About a second of a sound that is not a word, at a moderate level."""
    count = RATE
    time = numpy.arange(count) / RATE
    if kind in ("white", "pink", "brown"):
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
    for name in corpus.theme_sounds:
        if os.path.exists(os.path.join(SOUND_THEME, name + ".oga")):
            clips.append(Clip(f"sound theme: {name}", "", normalised(theme_sound(name), 0.5)))
    return clips


def write_wave(path, samples):
    data = numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2").tobytes()
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        file.writeframes(data)


def theme_installed():
    return bool(glob.glob(os.path.join(SOUND_THEME, "*.oga")))
