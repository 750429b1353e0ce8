# The owner's voice: what speech/enrol.py learns from the owner's takes of each command, and how
# the speech plug-in hears a recording with it. Nothing here knows a language: a command is
# whatever the owner said in the takes ("forward", "前进", a whistle), so any word works.
#
# Each take is kept as a template: the mel spectrum (MEL_BANDS bands, 10 ms frames) of its
# spoken part, with the room's noise taken out. A recording is compared with every template by
# dynamic time warping of log mel spectra, the template free to lie anywhere in the recording (at
# a pace between half and twice the take's). Before the comparison each template is given the
# recording's own noise and loudness (its mel spectrum scaled to the recording's speech level,
# plus the recording's noise): a word said in a fan's noise is then compared with the owner's
# word as it would sound in that noise, not with the quiet take. Each template frame, and each
# band of it, counts by how far it would stand out of that noise: a frame or a band the noise
# drowns tells only how the noise sounded then (people talking nearby fill the very bands a
# voice fills, a telephone's voice above all, and rise and fall as it does). The noise is first
# the recording's quietest frames; once the best match shows where the word lies, it is
# everything around the word, and each command's best template is matched again: the quiet
# moments of people talking nearby are much quieter than their talk.
#
# A recording is first cut to its talk and a little around it (utterance()), with a faint
# floor under digital silence (quiet_floored()): what a recorder keeps around the talk, none of
# it before the onset of speech and up to seconds of quiet after it, must not change what the
# talk is heard as.
#
# Each template is also compared as a room's echo would smear it (echoing()), since the takes
# are dry and a room is not. The best command is the one whose template matches best, the speech
# its match leaves out counted against it (a short command's template fits a part of a longer
# word well).
#
# A take is a word with quiet around it, so a command is said alone: talk beside the best match
# (around it, or where the match pairs the take's quiet first or last frames with talk), standing
# out of the noise about as far as the match's own speech, makes a recording no command whatever
# the figures below say (talk_beside(); "stopping", "nonstop", "go forward please"). The figures
# alone could not tell a command from one with a syllable beside it.
#
# A template's distance tells well which command it was, but not whether it was a command at
# all: a part of a longer word or sentence can lie close to a template. So the probability comes
# from these figures:
#   cohort:   the best template's distance (mean per frame) over the median of the other
#             commands' best distances: a command said lies far nearer its own templates than the
#             others', an other word or a noise about as near (or far) to all of them, whatever
#             the noise and the microphone;
#   lead:     how much nearer the best command's templates are than the next command's, over
#             the next command's distance;
#   pace:     how far the matched stretch's length lies from the take's (logarithm);
#   outside:  the share of the recording's speech outside the matched stretch (and a few frames
#             around it): "nonstop" or "rightly" hold a command and more;
#   clarity:  the speech's level over the noise's (tens of dB);
#   pitch:    how far the voice's pitch lies from the owner's (logarithm of the ratio of the
#             medians of voiced frames);
#   timbre:   how far the recording's spectrum lies from the template's on average along the
#             match, each band counting as in the distance: another voice saying the same word
#             differs in the same way throughout.
# pitch and timbre tell the owner from other people; they count only with only_owner = yes.
# The lead was once a margin in units of the owner's usual distance between two takes of a
# command (the profile's spread, still stored). That spread, measured in a quiet room, is large
# for a voice whose takes hold near-silent stretches, and such an owner's commands came out
# unsure in any noise; the lead, over the next command's distance in the same recording, carries
# over from voice to voice.
# The probability reported is a logistic function of the figures: 1 / (1 + exp(-(bias + sum of
# weight * figure))), one set of weights with the voice figures and one without. The weights are
# settings, kept in runConfig.ini alone ([owner weights] for only_owner = yes, [any voice
# weights] for no), as the English model's are under [rules]: tests/speech/tune_owner.py fits
# them on the tuning owners of tests/speech/speech_corpus.py (the talk to be rejected weighing
# four times a command) and prints them in that form, and how they were judged is in
# docs/recognisers-judged.md.
import json
import math
import os
import tempfile

import numpy

RATE = 16000  # the recordings as speech_recogniser.to_model_rate() gives them
FRAME = 400  # 25 ms
STEP = 160  # 10 ms
FFT = 512
MEL_BANDS = 24
LOWEST_HZ, HIGHEST_HZ = 100.0, 7000.0
CEPSTRA = 13  # c0 to c12
PROFILE_VERSION = 1

