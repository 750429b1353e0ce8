# Recognises one spoken command word (or short phrase) in a recording with PocketSphinx and its
# US English acoustic model, and says how sure it is.
#
# The audio (resampled to the model's 16000 Hz) is decoded three times:
#   - against a grammar of the command phrases, with silence and noise allowed around them: the
#     best command, the acoustic score of its path, and where in the recording its words lie;
#   - against a free loop of the model's phones, with no words and no language model: the score
#     of the best path through any sounds whatever;
#   - as everyday English: the 5000 commonest words of Debian's US English language model with
#     their unigram probabilities (english.lm and english.dict beside this file, written by
#     tests/speech/make_english_words.py; the whole model takes seconds to load and to decode
#     with), each command word among them at the probability command_prior (log10): someone
#     speaking to the car says a command far more often than everyday English does, so the
#     decode hears the command wherever it fits about as well as any other word, and other words
#     where they fit clearly better ("forwarding" as "forward name", a reading's fragment as
#     words of its own).
# Each word is said every way the dictionary (American) gives it, the same without an "r" after
# a vowel (forward: F AO W AH D), and that with two vowels as much of England says them (stop:
# S T AO P, right: R OY T); a word under [pronunciations] is said as given there.
#
# These figures say how sure the command is, the first two per 10 ms frame of the phrase's
# words, in the decoder's own units (scaled logarithms of likelihoods):
#   fit:     the free loop's score minus the phrase's, over the frames of the phrase's words. A
#            command really spoken fits almost as well as any sounds; another word, a cough or a
#            noise forced into a command fits far worse.
#   outside: the free loop's score minus the silence and noise fillers', over the rest of the
#            recording. Above 0 when more speech is heard than the command ("front center" taken
#            for "right"); taken as at least outside_floor, since a quiet rest says nothing.
#   tone, sustain: sound_figures(), from the spectrum of the loud part: how far one spectral
#            line stands out (dB), and how alike the spectrum stays 100 ms on. Beeps and held
#            musical notes stand out and stay alike; speech changes.
#   english: of the words the English decode hears within loud_db of its loudest word (talk
#            further off, under the command, is left out), the share of frames given to words
#            that are not the command's; 1 when it hears no word.
#   alone:   1 when those words are the command's and nothing else, else 0.
#   around:  how many of those words lie outside the command's frames, at most 3: talk around
#            the command, or a command word heard within a sentence.
#   english_fit: the English decode's score minus the phrase's over the phrase's frames.
#   pace:    the logarithm of the phrase's frames per phone; a command is said at a usual pace
#            (pace_usual frames a phone), a longer or shorter stretch of sound forced into it
#            lies far off.
# badness = fit + outside_weight * max(outside, outside_floor)
#           + tone_weight * max(tone - tone_floor, 0)
#           + sustain_weight * max(sustain - sustain_floor, 0)
#           + english_weight * english + alone_weight * (1 - alone) + around_weight * around
#           + english_fit_weight * english_fit + pace_weight * |pace - log(pace_usual)|
# and the probability reported is 1 / (1 + exp((badness - even_score) / score_width)): 0.5 at
# even_score, near 1 well below it. This is a logistic regression on the figures; its weights,
# floors, even_score and score_width are settings, kept in runConfig.ini's [rules] alone, and
# were fitted on the tuning part of tests/speech/speech_corpus.py (voices of real speakers, real
# recordings of people talking, beeps and noises; tune_speech.py fits and prints them). Tone
# earned no weight of the right sign there, and outside none once around was counted: both weigh
# 0. The shipped even_score lies half a score_width below the fitted one, as a car moved by talk
# nearby is the worse fault than a command to say again. Config.ini's confidence 0.6 accepts a
# command up to a badness of even_score - 0.41 * score_width (20.3 with the settings shipped).
# A recording in which no command can be aligned at all (every path pruned away) or no sound is
# found gives "unknown" alone.
#
# The decoder is kept between runs, one per set of words and model, since loading the model
# costs more than a decoding. It comes from pocketsphinx_binding, the program's own module over
# Debian's PocketSphinx library, imported only when the first decoder is made: the owner's voice
# (owner_voice.py) needs none of it.
import math
import os
import re
import threading
import wave

