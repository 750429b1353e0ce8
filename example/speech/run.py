# The speech plug-in: recognises one spoken command word in the recording. Until the owner has
# enrolled a voice, the word is English, heard with PocketSphinx and Debian's US English model
# (libpocketsphinx3 through the program's own module pocketsphinx_binding, and
# pocketsphinx-en-us); see speech_recogniser.py for how, and how sure it is.
#
# Result lines: the best command's class name and its probability, and "unknown" with the rest,
# the likelier first ("left:0.940", "unknown:0.060"); "unknown:1" alone when nothing in the
# recording fits any command.
#
# runConfig.ini:
#   [config]          data_path (written by the system), result_path (relative to the system's
#                     working directory, our parent folder)
#   [words]           class name = the English word or words to say; alternatives separated by
#                     "|" ("forward = forward | go ahead"). The class names are what
#                     Config.ini's [speechClassName] looks for.
#   [pronunciations]  word = its phones, for a word the model's dictionary lacks
#                     ("tarvelo = T AA R V IY L OW"), in the dictionary's phone set
#   [rules]           model (the model's folder), even_score, score_width, the figures'
#                     weights and floors, unknown_class: see speech_recogniser.py
#   [owner]           only_owner: yes (the default) rejects a voice unlike the enrolled owner's;
#                     no hears anybody: the owner's takes and, for words in the dictionary, the
#                     English model both listen, and the surer one is reported
#                     profile: the owner's voice profile, relative to this folder
#                     (owner-voice.npz, written by enrol.py)
#   [owner weights], [any voice weights]
#                     the weights by which the owner's voice says how sure it is, with
#                     only_owner = yes and no: see owner_voice.py
#
# Once the owner has enrolled (python3 speech/enrol.py), the plug-in hears by the owner's takes
# (owner_voice.py): any word in any language works, [pronunciations] is not needed, and the
# result lines and their scale stay the same. A profile made for other [words] fails the run
# with a message to enrol again. The owner's voice needs no PocketSphinx: where the English model
# cannot be loaded, only_owner = no hears by the profile alone.
import configparser
import os
import threading

import owner_voice
import speech_recogniser

PROFILE = "owner-voice.npz"


class OwnerSettings:
    """runConfig.ini's [owner], and the weights of its only_owner setting."""

    def __init__(self, config):
        self.profile = config.get("owner", "profile", fallback=PROFILE).strip() or PROFILE
        value = config.get("owner", "only_owner", fallback="yes").strip().lower()
        if value not in ("yes", "no"):
            raise speech_recogniser.SettingsError(f"[owner] only_owner = {value}: yes or no")
        self.only_owner = value == "yes"
        self.weights = owner_voice.read_weights(config, self.only_owner)


def enrolment_help():
    return ("no voice enrolled, any voice is heard by the English model; enrol the owner's "
            "voice with `python3 speech/enrol.py` for words in any language, heard from the "
            "owner alone")


def read_profile(config):
    """The enrolled profile that fits [words], or None when nobody has enrolled. Raises
    owner_voice.ProfileError when the profile cannot be used."""
    owner = OwnerSettings(config)
    if not os.path.exists(owner.profile):
        return None, owner
    profile = owner_voice.load_unchanged(owner.profile)
    problem = owner_voice.mismatch(profile, owner_voice.words_of(config))
    if problem:
        raise owner_voice.ProfileError(problem)
    return profile, owner


def hear(path, config, settings):
    """The hearing of one recording: by the owner's profile when there is one, else by the
    English model."""
    profile, owner = read_profile(config)
    if profile is None:
        return speech_recogniser.recognise_file(path, settings)
    samples, rate = speech_recogniser.read_wave(path)
    heard = owner_voice.hear(speech_recogniser.to_model_rate(samples, rate), profile,
                             owner.weights)
    hearing = speech_recogniser.Hearing(heard.name, heard.probability, None, heard.figures)
    if not owner.only_owner and speech_recogniser.english_model_problem(settings) is None and \
            in_dictionary(settings):
        anybody = speech_recogniser.recognise_samples(samples, rate, settings)
        if anybody.name is not None and anybody.probability > hearing.probability:
            return anybody
    return hearing


def in_dictionary(settings):
    words = {word for phrase in settings.phrases for word in phrase.split()} - set(settings.extra)
    found = speech_recogniser.dictionary_entries(settings.dictionary, sorted(words))
    return all(found.values())


class Worker(threading.Thread):
    def __init__(self, config):
        super().__init__(name="speech-worker")
        self.config = config
        self.msg = "not finished"

    def run(self):
        try:
            settings = speech_recogniser.Settings(self.config)
            hearing = hear(self.config.get("config", "data_path"), self.config, settings)
            result_directory = os.path.join("..", self.config.get("config", "result_path"))
            os.makedirs(result_directory, exist_ok=True)
            with open(os.path.join(result_directory, "result.txt"), "w") as result:
                result.write("\n".join(hearing.result_lines(settings.unknown)) + "\n")
            self.msg = "success"
        except (speech_recogniser.SettingsError, owner_voice.ProfileError,
                owner_voice.WeightsError) as error:
            self.msg = str(error)
        except Exception as error:
            self.msg = f"{type(error).__name__}: {error}"


def check():
    """For tarvelo --doctor: the owner's voice profile, when there is one, must be readable and
    made for [words]; without one, the English model must load and every word to say must be in
    its dictionary or under [pronunciations], and an information line says how to enrol. With a
    profile, an English model that cannot be loaded is information: the owner's voice works
    without it. Reads only; run from the plug-in's folder."""
    config = configparser.ConfigParser()
    try:
        config.read("runConfig.ini", encoding="utf-8")
        settings = speech_recogniser.Settings(config)
        profile, owner = read_profile(config)
    except (configparser.Error, speech_recogniser.SettingsError, ValueError,
            owner_voice.ProfileError, owner_voice.WeightsError) as error:
        return [str(error)]
    english_problem = speech_recogniser.english_model_problem(settings)
    if profile is not None:
        notes = [f"note: the owner's voice is enrolled ({profile.take_count()} takes of "
                 f"{len(profile.templates)} commands, in {owner.profile}); only_owner = "
                 f"{'yes' if owner.only_owner else 'no'}"]
        if english_problem:
            notes.append("note: the owner's voice works, but the English model cannot be "
                         f"loaded: {english_problem}")
        return notes
    if english_problem:
        return [english_problem]
    notes = ["note: " + enrolment_help()]
    words = sorted({word for phrase in settings.phrases for word in phrase.split()}
                   - set(settings.extra))
    found = speech_recogniser.dictionary_entries(settings.dictionary, words)
    missing = [word for word in words if not found[word]]
    if missing:
        return ["not in the English dictionary: " + ", ".join(missing) + "; choose other words "
                "or give each one's phones under [pronunciations] in speech/runConfig.ini"]
    return notes


def main():
    config = configparser.ConfigParser()
    config.read("runConfig.ini", encoding="utf-8")
    worker = Worker(config)
    worker.start()
    return worker