# A frame is speech when its mel bands stand this far above the noise's, on average (dB, a band
# below the noise counting as level with it): a word whose loud part lies in a few bands stands
# out of white or a fan's noise there even when the noise's power is as great as its own.
SPEECH_DB = 3.0
# Frames of slack around the matched stretch before speech counts as outside it.
SLACK_FRAMES = 3
OUTSIDE_COST = 10.0
# Talk beside the match (talk_beside()): frames standing out of the noise within BESIDE_DB of the
# match's own median, BESIDE_FRAMES of them in a row, around the match or where the take was
# QUIET_END_DB under its speech level at its ends, make the recording no command at all.
BESIDE_DB = 2.0
BESIDE_FRAMES = 4
QUIET_END_DB = 20.0
# How faint the quiet of a recording is taken to be at least, beside its loudest frames (dB).
QUIET_FLOOR_DB = -50.0
# Frames kept on either side of a recording's speech (utterance()).
UTTERANCE_MARGIN = 30
# A room's echo, as each template is also heard: the share of a frame's power left a frame on.
ECHO_PER_FRAME = 0.75
# How far below the noise's mean a recording's band may fall in a comparison (a share of it):
# the noise is a mean over many frames, and where it comes in bursts (people talking, whose mean
# is their loud moments) or a band is all but empty, the recording dips far below it, 10 to 15 dB
# in a telephone's babble, while the template as heard holds the mean there. A dip that deep
# tells nothing of the word, yet counted as a difference of the spectrum's shape.
NOISE_DIP = 0.5

# The figures the logistic weighs, in the order their terms are added up; the voice figures
# count only with only_owner = yes.
FIGURES = ["cohort", "lead", "pace", "clarity", "outside"]
VOICE_FIGURES = ["pitch", "timbre"]
# runConfig.ini's section of the weights, by only_owner.
WEIGHTS_SECTIONS = {True: "owner weights", False: "any voice weights"}


class ProfileError(Exception):
    """A profile that cannot be used; the message says why."""


class WeightsError(Exception):
    """Weights that runConfig.ini lacks or that are no numbers; the message says which."""


def read_weights(config, only_owner):
    """The logistic's (bias, {figure: weight}) for only_owner, from runConfig.ini's
    WEIGHTS_SECTIONS[only_owner]: bias and a weight for each figure it counts."""
    section = WEIGHTS_SECTIONS[only_owner]
    found = {}
    for name in ["bias"] + FIGURES + (VOICE_FIGURES if only_owner else []):
        if not config.has_option(section, name):
            raise WeightsError(f"runConfig.ini has no {name} under [{section}]: the owner's "
                               "voice needs its bias and a weight for each figure there")
        try:
            found[name] = float(config.get(section, name))
        except ValueError:
            raise WeightsError(f"[{section}] {name} = {config.get(section, name)}: not a "
                               "number") from None
    bias = found.pop("bias")
    return bias, found


def mel_filters():
    """The triangular mel filter bank, (MEL_BANDS, FFT // 2 + 1)."""
    def mel(hz):
        return 2595.0 * numpy.log10(1.0 + hz / 700.0)

    def hz(mels):
        return 700.0 * (10.0 ** (mels / 2595.0) - 1.0)

    edges = hz(numpy.linspace(mel(LOWEST_HZ), mel(HIGHEST_HZ), MEL_BANDS + 2))
    bins = numpy.fft.rfftfreq(FFT, 1.0 / RATE)
    filters = numpy.zeros((MEL_BANDS, len(bins)))
    for band in range(MEL_BANDS):
        low, middle, high = edges[band:band + 3]
        rising = (bins - low) / (middle - low)
        falling = (high - bins) / (high - middle)
        filters[band] = numpy.maximum(0.0, numpy.minimum(rising, falling))
    return filters


MEL_FILTERS = mel_filters()
# The cepstra: a DCT-II of the log mel spectrum.
DCT = numpy.cos(numpy.pi / MEL_BANDS * (numpy.arange(MEL_BANDS) + 0.5)[None, :] *
                numpy.arange(CEPSTRA)[:, None]) * math.sqrt(2.0 / MEL_BANDS)


