# The demo's speech plug-in: it compares the recording with reference recordings of the command
# words by dynamic time warping (DTW) of their spectral envelopes over time, and scores each word
# by how much closer its nearest reference is than the other words'.
#
# A recording becomes a sequence of 10 ms frames, each the logarithm of its energy in bands spaced
# evenly on the mel scale, with the average over the utterance taken off (so the loudness and the
# microphone's colouring do not count). Silence before and after the word is cut off first. DTW
# finds the best alignment of two such sequences; its cost per step is the distance between them.
# The scores are a softmax of the negated distances, sharpened by `sharpness`, and a word whose
# nearest reference is farther than `reject_distance` scores 0, so an unknown word or a noise
# scores low for every command.
#
# runConfig.ini:
#   [config]  data_path (written by the system), result_path (relative to the system's working
#             directory, our parent folder), reference_path: the folder of reference recordings
#             WORD-ANYTHING.wav, relative to this plug-in's folder (the demo's are made by
#             scripts/make-demo-media in the build folder)
#   [rules]   bands, the reject distance and the sharpness
import configparser
import glob
import os
import threading
import wave

import numpy

FRAME_SECONDS = 0.025
STEP_SECONDS = 0.010
LOWEST, HIGHEST = 100.0, 7000.0


def read_wave(path):
    with wave.open(path, "rb") as recording:
        if recording.getsampwidth() != 2:
            raise ValueError(f"{path}: not 16-bit audio")
        channels = recording.getnchannels()
        rate = recording.getframerate()
        samples = numpy.frombuffer(recording.readframes(recording.getnframes()), "<i2")
    return samples.reshape(-1, channels).mean(axis=1), rate


def trim_silence(samples, rate):
    step = int(STEP_SECONDS * rate)
    count = len(samples) // step
    if count == 0:
        return samples[:0]
    energy = (samples[: count * step].reshape(count, step) ** 2).mean(axis=1)
    loud = numpy.nonzero(energy > 0.01 * energy.max())[0] if energy.max() > 0 else []
    if len(loud) == 0:
        return samples[:0]
    return samples[loud[0] * step:(loud[-1] + 1) * step]


def mel(frequency):
    return 2595.0 * numpy.log10(1.0 + frequency / 700.0)


def band_matrix(bands, size, rate):
    frequencies = numpy.fft.rfftfreq(size, 1.0 / rate)
    edges = numpy.linspace(mel(LOWEST), mel(HIGHEST), bands + 2)
    position = mel(frequencies)
    matrix = numpy.zeros((bands, len(frequencies)))
    for band in range(bands):
        low, centre, high = edges[band:band + 3]
        rising = (position - low) / (centre - low)
        falling = (high - position) / (high - centre)
        matrix[band] = numpy.clip(numpy.minimum(rising, falling), 0, None)
    return matrix


def envelope(samples, rate, bands):
    size = int(FRAME_SECONDS * rate)
    step = int(STEP_SECONDS * rate)
    if len(samples) < size:
        return numpy.zeros((0, bands))
    count = 1 + (len(samples) - size) // step
    frames = numpy.stack([samples[i * step:i * step + size] for i in range(count)])
    power = numpy.abs(numpy.fft.rfft(frames * numpy.hanning(size), axis=1)) ** 2
    energies = numpy.log(power @ band_matrix(bands, size, rate).T + 1e-3)
    return energies - energies.mean(axis=0)


def dtw_distance(first, second):
    if len(first) == 0 or len(second) == 0:
        return numpy.inf
    cost = numpy.linalg.norm(first[:, None, :] - second[None, :, :], axis=2)
    total = numpy.full((len(first) + 1, len(second) + 1), numpy.inf)
    total[0, 0] = 0.0
    for i in range(1, len(first) + 1):
        row = total[i]
        previous = total[i - 1]
        for j in range(1, len(second) + 1):
            row[j] = cost[i - 1, j - 1] + min(previous[j], previous[j - 1], row[j - 1])
    return total[-1, -1] / (len(first) + len(second))


def features(path, bands):
    samples, rate = read_wave(path)
    return envelope(trim_silence(samples, rate), rate, bands)


def classify(recording, references, rules):
    bands = rules.getint("bands")
    heard = features(recording, bands)
    nearest = {}
    for path in references:
        word = os.path.basename(path).split("-")[0]
        distance = dtw_distance(heard, features(path, bands))
        nearest[word] = min(nearest.get(word, numpy.inf), distance)
    words = sorted(nearest)
    distances = numpy.array([nearest[word] for word in words])
    if not numpy.isfinite(distances).any():
        return [(word, 0.0) for word in words]
    finite = numpy.where(numpy.isfinite(distances), distances, distances[numpy.isfinite(distances)].max() * 10)
    weights = numpy.exp(-rules.getfloat("sharpness") * (finite - finite.min()))
    scores = weights / weights.sum()
    scores[distances > rules.getfloat("reject_distance")] = 0.0
    return sorted(zip(words, scores.tolist()), key=lambda score: -score[1])


class Worker(threading.Thread):
    def __init__(self, config):
        super().__init__(name="speech-worker")
        self.config = config
        self.msg = "not finished"

    def run(self):
        try:
            reference_folder = self.config.get("config", "reference_path")
            references = sorted(glob.glob(os.path.join(reference_folder, "*-*.wav")))
            if not references:
                self.msg = ("no reference recordings in " + os.path.abspath(reference_folder) +
                            " (scripts/make-demo-media makes them)")
                return
            scores = classify(self.config.get("config", "data_path"), references,
                              self.config["rules"])
            result_directory = os.path.join("..", self.config.get("config", "result_path"))
            os.makedirs(result_directory, exist_ok=True)
            with open(os.path.join(result_directory, "result.txt"), "w") as result:
                for name, score in scores:
                    result.write(f"{name}:{score:.3f}\n")
            self.msg = "success"
        except Exception as error:
            self.msg = f"{type(error).__name__}: {error}"


def main():
    config = configparser.ConfigParser()
    config.read("runConfig.ini", encoding="utf-8")
    worker = Worker(config)
    worker.start()
    return worker
