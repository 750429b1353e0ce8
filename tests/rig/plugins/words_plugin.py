# The rig's speech plug-in: names a recording by the nearest of the rig's reference recordings
# (the same synthetic voice saying each command word, files NAME.wav in runConfig.ini's
# reference_path), by dynamic time warping of log band energies. A stand-in recogniser that is
# sure of the rig's own words, so the rig tests the program and the sound card, not recognition.
import configparser
import os
import threading
import wave

import numpy

RATE = 16000


def read_samples(path):
    with wave.open(path) as recording:
        rate = recording.getframerate()
        samples = numpy.frombuffer(recording.readframes(recording.getnframes()), dtype="<i2")
    samples = samples.astype(float)
    if rate != RATE:
        positions = numpy.arange(0, len(samples) - 1, rate / RATE)
        samples = numpy.interp(positions, numpy.arange(len(samples)), samples)
    return samples


def features(samples):
    frame, hop, bands = 400, 160, 24
    count = max(1, 1 + (len(samples) - frame) // hop)
    frames = numpy.stack([samples[i * hop:i * hop + frame] for i in range(count)
                          if len(samples[i * hop:i * hop + frame]) == frame] or [numpy.zeros(frame)])
    spectrum = numpy.abs(numpy.fft.rfft(frames * numpy.hanning(frame), axis=1)) ** 2
    edges = numpy.linspace(2, spectrum.shape[1], bands + 1).astype(int)
    energy = numpy.stack([spectrum[:, a:b].sum(axis=1) for a, b in zip(edges[:-1], edges[1:])], 1)
    loud = energy.sum(axis=1) > energy.sum(axis=1).max() * 1e-3
    energy = numpy.log(energy[loud] + 1e-3)
    return energy - energy.mean(axis=0)


def warp_distance(first, second):
    cost = numpy.linalg.norm(first[:, None, :] - second[None, :, :], axis=2)
    total = numpy.full((len(first) + 1, len(second) + 1), numpy.inf)
    total[0, 0] = 0
    for i in range(1, len(first) + 1):
        for j in range(1, len(second) + 1):
            total[i, j] = cost[i - 1, j - 1] + min(total[i - 1, j], total[i, j - 1], total[i - 1, j - 1])
    return total[-1, -1] / (len(first) + len(second))


class Worker(threading.Thread):
    def __init__(self, config):
        super().__init__(name="rig-words-worker")
        self.config = config
        self.msg = "not finished"

    def run(self):
        try:
            heard = features(read_samples(self.config.get("config", "data_path")))
            references = self.config.get("config", "reference_path")
            distances = {
                name[:-4]: warp_distance(heard, features(read_samples(os.path.join(references, name))))
                for name in sorted(os.listdir(references)) if name.endswith(".wav")}
            ranked = sorted(distances, key=distances.get)
            sure = len(ranked) > 1 and distances[ranked[0]] < 0.8 * distances[ranked[1]]
            result_directory = os.path.join("..", self.config.get("config", "result_path"))
            os.makedirs(result_directory, exist_ok=True)
            with open(os.path.join(result_directory, "result.txt"), "w") as result:
                for place, name in enumerate(ranked):
                    score = 0.9 if place == 0 and sure else 0.05
                    result.write(f"{name}:{score:.2f}\n")
            self.msg = "success"
        except Exception as error:
            self.msg = f"{type(error).__name__}: {error}"


def main():
    config = configparser.ConfigParser()
    config.read("runConfig.ini", encoding="utf-8")
    worker = Worker(config)
    worker.start()
    return worker