def frames_of(samples, size=FRAME):
    """The samples' frames of size samples, STEP apart, (frames, size)."""
    samples = numpy.asarray(samples, dtype=numpy.float64)
    if len(samples) < size:
        samples = numpy.concatenate([samples, numpy.zeros(size - len(samples))])
    count = 1 + (len(samples) - size) // STEP
    index = numpy.arange(size)[None, :] + STEP * numpy.arange(count)[:, None]
    return samples[index]


def mel_powers(samples):
    """The mel spectrum of each 10 ms frame, (frames, MEL_BANDS); samples at RATE."""
    samples = numpy.asarray(samples, dtype=numpy.float64)
    emphasised = numpy.append(samples[:1], samples[1:] - 0.97 * samples[:-1])
    frames = frames_of(emphasised) * numpy.hamming(FRAME)
    power = numpy.abs(numpy.fft.rfft(frames, FFT, axis=1)) ** 2
    return power @ MEL_FILTERS.T + 1.0


def noise_floor(powers):
    """The noise's mel spectrum: the mean of the quietest fifth of the frames, or of the frames of
    digital silence (exact zeros) when a tenth of them are: a recording made by a program
    rather than a microphone, whose quiet is no noise at all."""
    total = powers.sum(axis=1)
    silent = total <= 4 * MEL_BANDS
    if silent.mean() >= 0.1:
        return powers[silent].mean(axis=0)
    quiet = total <= numpy.quantile(total, 0.2)
    return powers[quiet].mean(axis=0)


def speech_mask(powers, noise, above_db=SPEECH_DB):
    """Frames whose bands stand above_db over the noise's on average."""
    return numpy.maximum(10 * numpy.log10(powers / noise), 0.0).mean(axis=1) > above_db


# How much the log spectrum's change over the frames around counts in a distance beside the
# spectrum itself (on the tuning owners, the best command's template was the one said most often
# with this).
DELTA_WEIGHT = 4


def log_spectra(powers):
    """The log mel spectrum of each frame, and its change over the frames around (two on either
    side) weighed by DELTA_WEIGHT: two (frames, MEL_BANDS) arrays."""
    found = numpy.log(powers)
    padded = numpy.concatenate([found[:1], found[:1], found, found[-1:], found[-1:]])
    delta = (padded[3:-1] - padded[1:-3] + 2 * (padded[4:] - padded[:-4])) / 10
    return found, DELTA_WEIGHT * delta


def band_distances(heard, recording, share):
    """The distance of every template frame from every recording frame, (template frames,
    recording frames): heard and recording as log_spectra() gives them, each band of a template
    frame counting by share (template frames, MEL_BANDS). The mean difference over the bands is
    left out (the loudness: the template is brought to the recording's level, and a take's
    syllables may be said louder or softer); the result is scaled as if every band counted
    fully. All by products of matrices: the differences themselves would be a (template frames,
    recording frames, bands) array. Each row depends on its template frame alone, so the frames
    of many templates are best given at once."""
    share_sum = share.sum(axis=1, keepdims=True)
    weighed = [share * mine for mine in heard]
    squares = times_transposed(share, sum(theirs ** 2 for theirs in recording)) - \
        2 * times_transposed(numpy.concatenate(weighed, axis=1),
                             numpy.concatenate(recording, axis=1)) + \
        sum((weight * mine).sum(axis=1, keepdims=True) for weight, mine in zip(weighed, heard))
    total = squares
    for weight, theirs in zip(weighed, recording):
        sums = times_transposed(share, theirs) - weight.sum(axis=1, keepdims=True)
        total = total - sums ** 2 / share_sum
    return numpy.sqrt(numpy.maximum(total * MEL_BANDS / share_sum, 0.0))


def times_transposed(left, right):
    """left @ right.T by numpy's own loops, which are twice as fast on these shapes as the
    reference BLAS that Debian's numpy takes unless another BLAS is installed, and give the same
    figures whichever BLAS a machine has."""
    return numpy.einsum("ik,jk->ij", left, right)


