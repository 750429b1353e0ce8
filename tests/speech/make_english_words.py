#!/usr/bin/python3
"""Writes the speech plug-in's everyday English: the most frequent words of Debian's US English
language model (pocketsphinx-en-us's en-us.lm.bin) that its dictionary can say, with the command
words, as a unigram language model (ARPA) and their pronunciations from the dictionary. The
plug-in decodes each recording against these as well, to hear whether anything but the command
was said; the whole model would take seconds to load and to decode with.

    make_english_words.py COUNT OUTPUT_FOLDER [MODEL_FOLDER]

The language model is read with the program's own PocketSphinx module: run it with the build's
module folder on the path, PYTHONPATH=build/lib/tarvelo/python.
"""
import math
import os
import re
import sys

import pocketsphinx_binding

COMMANDS = ["forward", "backward", "left", "right", "stop", "exit"]


def main():
    count, folder = int(sys.argv[1]), sys.argv[2]
    model = sys.argv[3] if len(sys.argv) > 3 else "/usr/share/pocketsphinx/model/en-us"
    with open(os.path.join(model, "cmudict-en-us.dict"), encoding="utf-8") as dictionary:
        entries = [line.split(None, 1) for line in dictionary if line.strip()]
    pronunciations = {}
    for word, phones in entries:
        pronunciations.setdefault(re.sub(r"\(\d+\)$", "", word), []).append(" ".join(
            phones.split()))
    language = pocketsphinx_binding.LanguageModel(os.path.join(model, "en-us.lm.bin"))
    # The model's probabilities are logarithms to the base 1.0001.
    scale = math.log10(1.0001)
    known = [(language.log_probability(word) * scale, word) for word in pronunciations
             if "'" not in word and "_" not in word]
    known = [(log_prob, word) for log_prob, word in known if log_prob > -20]
    known.sort(reverse=True)
    chosen = dict((word, log_prob) for log_prob, word in known[:count])
    for log_prob, word in known:
        if word in COMMANDS:
            chosen[word] = log_prob
    total = math.log10(sum(10 ** log_prob for log_prob in chosen.values()))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "english.lm"), "w", encoding="utf-8") as lm:
        lm.write(f"\\data\\\nngram 1={len(chosen) + 2}\n\n\\1-grams:\n-99.0000 <s>\n")
        lm.write(f"{math.log10(0.5):.4f} </s>\n")
        for word, log_prob in sorted(chosen.items()):
            lm.write(f"{log_prob - total + math.log10(0.5):.4f} {word}\n")
        lm.write("\n\\end\\\n")
    with open(os.path.join(folder, "english.dict"), "w", encoding="utf-8") as lexicon:
        for word in sorted(chosen):
            for number, phones in enumerate(pronunciations[word]):
                spelling = word if number == 0 else f"{word}({number + 1})"
                lexicon.write(f"{spelling} {phones}\n")


main()
