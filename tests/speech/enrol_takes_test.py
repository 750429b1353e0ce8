#!/usr/bin/python3
"""The enrolment's take check (example/speech/enrol.py) on takes that vary as a person's do.

    enrol_takes_test.py SOURCE_DIRECTORY

Each owner is one of the corpus's voices built from a real speaker's recordings (flite's slt,
rms, awb and kal16), saying each command in eight honest takes: as usual, 10 dB louder and
softer, a third faster and slower (sox's tempo), further from the microphone (10 dB quieter,
duller and in a room's echo), and at flite's own slower and quicker paces; each take in a quiet
room's noise (-60 dBFS), as the recorder keeps it. Enrolled at the microphone in two orders,
no honest take may be asked for again. Against three honest takes of the command, a cough must
always be refused, and another command in the owner's voice and the command in another owner's
voice at least 90 % of the time. Prints the figures; exit status 1 when one misses.
"""

import os
import subprocess
import sys

import numpy

SOURCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "tests", "speech"))
sys.path.insert(0, os.path.join(SOURCE, "example", "speech"))
import enrol  # noqa: E402
import speech_corpus  # noqa: E402

RATE = speech_corpus.RATE
VOICES = ["slt", "rms", "awb", "kal16"]
REFUSED_AT_LEAST = 0.9  # of another command's and another person's takes


def at_peak(samples, dbfs):
    return samples * (10 ** (dbfs / 20) * 32767 / numpy.abs(samples).max())


def further_away(samples):
    """The take as a microphone further away hears it: duller, in the room's echo, quieter."""
    data = numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2").tobytes()
    far = subprocess.run(["sox", "-D", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                          "-c", "1", "-", "-t", "wav", "-", "lowpass", "3000", "reverb", "50",
                          "50", "60"], input=data, check=True, capture_output=True).stdout
    return at_peak(speech_corpus.wav_samples(far), -22)


def honest_takes(word, voice):
    usual = speech_corpus.said_by(word, voice, 1.0)
    return {"usual": at_peak(usual, -12), "10 dB louder": at_peak(usual, -2),
            "10 dB softer": at_peak(usual, -22),
            "a third faster": at_peak(speech_corpus.paced(usual, 0.75), -12),
            "a third slower": at_peak(speech_corpus.paced(usual, 4 / 3), -12),
            "further away": further_away(at_peak(usual, -12)),
            "flite's slower pace": at_peak(speech_corpus.said_by(word, voice, 1.1), -14),
            "flite's quicker pace": at_peak(speech_corpus.said_by(word, voice, 0.9), -10)}


def as_recorded(samples, generator):
    """The take in a quiet room, from a little before the word to a little after it."""
    samples = numpy.concatenate([numpy.zeros(RATE // 5), samples, numpy.zeros(RATE // 2)])
    return samples + 30 * generator.standard_normal(len(samples))


def template(samples):
    """The take's template, or why the take is refused before it is compared."""
    problem = enrol.take_problem(samples, RATE)
    made = enrol.template_of(samples, RATE) if problem is None else None
    return (made[0], None) if made else (None, problem or "no speech stands out")


def main():
    generator = numpy.random.default_rng(37)
    failures = []
    honest_refused, honest_count = [], 0
    refused = {"cough": [], "another command": [], "another person": []}
    for number, voice in enumerate(VOICES):
        for index, word in enumerate(speech_corpus.COMMANDS):
            takes = {name: template(as_recorded(samples, generator))
                     for name, samples in honest_takes(word, voice).items()}
            for name, (_, problem) in takes.items():
                if problem:
                    honest_refused.append(f"{voice} {word} {name}: {problem}")
            names = [name for name, (made, _) in takes.items() if made is not None]
            for order in (names, names[::-1]):
                for position in range(len(order)):
                    honest_count += 1
                    earlier = [takes[name][0] for name in order[:position]]
                    if enrol.unlike_take(earlier, takes[order[position]][0]):
                        honest_refused.append(f"{voice} {word} {order[position]} after "
                                              f"{', '.join(order[:position])}: unlike")
            if enrol.unlike_takes([takes[name][0] for name in names]):
                failures.append(f"{voice} {word}: an honest take left out from a folder")
            other_word = speech_corpus.COMMANDS[(index + 1 + number) % 6]
            other_voice = VOICES[(number + 1 + index % 3) % 4]
            bad = {"cough": speech_corpus.made_up_sound("cough", generator),
                   "another command": speech_corpus.said_by(other_word, voice, 1.0),
                   "another person": speech_corpus.said_by(word, other_voice, 1.0)}
            for kind, samples in bad.items():
                made, problem = template(as_recorded(at_peak(samples, -12), generator))
                # Against each run of three honest takes, as a fourth take would be checked.
                for start in range(len(names)):
                    earlier = [takes[names[(start + i) % len(names)]][0] for i in range(3)]
                    refused[kind].append(problem is not None or enrol.unlike_take(earlier, made))
    print(f"honest takes asked for again: {len(honest_refused)} of {honest_count}")
    for line in honest_refused:
        print(f"  {line}")
    if honest_refused:
        failures.append("an honest take was asked for again")
    for kind, outcomes in refused.items():
        share = sum(outcomes) / len(outcomes)
        print(f"{kind}: refused {sum(outcomes)} of {len(outcomes)} ({100 * share:.1f} %)")
        if share < (1.0 if kind == "cough" else REFUSED_AT_LEAST):
            failures.append(f"{kind} refused {100 * share:.1f} %")
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    print("all held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