def pitch(samples, threshold=0.15, voiced_below=0.35):
    """The median pitch (Hz) of the voiced frames among the loud ones, or 0 when none is voiced.
    A frame's period is the first lag between 1/400 and 1/60 s where the difference of the
    frame from itself shifted by that lag, over its mean at the shorter lags, dips below
    threshold (then the bottom of that dip), or else the lowest dip when it lies below
    voiced_below. The autocorrelation's highest peak, simpler, takes a strong first formant for
    the pitch in some voices (a man's at 85 Hz came out at 400)."""
    lowest, highest = RATE // 400, RATE // 60 + 1
    size = 640
    frames = frames_of(samples, size)
    energy = (frames ** 2).sum(axis=1)
    loud = energy > energy.max() * 10 ** -2.5
    frames = frames[loud] - frames[loud].mean(axis=1, keepdims=True)
    if len(frames) == 0:
        return 0.0
    window = size - highest
    head = numpy.fft.rfft(frames[:, :window], 1024, axis=1)
    whole = numpy.fft.rfft(frames, 1024, axis=1)
    cross = numpy.fft.irfft(numpy.conj(head) * whole, 1024, axis=1)[:, :highest]
    squares = numpy.concatenate([numpy.zeros((len(frames), 1)),
                                 numpy.cumsum(frames ** 2, axis=1)], axis=1)
    lags = numpy.arange(highest)
    difference = squares[:, window:window + 1] + squares[:, lags + window] - squares[:, lags] - \
        2 * cross
    running = numpy.maximum(numpy.cumsum(difference[:, 1:], axis=1), 1e-12)
    normalised = difference[:, 1:] * lags[1:] / running
    found = []
    for row in normalised[:, lowest - 1:]:
        below = numpy.nonzero(row < threshold)[0]
        if len(below):
            lag = below[0]
            while lag + 1 < len(row) and row[lag + 1] < row[lag]:
                lag += 1
        else:
            lag = int(row.argmin())
            if row[lag] >= voiced_below:
                continue
        found.append(RATE / (lag + lowest))
    return float(numpy.median(found)) if found else 0.0


def template_of(samples):
    """A take's template: the mel spectrum of its spoken part (frames above the take's noise,
    with a few frames around), the noise taken out; and the take's pitch. samples at RATE.
    Returns None when no speech stands out of the noise."""
    powers = mel_powers(samples)
    noise = noise_floor(powers)
    speech = numpy.nonzero(speech_mask(powers, noise, 4 * SPEECH_DB))[0]
    if len(speech) < 5:
        return None
    first, last = max(speech[0] - 3, 0), min(speech[-1] + 3, len(powers) - 1)
    spoken = powers[first:last + 1]
    clean = numpy.maximum(spoken - noise, 0.02 * spoken)
    # A band that stands 3 dB above the take's noise in a tenth of the frames at most holds
    # nothing of the voice (a telephone's recording has nothing above 4 kHz): it is left empty,
    # so that the recording's own noise stands there when the template is heard in it, not what
    # the take's room left there, made as loud as the word.
    clean[:, (spoken > 2 * noise).mean(axis=0) <= 0.1] = 0.0
    return clean.astype(numpy.float32), pitch(samples[first * STEP:(last + 1) * STEP + FRAME])


def echoing(template, per_frame=ECHO_PER_FRAME):
    """The template as a room's echo would smear it: each frame's power dying away over the
    frames after it (by per_frame a frame, about half a second to fall by 60 dB)."""
    smeared = template.astype(numpy.float64).copy()
    for frame in range(1, len(smeared)):
        smeared[frame] += per_frame * smeared[frame - 1]
    return smeared.astype(numpy.float32)


def speech_level(powers):
    """The speech's loudness: the median total power of the loudest third of the frames (of a
    template, or of a recording's speech)."""
    total = powers.sum(axis=1)
    return float(numpy.median(total[total >= numpy.quantile(total, 2 / 3)]))


