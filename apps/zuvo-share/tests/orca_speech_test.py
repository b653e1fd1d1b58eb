#!/usr/bin/python3
"""What Orca says about the real share window, from Orca's own record of its speech.

    orca_speech_test.py ZUVO_SHARE ZUVO_HANDOFF

Starts Orca with preferences of its own, runs zuvo-share over a store of its own, types into the
window as a screen-reader user does and reads what Orca said (the "SPEECH OUTPUT" lines of its
debug record, which it writes whether or not a speech synthesiser answers): the dialog with what
it is for, each row with its state, details and place, a device that is not nearby as
unavailable, Space there choosing nothing, a failed send's message and then the row the focus came
back to, and Return on Cancel. Needs an accessibility bus (run it through
run_with_accessibility_bus); exits with 77, skipped, without Orca or pyatspi.
"""

import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time

try:
    import pyatspi
except ImportError:
    print("skipped: no pyatspi (Debian's python3-pyatspi)")
    sys.exit(77)

ORCA = shutil.which("orca")
if not ORCA:
    print("skipped: no orca")
    sys.exit(77)

DEVICES = [
    {"id": "pixel", "name": "Pixel 8", "connected": True, "favorite": True},
    {"id": "laptop", "name": "Work Laptop", "connected": True, "favorite": False},
    {"id": "tablet", "name": "Old Tablet", "connected": False, "favorite": False},
]

HOME, DOWN, TAB, RETURN, SPACE = 0xFF50, 0xFF54, 0xFF09, 0xFF0D, 0x20

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


class Speech:
    """Orca's speech, as its debug record has it, read as Orca writes it. The record goes to a
    pseudo-terminal, which Orca writes line by line (to a file it would write in blocks), and a
    thread drains it, since Orca stops while the terminal is full."""

    def __init__(self):
        self.master, slave = pty.openpty()
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST  # lines as written
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        self.record = os.ttyname(slave)
        self.slave = slave
        self.lock = threading.Lock()
        self.heard = []
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for line in lines:
                found = re.search(r"SPEECH OUTPUT: '(.*)' ?\{", line.decode("utf-8", "replace"))
                if found:
                    with self.lock:
                        self.heard.append(found.group(1))

    def wait_for(self, *phrases, timeout=30.0, quiet=False):
        """Waits until the phrases have been said, in this order, after what was waited for last;
        returns whether they were (and, unless `quiet`, prints what was said when they were not)."""
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                at = 0
                for phrase in phrases:
                    while at < len(self.heard) and phrase not in self.heard[at]:
                        at += 1
                    if at == len(self.heard):
                        break
                    at += 1
                else:
                    del self.heard[:at]
                    return True
                if time.monotonic() > deadline:
                    if not quiet:
                        print("heard:", self.heard)
                    return False
            time.sleep(0.1)

    def settle(self, quiet=0.7):
        """Waits for quiet, and returns what was said meanwhile."""
        time.sleep(quiet)
        with self.lock:
            said, self.heard = self.heard, []
        return said