import numpy

MODEL_RATE = 16000


class SettingsError(Exception):
    """A setting the recogniser cannot work with; the message says what to change."""


# The shared libraries the binding links, by the Debian package that has them.
LIBRARY_PACKAGES = {"libpocketsphinx.so.3": "libpocketsphinx3",
                    "libsphinxbase.so.3": "libsphinxbase3"}


def sphinx():
    """The program's PocketSphinx module. Raises SettingsError saying what is missing."""
    try:
        import pocketsphinx_binding
    except ModuleNotFoundError as error:
        if error.name != "pocketsphinx_binding":
            raise
        raise SettingsError(
            "tarvelo's own PocketSphinx module pocketsphinx_binding is not found: reinstall "
            "tarvelo, or rebuild it (Python run on its own finds it with "
            "PYTHONPATH=BUILD/lib/tarvelo/python)") from None
    except ImportError as error:
        library = re.match(r"(\S+\.so[.\d]*): cannot open shared object file", str(error))
        if library and library.group(1) in LIBRARY_PACKAGES:
            raise SettingsError(f"the PocketSphinx library {library.group(1)} is missing (Debian "
                                f"package {LIBRARY_PACKAGES[library.group(1)]})") from None
        raise SettingsError(f"tarvelo's own PocketSphinx module pocketsphinx_binding cannot be "
                            f"loaded ({error}): reinstall or rebuild tarvelo") from None
    return pocketsphinx_binding


def english_model_problem(settings):
    """What keeps the English model from loading, worded for the user with how to install it, or
    None when nothing does."""
    problems = []
    try:
        sphinx()
    except SettingsError as error:
        problems.append(str(error))
    missing = [path for path in (settings.acoustic_model, settings.dictionary)
               if not os.path.exists(path)]
    if missing:
        problems.append(f"no speech model at {' nor '.join(missing)} (Debian package "
                        "pocketsphinx-en-us)")
    return "; ".join(problems) or None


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
        kernel = low_pass(0.45 * MODEL_RATE / rate) if rate > MODEL_RATE else None
        keep = rate // MODEL_RATE if rate % MODEL_RATE == 0 else None
        if kernel is not None and keep and len(samples) >= len(kernel):
            # The filter's output at the samples kept alone: the same figures, a quarter of the
            # work at the microphone's rate.
            half = len(kernel) // 2
            padded = numpy.concatenate([numpy.zeros(half), samples, numpy.zeros(half)])
            windows = numpy.lib.stride_tricks.sliding_window_view(padded, len(kernel))
            samples = windows[:len(samples):keep] @ kernel[::-1]
        else:
            if kernel is not None:
                samples = numpy.convolve(samples, kernel, "same")
            if keep:
                samples = samples[::keep]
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


def other_vowels(phones):
    """The pronunciation with two vowels as much of England and beyond says them: the short o
    of "stop" rounded (AA not before R -> AO) and the i of "right" as in "roit" (AY -> OY)."""
    phones = phones.split()
    changed = []
    for index, phone in enumerate(phones):
        following = phones[index + 1] if index + 1 < len(phones) else None
        if phone == "AA" and following != "R":
            phone = "AO"
        elif phone == "AY":
            phone = "OY"
        changed.append(phone)
    return " ".join(changed)


def dictionary_entries(dictionary_path, words):
    """Every pronunciation the dictionary gives each word, its non-rhotic one, and that one with
    other_vowels(), where they differ: {word: [phones, ...]}."""
    with open(dictionary_path, encoding="utf-8", errors="replace") as dictionary:
        text = dictionary.read()
    found = {}
    for word in words:
        pattern = r"^" + re.escape(word) + r"(?:\(\d+\))?[ \t]+(.+?)[ \t]*$"
        listed = [" ".join(phones.split()) for phones in re.findall(pattern, text, re.MULTILINE)]
        found[word] = list(dict.fromkeys(listed + [non_rhotic(phones) for phones in listed] +
                                         [non_rhotic(other_vowels(phones)) for phones in listed]))
    return found


