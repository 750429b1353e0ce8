# The rig's side of a scenario, inside the VM: it brings up the kernel's emulated devices and
# the services above them, plays the car, the camera's scene and the speaker, runs the real
# tarvelo on a terminal, and checks what the car and the console saw. Every time is seconds on
# one clock, so console lines and car frames can be set against each other.
import fcntl
import os
import pty
import re
import shutil
import socket
import subprocess
import sys
import termios
import threading
import time
import wave

START = time.monotonic()
SOURCE = "/rig/source"
BUILD = "/rig/build"
RESULTS = "/rig/results"
CAR_NAME = "TarveloCar"

FRAMES = {
    b"$1,0,0,0,0,0,0,0,0#": "forward",
    b"$2,0,0,0,0,0,0,0,0#": "backward",
    b"$3,0,0,0,0,0,0,0,0#": "left",
    b"$4,0,0,0,0,0,0,0,0#": "right",
    b"$0,0,0,0,0,0,0,0,0#": "stop",
    b"$7,0,0,0,0,0,0,0,0#": "lamp",
    b"$0,0,1,0,0,0,0,0,0#": "buzzer",
}

# The rig's pictures: the demo's camera frames, made at build time from Debian's photos (the owner
# and a stranger) with the owner's gestures in them, shown to the project's own face and gesture
# recognisers. The camera loops them through vivid; the network camera streams them. The same
# course is made twice: with a bare hand (camera/, the gesture scenario's) and with the printed
# cards (gesture-cards/camera/, the other scenarios', which prove the links and devices rather
# than the recogniser, and so take the cheaper one).
MEDIA = f"{BUILD}/demo-media"
GESTURE_PICTURES = {"hand": f"{MEDIA}/camera", "cards": f"{MEDIA}/gesture-cards/camera"}
PICTURES = {"room": "001", "stranger": "003", "owner": "004", "forward": "006", "left": "007",
            "right": "011", "backward": "012", "stop": "013", "exit": "014"}
# What the console says of a frame without a card (the gesture plug-in's "none" is no command).
NO_CARD = "^手势识别结果：(None|none)$"

failures = []


def now():
    return time.monotonic() - START


def log(message):
    print(f"[{now():7.2f}] {message}", flush=True)


def check(condition, message):
    log(("ok    " if condition else "FAIL  ") + message)
    if not condition:
        failures.append(message)
    return condition


def finish():
    if failures:
        log(f"{len(failures)} check(s) failed: " + "; ".join(failures))
        sys.exit(1)
    log("all checks passed")
    sys.exit(0)


def run(command, **options):
    return subprocess.run(command, shell=True, check=True, text=True, capture_output=True, **options).stdout


# Processes of the emulated devices that the scenario cannot go on without, (process, what it
# is): BlueZ's emulated radio. A wait ends at once when one of them has ended, instead of at its
# time-out.
vital = []

# The scenario's exit status when one of them ended under it: a fault of the emulator, not of
# the program (the README tells), for which device-rig boots the scenario once more.
EMULATOR_ENDED = 75


class VitalProcessEnded(RuntimeError):
    pass


def _exit_for(kind, value, trace):
    sys.__excepthook__(kind, value, trace)
    if isinstance(value, VitalProcessEnded):
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(EMULATOR_ENDED)


sys.excepthook = _exit_for


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        for process, name in vital:
            if process.poll() is not None:
                raise VitalProcessEnded(f"{name} ended (status {process.returncode}) while "
                                        f"waiting for {what}")
        time.sleep(0.05)
    raise TimeoutError(f"waited {timeout} s for {what}")


def start_daemon(command, name):
    """Starts COMMAND with its output in the results' NAME.log; the process returned is the
    daemon itself (the shell execs it), so that terminating it stops the daemon."""
    output = open(f"{RESULTS}/{name}.log", "w")
    return subprocess.Popen(f"exec {command}", shell=True, stdout=output, stderr=subprocess.STDOUT)


def start_system_bus():
    os.makedirs("/run/dbus", exist_ok=True)
    run("dbus-daemon --system --fork")


# ---- Bluetooth: two controllers on one virtual radio; hci0 is the car's -------------------------


