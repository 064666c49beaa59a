#!/usr/bin/env python3
"""The LXI command-line tools, an independent VXI-11 client, against `ferrowynd-sim serve` on loopback:
`lxi scpi` reads "*IDN?" and "DIAG:DRIV:LIST?" from the first module, and `lxi discover` finds it.

Both ask the portmapper on port 111 (`lxi scpi --port` applies to raw sockets only, and discovery
broadcasts to port 111), so the server's portmapper must have port 111: as root on the machine when
the port is free, else as root of a private network namespace (where discovery's datagram to the
loopback interface reaches the server too).
Exit code 77 means skipped (no lxi, or no way to get port 111)."""

import shutil
import sys

from interop_support import Checks, run, serve_on_port_111, skip, stop_server

NETNS_ENV = "FERROWYND_LXI_NETNS"

# What tests/interop/interop.yaml says its first module answers.
IDN = "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
DRIVERS = "QSW11,Q6411B,A.02.01,RAM;QDG50,Q6450A,A.01.00,ROM;QDM05,Q6405A,A.01.02,FLASH"


def main():
    if len(sys.argv) != 3:
        print("usage: lxi_interop.py FERROWYND_SIM SCENARIO", file=sys.stderr)
        return 2
    sim, scenario = sys.argv[1], sys.argv[2]
    lxi = shutil.which("lxi")
    if not lxi:
        skip("lxi (Debian package lxi-tools) is not installed")
    proc, rc = serve_on_port_111(__file__, [sim, scenario], NETNS_ENV, sim, scenario)
    if proc is None:
        return rc

    checks = Checks()
    try:
        for command, want in (("*IDN?", IDN), ("DIAG:DRIV:LIST?", DRIVERS)):
            rc, out = run([lxi, "scpi", "--address", "127.0.0.1", "--timeout", "5", command])
            checks.check("lxi scpi %s -> %s" % (command, want), rc == 0 and out.strip() == want, out)
        rc, out = run([lxi, "discover", "--timeout", "2"])
        checks.check("lxi discover finds the module on 127.0.0.1",
                     rc == 0 and ('Found "%s" on address 127.0.0.1' % IDN) in out, out)
    finally:
        stop_server(proc)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
