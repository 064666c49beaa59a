#!/usr/bin/env python3
"""What a screen reader finds in Ferrowynd: the real program on the simulated mainframe, driven and
read only through the AT-SPI accessibility bus (run it inside scripts/with-a11y-session).

Done and "Get Driver Status" are pressed through their actions; then the STEP frames, the buttons,
the two lists and the usage boxes are looked up by their captions and compared with what the same
survey gives on the console (ferrowynd-cli), character for character, blanks included. Then, on a
module that keeps one reply, the status bar is read while the program waits for it.

Exit status: 0 every check held, 1 a check failed, 77 the AT-SPI Python bindings are missing.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi  # noqa: F401  (atspi_tools uses it; a missing module is a skip, not a failure)
except ImportError:
    print("SKIP: the AT-SPI Python bindings are not installed (Debian package python3-pyatspi)")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_tools as at  # noqa: E402

ADDRESS_TITLE = "Command Module (Q6705, Q6706) Form"
MAIN_TITLE = "Teskarn Technologies Ferrowynd (VISA Library Version)"
STEP1 = "STEP 1:  System Investigation"
STEP2 = "STEP 2:  Look Up Filenames For Instruments Not Currently In System (Optional Step)"
STEP3 = "STEP 3:  Specify And Download Driver Files"
# The buttons of each frame, by caption.
FRAME_BUTTONS = {
    STEP1: ["STEP 1 Help", "Modify", "Get Driver Status"],
    STEP2: ["STEP 2 Help"],
    STEP3: ["STEP 3 Help", "Select Files To Download", "Perform Download", "Clear Highlighted File",
            "Clear All Files"],
}
LIST_ROLES = ("list", "list box")
TEXT_ROLES = ("text", "entry", "password text")
RAM_USED = "Ram usage (used/available):"
FLASH_USED = "Flash ROM usage: (used/available):"
ROW_WIDTH = 60


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print("ok      " + what)
        else:
            self.failed += 1
            print("FAILED  " + what + (("\n        " + detail) if detail else ""))
        return ok

    def equal(self, got, want, what):
        return self.expect(got == want, what, "got  %r\n        want %r" % (got, want))


def console_lines(cli, args, cwd):
    """The lines ferrowynd-cli prints, one character per byte, line feeds only as separators."""
    out = subprocess.run([cli] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         timeout=20, check=False).stdout.decode("latin-1")
    lines = out.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def expected_survey(cli, cwd):
    """List1's rows and the two usage texts after "Get Driver Status" on the default simulated mainframe."""
    lines = console_lines(cli, ["status", "--simulate", "--format", "table"], cwd)
    rows, ram, flash = [], None, None
    # The console's first line names the columns, as the window's labels over List1 do.
    for line in lines[1:]:
        if line.startswith(RAM_USED + " "):
            ram = line[len(RAM_USED) + 1:]
        elif line.startswith(FLASH_USED + " "):
            flash = line[len(FLASH_USED) + 1:]
        else:
            rows.append(line)
    return rows, ram, flash


def press_button(parent, caption, timeout=5.0):
    # Found afresh at each try: an object may be replaced while a modal window closes.
    def attempt():
        button = at.find(parent, caption, ("push button",))
        return button is not None and at.press(button)

    at.wait_for("pressing " + repr(caption), attempt, timeout)


