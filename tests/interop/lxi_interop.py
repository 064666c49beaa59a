#!/usr/bin/env python3
"""The LXI command-line tools, an independent VXI-11 client, against `ferrowynd-sim serve` on loopback:
`lxi scpi` reads "*IDN?" and "DIAG:DRIV:LIST?" from the first module, and `lxi discover` finds it.

Both ask the portmapper on port 111 (`lxi scpi --port` applies to raw sockets only, and discovery
broadcasts to port 111), so the server's portmapper must have port 111: as root on the machine when
the port is free, else as root of a private network namespace (where discovery's datagram to the
loopback interface reaches the server too).
Exit code 77 means skipped (no lxi, or no way to get port 111)."""

import os
import shutil
import subprocess
import sys
import time

SKIP = 77
NETNS_ENV = "FERROWYND_LXI_NETNS"

# What tests/interop/interop.yaml says its first module answers.
IDN = "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
DRIVERS = "QSW11,Q6411B,A.02.01,RAM;QDG50,Q6450A,A.01.00,ROM;QDM05,Q6405A,A.01.02,FLASH"


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def start_server(sim, scenario):
    proc = subprocess.Popen(
        [sim, "serve", "--scenario", scenario, "--bind", "127.0.0.1", "--port", "0", "--portmap-port", "111"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = []
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if line.strip() == "ready":
            return proc, lines
    proc.kill()
    proc.wait()
    return None, lines + [proc.stderr.read()]


def in_namespace(sim, scenario, as_root):
    """Runs this script again as root of a private network namespace; None when that cannot be done."""
    unshare = shutil.which("unshare")
    flag = "-n" if as_root else "-rn"
    if not unshare or subprocess.run([unshare, flag, "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return None
    env = dict(os.environ, **{NETNS_ENV: "1"})
    inner = "ip link set lo up 2>/dev/null || true; exec %s %s %s %s" % (
        sys.executable, os.path.abspath(__file__), sim, scenario)
    r = subprocess.run([unshare, flag, "sh", "-c", inner], env=env)
    return r.returncode


def run(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    return r.returncode, r.stdout


def main():
    if len(sys.argv) != 3:
        print("usage: lxi_interop.py FERROWYND_SIM SCENARIO", file=sys.stderr)
        return 2
    sim, scenario = sys.argv[1], sys.argv[2]
    lxi = shutil.which("lxi")
    if not lxi:
        skip("lxi (Debian package lxi-tools) is not installed")
    inside = os.environ.get(NETNS_ENV) == "1"
    root = os.geteuid() == 0

    if not root and not inside:
        # Port 111 is privileged: run again as root of a private network namespace, where it is free.
        rc = in_namespace(sim, scenario, as_root=False)
        if rc is None:
            skip("port 111 needs root, and no private network namespace can be made")
        return rc

    proc, lines = start_server(sim, scenario)
    if proc is None:
        text = "\n".join(lines)
        if "port 111" in text and not inside:
            # Taken on this machine (a system portmapper): a namespace of our own has it free.
            rc = in_namespace(sim, scenario, as_root=True)
            if rc is None:
                skip("the portmapper port 111 is taken and no private network namespace can be made:\n" + text)
            return rc
        if "port 111" in text:
            skip("the portmapper port 111 is taken or needs privileges:\n" + text)
        print("the server did not start:\n" + text)
        return 1

    passed = failed = 0

    def check(what, ok, output):
        nonlocal passed, failed
        print("%s %s" % ("ok  " if ok else "FAIL", what))
        if not ok:
            print("     output: %r" % output)
        passed += ok
        failed += not ok

    try:
        for command, want in (("*IDN?", IDN), ("DIAG:DRIV:LIST?", DRIVERS)):
            rc, out = run([lxi, "scpi", "--address", "127.0.0.1", "--timeout", "5", command])
            check("lxi scpi %s -> %s" % (command, want), rc == 0 and out.strip() == want, out)
        rc, out = run([lxi, "discover", "--timeout", "2"])
        check("lxi discover finds the module on 127.0.0.1",
              rc == 0 and ('Found "%s" on address 127.0.0.1' % IDN) in out, out)
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
