"""A Python program of scripts/ without the .py suffix (tflite-to-onnx, make-demo-media),
loaded as a module so that other programs and the tests can call its functions."""

import types


def load(path, name):
    module = types.ModuleType(name)
    module.__file__ = path
    with open(path, encoding="utf-8") as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
    return module