def warp(costs, weights):
    """Subsequence dynamic time warping of templates (each the rows of one cost matrix) through a
    recording (the columns), all at once: each template from any column to any column, a step
    taking one template frame to one or two recording frames, or two template frames to one (a
    pace between half and double the take's). Every template frame counts once, by its weight
    (the rows come weighed). Returns, for each template, the mean cost per unit of weight and the
    recording frame each of its frames is paired with along the best match; a template that does
    not fit in the recording even at double pace gets an infinite cost, its frames all paired
    with one frame."""
    lengths = [len(cost) for cost in costs]
    columns = costs[0].shape[1]
    stacked = numpy.zeros((len(costs), max(lengths), columns))
    for number, cost in enumerate(costs):
        stacked[number, :len(cost)] = cost
    total = stacked[:, 0].copy()
    before = numpy.full_like(total, numpy.inf)
    # Which step led to each cell: 0 from the frame before in both, 1 from two recording frames
    # back, 2 from two template frames back (the frame between paired with the same column).
    steps = numpy.zeros((max(lengths), len(costs), columns), numpy.int8)
    ends = [None] * len(costs)
    diagonal, skip, stay = (numpy.full_like(total, numpy.inf) for _ in range(3))
    for row in range(max(lengths)):
        if row > 0:
            diagonal[:, 1:] = total[:, :-1]
            skip[:, 2:] = total[:, :-2]
            stay[:, 1:] = before[:, :-1] + stacked[:, row - 1, 1:]
            # The first of the cheapest, as an argmin over the three would take it.
            step = (skip < diagonal).astype(numpy.int8)
            best = numpy.minimum(diagonal, skip)
            cheaper = stay < best
            step[cheaper] = 2
            steps[row] = step
            before = total
            total = numpy.where(cheaper, stay, best) + stacked[:, row]
        for number, length in enumerate(lengths):
            if length == row + 1:
                end = int(total[number].argmin())
                ends[number] = (float(total[number, end]) / weights[number], end)
    found = []
    for number, (distance, column) in enumerate(ends):
        paired = numpy.full(lengths[number], column)
        row = lengths[number] - 1 if math.isfinite(distance) else 0
        while row > 0:
            paired[row] = column
            step = steps[row, number, column]
            if step == 2:
                row -= 1
                paired[row] = column
            row, column = row - 1, column - (2 if step == 1 else 1)
        paired[0] = column
        found.append((distance, paired))
    return found


def matches(templates, powers, noise, level, levels=None):
    """How each template lies in a recording (its mel spectra, noise floor and speech level):
    [(distance per frame, first frame, last frame, timbre, the recording frame each template
    frame is paired with)]; levels, each template's
    speech_level() when known. A template frame counts by how far
    it would stand above the noise, snr / (1 + snr), and each of its bands by the square of that
    band's own: a frame or band the noise would drown tells nothing of the word, only of how the
    noise happened to sound then (babble's rises and falls)."""
    recording = log_spectra(numpy.maximum(powers, NOISE_DIP * noise))
    heard, spectra, shares, frame_weights, weights = [], [], [], [], []
    if levels is None:
        levels = [speech_level(template.astype(numpy.float64)) for template in templates]
    for template, template_level in zip(templates, levels):
        template = template.astype(numpy.float64)
        gain = level / max(template_level, 1e-9)
        as_heard = log_spectra(gain * template + noise)
        band_snr = gain * template / noise
        share = numpy.maximum((band_snr / (1.0 + band_snr)) ** 2, 1e-3)
        snr = gain * template.sum(axis=1) / noise.sum()
        weight = snr / (1.0 + snr)
        total = max(float(weight.sum()), 1e-9)
        heard.append((as_heard[0], share * weight[:, None] / total))
        spectra.append(as_heard)
        shares.append(share)
        frame_weights.append(weight[:, None])
        weights.append(total)
    distances = band_distances([numpy.concatenate(part) for part in zip(*spectra)], recording,
                               numpy.concatenate(shares))
    ends = numpy.cumsum([len(share) for share in shares])
    costs = [rows * weight for rows, weight in
             zip(numpy.split(distances, ends[:-1]), frame_weights)]
    found = []
    for (as_heard, counts), (distance, paired) in zip(heard, warp(costs, weights)):
        # The average difference along the match, each template frame against the recording
        # frame it is paired with, each band counting as in the distance (a band the noise
        # drowns tells nothing of the voice either); as cepstra, c0 (the loudness) left out.
        # Paired evenly from the match's first frame to its last instead, a word said partly
        # faster or slower than the take compared one sound of it with the next.
        difference = (counts * (recording[0][paired] - as_heard)).sum(axis=0)
        timbre = float(numpy.linalg.norm(DCT[1:] @ difference))
        found.append((distance, int(paired[0]), int(paired[-1]), timbre, paired))
    return found