# The numbers of the model under [rules]: the weights and floors of the figures, the logistic's
# even_score and score_width, and the prior of the command words in the English decode.
RULES = ["outside_weight", "outside_floor", "tone_weight", "tone_floor", "sustain_weight",
         "sustain_floor", "loud_db", "english_fit_weight", "english_weight", "alone_weight",
         "around_weight", "pace_weight", "pace_usual", "command_prior", "even_score",
         "score_width"]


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
        here = os.path.dirname(os.path.abspath(__file__))
        self.english_words = rules.get("english_words", os.path.join(here, "english"))
        # The model's numbers are in [rules] alone, each of them: this file has no other set.
        for name in RULES:
            if name not in rules:
                raise SettingsError(f"runConfig.ini has no {name} under [rules]: the English "
                                    "model needs every weight and floor of its figures there")
            setattr(self, name, float(rules[name]))
        if self.score_width <= 0:
            raise SettingsError("[rules] score_width must be above 0")
        self.unknown = rules.get("unknown_class", "unknown")
        for name in set(self.phrases.values()):
            if name in self.unknown:
                raise SettingsError(f"the class name {name} occurs within '{self.unknown}', "
                                    "which is reported when no command is heard; change one")

    def badness(self, figures):
        return (figures["fit"] + self.outside_weight * max(figures["outside"], self.outside_floor)
                + self.tone_weight * max(figures["tone"] - self.tone_floor, 0.0)
                + self.sustain_weight * max(figures["sustain"] - self.sustain_floor, 0.0)
                + self.english_weight * figures["english"]
                + self.english_fit_weight * figures["english_fit"]
                + self.alone_weight * (1.0 - figures["alone"])
                + self.around_weight * figures["around"]
                + self.pace_weight * abs(figures["pace"] - math.log(self.pace_usual)))

    def key(self):
        return (tuple(sorted(self.phrases.items())),
                tuple(sorted((word, tuple(phones)) for word, phones in self.extra.items())),
                self.acoustic_model, self.dictionary, self.english_words, self.command_prior)


