#!/usr/bin/env python3
"""A Flash ROM download on the simulated mainframe finished with the pointer, as a user at the screen
does it: while "Ready For Flash Download, Set Load Switch ON" is up, a real pointer click (through
the X server, not an accessibility action) ticks "Load" on the front panel, a click on OK answers the
box, and the download goes through. The panel stands beside the main window, covering neither it nor
its box; the file dialog opens in the drivers folder beside the program. Run it inside
scripts/with-a11y-session --wm.

The accessibility bus is used only to find where things are on the screen and to read them.
Exit status: 0 passed, 1 failed, 77 skipped (xdotool or the AT-SPI Python bindings are missing).
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("SKIP: the AT-SPI Python bindings are not installed (Debian package python3-pyatspi)")
    sys.exit(77)
if shutil.which("xdotool") is None:
    print("SKIP: xdotool is not installed (Debian package xdotool)")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_tools as at  # noqa: E402

MAIN_TITLE = "Teskarn Technologies Ferrowynd (VISA Library Version)"
LOADER_PROMPT = "Ready For Flash Download, Set Load Switch ON"
CLOSING = "Adjust Run/Load Switch and Cycle Power"
FLASH_DRIVERS = ["QDM05_FLASH.du", "QCT13_FLASH.du"]


def click(acc):
    """A real left click in the middle of acc, through the X server."""
    x, y, w, h = at.wait_for("where %r is" % acc.name, lambda: extents(acc))
    subprocess.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", "1"], check=True,
                   timeout=10)


def extents(acc):
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height) if e.width > 0 and e.height > 0 else None


def overlap(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


def checked(acc):
    return acc.getState().contains(pyatspi.STATE_CHECKED)


def button(parent, caption):
    return at.wait_for("the button " + repr(caption), lambda: at.find(parent, caption, ("push button",)))


def box_titles(app):
    return [w.name for w in at.children(app) if at.role(w) in at.WINDOW_ROLES and at.showing(w)]


def run(app):
    address = at.window(app, "Command Module (Q6705, Q6706) Form")
    panel = at.window(app, "Simulated mainframe")
    click(button(address, "Done"))
    main = at.window(app, MAIN_TITLE)

    # The destination and the files, the way the window takes them.
    location = at.wait_for("the destination", lambda: at.find(main, None, ("combo box",)))
    # Opened with a click, the entry taken with a click on it in the list that drops down.
    click(location)
    entry = at.wait_for("the Flash ROM entry", lambda: next(
        (d for d in at.descendants(location) if d.name == "FLASH ROM (Q6706 only)" and at.showing(d)), None))
    click(entry)
    at.wait_for("Flash ROM as destination", lambda: location.name == "FLASH ROM (Q6706 only)", 5.0)
    click(button(main, "Select Files To Download"))
    dialog = at.window(app, "Select one or more files to download")
    name_box = at.wait_for("the file name box", lambda: at.find(dialog, "File name:", ("text",)))
    name_box.queryEditableText().setTextContents(" ".join('"%s"' % n for n in FLASH_DRIVERS))
    click(button(dialog, "Open"))
    files = at.find(main, "Files to Download", ("list", "list box"))
    at.wait_for("the download list", lambda: len(at.item_names(files)) == len(FLASH_DRIVERS))

    click(button(main, "Perform Download"))
    prompt = at.window(app, LOADER_PROMPT, 20.0)
    # The panel stands beside the main window, where it covers neither that window nor its box.
    for other in (main, prompt):
        if overlap(extents(panel), extents(other)):
            raise at.Timeout("the front panel %r covers %r %r" % (extents(panel), other.name, extents(other)))
    load = at.wait_for("the Load switch", lambda: at.find(panel, "Load", ("check box",)))
    if checked(load):
        raise at.Timeout("the Load switch was already on")
    click(load)
    at.wait_for("Load ticked by the click", lambda: checked(load), 5.0)
    click(button(prompt, "OK"))

    closing = at.window(app, CLOSING, 30.0)
    if LOADER_PROMPT in box_titles(app):
        raise at.Timeout("the loader prompt came back")
    click(button(closing, "OK"))
    at.wait_for("the closing message answered", lambda: CLOSING not in box_titles(app), 10.0)
    stores = at.find(panel, "Driver stores", ("list", "list box"))
    at.wait_for("the new Flash drivers on the front panel",
                lambda: sum("FLASH" in n and "QDM05" in n for n in at.item_names(stores)) >= 1, 10.0)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--timeout", type=int, default=80)
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))

    def out_of_time(signum, frame):
        raise at.Timeout("the check took longer than %d seconds" % args.timeout)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(args.timeout)
    # Started elsewhere: the file dialog opens first in the drivers folder beside the program all the same.
    log_dir = tempfile.mkdtemp(prefix="ferrowynd-audit-")
    log_path = os.path.join(log_dir, "downloads.jsonl")
    process = subprocess.Popen([os.path.join(bin_dir, "ferrowynd"), "--simulate", "--audit-log", log_path],
                               cwd=log_dir)
    try:
        run(at.application(process.pid, 30.0))
        print("ok      a Flash ROM download finished by pointer clicks on the front panel and the boxes")
        # The windows record the download as the console does: one finished line with its closing message.
        with open(log_path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f if line.strip()]
        if len(records) != 1 or records[0]["outcome"] != CLOSING or records[0]["destination"] != "flash":
            print("FAILED  the audit log holds %r" % records)
            return 1
        print("ok      the download is in the audit log with its closing message")
        return 0
    except at.Timeout as e:
        print("FAILED  " + str(e))
        return 1
    finally:
        signal.alarm(0)
        shutil.rmtree(log_dir, ignore_errors=True)
        at.stop(process)


if __name__ == "__main__":
    sys.exit(main())
