# Recognises one spoken command word (or short phrase) in a recording with PocketSphinx and its
# US English acoustic model, and says how sure it is.
#
# The audio (resampled to the model's 16000 Hz) is decoded several times:
#   - once against each command phrase alone (with silence and noise allowed around it): the
#     acoustic score of the best path through that phrase;
#   - once against a free loop of the model's phones, with no words and no language model: the
#     score of the best path through any sounds whatever.
# The best command is the one whose phrase scores best. Two figures per 10 ms frame of that
# phrase, in the decoder's own units (scaled logarithms of likelihoods), say how sure it is:
#   fit:  the free loop's score minus the command's. A command really spoken fits almost as well
#         as the free loop; another word, a cough or a noise forced into a command fits far worse.
#   lead: the command's score minus the best other command's, at most lead_cap. A word that
#         fits two commands nearly alike is neither.
# badness = fit - lead_weight * lead, and the probability reported is
# 1 / (1 + exp((badness - even_score) / score_width)): 0.5 at even_score, near 1 well below it.
# With Config.ini's confidence 0.6 a command is accepted up to a badness of
# even_score - 0.41 * score_width (11 with the settings shipped). A recording in which no command
# can be aligned at all (every path pruned away) or no sound is found gives "unknown" alone.
#
# The settings were chosen on the tuning recordings of tests/speech/speech_corpus.py. Decoders are
# kept between runs, one per set of words and model, since loading the model costs more than a
# decoding.
import math
import os
import re
import threading
import wave

import numpy
import pocketsphinx

MODEL_RATE = 16000


class SettingsError(Exception):
    """A setting the recogniser cannot work with; the message says what to change."""


