"""Finding and using Ferrowynd's windows through the AT-SPI accessibility bus, as a screen reader does.

Every wait has a deadline; nothing here waits for ever on the program.
"""
import subprocess
import time

import pyatspi

# The names AT-SPI gives the roles this program's windows use.
WINDOW_ROLES = ("frame", "window", "dialog", "alert", "filler")


class Timeout(Exception):
    pass


def wait_for(what, probe, timeout=10.0, step=0.1):
    """Calls probe until it returns something true; raises Timeout naming what after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            found = probe()
        except Exception:  # an object that went away while it was read: look again
            found = None
        if found:
            return found
        if time.monotonic() >= deadline:
            raise Timeout("timed out waiting for " + what)
        time.sleep(step)


def role(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return ""


def children(acc, limit=2000):
    try:
        count = min(acc.childCount, limit)
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            out.append(child)
    return out


def descendants(acc, limit=5000):
    """Depth first, parents before their children."""
    out = []
    stack = [acc]
    while stack and len(out) < limit:
        node = stack.pop()
        out.append(node)
        stack.extend(reversed(children(node)))
    return out[1:]


def find_all(acc, name=None, roles=None):
    return [d for d in descendants(acc) if (name is None or d.name == name) and (roles is None or role(d) in roles)]


def find(acc, name=None, roles=None):
    found = find_all(acc, name, roles)
    return found[0] if found else None


def application(pid, timeout=15.0):
    """The accessible application of the process pid, once it has registered on the bus."""

    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        return None

    return wait_for("the program on the accessibility bus", probe, timeout)


def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def window(app, title, timeout=10.0):
    """The top-level window titled title, once it is on the screen."""

    def probe():
        for w in children(app):
            if w.name == title and role(w) in WINDOW_ROLES and showing(w):
                return w
        return None

    return wait_for("the window " + repr(title), probe, timeout)


def press(acc):
    """Invokes the button's press (or click) action."""
    action = acc.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    for wanted in ("press", "click"):
        if wanted in names:
            return action.doAction(names.index(wanted))
    return action.doAction(0)


def text_of(acc):
    t = acc.queryText()
    return t.getText(0, t.characterCount)


def labelled_by(acc):
    """The names of the labels a screen reader reads for acc."""
    names = []
    for relation in acc.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def item_names(acc):
    return [c.name for c in children(acc)]


def stop(process):
    """Ends a program started for a check: asked first, then killed."""
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(5)