# The kinds of car, by how their Bluetooth module pairs:
# - open: asks for nothing: no Secure Simple Pairing, no authentication, and no answer to a PIN
#   request (the rig's car before pairing came);
# - pin: a serial module of a hobby car (HC-05 and its kin): legacy PIN pairing, PIN 1234, and
#   authentication on every link (link-level security), the service search included;
# - pin-port: the same module asking for authentication only at its RFCOMM channel;
# - ssp: a car on a small Linux board: BlueZ with its defaults (Secure Simple Pairing, bonds
#   kept, JustWorksRepairing = never), accepting a just-works pairing.
CAR_KINDS = ("open", "pin", "pin-port", "ssp")
CAR_PIN = "1234"
# setsockopt(SOL_BLUETOOTH, BT_SECURITY, struct bt_security{level, key_size}): medium asks for an
# authenticated link.
SOL_BLUETOOTH, BT_SECURITY, BT_SECURITY_MEDIUM = 274, 4, 2


class Car:
    """The car: an RFCOMM server on the car's controller, on channel 1, logging every frame."""

    def __init__(self, address, kind="open"):
        self.address = address
        self.kind = kind
        self.frames = []  # (time, name or the raw bytes when not one whole frame)
        self.bad = []
        self.connected_at = None
        self.closed_at = None
        self.power_off_on = None  # a frame name: the controller powers off when it arrives
        self.powered_off_at = None
        self._thread = None

    def switch_on(self):
        self._server = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
        self._server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.kind == "pin-port":
            self._server.setsockopt(SOL_BLUETOOTH, BT_SECURITY, bytes([BT_SECURITY_MEDIUM, 0]))
        self._server.bind((self.address, 1))
        self._server.listen(1)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        log("car: on, listening on RFCOMM channel 1")

    def switch_off(self):
        """The car's serial port stops answering: found by inquiry, refused on its channel."""
        server, self._server = self._server, None
        server.shutdown(socket.SHUT_RDWR)
        server.close()
        self._thread.join(10)
        log("car: off (its channel refuses)")

    def _serve(self):
        while True:
            try:
                link, peer = self._server.accept()
            except (OSError, AttributeError):
                return
            self.connected_at = now()
            self.closed_at = None
            log(f"car: link from {peer[0]}")
            self._receive(link)
            link.close()

    def _receive(self, link):
        while True:
            try:
                data = link.recv(1024)
            except OSError as error:
                log(f"car: link error {error}")
                self.closed_at = now()
                return
            if not data:
                self.closed_at = now()
                log("car: link closed")
                return
            name = FRAMES.get(data)
            self.frames.append((now(), name or data))
            if name is None:
                self.bad.append(data)
            log(f"car: frame {data.decode(errors='replace')} {name or 'NOT ONE WHOLE FRAME'}")
            if name is not None and name == self.power_off_on:
                self.power_off_on = None
                run("btmgmt --index 0 power off")
                self.powered_off_at = now()
                log("car: controller powered off")

    def names(self):
        return [name for _, name in self.frames]

    def wait_frame(self, name, timeout, after=0.0):
        return wait_for(
            lambda: next((t for t, n in self.frames if n == name and t >= after), None),
            timeout, f"the car to receive {name}")


def car_controller_ready(kind):
    """Powers the car's controller (hci0) as a car's module of KIND: named, connectable,
    discoverable, with or without Secure Simple Pairing and link-level security; and the
    computer's (hci1). True once all hold."""
    ssp = "on" if kind == "ssp" else "off"
    linksec = "on" if kind == "pin" else "off"
    for command in ("power off", "bredr on", f"name {CAR_NAME}", "connectable on", "discov on",
                    f"ssp {ssp}", f"linksec {linksec}", "power on"):
        run(f"btmgmt --index 0 {command}")
    run("btmgmt --index 1 power on")
    # What the controllers hold now, as the kernel reports it (btmgmt prints nothing when its
    # output is not a terminal): AUTH is link-level security.
    car, computer = run("hciconfig hci0"), run("hciconfig hci1")
    flags = car.split("\n")[2].split()
    pairing = run("hciconfig hci0 sspmode")
    return "ISCAN" in flags and "PSCAN" in flags and "UP RUNNING" in computer and (
        ("Simple Pairing mode: Enabled" in pairing) == (ssp == "on")) and (
        ("AUTH" in flags) == (linksec == "on")) and (
        f"Name: '{CAR_NAME}'" in run("hciconfig hci0 name"))