def check_windows(app, program_dir, cli, checks):
    address = at.window(app, ADDRESS_TITLE)
    field = at.find(address, "Enter address here:", TEXT_ROLES)
    if checks.expect(field is not None, "address window: text box 'Enter address here:'"):
        checks.equal(at.text_of(field), "GPIB0::9::0", "address window: the default address")
    for caption in ("Auto-Find", "Done"):
        checks.expect(at.find(address, caption, ("push button",)) is not None,
                      "address window: button %r" % caption)

    press_button(address, "Done")
    main = at.window(app, MAIN_TITLE)
    checks.equal(at.role(main), "frame", "main window: a window (role frame) named by its title")

    frames = {}
    for caption, buttons in FRAME_BUTTONS.items():
        frame = at.find(main, caption, ("panel", "grouping"))
        frames[caption] = frame
        if not checks.expect(frame is not None, "frame %r, role panel or grouping" % caption):
            continue
        for b in buttons:
            checks.expect(at.find(frame, b, ("push button",)) is not None, "  its button %r" % b)

    list1 = at.find(frames[STEP1], STEP1, LIST_ROLES) if frames[STEP1] else None
    crossref = at.find(frames[STEP2], STEP2, LIST_ROLES) if frames[STEP2] else None
    ram_box = at.find(frames[STEP1], RAM_USED, TEXT_ROLES) if frames[STEP1] else None
    flash_box = at.find(frames[STEP1], FLASH_USED, TEXT_ROLES) if frames[STEP1] else None
    checks.expect(list1 is not None, "STEP 1 list (List1): a list named %r" % STEP1)
    checks.expect(crossref is not None, "STEP 2 list (crossRef): a list named %r" % STEP2)
    checks.expect(ram_box is not None, "text box %r (RamUsed)" % RAM_USED)
    checks.expect(flash_box is not None, "text box %r (FlashUsed)" % FLASH_USED)
    checks.expect(at.find(frames[STEP3], "Files to Download", LIST_ROLES) is not None,
                  "STEP 3 list 'Files to Download' (downList)")
    if ram_box is not None and flash_box is not None:
        checks.equal([at.text_of(ram_box), at.text_of(flash_box)], ["", ""], "usage boxes empty before a survey")
        # Qt adds the frame around a control as a further label.
        checks.expect(RAM_USED in at.labelled_by(ram_box) and FLASH_USED in at.labelled_by(flash_box),
                      "usage boxes: labelled by their captions",
                      repr([at.labelled_by(ram_box), at.labelled_by(flash_box)]))
    location = at.find(frames[STEP3], None, ("combo box",)) if frames[STEP3] else None
    if checks.expect(location is not None, "STEP 3: the destination combo box"):
        checks.expect("Download Destination: " in at.labelled_by(location), "  labelled by its caption",
                      repr(at.labelled_by(location)))

    want_rows, want_ram, want_flash = expected_survey(cli, program_dir)
    checks.expect(len(want_rows) > 0 and want_ram is not None, "the console gives the survey to compare with")
    checks.expect(any(r.endswith(" ") for r in want_rows), "the survey has a row that ends in a blank")

    press_button(main, "Get Driver Status")
    if list1 is not None:
        try:
            got = at.wait_for("the survey rows in List1",
                              lambda: (lambda names: names if names == want_rows else None)(at.item_names(list1)),
                              15.0)
        except at.Timeout:
            got = at.item_names(list1)
        checks.expect(all(at.role(c) == "list item" for c in at.children(list1)), "List1: items are list items")
        checks.equal(got, want_rows, "List1: item names are the STEP 1 rows exactly, blanks kept")
        device_rows = [r for r in got if r[:5].strip().isdigit() or r.startswith(" ---")]
        checks.expect(device_rows and all(len(r) == ROW_WIDTH for r in device_rows),
                      "List1: every instrument and driver row is %d characters" % ROW_WIDTH,
                      repr([r for r in device_rows if len(r) != ROW_WIDTH]))
    # The survey loads the cross-reference file into the STEP 2 list.
    want_xref = console_lines(cli, ["xref", "--format", "table"], program_dir)
    checks.expect(len(want_xref) > 0, "the console gives the cross-reference to compare with")
    if crossref is not None:
        try:
            got = at.wait_for("the STEP 2 list", lambda: at.item_names(crossref) or None, 5.0)
        except at.Timeout:
            got = []
        checks.expect(all(at.role(c) == "list item" for c in at.children(crossref)), "crossRef: items are list items")
        checks.equal(got, want_xref, "crossRef: item names are the cross-reference lines exactly")
    if ram_box is not None and flash_box is not None:
        checks.equal(at.text_of(ram_box), want_ram, "RamUsed: its text is the RAM usage")
        checks.equal(at.text_of(flash_box), want_flash, "FlashUsed: its text is the Flash ROM usage")

    status = at.find(main, None, ("status bar",))
    if checks.expect(status is not None, "main window: a status bar"):
        checks.equal(status.name, "VISA: simulated mainframe", "  named by what it says")

    panel = at.window(app, "Simulated mainframe", 5.0)
    checks.equal(at.role(panel), "frame", "front panel: a window (role frame)")
    checks.expect(at.find(panel, "Load", ("check box",)) is not None, "front panel: check box 'Load'")
    checks.expect(at.find(panel, "Cycle power", ("push button",)) is not None, "front panel: button 'Cycle power'")