def read_wave(path):
    """The samples as floats (channels averaged) and the sample rate."""
    with wave.open(path, "rb") as recording:
        if recording.getsampwidth() != 2:
            raise SettingsError(f"{path}: not 16-bit audio")
        channels = recording.getnchannels()
        rate = recording.getframerate()
        data = recording.readframes(recording.getnframes())
    samples = numpy.frombuffer(data, "<i2").astype(numpy.float64)
    return samples[: len(samples) // channels * channels].reshape(-1, channels).mean(axis=1), rate


def low_pass(cutoff, taps=63):
    """A windowed-sinc low-pass filter; cutoff in cycles per sample."""
    middle = (taps - 1) / 2
    kernel = 2 * cutoff * numpy.sinc(2 * cutoff * (numpy.arange(taps) - middle))
    kernel *= numpy.hamming(taps)
    return kernel / kernel.sum()


def to_model_rate(samples, rate):
    """16-bit samples at the model's rate. The microphone's 64000 Hz is filtered below 7.2 kHz (the
    model looks at nothing above 6.8 kHz) and every fourth sample kept; other rates are filtered
    the same way and interpolated."""
    if rate != MODEL_RATE and len(samples) > 0:
        if rate > MODEL_RATE:
            samples = numpy.convolve(samples, low_pass(0.45 * MODEL_RATE / rate), "same")
        if rate % MODEL_RATE == 0:
            samples = samples[:: rate // MODEL_RATE]
        else:
            count = int(len(samples) * MODEL_RATE / rate)
            samples = numpy.interp(numpy.arange(count) * rate / MODEL_RATE,
                                   numpy.arange(len(samples)), samples)
    return numpy.clip(numpy.round(samples), -32768, 32767).astype("<i2")


VOWELS = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER", "EY", "IH", "IY", "OW", "OY", "UH", "UW"}


def non_rhotic(phones):
    """The pronunciation without an R after a vowel that no vowel follows, as most English outside
    North America has it ("forward" F AO R W ER D -> F AO W AH D); the dictionary is American."""
    phones = phones.split()
    kept = []
    for index, phone in enumerate(phones):
        following = phones[index + 1] if index + 1 < len(phones) else None
        if following in VOWELS:
            kept.append(phone)
        elif phone == "ER":
            kept.append("AH")
        elif not (phone == "R" and index > 0 and phones[index - 1] in VOWELS):
            kept.append(phone)
    return " ".join(kept)


def dictionary_entries(dictionary_path, words):
    """Every pronunciation the dictionary gives each word, and its non-rhotic one where that
    differs: {word: [phones, ...]}."""
    with open(dictionary_path, encoding="utf-8", errors="replace") as dictionary:
        text = dictionary.read()
    found = {}
    for word in words:
        pattern = r"^" + re.escape(word) + r"(?:\(\d+\))?[ \t]+(.+?)[ \t]*$"
        listed = [" ".join(phones.split()) for phones in re.findall(pattern, text, re.MULTILINE)]
        found[word] = list(dict.fromkeys(listed + [non_rhotic(phones) for phones in listed]))
    return found


class Settings:
    """What decides a recogniser: the command phrases of each class, the extra pronunciations and
    the model. Read from runConfig.ini's [words], [pronunciations] and [rules]."""

    def __init__(self, config):
        if not config.has_section("words") or not config.items("words"):
            raise SettingsError("runConfig.ini has no [words]: list each class name = the words "
                                "to say")
        self.phrases = {}  # phrase -> class name
        for name, text in config.items("words"):
            for phrase in text.split("|"):
                phrase = " ".join(phrase.lower().split())
                if not phrase:
                    raise SettingsError(f"[words] {name}: an empty phrase")
                if self.phrases.get(phrase, name) != name:
                    raise SettingsError(f"[words] '{phrase}' stands for both "
                                        f"{self.phrases[phrase]} and {name}")
                self.phrases[phrase] = name
        self.extra = {}
        if config.has_section("pronunciations"):
            for word, phones in config.items("pronunciations"):
                self.extra[word.lower()] = [" ".join(phones.upper().split())]
        rules = config["rules"] if config.has_section("rules") else {}
        model = rules.get("model", "/usr/share/pocketsphinx/model/en-us")
        self.acoustic_model = rules.get("acoustic_model", os.path.join(model, "en-us"))
        self.dictionary = rules.get("dictionary", os.path.join(model, "cmudict-en-us.dict"))
        self.lead_weight = float(rules.get("lead_weight", "0.5"))
        self.lead_cap = float(rules.get("lead_cap", "20"))
        self.even_score = float(rules.get("even_score", "11.8"))
        self.score_width = float(rules.get("score_width", "2"))
        if self.score_width <= 0:
            raise SettingsError("[rules] score_width must be above 0")
        self.unknown = rules.get("unknown_class", "unknown")
        for name in set(self.phrases.values()):
            if name in self.unknown:
                raise SettingsError(f"the class name {name} occurs within '{self.unknown}', "
                                    "which is reported when no command is heard; change one")

    def key(self):
        return (tuple(sorted(self.phrases.items())),
                tuple(sorted((word, tuple(phones)) for word, phones in self.extra.items())),
                self.acoustic_model, self.dictionary)


class Hearing:
    """What the recogniser made of one recording."""

    def __init__(self, name, probability, badness):
        self.name = name  # the class of the best command, or None
        self.probability = probability
        self.badness = badness  # see above; None when no command was found

    def result_lines(self, unknown):
        if self.name is None:
            return [f"{unknown}:1"]
        lines = [(self.name, self.probability), (unknown, 1.0 - self.probability)]
        lines.sort(key=lambda line: -line[1])
        return [f"{name}:{probability:.3f}" for name, probability in lines]


class Recogniser:
    FILLERS = ("<s>", "</s>", "<sil>", "[NOISE]", "[SPEECH]", "(NULL)")

    def __init__(self, settings):
        self.settings = settings
        for path in (settings.acoustic_model, settings.dictionary):
            if not os.path.exists(path):
                raise SettingsError(f"no speech model at {path} (Debian package "
                                    "pocketsphinx-en-us)")
        words = sorted({word for phrase in settings.phrases for word in phrase.split()})
        found = dictionary_entries(settings.dictionary, [w for w in words
                                                         if w not in settings.extra])
        found.update({word: settings.extra[word] for word in words if word in settings.extra})
        missing = [word for word in words if not found[word]]
        if missing:
            raise SettingsError(
                "not in the English dictionary: " + ", ".join(missing) +
                "; choose other words or give each one's phones under [pronunciations]")
        self.lexicon_lines = [f"{word if n == 0 else f'{word}({n + 1})'} {phones}"
                              for word in words for n, phones in enumerate(found[word])]
        self.lock = threading.Lock()
        self.decoder = self._make_decoder()

    def _make_decoder(self):
        folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tarvelo-speech-{os.getpid()}")
        os.makedirs(folder, exist_ok=True)
        lexicon = os.path.join(folder, f"words-{threading.get_ident()}.dict")
        with open(lexicon, "w", encoding="utf-8") as file:
            file.write("\n".join(self.lexicon_lines) + "\n")
        config = pocketsphinx.Decoder.default_config()
        config.set_string("-hmm", self.settings.acoustic_model)
        config.set_string("-dict", lexicon)
        config.set_string("-logfn", os.devnull)
        # Context-independent phones for the free loop: as good a yardstick and far quicker.
        config.set_boolean("-allphone_ci", True)
        # Narrower beams than the decoder's defaults (1e-48): a quarter faster, and the tuning
        # recordings are told apart as well.
        config.set_float("-beam", 1e-30)
        config.set_float("-pbeam", 1e-30)
        try:
            decoder = pocketsphinx.Decoder(config)
        finally:
            os.remove(lexicon)
            try:
                os.rmdir(folder)
            except OSError:
                pass
        # One grammar per phrase: each phrase's best alignment and score on its own, so that the
        # best and the runner-up can be compared.
        self.searches = []
        for index, phrase in enumerate(sorted(self.settings.phrases)):
            decoder.set_jsgf_string(f"phrase{index}", "#JSGF V1.0;\ngrammar phrase;\n"
                                    f"public <phrase> = {phrase};\n")
            self.searches.append((f"phrase{index}", self.settings.phrases[phrase]))
        decoder.set_allphone_file("phones", None)
        return decoder

    def _decode(self, search, audio):
        """The acoustic score of the best path through the search (fillers included) and the
        number of frames in its words, or None when no path reaches the end."""
        self.decoder.set_search(search)
        self.decoder.start_utt()
        self.decoder.process_raw(audio, False, True)
        self.decoder.end_utt()
        if self.decoder.hyp() is None:
            return None
        segments = [(s.word, s.end_frame - s.start_frame + 1, s.ascore) for s in self.decoder.seg()]
        return (sum(score for _, _, score in segments),
                sum(frames for word, frames, _ in segments if word not in self.FILLERS))

    def recognise(self, samples):
        """samples: 16-bit at the model's rate."""
        if len(samples) < MODEL_RATE // 10:
            return Hearing(None, 0.0, None)
        audio = samples.tobytes()
        with self.lock:
            # The front end's noise and silence tracking carries over from one recording to the
            # next; two passes over this one without searching settle it, so that the result
            # depends on this recording alone.
            self.decoder.set_search("phones")
            for _ in range(2):
                self.decoder.start_utt()
                self.decoder.process_raw(audio, True, True)
                self.decoder.end_utt()
            loop = self._decode("phones", audio)
            best = {}  # class name -> (score, frames) of its best phrase
            for search, name in self.searches:
                decoded = self._decode(search, audio)
                if decoded is not None and (name not in best or decoded[0] > best[name][0]):
                    best[name] = decoded
        if loop is None or not best:
            return Hearing(None, 0.0, None)
        ranked = sorted(best.items(), key=lambda item: -item[1][0])
        name, (score, frames) = ranked[0]
        frames = max(frames, 1)
        rules = self.settings
        fit = (loop[0] - score) / frames
        lead = rules.lead_cap if len(ranked) == 1 else (score - ranked[1][1][0]) / frames
        badness = fit - rules.lead_weight * min(lead, rules.lead_cap)
        exponent = min((badness - rules.even_score) / rules.score_width, 700.0)
        return Hearing(name, 1.0 / (1.0 + math.exp(exponent)), badness)


_recognisers = {}
_recognisers_lock = threading.Lock()


def recogniser_for(settings):
    with _recognisers_lock:
        key = settings.key()
        if key not in _recognisers:
            _recognisers[key] = Recogniser(settings)
        recogniser = _recognisers[key]
        recogniser.settings = settings  # the same decoder; the scale may have changed
        return recogniser


def trim_digital_silence(samples, rate, quiet_seconds=0.25):
    """The recording with a quarter second of exact zeros at either end, however many it had: the
    recorder keeps up to 2 s of a quiet that no real microphone delivers after the word and none
    before it, and the decoder needs a little quiet around a word but takes a long run of zeros
    for the noise floor and then loses the word's quiet last sounds."""
    sounding = numpy.nonzero(numpy.abs(samples) > 0)[0]
    if len(sounding) == 0:
        return samples
    quiet = numpy.zeros(int(quiet_seconds * rate))
    return numpy.concatenate([quiet, samples[sounding[0]:sounding[-1] + 1], quiet])


def recognise_file(path, settings):
    samples, rate = read_wave(path)
    return recognise_samples(samples, rate, settings)


def recognise_samples(samples, rate, settings):
    return recogniser_for(settings).recognise(to_model_rate(trim_digital_silence(samples, rate),
                                                            rate))