class Hearing:
    """What the recogniser made of one recording."""

    def __init__(self, name, probability, badness, figures=None):
        self.name = name  # the class of the best command, or None
        self.probability = probability
        self.badness = badness  # see above; None when no command was found
        self.figures = figures  # {"fit": ..., "outside": ..., "tone": ...,
        #                          "sustain": ...}, or None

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
        problem = english_model_problem(settings)
        if problem:
            raise SettingsError(problem)
        words = sorted({word for phrase in settings.phrases for word in phrase.split()})
        found = dictionary_entries(settings.dictionary, [w for w in words
                                                         if w not in settings.extra])
        found.update({word: settings.extra[word] for word in words if word in settings.extra})
        missing = [word for word in words if not found[word]]
        if missing:
            raise SettingsError(
                "not in the English dictionary: " + ", ".join(missing) +
                "; choose other words or give each one's phones under [pronunciations]")
        # Every pronunciation of a word as the dictionary writes alternatives (forward,
        # forward(2)...): the grammar's decoding and the everyday English one choose among them.
        self.pronunciations = {word: found[word] for word in words}
        self.phone_counts = {spelled(word, n): len(phones.split())
                             for word, ways in self.pronunciations.items()
                             for n, phones in enumerate(ways)}
        self.english_lexicon, self.english_model = english_words(
            settings.english_words, self.pronunciations, settings.command_prior)
        self.lock = threading.Lock()
        self.decoder = self._make_decoder()

    def _make_decoder(self):
        folder = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"tarvelo-speech-{os.getpid()}")
        os.makedirs(folder, exist_ok=True)
        lexicon = os.path.join(folder, f"words-{threading.get_ident()}.dict")
        with open(lexicon, "w", encoding="utf-8") as file:
            file.write("\n".join(self.english_lexicon) + "\n")
        english = os.path.join(folder, f"english-{threading.get_ident()}.lm")
        with open(english, "w", encoding="utf-8") as file:
            file.write(self.english_model)
        binding = sphinx()
        try:
            decoder = binding.Decoder(
                hmm=self.settings.acoustic_model, dict=lexicon, logfn=os.devnull,
                # Context-independent phones for the free loop: as good a yardstick and far
                # quicker.
                allphone_ci=True,
                # Narrower beams than the decoder's defaults (1e-48): a quarter faster, and the
                # tuning recordings are told apart as well.
                beam=1e-30, pbeam=1e-30,
                # The everyday English decode is a cue, not the answer: its first pass alone is
                # enough, and three to four times quicker than the second and the lattice's.
                wbeam=1e-20, fwdflat=False, bestpath=False)
            decoder.add_language_model("english", english)
            # One grammar for every phrase: the best path through it is the best command, found
            # in one decoding.
            decoder.add_grammar("commands", command_grammar(self.settings.phrases))
            decoder.add_phone_loop("phones")
        except binding.Error as error:
            raise SettingsError(f"the English model cannot be loaded: {error}") from None
        finally:
            os.remove(lexicon)
            os.remove(english)
            try:
                os.rmdir(folder)
            except OSError:
                pass
        return decoder

    def command_of(self, segments):
        """The class of the command a grammar path says, or None, and the path's words."""
        words = [segment for segment in segments if segment[0] not in self.FILLERS]
        return self.settings.phrases.get(" ".join(dictionary_words(words))), words

    def _settle(self, audio):
        """The front end's noise and silence tracking carries over from one recording to the
        next; two passes over this one settle it, so that what is heard depends on this recording
        alone. The decoder still searches what a pass leaves at the utterance's end: the
        commands' grammar is the quickest search, a quarter of the phone loop's time, and which
        search runs leaves the front end as it is."""
        self.decoder.use_search("commands")
        for _ in range(2):
            self.decoder.start_utt()
            self.decoder.process_raw(audio, True, True)
            self.decoder.end_utt()

    def _decode(self, search, audio):
        """The best path through the search as (word, first frame, last frame, acoustic score)
        segments, fillers included, or None when no path reaches the end."""
        self.decoder.use_search(search)
        self.decoder.start_utt()
        self.decoder.process_raw(audio, False, True)
        self.decoder.end_utt()
        if self.decoder.hyp() is None:
            return None
        return self.decoder.segments()

    def recognise(self, samples):
        """samples: 16-bit at the model's rate."""
        if len(samples) < MODEL_RATE // 10:
            return Hearing(None, 0.0, None)
        audio = samples.tobytes()
        with self.lock:
            self._settle(audio)
            loop = self._decode("phones", audio)
            heard = self._decode("english", audio) or []
            segments = self._decode("commands", audio)
        if loop is None or segments is None:
            return Hearing(None, 0.0, None)
        name, words = self.command_of(segments)
        if name is None:
            return Hearing(None, 0.0, None)
        first, last = min(s[1] for s in words), max(s[2] for s in words)
        frames = last - first + 1
        word_score = sum(s[3] for s in words)
        loop_within = span_score(loop, first, last)
        rules = self.settings
        fit = (loop_within - word_score) / frames
        outside = ((total_score(loop) - loop_within) -
                   (total_score(segments) - word_score)) / frames
        tone, sustain = sound_figures(samples)
        english, alone, around = english_figures(heard, dictionary_words(words), first, last,
                                                 self.FILLERS, frame_loudness(samples),
                                                 rules.loud_db)
        phones = sum(self.phone_counts.get(s[0], 1) for s in words)
        # How much better everyday English explains the phrase's frames than the phrase does.
        english_fit = (span_score(heard, first, last) - word_score) / frames if heard else 0.0
        figures = {"fit": fit, "outside": outside, "tone": tone,
                   "sustain": sustain, "english": english, "alone": alone, "around": around,
                   "english_fit": english_fit, "pace": math.log(frames / phones)}
        badness = rules.badness(figures)
        exponent = min((badness - rules.even_score) / rules.score_width, 700.0)
        return Hearing(name, 1.0 / (1.0 + math.exp(exponent)), badness, figures)


