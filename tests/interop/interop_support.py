"""What the interoperability tests share: skipping (exit code 77), starting `ferrowynd-sim serve` with
its portmapper on port 111, running a script again in a private network namespace, and counting checks."""

import os
import shutil
import subprocess
import sys
import time

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def start_server(sim, scenario, *extra):
    """`ferrowynd-sim serve` on 127.0.0.1 with the portmapper on port 111: (process, None) once it is
    ready, else (None, what it printed)."""
    proc = subprocess.Popen(
        [sim, "serve", "--scenario", scenario, "--bind", "127.0.0.1", "--port", "0", "--portmap-port", "111"]
        + list(extra),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if line.strip() == "ready":
            return proc, None
    proc.kill()
    proc.wait()
    return None, "\n".join(lines + [proc.stderr.read()])


def run(args, timeout=60):
    """A tool's exit code and its output, standard error within."""
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    return r.returncode, r.stdout


def stop_server(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()


def in_namespace(script, args, marker, as_root):
    """Runs script again with args in a private network namespace (as root there, or as root of a user
    namespace too), with the environment variable marker set to 1 and the loopback interface up; its
    exit code, or None when no namespace can be made."""
    unshare = shutil.which("unshare")
    flag = "-n" if as_root else "-rn"
    if not unshare or subprocess.run([unshare, flag, "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return None
    env = dict(os.environ, **{marker: "1"})
    inner = "ip link set lo up 2>/dev/null || true; exec %s %s %s" % (
        sys.executable, os.path.abspath(script), " ".join("'%s'" % a for a in args))
    return subprocess.run([unshare, flag, "sh", "-c", inner], env=env).returncode


def serve_on_port_111(script, args, marker, sim, scenario, *extra):
    """The server for a script that needs its portmapper on port 111: started here as root on this
    machine, else (not root, or the port taken by a system portmapper) the script run again in a private
    network namespace. (process, None), or (None, the exit code to end with)."""
    inside = os.environ.get(marker) == "1"
    if os.geteuid() != 0 and not inside:
        rc = in_namespace(script, args, marker, as_root=False)
        if rc is None:
            skip("port 111 needs root, and no private network namespace can be made")
        return None, rc
    proc, output = start_server(sim, scenario, *extra)
    if proc is not None:
        return proc, None
    if "port 111" in output and not inside:
        rc = in_namespace(script, args, marker, as_root=True)
        if rc is None:
            skip("the portmapper port 111 is taken and no private network namespace can be made:\n" + output)
        return None, rc
    if "port 111" in output:
        skip("the portmapper port 111 is taken or needs privileges:\n" + output)
    print("the server did not start:\n" + output)
    return None, 1


class Checks:
    """One line per check, then "N passed, N failed"; exit_code() is 1 when any failed."""

    def __init__(self):
        self.passed = self.failed = 0

    def check(self, what, ok, output=None):
        print("%s %s" % ("ok  " if ok else "FAIL", what))
        if not ok and output is not None:
            print("     output: %r" % output)
        self.passed += bool(ok)
        self.failed += not ok

    def exit_code(self):
        print("%d passed, %d failed" % (self.passed, self.failed))
        return 1 if self.failed else 0