class Profile:
    """The owner's voice as enrol.py stores it: for each class the words it was made for and the
    templates of its takes, each take's pitch, and each class's spread (the median distance of a
    take from the class's other takes, in a quiet room)."""

    def __init__(self, words, templates, pitches, spread=None):
        self.words = words  # {class: the [words] text it was made for}
        self.templates = templates  # {class: [mel spectra]}
        self.pitches = pitches  # {class: [Hz]}
        self.spread = spread if spread is not None else spreads(templates)
        self._heard_as = None

    def heard_as(self):
        """[(class, template, its speech_level())] for each take's template and its echo (see
        echoing()): what a recording is matched against, made once for the profile."""
        if self._heard_as is None:
            self._heard_as = [(name, heard, speech_level(heard.astype(numpy.float64)))
                              for name, takes in self.templates.items() for template in takes
                              for heard in (template, echoing(template))]
        return self._heard_as

    def owner_pitch(self):
        voiced = [hz for takes in self.pitches.values() for hz in takes if hz > 0]
        return float(numpy.median(voiced)) if voiced else 0.0

    def take_count(self):
        return sum(len(takes) for takes in self.templates.values())


def distance_between(template, other):
    """The distance of one take's template through another's, both in a quiet room."""
    floor = numpy.full(MEL_BANDS, 1.0)
    return matches([template], other.astype(numpy.float64) + floor, floor,
                   speech_level(other.astype(numpy.float64)))[0][0]


def spreads(templates):
    found = {}
    for name, takes in templates.items():
        distances = [distance_between(a, b) for i, a in enumerate(takes)
                     for j, b in enumerate(takes) if i != j]
        found[name] = float(numpy.median(distances)) if distances else 10.0
    return found


def save(profile, path):
    """Writes the profile to path at once or not at all (a file beside it, then renamed)."""
    arrays = {}
    for name, takes in profile.templates.items():
        for number, template in enumerate(takes):
            arrays[f"template {name} {number}"] = template
    meta = {"version": PROFILE_VERSION, "words": profile.words, "pitches": profile.pitches,
            "spread": profile.spread,
            "settings": {"rate": RATE, "step": STEP, "mel_bands": MEL_BANDS,
                         "lowest_hz": LOWEST_HZ, "highest_hz": HIGHEST_HZ}}
    arrays["meta"] = numpy.frombuffer(json.dumps(meta, ensure_ascii=False).encode(), numpy.uint8)
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=".owner-voice-", suffix=".npz", dir=folder)
    try:
        with os.fdopen(handle, "wb") as file:
            numpy.savez_compressed(file, **arrays)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def load(path):
    try:
        with numpy.load(path, allow_pickle=False) as stored:
            meta = json.loads(bytes(stored["meta"]).decode())
            if meta.get("version") != PROFILE_VERSION or \
                    meta.get("settings", {}).get("mel_bands") != MEL_BANDS:
                raise ProfileError(f"{path}: made by another version of enrol.py; enrol again")
            templates = {name: [] for name in meta["words"]}
            for key in stored.files:
                if key.startswith("template "):
                    name, number = key.split(" ", 1)[1].rsplit(" ", 1)
                    templates[name].append((int(number), stored[key].astype(numpy.float32)))
        templates = {name: [t for _, t in sorted(takes, key=lambda take: take[0])]
                     for name, takes in templates.items()}
        return Profile(meta["words"], templates, meta["pitches"], meta["spread"])
    except ProfileError:
        raise
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
        raise ProfileError(f"cannot read the voice profile {path}: {error}") from error


_read = {}


def load_unchanged(path):
    """The profile at path as load() reads it, read again only when the file has changed: the
    plug-in hears every recording in one interpreter, and a profile stays the same for days."""
    status = os.stat(path)
    key = (os.path.abspath(path), status.st_dev, status.st_ino, status.st_size,
           status.st_mtime_ns)
    if key not in _read:
        profile = load(path)
        _read.clear()
        _read[key] = profile
    return _read[key]


def words_of(config):
    """runConfig.ini's [words] as a profile keeps them: {class: text as written}."""
    return {name: " ".join(text.split()) for name, text in config.items("words")}