def command_grammar(phrases):
    """A JSGF grammar whose one rule is any of the phrases."""
    choices = " | ".join(f"( {phrase} )" for phrase in sorted(phrases))
    return f"#JSGF V1.0;\ngrammar commands;\npublic <command> = {choices};\n"


def dictionary_words(segments):
    """The words of the segments without the number of their pronunciation (forward(2) ->
    forward)."""
    return [re.sub(r"\(\d+\)$", "", segment[0]) for segment in segments]


def spelled(word, number):
    """The dictionary's name of a word's pronunciation, counted from 0."""
    return word if number == 0 else f"{word}({number + 1})"


def english_words(prefix, pronunciations, prior):
    """The lexicon lines and the language model (text) of everyday English: prefix.dict and
    prefix.lm (tests/speech/make_english_words.py writes them), with the command words
    (pronunciations: {word: [phones, ...]}, every way the recogniser says them, as alternatives)
    at the log10 probability prior each: whoever speaks to the car says a command far more often
    than everyday English does, and the decode should hear one whenever it fits as well as any
    other word."""
    with open(prefix + ".dict", encoding="utf-8") as file:
        lexicon = [line.strip() for line in file
                   if line.strip() and re.sub(r"\(\d+\)$", "", line.split()[0]) not in
                   pronunciations]
    for word, ways in pronunciations.items():
        lexicon += [f"{spelled(word, n)} {phones}" for n, phones in enumerate(ways)]
    with open(prefix + ".lm", encoding="utf-8") as file:
        lines = [line for line in file.read().splitlines()
                 if not re.fullmatch(r"\S+ (\S+)", line) or line.split()[1] not in pronunciations]
    count = sum(1 for line in lines if re.fullmatch(r"-?[\d.]+ \S+", line))
    at = lines.index("\\end\\")
    while at > 0 and not lines[at - 1].strip():
        at -= 1
    lines[at:at] = [f"{prior:.4f} {word}" for word in pronunciations]
    model = "\n".join(lines) + "\n"
    model = re.sub(r"^ngram 1=\d+$", f"ngram 1={count + len(pronunciations)}", model, count=1,
                   flags=re.MULTILINE)
    return lexicon, model


