#!/usr/bin/env python3
"""Pictures of the real program at work, for the documentation: Ferrowynd on the simulated
mainframe, driven through the AT-SPI bus like a user would (run inside scripts/with-a11y-session --wm).

Start (front panel beside the address window), a RAM download of example drivers (the progress
window during the restart wait, the closing message), then a survey that shows the new drivers.
The download waits for the module's restarts in real time: the tour takes about a minute and a half.
"""
import argparse
import os
import signal
import subprocess
import tempfile
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_tools as at  # noqa: E402

MAIN_TITLE = "Teskarn Technologies Ferrowynd (VISA Library Version)"
# Driver files of a RAM download the default mainframe takes without an erase warning.
RAM_DRIVERS = ["QSW11.du", "QPS40.du", "QAW20.du", "QMX31.du"]


def frame_rect(title):
    """Where the window titled title is on the screen with the frame the window manager drew around it."""
    info = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True, timeout=10, check=True).stdout
    field = {k.strip(): v.strip() for k, _, v in (line.partition(":") for line in info.splitlines())}
    x, y = int(field["Absolute upper-left X"]), int(field["Absolute upper-left Y"])
    w, h = int(field["Width"]), int(field["Height"])
    extents = subprocess.run(["xprop", "-name", title, "_NET_FRAME_EXTENTS"], capture_output=True, text=True,
                             timeout=10).stdout
    left = right = top = bottom = 0
    if "=" in extents:
        left, right, top, bottom = (int(v) for v in extents.split("=")[1].split(","))
    return x - left, y - top, w + left + right, h + top + bottom


def shoot(titles, path):
    """The screen around the windows, frames included, as a PNG."""
    boxes = [frame_rect(t) for t in titles]
    left = min(x for x, _, _, _ in boxes)
    top = min(y for _, y, _, _ in boxes)
    right = max(x + w for x, _, w, _ in boxes)
    bottom = max(y + h for _, y, _, h in boxes)
    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
                    "+repage", path], check=True, timeout=20)
    print("wrote " + path)


def settle(seconds=1.0):
    # Lets the window manager map, place and decorate what was just shown, and the program repaint.
    time.sleep(seconds)


def press_button(parent, caption, timeout=10.0):
    def attempt():
        button = at.find(parent, caption, ("push button",))
        return button is not None and at.press(button)

    at.wait_for("pressing " + repr(caption), attempt, timeout)


def label_starting(window, prefix):
    return next((d for d in at.descendants(window) if at.role(d) == "label" and d.name.startswith(prefix)), None)


def tour(app, out, drivers_dir):
    address = at.window(app, "Command Module (Q6705, Q6706) Form")
    panel = at.window(app, "Simulated mainframe")
    settle(1.5)
    shoot([address.name, panel.name], os.path.join(out, "front_panel_beside_address_window.png"))

    press_button(address, "Done")
    main = at.window(app, MAIN_TITLE)
    press_button(main, "Select Files To Download")
    dialog = at.window(app, "Select one or more files to download")
    name_box = at.wait_for("the file name box", lambda: at.find(dialog, "File name:", ("text",)))
    name_box.queryEditableText().setTextContents(" ".join('"%s"' % n for n in RAM_DRIVERS))
    press_button(dialog, "Open")
    files = at.find(main, "Files to Download", ("list", "list box"))
    at.wait_for("the download list", lambda: len(at.item_names(files)) == len(RAM_DRIVERS))

    press_button(main, "Perform Download")
    progress = at.window(app, "Progress Report", 20.0)
    at.wait_for("the restart label", lambda: label_starting(progress, "Rebooting"), 20.0)
    settle(2.0)
    shoot([progress.name], os.path.join(out, "progress_window.png"))
    # Meanwhile the main window's status line counts the restart down.
    at.wait_for("the countdown on the status line", lambda: next(
        (s for s in at.find_all(main, None, ("status bar",)) if s.name.startswith("Module restarting")), None), 10.0)
    settle(1.0)
    shoot([MAIN_TITLE], os.path.join(out, "status_line_during_restart.png"))

    # Two restarts of 40 seconds each, and the transfers between them.
    done = at.window(app, "Driver Download Complete", 150.0)
    settle(1.0)
    shoot([done.name], os.path.join(out, "download_complete.png"))
    press_button(done, "OK")

    # As the closing message asks: power off and on, then a new survey.
    press_button(panel, "Cycle power")
    state = at.find(panel, "State", ("label",))
    settle(1.0)
    at.wait_for("the module back from its restart", lambda: state.description == "Ready", 30.0)
    press_button(main, "Get Driver Status")
    list1 = at.find(main, "STEP 1:  System Investigation", ("list", "list box"))
    at.wait_for("the new drivers in the survey",
                lambda: any("QAW20.DU      A.01.01" in n for n in at.item_names(list1)), 30.0)
    settle(1.5)
    shoot([MAIN_TITLE], os.path.join(out, "main_window_after_download.png"))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--out", default=os.path.join(here, "..", "..", "docs", "images"))
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    drivers_dir = os.path.join(bin_dir, "drivers")
    os.makedirs(args.out, exist_ok=True)

    def out_of_time(signum, frame):
        raise at.Timeout("the tour took longer than 300 seconds")

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(300)
    # The file dialog opens in the working folder: the example drivers.
    # The tour's download is no real one: it is recorded in a scratch log, not the user's.
    state = tempfile.mkdtemp(prefix="ferrowynd-tour-")
    process = subprocess.Popen([os.path.join(bin_dir, "ferrowynd"), "--simulate", "--audit-log",
                                os.path.join(state, "downloads.jsonl")], cwd=drivers_dir)
    try:
        tour(at.application(process.pid, 30.0), os.path.abspath(args.out), drivers_dir)
        return 0
    except at.Timeout as e:
        print("error: " + str(e))
        return 1
    finally:
        signal.alarm(0)
        at.stop(process)


if __name__ == "__main__":
    sys.exit(main())