def start_bluetooth(kind="open"):
    """The virtual radio, bluetoothd and the car's controller as a car of KIND (CAR_KINDS);
    the car, not yet listening."""
    if kind not in CAR_KINDS:
        raise ValueError(f"no car kind {kind}: one of {', '.join(CAR_KINDS)}")
    run("modprobe -a bluetooth hci_vhci rfcomm")
    start_system_bus()
    start_daemon("stdbuf -oL btmon", "btmon")  # line by line: kept whole however the VM ends
    # The emulator now and then ends during a remote name request; the program then finds no
    # adapter and every wait would run to its time-out.
    vital.append((start_daemon("btvirt -l2 -B", "btvirt"), "btvirt, the emulated radio"))
    wait_for(lambda: os.path.exists("/sys/class/bluetooth/hci1"), 30, "two virtual controllers")
    start_daemon("/usr/libexec/bluetooth/bluetoothd --compat -n -d --noplugin=*", "bluetoothd")
    # bluetoothd sets each controller up its own way as it starts (name, power, scan modes):
    # the car's settings go on only after that, and are checked to have held.
    wait_for(lambda: run("bluetoothctl list").count("Controller") >= 2, 60,
             "bluetoothd to take both controllers")
    time.sleep(2)

    wait_for(lambda: car_controller_ready(kind), 60,
             f"the car's controller to be named, connectable and discoverable, as a {kind} car")
    if kind != "open":
        start_daemon(f"python3 -u {SOURCE}/tests/rig/guest/car-agent {CAR_PIN}", "car-agent")
        wait_for(lambda: "registered" in open(f"{RESULTS}/car-agent.log").read(), 60,
                 "the car's agent")
    # btvirt's radio is a process in a VM without KVM: on a busy host a page can take longer
    # than the default 5 s, so the computer's controller waits up to 20 s.
    run("hciconfig hci1 pageto 32768")
    run("sdptool add --channel=1 SP")
    address = re.search(r"BD Address: (\S+)", run("hciconfig hci0")).group(1)
    log(f"bluetooth: car controller hci0 {address} ({kind} car), computer's controller hci1")
    return Car(address, kind)


def computer_bond(car):
    """The computer's bond with the car as bluetoothd keeps it on hci1: {property: bool} for
    Paired and Trusted (False when bluetoothd has no such device)."""
    path = f"/org/bluez/hci1/dev_{car.address.replace(':', '_')}"
    bond = {}
    for name in ("Paired", "Trusted"):
        answer = subprocess.run(
            ["dbus-send", "--system", "--print-reply", "--dest=org.bluez", path,
             "org.freedesktop.DBus.Properties.Get", "string:org.bluez.Device1", f"string:{name}"],
            capture_output=True, text=True).stdout
        bond[name] = "boolean true" in answer
    return bond


def agents_left():
    """The agents bluetoothd was given by anyone but the car's agent that were not unregistered
    by their owner: bluetoothd's own log of RegisterAgent and UnregisterAgent (its -d output),
    each with the owner's unique name. An agent whose owner just went away is in it too."""
    text = open(f"{RESULTS}/bluetoothd.log").read()
    car_agent = re.search(r"unique name (\S+)", open(f"{RESULTS}/car-agent.log").read()) \
        if os.path.exists(f"{RESULTS}/car-agent.log") else None
    registered = re.findall(r"register_agent\(\) agent (\S+)", text)
    unregistered = set(re.findall(r"unregister_agent\(\) agent (\S+)", text))
    return [owner for owner in registered
            if owner not in unregistered and not (car_agent and owner == car_agent.group(1))]


# ---- Camera: vivid, its capture fed by its own output --------------------------------------------