def mismatch(profile, words):
    """Why the profile does not fit the [words] (None when it does)."""
    if profile.words == words:
        return None
    changed = sorted(set(profile.words) ^ set(words) |
                     {name for name in set(profile.words) & set(words)
                      if profile.words[name] != words[name]})
    return ("the voice profile was made for other words than [words] (" + ", ".join(changed) +
            "): enrol again (python3 speech/enrol.py)")


class OwnerHearing:
    def __init__(self, name, probability, figures=None):
        self.name = name
        self.probability = probability
        self.figures = figures


def around_match(frames, first, last):
    """The frames (a mask of frames) outside first..last and SLACK_FRAMES on either side."""
    around = numpy.ones(frames, bool)
    around[max(first - SLACK_FRAMES, 0):last + SLACK_FRAMES + 1] = False
    return around


def outside_share(energy, speech, first, last):
    """The share of the speech frames' energy that lies around the match first..last."""
    outside = speech & around_match(len(energy), first, last)
    return float(energy[outside].sum() / max(energy[speech].sum(), 1e-9))


def best_matches(labelled, powers, noise, speech):
    """{class: (cost, match, outside share, template, its level)}: each class's best of the
    labelled templates [(class, template, its speech_level())], the speech a match leaves
    unexplained counted against it (OUTSIDE_COST per frame's distance for all of it): a short
    command's template matches a part of a longer one well."""
    level = max(speech_level(powers[speech]) - noise.sum(), 1e-9)
    energy = numpy.maximum(powers.sum(axis=1) - noise.sum(), 0.0)
    best = {}
    for (name, template, template_level), found in zip(
            labelled, matches([t for _, t, _ in labelled], powers, noise, level,
                              [known for _, _, known in labelled])):
        outside = outside_share(energy, speech, found[1], found[2])
        cost = found[0] + OUTSIDE_COST * outside
        if name not in best or cost < best[name][0]:
            best[name] = (cost, found, outside, template, template_level)
    return best, level


def quiet_floored(powers):
    """The mel spectra with a faint even noise added, QUIET_FLOOR_DB under the loudest frames: a
    recording made by a program holds digital silence (exact zeros) around its talk, no noise at
    all, against which the quietest hiss of a template weighs as much as its word. A microphone's
    own hiss, in a quiet room, is about as faint."""
    total = powers.sum(axis=1)
    loud = float(numpy.quantile(total, 0.95))
    return powers + loud * 10 ** (QUIET_FLOOR_DB / 10) / MEL_BANDS


def utterance(powers):
    """The frames a recording's talk fills, UTTERANCE_MARGIN on either side of its speech (a
    slice), or None when no speech stands out of the noise. What a recorder keeps around the talk
    (the quiet before the onset, seconds of it after) is left out, so that it cannot change
    what the talk is heard as: how much quiet a recording holds moves its quietest frames, and
    the noise with them."""
    speech = numpy.nonzero(speech_mask(powers, noise_floor(powers)))[0]
    if len(speech) < 5:
        return None
    return slice(max(speech[0] - UTTERANCE_MARGIN, 0),
                 min(speech[-1] + UTTERANCE_MARGIN + 1, len(powers)))


def quiet_ends(template, template_level, paired):
    """The recording frames (a slice each) paired with the template's quiet first and last frames,
    those QUIET_END_DB or more under its speech level: where the take was all but quiet."""
    floor = template_level * 10 ** (-QUIET_END_DB / 10)
    quiet = template.astype(numpy.float64).sum(axis=1) < floor
    # After the word a room's echo may ring on where the take was quiet.
    quiet_after = echoing(template).astype(numpy.float64).sum(axis=1) < floor
    lead = int(numpy.argmin(quiet)) if not quiet.all() else len(quiet)
    trail = int(numpy.argmin(quiet_after[::-1])) if not quiet_after.all() else len(quiet)
    ends = []
    if lead:
        ends.append(slice(paired[0], paired[lead - 1] + 1))
    if trail:
        ends.append(slice(paired[len(quiet) - trail], paired[-1] + 1))
    return ends


