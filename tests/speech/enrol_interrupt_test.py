#!/usr/bin/python3
"""Ctrl-C in the middle of an enrolment at the microphone that adds to a profile
(example/speech/enrol.py --add): the profile and runConfig.ini stay byte for byte as they were,
nothing half-written is left beside them, and the recorder is not left running.

    enrol_interrupt_test.py SOURCE_DIRECTORY

enrol.py runs as a user runs it, from a copy of example/speech/ with a profile enrolled from
recordings, and gets a real SIGINT, sent to its process group as a terminal's Ctrl-C is. The
microphone is stood in for by an arecord on PATH that plays a take in real time, then quiet.
Exit status 1 when a case fails.
"""

import glob
import hashlib
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
COMMANDS = ["forward", "backward", "left", "right", "stop", "exit"]
PYTHON = "/usr/bin/python3"
TIMEOUT = 120

# The stand-in microphone: a quarter of a second of quiet, the take, quiet until it is stopped,
# at the recorder's 64000 Hz, the take in real time; its process id in $MICROPHONE_PIDS. Like arecord, it
# ends on SIGINT or SIGTERM only once the write it is in returns.
MICROPHONE = r'''#!/usr/bin/python3
import os, signal, sys, time
aborting = []
signal.signal(signal.SIGINT, lambda *_: aborting.append(1))
signal.signal(signal.SIGTERM, lambda *_: aborting.append(1))
with open(os.environ["MICROPHONE_PIDS"], "a") as pids:
    pids.write(f"{os.getpid()}\n")
take = open(os.environ["MICROPHONE_TAKE"], "rb").read()
take = take[take.find(b"data") + 8:]
stream = bytes(32000) + take + bytes(64000 * 10)
start, sent = time.monotonic(), 0
while sent < len(stream) and not aborting:
    sys.stdout.buffer.write(stream[sent:sent + 2048])
    sys.stdout.buffer.flush()
    sent += 2048
    ahead = sent / 128000 - (time.monotonic() - start)
    # The quiet after the take as fast as the pipe takes it: a reader slower than the device
    # leaves the pipe full, as a busy computer does.
    if ahead > 0 and sent < 32000 + len(take):
        time.sleep(ahead)
'''


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def working_copy(scratch):
    """A copy of example/speech/ with a profile enrolled from one take of each command, and a
    take of forward for the microphone to play."""
    speech = os.path.join(scratch, "speech")
    shutil.copytree(os.path.join(SOURCE, "example", "speech"), speech,
                    ignore=shutil.ignore_patterns("__pycache__", "owner-voice.npz", "result"))
    takes = os.path.join(scratch, "takes")
    os.makedirs(takes)
    for command in COMMANDS:
        spoken = os.path.join(scratch, "spoken.wav")
        subprocess.run(["flite", "-voice", "slt", "-t", command, "-o", spoken], check=True)
        subprocess.run(["sox", spoken, "-D", "-r", "64000", "-c", "1", "-b", "16",
                        os.path.join(takes, f"{command}-1.wav")], check=True)
    subprocess.run([PYTHON, "speech/enrol.py", "--from", "takes"], cwd=scratch, check=True,
                   capture_output=True)
    bin_folder = os.path.join(scratch, "bin")
    os.makedirs(bin_folder)
    with open(os.path.join(bin_folder, "arecord"), "w") as file:
        file.write(MICROPHONE)
    os.chmod(os.path.join(bin_folder, "arecord"), 0o755)
    return speech, bin_folder, os.path.join(takes, "forward-1.wav")


def interrupted(scratch, bin_folder, take, takes, press_enter, interrupt_at):
    """Runs enrol.py --add --takes TAKES, pressing Enter PRESS_ENTER times, each at a prompt,
    and sends SIGINT once a line starting with INTERRUPT_AT has been printed. Returns (status,
    standard error, standard output's lines, the microphone's process ids)."""
    pids = os.path.join(scratch, "microphone-pids")
    open(pids, "w").close()
    environment = dict(os.environ, PATH=f"{bin_folder}:{os.environ['PATH']}",
                       MICROPHONE_PIDS=pids, MICROPHONE_TAKE=take)
    process = subprocess.Popen([PYTHON, "speech/enrol.py", "--add", "--takes", str(takes)],
                               cwd=scratch, env=environment, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    lines = queue.Queue()

    def read():
        # The prompts end with no newline: each is a line of its own here.
        text = ""
        while True:
            character = process.stdout.read(1)
            if not character:
                break
            text += character.decode(errors="replace")
            if text.endswith("\n") or text.endswith("then speak "):
                lines.put(text.rstrip("\n"))
                text = ""
        lines.put(None)
    threading.Thread(target=read, daemon=True).start()
    seen, deadline = [], time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        line = lines.get(timeout=max(deadline - time.monotonic(), 0.1))
        if line is None:
            break
        seen.append(line)
        if line.startswith(interrupt_at):
            os.killpg(process.pid, signal.SIGINT)  # what Ctrl-C at its terminal sends
            break
        if line.endswith("then speak ") and press_enter > 0:
            press_enter -= 1
            process.stdin.write(b"\n")
            process.stdin.flush()
    try:
        status = process.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        status = None  # it hung: reported as a failure, then ended
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    return status, process.stderr.read().decode(), seen, \
        [int(pid) for pid in open(pids).read().split()]


def running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child that ended but was not reaped yet is not running.
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] != "Z"


# (what, takes of each command, Enter presses, the line after which Ctrl-C comes, whether a
# take was kept before it)
CASES = [
    ("at the first prompt", 2, 0, "forward: say 'forward' (1 of 2)", False),
    ("while a take records", 2, 1, "  recording: speak now", False),
    ("after a take was kept, at the next prompt", 2, 1, "forward: say 'forward' (2 of 2)", True),
    ("after every take of a command was kept", 1, 1, "backward: say 'backward' (1 of 1)", True),
]


def main():
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        speech, bin_folder, take = working_copy(scratch)
        profile, settings = os.path.join(speech, "owner-voice.npz"), \
            os.path.join(speech, "runConfig.ini")
        before = digest(profile), digest(settings), sorted(os.listdir(speech))
        for what, takes, presses, at, kept in CASES:
            status, errors, seen, pids = interrupted(scratch, bin_folder, take, takes, presses,
                                                     at)
            problems = []
            if not any(line.startswith(at) for line in seen):
                problems.append(f"never printed {at!r}")
            if any(line.startswith("  took ") for line in seen) != kept:
                problems.append("a take was kept" if not kept else "the take was not kept")
            if status != 1 or "enrol.py: stopped; nothing stored" not in errors:
                problems.append(f"status {status}, standard error {errors!r}")
            after = digest(profile), digest(settings), sorted(os.listdir(speech))
            if after != before:
                problems.append(f"the folder changed: {before} then {after}")
            left = [pid for pid in pids if running(pid)]
            if left:
                problems.append(f"the microphone still runs: {left}")
            leftovers = glob.glob(os.path.join(speech, ".*"))
            if leftovers:
                problems.append(f"left beside the profile: {leftovers}")
            print(f"{'ok  ' if not problems else 'FAIL'} Ctrl-C {what}: status {status}, "
                  f"profile sha256 {after[0][:16]}" + "".join(f"; {p}" for p in problems))
            if problems:
                failures.append(what)
    if failures:
        print("FAILED: " + "; ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