def frame_loudness(samples):
    """The loudness of each 10 ms frame in dB (the decoder's frames)."""
    step = MODEL_RATE // 100
    count = max(len(samples) // step, 1)
    frames = numpy.resize(samples.astype(numpy.float64), count * step).reshape(count, step)
    return 10 * numpy.log10((frames ** 2).mean(axis=1) + 1.0)


def english_figures(heard, phrase, first, last, fillers, loudness, loud_db):
    """What the everyday English decode says of the command (its words in frames first..last),
    counting only words said within loud_db of the loudest word (talk further off, under the
    command, is not the speaker's):
      english, the share of those words' frames given to other words than the phrase's (1 when
        it hears no word at all);
      alone, 1 when it hears the phrase and nothing else, else 0;
      around, how many of those words lie outside the phrase's frames (most of a word's frames
        outside), at most AROUND_CAP: a command said alone has none ("go forward please" has
        two, a fragment of a reading several)."""
    said = []
    for word, start, end, _ in heard:
        if word not in fillers and end >= start:
            level = float(loudness[min(start, len(loudness) - 1):end + 1].max())
            said.append((re.sub(r"\(\d+\)$", "", word), start, end, level))
    if not said:
        return 1.0, 0.0, 0.0
    loudest = max(level for *_, level in said)
    said = [(word, start, end) for word, start, end, level in said if level >= loudest - loud_db]
    frames = sum(end - start + 1 for _, start, end in said)
    others = sum(end - start + 1 for word, start, end in said if word not in phrase)
    around = sum(1 for _, start, end in said
                 if 2 * (min(end, last) - max(start, first) + 1) <= end - start + 1)
    return others / frames, 1.0 if [word for word, *_ in said] == phrase else 0.0, \
        float(min(around, AROUND_CAP))


AROUND_CAP = 3


def total_score(segments):
    return sum(segment[3] for segment in segments)


def span_score(segments, first, last):
    """The acoustic score of the segments within frames first..last, a segment partly inside
    counting in proportion."""
    score = 0.0
    for _, start, end, segment_score in segments:
        inside = min(end, last) - max(start, first) + 1
        if inside > 0:
            score += segment_score * inside / (end - start + 1)
    return score


def sound_figures(samples, size=512, step=160, within_db=20, apart=10):
    """Two figures of the loud 10 ms frames (within 20 dB of the loudest), between 190 Hz and
    8 kHz, that tell beeps and musical notes from speech:
      tone:    how far the strongest spectral line stands out over the mean power, in dB (the
               median over the frames). Beeps measure 20 to 22, many notes 17 to 21, spoken
               commands mostly 14 to 19 but a high voice up to 21;
      sustain: how alike the spectrum's shape stays 100 ms on (the median correlation of the log
               spectra of loud frames that far apart). Held notes and steady tones measure 0.8
               to 1, spoken commands mostly below 0.83 but up to 0.9, and a sound too short to
               tell 0."""
    if len(samples) < size:
        return 0.0, 0.0
    signal = samples.astype(numpy.float64)
    starts = numpy.arange(0, len(signal) - size, step)
    frames = numpy.stack([signal[start:start + size] for start in starts]) * numpy.hanning(size)
    power = numpy.abs(numpy.fft.rfft(frames, axis=1))[:, 6:256] ** 2
    energy = 10 * numpy.log10(power.sum(axis=1) + 1e-9)
    loud = energy > energy.max() - within_db
    tone = float(numpy.median(10 * numpy.log10(
        power[loud].max(axis=1) / (power[loud].mean(axis=1) + 1e-12) + 1e-12)))
    # Below 30 dB under a frame's strongest line the shape is not looked at: a clean recording's
    # empty bands would look alike in any two frames.
    shape = numpy.log(power + 1e-3 * power.max(axis=1, keepdims=True) + 1e-9)
    shape -= shape.mean(axis=1, keepdims=True)
    pairs = numpy.nonzero(loud[:-apart] & loud[apart:])[0] if len(loud) > apart else []
    if len(pairs) < 3:
        return tone, 0.0
    first, later = shape[pairs], shape[pairs + apart]
    alike = (first * later).sum(axis=1) / numpy.sqrt((first ** 2).sum(axis=1) *
                                                     (later ** 2).sum(axis=1) + 1e-12)
    return tone, float(numpy.median(alike))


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


# The standard deviation of the faint noise given to exact zeros between a recording's first and
# last sounds, in 16-bit steps; far below any room's noise.
QUIET_NOISE = 4.0


def trim_digital_silence(samples, rate, quiet_seconds=0.25):
    """The recording with a quarter second of exact zeros at either end, however many it had: the
    recorder keeps up to 2 s of a quiet that no real microphone delivers after the word and none
    before it, and the decoder needs a little quiet around a word but takes a long run of zeros
    for the noise floor and then loses the word's quiet last sounds. Exact zeros between the
    first and last sounds (a synthetic voice's quiet closure inside "exit") fit no phone, so they
    get QUIET_NOISE, the same for every recording of a length so that a result can be
    reproduced."""
    sounding = numpy.nonzero(numpy.abs(samples) > 0)[0]
    if len(sounding) == 0:
        return samples
    middle = samples[sounding[0]:sounding[-1] + 1].copy()
    zeros = middle == 0
    if zeros.any():
        middle[zeros] = QUIET_NOISE * \
            numpy.random.default_rng(0).standard_normal(len(middle))[zeros]
    quiet = numpy.zeros(int(quiet_seconds * rate))
    return numpy.concatenate([quiet, middle, quiet])


def recognise_file(path, settings):
    samples, rate = read_wave(path)
    return recognise_samples(samples, rate, settings)


def model_audio(samples, rate):
    """The recording as the decoder takes it: quiet ends trimmed, at the model's rate."""
    return to_model_rate(trim_digital_silence(samples, rate), rate)


def recognise_samples(samples, rate, settings):
    return recogniser_for(settings).recognise(model_audio(samples, rate))
