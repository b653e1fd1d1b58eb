#!/usr/bin/python3
"""What a screen reader finds in the real share window, through AT-SPI.

    screen_reader_test.py ZUVO_SHARE ZUVO_HANDOFF [PLATFORM]

Runs zuvo-share over a store of its own and reads the window as a screen reader does: the dialog is
described by what it is for, its title is a heading, and the device rows are a list, each row a
check box, checked or not (so "check box, not checked" is heard), with its details ending in its
place ("1 of 4") and a Toggle action that chooses the device; a device that is not nearby takes the
focus but is unavailable; a device without a name is an unnamed device. Then it drives the window by
keyboard as a screen-reader user would (End, Home, Down, Space, Tab) and presses Return on Cancel,
which ends the program with status 1. Needs an accessibility bus (run it through
run_with_accessibility_bus); exits with 77, skipped, without pyatspi.
"""

import json
import os
import subprocess
import sys
import tempfile
import time

# The window's Wayland display is the window's alone: the keys this test types go through the X
# server, whose window the compositor runs in, and AT-SPI's key synthesis wants X.
WAYLAND_DISPLAY = os.environ.pop("WAYLAND_DISPLAY", None)

try:
    import pyatspi
except ImportError:
    print("skipped: no pyatspi (Debian's python3-pyatspi)")
    sys.exit(77)

DEVICES = [
    {"id": "phone", "name": "Ada's Phone", "connected": True, "favorite": True},
    {"id": "laptop", "name": "Work Laptop", "connected": True, "favorite": False},
    {"id": "tablet", "name": "Tablet", "connected": False, "favorite": False},
    {"id": "spare", "name": "", "connected": True, "favorite": False},
]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def wait_for(find, what, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def elements(root):
    for child in root:
        if child is None:
            continue
        yield child
        yield from elements(child)


def states(element):
    return {pyatspi.stateToString(state) for state in element.getState().getStates()}


def actions(element):
    try:
        action = element.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def do_action(element, name):
    action = element.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == name:
            return action.doAction(i)
    raise AssertionError(element.name + " has no action " + name)


def focused(element):
    return "focused" in states(element)


def press(keysym):
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


HOME, END, DOWN, TAB, RETURN, SPACE = 0xFF50, 0xFF57, 0xFF54, 0xFF09, 0xFF0D, 0x20
RETURN_CODE = 36  # the X key code of Return


def press_only(keycode):
    pyatspi.Registry.generateKeyboardEvent(keycode, None, pyatspi.KEY_PRESS)


def release(keycode):
    pyatspi.Registry.generateKeyboardEvent(keycode, None, pyatspi.KEY_RELEASE)


def main():
    program, tool = sys.argv[1], sys.argv[2]
    platform = ["-platform", sys.argv[3]] if len(sys.argv) > 3 else []
    with tempfile.TemporaryDirectory() as scratch:
        environment = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, "data"))
        if WAYLAND_DISPLAY:
            environment["WAYLAND_DISPLAY"] = WAYLAND_DISPLAY
        devices = os.path.join(scratch, "devices.json")
        with open(devices, "w") as out:
            json.dump(DEVICES, out)
        subprocess.run([tool, "devices", "set", devices], env=environment, check=True)
        shared = os.path.join(scratch, "report.pdf")
        with open(shared, "w") as out:
            out.write("report")

        # Return is held down as the window opens, past the key's repeat delay, as when a menu
        # item was chosen with it: neither the key nor its repeats may send.
        press_only(RETURN_CODE)
        window = subprocess.Popen([program, *platform, shared], env=environment)
        try:
            def application():
                for app in pyatspi.Registry.getDesktop(0):
                    if app is not None and app.name == "zuvo-share" and app.childCount > 0:
                        return app
                return None

            app = wait_for(application, "the window")

            def named(name, role=None):
                def find():
                    for element in elements(app):
                        if element.name == name and (role is None or element.getRoleName() == role):
                            return element
                    return None
                return wait_for(find, name)

            dialog = wait_for(lambda: app[0], "the dialog")
            time.sleep(1.0)
            release(RETURN_CODE)
            time.sleep(0.3)
            check(window.poll() is None, "a Return held since before the window opened sends nothing")
            check(dialog.description == "Send 1 file to\u2026", "the dialog's description")
            named("Send to\u2026", "heading")
            phone = named("Ada's Phone", "check box")
            check("checked" in states(phone), "the favourite is checked")
            check(phone.description == "Favourite, Connected, 1 of 4", "the favourite's details")
            rows = phone.parent
            check(rows.getRoleName() == "list", "the rows are a list, not " + rows.getRoleName())
            check(rows.childCount == 4, "the list has its four rows")
            check(phone.getIndexInParent() == 0, "the favourite is the list's first")
            laptop = named("Work Laptop", "check box")
            check("checked" not in states(laptop), "Work Laptop is not checked")
            check("focusable" in states(laptop), "Work Laptop takes the focus")
            check("Toggle" in actions(laptop), "Work Laptop has Toggle")
            tablet = named("Tablet", "check box")
            check("enabled" not in states(tablet), "Tablet, not nearby, is unavailable")
            check("focusable" in states(tablet), "Tablet, not nearby, takes the focus")
            check(tablet.description == "Not nearby, 3 of 4", "Tablet's details")
            check(rows.getChildAtIndex(3).name == "Unnamed device", "the unnamed device is last")

            do_action(laptop, "Toggle")
            wait_for(lambda: "checked" in states(laptop), "Work Laptop checked")
            named("Send to 2 devices", "push button")

            # By keyboard: the ends of the list, then down to the device that is not nearby,
            # which Space does not choose; Tab to Send and Cancel, and Return on Cancel.
            wait_for(lambda: focused(phone), "the favourite focused as the window opens")
            press(END)
            wait_for(lambda: focused(rows.getChildAtIndex(3)), "End: the last row focused")
            press(HOME)
            wait_for(lambda: focused(phone), "Home: the first row focused")
            press(DOWN)
            press(DOWN)
            wait_for(lambda: focused(tablet), "Down, Down: Tablet focused")
            press(SPACE)
            time.sleep(0.3)
            check("checked" not in states(tablet), "Space does not choose a device not nearby")
            press(TAB)
            press(TAB)
            wait_for(lambda: focused(named("Cancel", "push button")), "Tab, Tab: Cancel focused")
            press(RETURN)
            status = window.wait(timeout=15)
            check(status == 1, "Return on Cancel ends the program with 1, not %d" % status)
        finally:
            if window.poll() is None:
                window.kill()
                window.wait()
    print("checked: %d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