class Camera:
    """vivid with an HDMI capture and an HDMI output, the output looped into the capture at
    640x480: the rig plays one of its pictures on the output over and over, and the program's
    camera (/dev/video0) sees it. Both ends use the 24-bit BGR format that OpenCV asks for, at
    one size: vivid 6.1 crashes when it scales a looped 24-bit picture."""

    def __init__(self, gestures="cards"):
        run("modprobe vivid n_devs=1 node_types=0x101 num_inputs=1 input_types=0x3 "
            "num_outputs=1 output_types=0x1")
        wait_for(lambda: os.path.exists("/dev/video1"), 30, "vivid's capture and output")
        self.capture, self.output = "/dev/video0", "/dev/video1"
        # 640x480 at 60 Hz, the first timings vivid lists, on both ends.
        run(f"v4l2-ctl -d {self.capture} --set-dv-bt-timings index=0")
        run(f"v4l2-ctl -d {self.output} --set-dv-bt-timings index=0")
        run(f"v4l2-ctl -d {self.capture} -c loop_video=1 -c osd_text_mode=2")
        run(f"v4l2-ctl -d {self.output} --set-fmt-video-out=width=640,height=480,pixelformat=BGR3")
        self.folder = "/run/rig-camera-frames"
        os.makedirs(self.folder, exist_ok=True)
        import cv2
        for name, number in PICTURES.items():
            path = f"{GESTURE_PICTURES[gestures]}/{number}.png"
            picture = cv2.imread(path)
            if picture is None or picture.shape != (480, 640, 3):
                raise RuntimeError(f"no 640x480 picture {path}: build the demo media")
            picture.tofile(f"{self.folder}/{name}.bgr")
        self.feeder = None
        self.show("room")
        log("camera: vivid, HDMI output looped into its capture")

    def show(self, name):
        """Plays picture NAME on the output from now on (a new feeder for each picture; the
        capture may see the gap between two as one odd frame)."""
        if self.feeder is not None:
            self.feeder.terminate()
            self.feeder.wait()
        self.feeder = subprocess.Popen(
            ["v4l2-ctl", "-d", self.output, "--stream-out-mmap", f"--stream-from={self.folder}/{name}.bgr",
             "--stream-loop"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log(f"camera: shows {name}")


# ---- The program under test ---------------------------------------------------------------------


class Program:
    """The real tarvelo from the build tree, on a terminal of its own (a pty), in a working
    directory made by the rig."""

    def __init__(self, directory, command=None):
        """COMMAND: another program to run in the same way (speech/enrol.py), as a list."""
        self.directory = directory
        self.lines = []  # (time, text)
        self.partial = ""
        self.errors = []
        self.answered = 0.0  # when the rig last typed an answer
        master, slave = pty.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.ONLCR
        termios.tcsetattr(slave, termios.TCSANOW, attributes)

        def take_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        command = command or [f"{BUILD}/app/tarvelo"]
        self.name = next((os.path.basename(part) for part in command if part.endswith(".py")),
                         os.path.basename(command[0]))
        self.raw = b""  # everything written to the terminal, as the person saw it
        self.process = subprocess.Popen(command, cwd=directory, stdin=slave,
                                        stdout=slave, stderr=subprocess.PIPE,
                                        preexec_fn=take_terminal, close_fds=True)
        os.close(slave)
        self.master = master
        self.started = now()
        self.ended = None
        threading.Thread(target=self._read_console, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()
        log(f"{self.name}: started, pid {self.process.pid}")

    def _read_console(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            self.raw += chunk
            pending += chunk
            *whole, pending = pending.split(b"\n")
            for line in whole:
                text = line.decode(errors="replace").rstrip("\r")
                self.lines.append((now(), text))
                log(f"console: {text}")
            self.partial = pending.decode(errors="replace")
        if pending:
            self.lines.append((now(), pending.decode(errors="replace")))
        self.ended = now()

    def _read_errors(self):
        for line in self.process.stderr:
            text = line.decode(errors="replace").rstrip("\n")
            self.errors.append((now(), text))
            log(f"stderr: {text}")

    def find(self, pattern, after=0.0):
        """The time of the first console line at or after AFTER that matches PATTERN."""
        for when, text in self.lines:
            if when >= after and re.search(pattern, text):
                return when
        return None

    def expect(self, pattern, timeout, after=0.0):
        return wait_for(lambda: self.find(pattern, after), timeout, f"console line /{pattern}/")

    def answer(self, prompt, text, timeout, after=0.0):
        """Waits for PROMPT (a line is not ended until the answer is typed) and types TEXT."""
        after = max(after, self.answered)

        def prompted():
            if prompt in self.partial:
                return now()
            return self.find(re.escape(prompt), after)
        when = wait_for(prompted, timeout, f"prompt {prompt}")
        self.partial = ""
        os.write(self.master, text.encode() + b"\n")
        # The prompt's line ends only when the answer is echoed: a later prompt must come after
        # that line, or the next answer would be typed before its prompt.
        echoed = wait_for(lambda: self.find(re.escape(prompt), when), 60, f"the echo of {prompt}")
        self.answered = echoed + 1e-6
        return when

    def interrupt(self):
        """Ctrl-C typed on the program's terminal: the terminal sends SIGINT."""
        os.write(self.master, b"\x03")

    def cpu_seconds(self):
        fields = open(f"/proc/{self.process.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def wait(self, timeout):
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        wait_for(lambda: self.ended is not None, 10, "the console to close")
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def in_order(self, patterns):
        """Checks that console lines match PATTERNS one after another, in this order."""
        after = 0.0
        for pattern in patterns:
            when = self.find(pattern, after)
            if not check(when is not None, f"console shows /{pattern}/ in order"):
                return False
            after = when
        return True


def working_directory(mode, visit_mode="0", gestures="cards"):
    """A working directory made from example/, as a user's would be: its Config.ini with the
    control mode and camera set, the face and gesture recognisers (the gesture plug-in reading
    GESTURES: hand or cards, as its runConfig.ini chooses), the face model that the demo enrolled
    at build time; and the rig's own speech plug-in."""
    directory = "/tmp/run"
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    config = open(f"{SOURCE}/example/Config.ini", encoding="utf-8").read()
    config = re.sub(r"(?m)^mode = .*$", f"mode = {mode}", config)
    config = re.sub(r"(?m)^visit_mode = .*$", f"visit_mode = {visit_mode}", config)
    with open(f"{directory}/Config.ini", "w", encoding="utf-8") as written:
        written.write(config)
    for plugin in ("face", "gesture"):
        shutil.copytree(f"{SOURCE}/example/{plugin}", f"{directory}/{plugin}",
                        ignore=shutil.ignore_patterns("__pycache__"))
    gesture_config = f"{directory}/gesture/runConfig.ini"
    text = open(gesture_config, encoding="utf-8").read()
    text, chosen = re.subn(r"(?m)^kind = .*$", f"kind = {gestures}", text, count=1)
    if not chosen:
        raise RuntimeError(f"{gesture_config} has no kind = under [recogniser]")
    with open(gesture_config, "w", encoding="utf-8") as written:
        written.write(text)
    run_config = f"{directory}/face/runConfig.ini"
    text = open(run_config, encoding="utf-8").read()
    text = re.sub(r"(?m)^model_path = .*$", f"model_path = {MEDIA}/face/model.yml.gz", text)
    with open(run_config, "w", encoding="utf-8") as written:
        written.write(text)
    os.makedirs(f"{directory}/speech/words")
    shutil.copy(f"{SOURCE}/tests/rig/plugins/words_plugin.py", f"{directory}/speech/run.py")
    for word in Microphone.WORDS:
        if os.path.exists(f"/tmp/words/{word}.wav"):
            shutil.copy(f"/tmp/words/{word}.wav", f"{directory}/speech/words/")
    with open(f"{directory}/speech/runConfig.ini", "w") as run_config:
        run_config.write("[config]\ndata_path = \nresult_path = speech/result\n"
                         "reference_path = words\n")
    return directory


def connect_car(program, car, timeout, attempts=1):
    """Answers the car-name prompt and waits for the link to come up (the buzzer), selecting
    the car again up to ATTEMPTS times when its connect fails."""
    for attempt in range(attempts):
        asked = program.answer("智能小车蓝牙编号：", CAR_NAME, timeout)
        outcome = program.expect(r"^蜂鸣器响，Send: \$0,0,1,0,0,0,0,0,0#$|^蓝牙连接失败：", timeout,
                                 after=asked)
        if program.find(r"^蜂鸣器响，", asked) == outcome:
            car.wait_frame("buzzer", 10, after=program.started)
            return attempt + 1
        log(f"connect attempt {attempt + 1} failed")
    raise RuntimeError(f"the link did not come up in {attempts} attempt(s)")


def recognise_owner(program, camera, timeout, after=0.0):
    """The stranger first, then the owner, until the car's lamp lights. CAMERA is what shows
    the pictures: the vivid camera, or the network camera's stream."""
    waiting = program.expect("^等待小车主人$", timeout, after=after)
    camera.show("stranger")
    # The face plug-in's verdict on the stranger: more likely a stranger than the owner.
    judged = program.expect(r"'stranger:(0\.[5-9]\d*|1(\.0*)?)\\n'", timeout, after=waiting)
    check(program.find("^主人，你好！$", waiting) is None, "the stranger was not taken for the owner")
    camera.show("owner")
    return program.expect("^小车亮灯$", timeout, after=judged)


def check_pulses(car, slack):
    """Every move frame is followed by a stop about a second later, and nothing between."""
    frames = car.frames
    for index, (when, name) in enumerate(frames):
        if name in ("forward", "backward", "left", "right"):
            following = frames[index + 1] if index + 1 < len(frames) else None
            if not check(following is not None and following[1] == "stop",
                         f"the {name} frame at {when:.2f} s is followed by a stop"):
                continue
            gap = following[0] - when
            check(0.95 <= gap <= 1.0 + slack,
                  f"its stop came {gap:.2f} s later (1 s, allowing {slack} s for the VM)")


def collapse(names):
    """Consecutive repeats as one: a card held up over several frames may move the car again."""
    result = []
    for name in names:
        if not result or result[-1] != name:
            result.append(name)
    return result


# ---- Microphone: snd-aloop; the program records the loopback's capture end ----------------------


class Microphone:
    """snd-aloop's card: what the rig plays into its playback end (device 0), the program's
    default capture device (device 1, through ALSA's plug layer) records. snd-aloop lets the
    second end open only with the first one's parameters, period and buffer sizes included,
    which a rate-converting plug cannot meet: the rig reads the parameters that the program's
    recorder opened with and plays each word in exactly those."""

    WORDS = ("forward", "backward", "left", "right", "stop", "exit")
    FORMATS = {"S16_LE": ["-e", "signed", "-b", "16"], "S32_LE": ["-e", "signed", "-b", "32"],
               "FLOAT_LE": ["-e", "floating-point", "-b", "32"], "S24_LE": ["-e", "signed", "-b", "24"]}

    def __init__(self):
        run("modprobe snd-aloop index=0 id=Loopback pcm_substreams=1")
        wait_for(lambda: os.path.exists("/dev/snd/pcmC0D1c"), 30, "the loopback card")
        with open("/etc/asound.conf", "w") as config:
            config.write('pcm.!default { type asym capture.pcm "plughw:Loopback,1,0" '
                         'playback.pcm "plughw:Loopback,0,0" }\n'
                         'ctl.!default { type hw card Loopback }\n')
        self.directory = "/tmp/words"
        os.makedirs(self.directory, exist_ok=True)
        for word in self.WORDS:
            run(f"espeak-ng -v en-us -s 140 -w {self.directory}/{word}-22k.wav {word}")
            run(f"sox {self.directory}/{word}-22k.wav -r 16000 -b 16 -c 1 {self.directory}/{word}.wav")
        self.player = None
        log("microphone: snd-aloop, words made")

    def recorder_parameters(self):
        """The capture end's hardware parameters while the program records: {name: value}."""
        text = open("/proc/asound/card0/pcm1c/sub0/hw_params").read()
        if "closed" in text:
            return None
        return dict(re.findall(r"^(\w+): (\S+)", text, re.M))

    def say(self, word, cut_after=None):
        """Plays WORD into the loopback in real time and returns when the player has played it
        all. CUT_AFTER seconds plays only the word's beginning, that long: the sender stops
        mid-word by what it played, however long the player takes to start."""
        parameters = wait_for(self.recorder_parameters, 30, "the program's recorder to open")
        played = f"{self.directory}/{word}-as-recorded.wav"
        run(" ".join(["sox", f"{self.directory}/{word}.wav", "-r", parameters["rate"], "-c",
                      parameters["channels"]] + self.FORMATS[parameters["format"]] + [played]
                     + (["trim", "0", str(cut_after)] if cut_after else [])))
        log(f"microphone: says {word} (as {parameters['format']}, {parameters['rate']} Hz, "
            f"{parameters['channels']} channel(s), period {parameters['period_size']})"
            + (f", its first {cut_after} s only" if cut_after else ""))
        self.player = subprocess.Popen(
            ["aplay", "-q", "-D", "hw:Loopback,0,0", f"--period-size={parameters['period_size']}",
             f"--buffer-size={parameters['buffer_size']}", played])
        self.player.wait()
        log(f"microphone: {word} played")

    def play(self, path, what, rate=None, timeout=30):
        """Starts playing the WAV file PATH into the loopback once the recorder is open (at
        RATE, when given: the rate the recorder asks for, not a device probe's) and its capture
        runs, and returns at once; self.player is the player."""
        def opened():
            parameters = self.recorder_parameters()
            if not parameters or rate not in (None, int(parameters["rate"])):
                return None
            # Open is not yet recording: what is played before the capture runs is lost, or
            # heard with a gap.
            status = open("/proc/asound/card0/pcm1c/sub0/status").read()
            return parameters if re.search(r"^state: RUNNING", status, re.M) else None
        # Played from the guest's own memory, not the shared folder, whose reads can stall the
        # player mid-word; with a second of silence after it: as the player drains, the capture
        # end can be given what the loopback's buffer held before (a piece of the word half a
        # second earlier, heard as an echo of it after a pause), which must be silence.
        local = f"{self.directory}/to-play.wav"
        run(f"sox -D {path} {local} pad 0 1.0")
        parameters = wait_for(opened, timeout, "the recorder to open")
        with wave.open(local) as file:
            same = (parameters["format"], int(parameters["rate"]), int(parameters["channels"])) \
                == ("S16_LE", file.getframerate(), file.getnchannels()) and file.getsampwidth() == 2
        # A file already in the recorder's format is played as it is, with no time lost
        # converting it while the recorder runs.
        played = local if same else f"{self.directory}/as-recorded.wav"
        if played != local:
            run(" ".join(["sox", local, "-r", parameters["rate"], "-c", parameters["channels"]]
                         + self.FORMATS[parameters["format"]] + [played]))
        log(f"microphone: says {what} (as {parameters['format']}, {parameters['rate']} Hz, "
            f"{parameters['channels']} channel(s), period {parameters['period_size']})")
        self.player_errors = open(f"{self.directory}/player.log", "w+")
        self.player = subprocess.Popen(
            ["aplay", "-q", "-D", "hw:Loopback,0,0", f"--period-size={parameters['period_size']}",
             f"--buffer-size={parameters['buffer_size']}", played], stderr=self.player_errors)
        return self.player

    def underran(self):
        """Whether the last file played ran dry in the player (aplay says so): on a busy VM the
        player can fall behind, and what the recorder heard then holds a gap the speaker never
        made."""
        self.player.wait()
        self.player_errors.seek(0)
        said = self.player_errors.read()
        if said:
            log(f"microphone: the player said: {said.strip()}")
        return "underrun" in said


# ---- Wi-Fi: two hwsim radios; the camera's access point in a network namespace of its own -------


class AccessPoint:
    """The network camera: mac80211_hwsim's second radio in the namespace "camera", with hostapd,
    dnsmasq's DHCP server and an MJPEG stream of the rig's pictures (as JPEG) at ADDRESS:8080."""

    ADDRESS = "192.168.77.1"

    def __init__(self):
        # NetworkManager manages only the devices that udev has seen.
        start_daemon("/lib/systemd/systemd-udevd", "udevd")
        wait_for(lambda: os.path.exists("/run/udev/control"), 30, "udevd")
        run("modprobe mac80211_hwsim radios=2")
        run("udevadm settle")
        wait_for(lambda: len(os.listdir("/sys/class/ieee80211")) >= 2, 30, "two hwsim radios")
        phy = sorted(os.listdir("/sys/class/ieee80211"))[1]
        self.interface = os.listdir(f"/sys/class/ieee80211/{phy}/device/net")[0]
        run("ip netns add camera")
        run(f"iw phy {phy} set netns name camera")
        self.folder = "/run/rig-camera"
        os.makedirs(self.folder, exist_ok=True)
        import cv2
        for name, number in PICTURES.items():
            cv2.imwrite(f"{self.folder}/{name}.jpg",
                        cv2.imread(f"{GESTURE_PICTURES['cards']}/{number}.png"),
                        [cv2.IMWRITE_JPEG_QUALITY, 90])
        self.show("room")
        inside = "ip netns exec camera"
        run(f"{inside} ip link set lo up")
        run(f"{inside} ip link set {self.interface} up")
        run(f"{inside} ip addr add {self.ADDRESS}/24 dev {self.interface}")
        self.dhcp = None
        start_daemon(f"{inside} python3 {SOURCE}/tests/rig/guest/mjpeg-server {self.ADDRESS} 8080 "
                     f"{self.folder}/picture {self.folder}", "mjpeg-server")
        self.hostapd = None
        log(f"access point: {phy} {self.interface} in namespace camera, {self.ADDRESS}")

    def serve_addresses(self, after_association=None):
        """The DHCP server, at once or (AFTER_ASSOCIATION seconds) only that long after a
        station has associated: a camera whose DHCP server is slow."""
        if self.dhcp is not None:
            self.dhcp.terminate()
            self.dhcp.wait()
            self.dhcp = None
        command = (f"ip netns exec camera dnsmasq --no-daemon --conf-file=/dev/null --port=0 "
                   f"--interface={self.interface} --dhcp-range=192.168.77.50,192.168.77.99,1h "
                   f"--dhcp-leasefile={self.folder}/leases")
        if after_association is None:
            self.dhcp = start_daemon(command, "dnsmasq")
            return

        def late():
            wait_for(lambda: "AP-STA-CONNECTED" in open(self.log).read(), 600,
                     "a station to associate")
            log(f"access point: a station associated; DHCP in {after_association} s")
            time.sleep(after_association)
            self.dhcp = start_daemon(command, "dnsmasq-late")
            log("access point: DHCP server up")
        threading.Thread(target=late, daemon=True).start()

    def start(self, ssid, password, mixed):
        """WPA2 with CCMP, or (MIXED) WPA and WPA2 with TKIP as the group cipher."""
        if self.hostapd is not None:
            self.hostapd.terminate()
            self.hostapd.wait()
        security = ("wpa=3\nwpa_pairwise=TKIP CCMP\nrsn_pairwise=CCMP\n" if mixed
                    else "wpa=2\nrsn_pairwise=CCMP\n")
        with open(f"{self.folder}/hostapd.conf", "w") as config:
            config.write(f"interface={self.interface}\ndriver=nl80211\nssid={ssid}\nhw_mode=g\n"
                         f"channel=6\nwpa_key_mgmt=WPA-PSK\nwpa_passphrase={password}\n{security}")
        name = "hostapd-mixed" if mixed else "hostapd"
        self.log = f"{RESULTS}/{name}.log"
        self.hostapd = start_daemon(f"ip netns exec camera hostapd {self.folder}/hostapd.conf", name)
        wait_for(lambda: "AP-ENABLED" in open(self.log).read(), 60, "hostapd")
        log(f"access point: up, {'WPA/WPA2 mixed, group cipher TKIP' if mixed else 'WPA2, CCMP'}")

    def show(self, name):
        with open(f"{self.folder}/picture.new", "w") as picture:
            picture.write(name)
        os.replace(f"{self.folder}/picture.new", f"{self.folder}/picture")
        log(f"stream: shows {name}")

    def url(self):
        return f"http://{self.ADDRESS}:8080/stream.mjpg"


def start_network_manager():
    """NetworkManager with a configuration of its own: it manages only the computer's radio,
    wlan0, and keeps nothing on disk."""
    os.makedirs("/etc/NetworkManager/conf.d", exist_ok=True)
    with open("/etc/NetworkManager/conf.d/rig.conf", "w") as config:
        config.write("[main]\nplugins=keyfile\nno-auto-default=*\n\n"
                     "[keyfile]\nunmanaged-devices=except:interface-name:wlan0\n\n"
                     "[device]\nwifi.scan-rand-mac-address=no\n\n[logging]\nlevel=INFO\n")
    os.makedirs("/run/wpa_supplicant", exist_ok=True)
    start_daemon("wpa_supplicant -u -s -O /run/wpa_supplicant", "wpa_supplicant")
    start_daemon("NetworkManager --no-daemon --debug", "NetworkManager")
    wait_for(lambda: "wlan0:disconnected" in run("nmcli -t -f DEVICE,STATE device || true"), 90,
             "NetworkManager to manage wlan0")
    log("NetworkManager: " + run("nmcli -t -f DEVICE,TYPE,STATE device").replace("\n", " "))