def press(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


def wait_until(condition, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            if condition():
                return True
        except Exception:  # an element that went away meanwhile
            pass
        time.sleep(0.1)
    print("timed out waiting for", what)
    return False


def focused_name():
    """The name of the element that has the keyboard focus in zuvo-share."""
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "zuvo-share":
            continue
        stack = [app]
        while stack:
            element = stack.pop()
            for child in element:
                if child is None:
                    continue
                if child.getState().contains(pyatspi.STATE_FOCUSED):
                    return child.name
                stack.append(child)
    return None


def another_orca():
    """Whether an Orca of this user runs, as Orca itself tells: a process of the user's named
    "orca"."""
    for entry in os.listdir("/proc"):
        try:
            if not entry.isdigit() or os.stat("/proc/" + entry).st_uid != os.getuid():
                continue
            with open("/proc/%s/comm" % entry) as name:
                if name.read().strip() == "orca":
                    return True
        except OSError:  # gone meanwhile
            pass
    return False


def start_orca(home, environment, speech, patience=120.0):
    """Starts Orca with preferences in `home`, its record going to `speech`; returns the process
    once it speaks, or why it could not be had. Orca runs once per user: while another of this
    user's runs (another test's, on a machine shared by several), it refuses to start, and it is
    tried again until that one has ended, rather than replaced, which would kill it."""
    deadline = time.monotonic() + patience
    while True:
        orca = subprocess.Popen([ORCA, "-u", os.path.join(home, "prefs"),
                                 "--debug-file", speech.record], env=environment,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        started = time.monotonic()
        while orca.poll() is None:
            if speech.wait_for("Screen reader on.", timeout=0.5, quiet=True):
                return orca
            if time.monotonic() - started > 30:
                orca.kill()
                orca.wait()
                return "Orca did not start"
        if not another_orca():
            return "Orca ended with status %d" % orca.returncode
        if time.monotonic() >= deadline:
            return "another Orca of this user kept running"
        time.sleep(1.0)


def main():
    program, tool = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        orca_home = os.path.join(scratch, "orca-home")
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        orca_environment = dict(os.environ, HOME=orca_home,
                                XDG_CONFIG_HOME=os.path.join(orca_home, "config"),
                                XDG_DATA_HOME=os.path.join(orca_home, "data"),
                                XDG_CACHE_HOME=os.path.join(orca_home, "cache"),
                                XDG_RUNTIME_DIR=runtime)
        try:
            speech = Speech()
        except OSError as error:
            print("skipped: no pseudo-terminal for Orca's record:", error)
            return 77
        os.makedirs(orca_home)
        orca = start_orca(orca_home, orca_environment, speech)
        if isinstance(orca, str):
            print("skipped:", orca)
            return 77
        window = None
        try:
            environment = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, "data"))
            devices = os.path.join(scratch, "devices.json")
            with open(devices, "w") as out:
                json.dump(DEVICES, out)
            subprocess.run([tool, "devices", "set", devices], env=environment, check=True)
            shared = os.path.join(scratch, "report.pdf")
            with open(shared, "w") as out:
                out.write("report")
            window = subprocess.Popen([program, shared], env=environment)
            # Keys go to the window once it has the focus.
            check(wait_until(lambda: focused_name() == "Pixel 8", "the window's focus"),
                  "the window opens with the favourite focused")

            check(speech.wait_for("Send with Zuvo dialog Send 1 file to\u2026", "list",
                                  "Pixel 8 check box checked", "Favourite, Connected, 1 of 3"),
                  "the dialog, the list and its first row as the window opens")
            press(DOWN)
            check(speech.wait_for("Work Laptop check box not checked", "Connected, 2 of 3"),
                  "Down: Work Laptop")
            press(DOWN)
            check(speech.wait_for("Old Tablet check box not checked"), "Down: Old Tablet")
            said = speech.settle()
            # Orca names the state of a control that cannot be used now "grayed".
            check(any(word in line for line in said for word in ("grayed", "unavailable")),
                  "Old Tablet is unavailable: %s" % said)
            check(any("Not nearby, 3 of 3" in line for line in said), "Old Tablet's details")
            press(SPACE)
            said = speech.settle()
            check(not any("checked" in line for line in said),
                  "Space chooses nothing not nearby: %s" % said)

            # A send that fails: the message, then the row the focus came back to, named again.
            press(HOME)
            check(speech.wait_for("Pixel 8 check box checked"), "Home: Pixel 8")
            speech.settle()
            os.remove(shared)
            press(RETURN)
            check(speech.wait_for("Couldn't prepare the files", "Pixel 8"),
                  "a failure is told, then the focused row is named again")

            press(TAB)
            press(TAB)
            check(speech.wait_for("Cancel push button"), "Tab, Tab: Cancel")
            press(RETURN)
            status = window.wait(timeout=15)
            check(status == 1, "Return on Cancel ends the program with 1, not %d" % status)
        finally:
            if window and window.poll() is None:
                window.kill()
                window.wait()
            # Another Orca started with --replace (an older test's, of this user) kills this one.
            killed = orca.poll() is not None
            orca.terminate()
            try:
                orca.wait(timeout=10)
            except subprocess.TimeoutExpired:
                orca.kill()
                orca.wait()
    if failures and killed:
        print("skipped: Orca was ended while it was listening, by another of this user's")
        return 77
    print("checked: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