def talk_beside(powers, noise, first, last, ends=()):
    """The longest run of frames around the match first..last (SLACK_FRAMES away), or paired with
    the template's quiet ends (ends: slices), that stand out of the noise about as far as the
    match's own speech does (BESIDE_DB under its median at most, measured as speech_mask()
    measures it). A take is a word with quiet around it, so such a run is talk the command was
    said in ("stopping", "go forward please"), not the command alone. A room's echo dies away,
    a breath or a click is short, and a burst of babble stands out of its own mean far less than
    a word does."""
    excess = numpy.maximum(10 * numpy.log10(powers / noise), 0.0).mean(axis=1)
    own = excess[first:last + 1]
    own = own[own > SPEECH_DB] if (own > SPEECH_DB).sum() >= 3 else own
    beside = around_match(len(powers), first, last)
    for end in ends:
        beside[end] = True
    near = (excess >= float(numpy.median(own)) - BESIDE_DB) & beside
    longest = run = 0
    for frame in near:
        run = run + 1 if frame else 0
        longest = max(longest, run)
    return longest


def figures_of(samples, profile):
    """The best class and the figures (see the top of this file) of a recording at RATE, or
    (None, None) when it holds no speech. The best class is the one whose template matches best.
    The recording's noise is first taken from its quietest frames; once the best match shows
    where the word lies, from everything around it (SLACK_FRAMES away), when that is long
    enough: babble's quiet moments are much quieter than babble. Each class's best template is
    then matched again with that noise."""
    powers = quiet_floored(mel_powers(samples))
    kept = utterance(powers)
    if kept is None or not profile.templates:
        return None, None
    powers = powers[kept]
    samples = samples[kept.start * STEP:kept.stop * STEP + FRAME - STEP]
    noise = noise_floor(powers)
    speech = speech_mask(powers, noise)
    if speech.sum() < 5:
        return None, None
    best, level = best_matches(profile.heard_as(), powers, noise, speech)
    around = around_match(len(powers), *min(best.values(), key=lambda found: found[0])[1][1:3])
    if around.sum() >= 10:
        around_noise = numpy.maximum(powers[around].mean(axis=0), noise)
        around_speech = speech_mask(powers, around_noise)
        if around_speech.sum() >= 5:
            noise, speech = around_noise, around_speech
            best, level = best_matches([(name, *found[3:]) for name, found in best.items()],
                                       powers, noise, speech)
    ranked = sorted(best, key=lambda name: best[name][0])
    name = ranked[0]
    cost, (distance, first, last, timbre, paired), outside, template, template_level = best[name]
    if not math.isfinite(cost):
        return None, None  # too short for any take of any command
    runner_up = best[ranked[1]][0] if len(ranked) > 1 else cost * 2
    others = [best[other][1][0] for other in ranked[1:]]
    cohort = float(numpy.median(others)) if others else distance * 2
    owner_pitch = profile.owner_pitch()
    heard_pitch = pitch(samples[first * STEP:(last + 1) * STEP + FRAME])
    pitch_figure = abs(math.log(heard_pitch / owner_pitch)) if heard_pitch > 0 and \
        owner_pitch > 0 else 0.0
    figures = {"beside": talk_beside(powers, noise, first, last,
                                     quiet_ends(template, template_level, paired)),
               "cohort": distance / max(cohort, 1e-9),
               "lead": (runner_up - cost) / max(runner_up, 1e-9) if math.isfinite(runner_up)
               else 1.0,
               "outside": outside, "pace": abs(math.log((last - first + 1) / len(template))),
               "pitch": pitch_figure, "timbre": timbre,
               "clarity": min(10 * math.log10(level / noise.sum()), 40.0) / 10}
    return name, figures


def said_in_talk(figures):
    """Whether figures_of()'s figures show talk beside the best match: no command, whatever the
    weights."""
    return figures["beside"] >= BESIDE_FRAMES


def probability(figures, weights):
    """How sure figures_of()'s figures make it that the command was said: 0 when it was said in
    talk (said_in_talk()), whatever the weights. weights: (bias, {figure: weight}), as
    read_weights() gives them."""
    if said_in_talk(figures):
        return 0.0
    bias, weights = weights
    score = bias + sum(weight * figures[figure] for figure, weight in weights.items())
    return 1.0 / (1.0 + math.exp(-max(min(score, 700.0), -700.0)))


def hear(samples, profile, weights):
    """samples: 16-bit at RATE; weights: read_weights()'s for the only_owner setting."""
    name, figures = figures_of(samples, profile)
    if name is None:
        return OwnerHearing(None, 0.0)
    return OwnerHearing(name, probability(figures, weights), figures)