def check_reply_wait(program, bin_dir, checks):
    """A module that keeps the reply to one query: the status bar says which reply is awaited and how
    long it may still take, while it waits (the program is ended before the time-out)."""
    with open(os.path.join(bin_dir, "scenarios", "default.yaml"), encoding="utf-8") as f:
        scenario = f.read().replace("    faults: []", '    faults:\n      - {on: "VXI:CONF:DLIS?  24", kind: timeout}', 1)
    folder = tempfile.mkdtemp(prefix="ferrowynd-a11y-")
    path = os.path.join(folder, "silent24.yaml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(scenario)
    process = subprocess.Popen([program, "--scenario", path], cwd=folder, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        app = at.application(process.pid, 30.0)
        press_button(at.window(app, ADDRESS_TITLE), "Done")
        main = at.window(app, MAIN_TITLE)
        press_button(main, "Get Driver Status")
        want = "Waiting for the module's reply to VXI:CONF:DLIS?  24 \u2014 up to "
        try:
            name = at.wait_for("the status bar naming the reply awaited", lambda: next(
                (s.name for s in at.find_all(main, None, ("status bar",)) if s.name.startswith(want)), None), 8.0)
        except at.Timeout:
            status = at.find(main, None, ("status bar",))
            name = status.name if status is not None else None
        checks.expect(name is not None and name.startswith(want) and name.endswith(" s more"),
                      "status bar during a silent query: %r" % name)
        if name and name.startswith(want) and name.endswith(" s more"):
            left = int(name[len(want):-len(" s more")])
            checks.expect(10 <= left <= 19, "  and how long it may still take: %d s" % left)
    finally:
        at.stop(process)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"), help="the build folder")
    parser.add_argument("--timeout", type=float, default=50.0, help="seconds the whole check may take")
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    program = os.path.join(bin_dir, "ferrowynd")
    cli = os.path.join(bin_dir, "ferrowynd-cli")
    for path in (program, cli, os.path.join(bin_dir, "dnames.txt")):
        if not os.path.exists(path):
            print("error: %s is missing; build first" % path)
            return 1

    def out_of_time(signum, frame):
        raise at.Timeout("the check took longer than %g seconds" % args.timeout)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(int(args.timeout))

    checks = Checks()
    log = tempfile.TemporaryFile()
    started = time.monotonic()
    process = subprocess.Popen([program, "--simulate"], cwd=bin_dir, stdout=log, stderr=log)
    try:
        app = at.application(process.pid, 30.0)
        check_windows(app, bin_dir, cli, checks)
    except at.Timeout as e:
        checks.expect(False, str(e))
    finally:
        at.stop(process)
    try:
        check_reply_wait(program, bin_dir, checks)
    except at.Timeout as e:
        checks.expect(False, str(e))
    finally:
        signal.alarm(0)
    if checks.failed:
        log.seek(0)
        print("--- the program's output ---")
        print(log.read().decode("latin-1", "replace"))
    print("%.1f s" % (time.monotonic() - started))
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
