#!/usr/bin/env python3
"""The reference ONC RPC stack as a peer of `ferrowynd-sim serve`: a C client that rpcgen generated from
tests/interop/vxi11.x and libtirpc runs (vxi11_rpc_client.c), and `rpcinfo -p` and `rpcinfo -t` for the
core and abort programs.

Both find the server through the portmapper on port 111, so the server's portmapper must have port 111:
this runs itself again in a private network namespace, where the port is free (as root, or as root of a
user namespace), and the traffic stays on that namespace's loopback interface.
Exit code 77 means skipped (no client was built, no rpcinfo, or no private network namespace)."""

import os
import shutil
import subprocess
import sys
import time

SKIP = 77
NETNS_ENV = "FERROWYND_RPC_NETNS"
CORE, ABORT = 0x0607AF, 0x0607B0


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


def in_namespace(args):
    """Runs this script again in a private network namespace; None when none can be made."""
    unshare = shutil.which("unshare")
    flag = "-n" if os.geteuid() == 0 else "-rn"
    if not unshare or subprocess.run([unshare, flag, "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return None
    env = dict(os.environ, **{NETNS_ENV: "1"})
    inner = "ip link set lo up 2>/dev/null || true; exec %s %s %s" % (
        sys.executable, os.path.abspath(__file__), " ".join("'%s'" % a for a in args))
    return subprocess.run([unshare, flag, "sh", "-c", inner], env=env).returncode


def run(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=90)
    return r.returncode, r.stdout


def main():
    if len(sys.argv) != 4:
        print("usage: rpc_interop.py FERROWYND_SIM SCENARIO CLIENT", file=sys.stderr)
        return 2
    sim, scenario, client = sys.argv[1:]
    if not client or not os.path.exists(client):
        skip("no rpcgen client was built (rpcgen, Debian package rpcsvc-proto, or libtirpc-dev was missing)")
    rpcinfo = shutil.which("rpcinfo") or ("/usr/sbin/rpcinfo" if os.path.exists("/usr/sbin/rpcinfo") else None)
    if not rpcinfo:
        skip("rpcinfo (Debian package rpcbind) is not installed")
    if os.environ.get(NETNS_ENV) != "1":
        rc = in_namespace(sys.argv[1:])
        if rc is None:
            skip("no private network namespace can be made for the portmapper's port 111")
        return rc

    proc, lines = start_server(sim, scenario)
    if proc is None:
        print("the server did not start:\n" + "\n".join(lines))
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
        rc, out = run([client, "127.0.0.1"])
        print(out, end="")
        check("the rpcgen client's calls", rc == 0, "exit code %d" % rc)
        rc, out = run([rpcinfo, "-p", "127.0.0.1"])
        listed = set(tuple(line.split()[:3]) for line in out.splitlines()[1:])
        check("rpcinfo -p lists the portmapper, the core and the abort programs",
              rc == 0 and {("100000", "2", "tcp"), (str(CORE), "1", "tcp"), (str(ABORT), "1", "tcp")} <= listed, out)
        for program in (CORE, ABORT):
            rc, out = run([rpcinfo, "-t", "127.0.0.1", str(program), "1"])
            check("rpcinfo -t 127.0.0.1 %d 1" % program,
                  rc == 0 and "program %d version 1 ready and waiting" % program in out, out)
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
