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
import sys

from interop_support import Checks, in_namespace, run, skip, start_server, stop_server

NETNS_ENV = "FERROWYND_RPC_NETNS"
CORE, ABORT = 0x0607AF, 0x0607B0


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
        rc = in_namespace(__file__, sys.argv[1:], NETNS_ENV, as_root=os.geteuid() == 0)
        if rc is None:
            skip("no private network namespace can be made for the portmapper's port 111")
        return rc

    proc, output = start_server(sim, scenario)
    if proc is None:
        print("the server did not start:\n" + output)
        return 1
    checks = Checks()
    try:
        rc, out = run([client, "127.0.0.1"], timeout=90)
        print(out, end="")
        checks.check("the rpcgen client's calls", rc == 0, "exit code %d" % rc)
        rc, out = run([rpcinfo, "-p", "127.0.0.1"])
        listed = set(tuple(line.split()[:3]) for line in out.splitlines()[1:])
        checks.check("rpcinfo -p lists the portmapper, the core and the abort programs",
                     rc == 0 and {("100000", "2", "tcp"), (str(CORE), "1", "tcp"), (str(ABORT), "1", "tcp")} <= listed,
                     out)
        for program in (CORE, ABORT):
            rc, out = run([rpcinfo, "-t", "127.0.0.1", str(program), "1"])
            checks.check("rpcinfo -t 127.0.0.1 %d 1" % program,
                         rc == 0 and "program %d version 1 ready and waiting" % program in out, out)
    finally:
        stop_server(proc)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
