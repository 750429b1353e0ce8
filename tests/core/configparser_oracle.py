#!/usr/bin/python3
"""Python's own configparser as the reference for the settings dialect, for the C++ tests.

The dialect is that of configparser.ConfigParser() with default options, except that a section
header ends at its first "]" (the oracle's parser is patched to match). Every text printed is
hex-encoded UTF-8 prefixed with "x", so both sides produce the canonical lines byte for byte.

  documents DIR       For each DIR/docNNNN.ini (and the set operations in docNNNN.ops, if any):
                      "doc NAME", then "parse-error", or one "section" line per section (DEFAULT
                      first when it has entries) followed by "item KEY VALUE" or "item KEY !" (the
                      value does not substitute) for each key the section sees, then "set ok" or
                      "set fail" for each operation, then "written TEXT" (what write() produces).
  compare-json DIR    Checks tarvelo-config's output for each docNNNN.ini (docNNNN.json, exit
                      status in docNNNN.status) against the same view; prints one line per
                      disagreement, then "checked N".
  unicode DIR         The character facts the reader relies on, for every code point: prints
                      the white space; writes str.lower() of test texts to DIR (see below).
  numbers FILE        float() of each hex-encoded line of FILE: the double's bits in hex, or
                      "none" (also for NaN and for digits outside ASCII).
"""

import configparser
import io
import json
import os
import re
import struct
import sys


class Oracle(configparser.ConfigParser):
    SECTCRE = re.compile(r"\[(?P<header>[^]]+)\]")


def hexed(text):
    return "x" + text.encode("utf-8").hex()


def unhexed(word):
    assert word.startswith("x"), word
    return bytes.fromhex(word[1:]).decode("utf-8")


def read(path):
    """The parser, or None when the file does not parse."""
    parser = Oracle()
    try:
        parser.read(path, encoding="utf-8")
    except (configparser.Error, UnicodeDecodeError):
        return None
    return parser


def view(parser):
    """[(section, [(key, value or None)])] as a section sees its keys."""
    names = (["DEFAULT"] if parser.defaults() else []) + parser.sections()
    result = []
    for name in names:
        items = []
        for key in parser[name]:
            try:
                items.append((key, parser.get(name, key)))
            except configparser.InterpolationError:
                items.append((key, None))
        result.append((name, items))
    return result


def documents(directory):
    out = []
    for name in sorted(n for n in os.listdir(directory) if n.endswith(".ini")):
        path = os.path.join(directory, name)
        out.append("doc " + name)
        parser = read(path)
        if parser is None:
            out.append("parse-error")
            continue
        for section, items in view(parser):
            out.append("section " + hexed(section))
            for key, value in items:
                out.append("item %s %s" % (hexed(key), "!" if value is None else hexed(value)))
        ops_path = path[:-len(".ini")] + ".ops"
        if os.path.exists(ops_path):
            with open(ops_path, encoding="utf-8") as ops:
                for line in ops.read().splitlines():
                    section, key, value = (unhexed(word) for word in line.split("\t"))
                    try:
                        parser.set(section, key, value)
                        out.append("set ok")
                    except (configparser.NoSectionError, ValueError):
                        out.append("set fail")
        written = io.StringIO()
        parser.write(written)
        out.append("written " + hexed(written.getvalue()))
    sys.stdout.write("\n".join(out) + "\n")


def compare_json(directory):
    names = sorted(n for n in os.listdir(directory) if n.endswith(".ini"))
    for name in names:
        stem = os.path.join(directory, name[:-len(".ini")])
        with open(stem + ".status") as status_file:
            status = int(status_file.read())
        try:
            with open(stem + ".json", encoding="utf-8") as json_file:
                actual = json.loads(json_file.read(), object_pairs_hook=list)
        except (UnicodeDecodeError, ValueError) as error:
            print("%s: output is not valid JSON in UTF-8: %s" % (name, error))
            continue
        parser = read(stem + ".ini")
        if parser is None:
            if status != 1 or not (len(actual) == 1 and actual[0][0] == "error"
                                   and isinstance(actual[0][1], str)):
                print("%s: expected a parse error and status 1, got status %d: %r"
                      % (name, status, actual))
            continue
        expected = view(parser)
        seen = actual
        if isinstance(actual, list):
            seen = [(section, [(key, None if value_is_error(value) else value)
                               for key, value in items] if isinstance(items, list) else items)
                    for section, items in actual]
        if status != 0 or seen != expected:
            print("%s: status %d\n  expected %r\n  got      %r" % (name, status, expected, seen))
    print("checked %d" % len(names))


def value_is_error(value):
    return (isinstance(value, list) and len(value) == 1 and value[0][0] == "error"
            and isinstance(value[0][1], str))


def unicode_facts(directory):
    code_points = [chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
    # Lowered as one text each, so one call tests every character: alone, and next to a
    # capital sigma on either side ("-" is neither cased nor case-ignorable, so it keeps the
    # probes from seeing each other).
    texts = {
        "lower": "".join(code_points),
        "sigma-after": "".join("\u0391" + c + "\u03a3-" for c in code_points),
        "sigma-before": "".join("\u0391\u03a3" + c + "-" for c in code_points),
    }
    for name, text in texts.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(text.lower().encode("utf-8"))
    sys.stdout.write("".join("%X\n" % ord(c) for c in code_points if c.isspace()))


def numbers(path):
    out = []
    with open(path, encoding="utf-8") as lines:
        for line in lines.read().splitlines():
            text = unhexed(line)
            try:
                value = float(text)
                if value != value or not text.strip().isascii():
                    raise ValueError
                out.append(struct.pack("<d", value).hex())
            except ValueError:
                out.append("none")
    sys.stdout.write("\n".join(out) + "\n")


def main():
    mode = sys.argv[1]
    if mode == "documents":
        documents(sys.argv[2])
    elif mode == "compare-json":
        compare_json(sys.argv[2])
    elif mode == "unicode":
        unicode_facts(sys.argv[2])
    elif mode == "numbers":
        numbers(sys.argv[2])
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
