# The steps of one recognition run written as a plain Python program, for comparison with the
# embedded runner: settings file read, changed and written back with configparser, run.py
# executed afresh as a module, main's worker thread joined, the newest result file found and
# read. Usage: plugin_run.py WORKING_DIRECTORY RUNS; prints the microseconds per run.
import configparser
import io
import os
import sys
import time
import types

messages = io.StringIO()  # what the runner would print, kept off the terminal


def say(text):
    messages.write(text + "\n")


def newest_result(result_path):
    newest, newest_time = None, 0
    for name in os.listdir(result_path):
        path = os.path.join(result_path, name)
        if os.path.splitext(name)[1] != ".txt" or not os.path.isfile(path):
            continue
        modified = os.path.getmtime(path)
        if modified > newest_time:
            newest, newest_time = path, modified
    return newest


def perform_operator(cmd, cmd_str, py_path, file_name):
    say("开始执行：" + cmd_str)
    working_directory = os.getcwd()
    plugin_directory = os.path.join(working_directory, py_path)
    entry_file = os.path.join(working_directory, py_path, cmd + ".py")
    os.chdir(plugin_directory)
    sys.path.append(plugin_directory)
    settings_file = os.path.join(plugin_directory, cmd + "Config.ini")
    config = configparser.ConfigParser()
    config.read(settings_file, encoding="utf-8")
    config.set("config", "data_path", file_name.replace("%", "%%"))
    with open(settings_file, "w", encoding="utf-8") as file:
        config.write(file)
    module = types.ModuleType(cmd)
    module.__file__ = entry_file
    with open(entry_file, "rb") as file:
        exec(compile(file.read(), entry_file, "exec", dont_inherit=True), module.__dict__)
    worker = module.main()
    worker.join()
    sys.path.remove(plugin_directory)
    say("removed sys.path:")
    os.chdir(working_directory)
    if worker.msg != "success":
        return "error"
    say(settings_file)
    config = configparser.ConfigParser()
    config.read(settings_file, encoding="utf-8")
    result = newest_result(config.get("config", "result_path"))
    with open(result) as file:
        return file.readlines()


def main():
    os.chdir(sys.argv[1])
    runs = int(sys.argv[2])
    input_path = os.path.join(sys.argv[1], "capturedImg.jpg")
    for _ in range(20):
        perform_operator("run", "手势识别", "gesture", input_path)
    start = time.perf_counter()
    for _ in range(runs):
        perform_operator("run", "手势识别", "gesture", input_path)
        messages.seek(0)
        messages.truncate()
    print((time.perf_counter() - start) / runs * 1e6)


main()
