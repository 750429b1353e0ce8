# The speech plug-in: recognises one spoken English command word in the recording, with
# PocketSphinx and Debian's US English model (python3-pocketsphinx, pocketsphinx-en-us); see
# speech_recogniser.py for how, and how sure it is.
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
import configparser
import os
import threading

import speech_recogniser


class Worker(threading.Thread):
    def __init__(self, config):
        super().__init__(name="speech-worker")
        self.config = config
        self.msg = "not finished"

    def run(self):
        try:
            settings = speech_recogniser.Settings(self.config)
            hearing = speech_recogniser.recognise_file(self.config.get("config", "data_path"),
                                                       settings)
            result_directory = os.path.join("..", self.config.get("config", "result_path"))
            os.makedirs(result_directory, exist_ok=True)
            with open(os.path.join(result_directory, "result.txt"), "w") as result:
                result.write("\n".join(hearing.result_lines(settings.unknown)) + "\n")
            self.msg = "success"
        except speech_recogniser.SettingsError as error:
            self.msg = str(error)
        except Exception as error:
            self.msg = f"{type(error).__name__}: {error}"


def check():
    """For tarvelo --doctor: every word to say must be in the model's dictionary or under
    [pronunciations]. Reads only; run from the plug-in's folder."""
    config = configparser.ConfigParser()
    try:
        config.read("runConfig.ini", encoding="utf-8")
        settings = speech_recogniser.Settings(config)
    except (configparser.Error, speech_recogniser.SettingsError, ValueError) as error:
        return [str(error)]
    for path in (settings.acoustic_model, settings.dictionary):
        if not os.path.exists(path):
            return [f"no speech model at {path} (Debian package pocketsphinx-en-us)"]
    words = sorted({word for phrase in settings.phrases for word in phrase.split()}
                   - set(settings.extra))
    found = speech_recogniser.dictionary_entries(settings.dictionary, words)
    missing = [word for word in words if not found[word]]
    if missing:
        return ["not in the English dictionary: " + ", ".join(missing) + "; choose other words "
                "or give each one's phones under [pronunciations] in speech/runConfig.ini"]
    return []


def main():
    config = configparser.ConfigParser()
    config.read("runConfig.ini", encoding="utf-8")
    worker = Worker(config)
    worker.start()
    return worker
