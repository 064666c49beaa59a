#!/usr/bin/env python3
"""An independent VISA client (pyvisa with its pure-Python backend) reads "*IDN?" and "DIAG:DRIV:LIST?"
from `ferrowynd-sim serve` on loopback and compares them with what the scenario says.

The pure-Python backend asks the portmapper on port 111 and has no host,port form, so the server's
portmapper must have port 111: as root on the machine, or else as root of a private network namespace.
Exit code 77 means skipped (no pyvisa, or no way to get port 111)."""

import json
import os
import sys

from interop_support import Checks, serve_on_port_111, skip, stop_server

NETNS_ENV = "FERROWYND_INTEROP_NETNS"


# What tests/interop/interop.yaml says its two modules answer.
EXPECTED = {
    "TCPIP0::127.0.0.1::inst0::INSTR": {
        "*IDN?": "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n",
        "DIAG:DRIV:LIST?": "QSW11,Q6411B,A.02.01,RAM;QDG50,Q6450A,A.01.00,ROM;QDM05,Q6405A,A.01.02,FLASH\n",
    },
    "TCPIP0::127.0.0.1::gpib0,12::INSTR": {
        "*IDN?": "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n",
        "DIAG:DRIV:LIST?": "QPS40,Q6440A,A.01.01,RAM\n",
    },
}


def main():
    if len(sys.argv) != 3:
        print("usage: pyvisa_interop.py FERROWYND_SIM SCENARIO", file=sys.stderr)
        return 2
    sim, scenario = sys.argv[1], sys.argv[2]
    try:
        import pyvisa  # noqa: F401
        import pyvisa_py  # noqa: F401
    except ImportError as e:
        skip("pyvisa or pyvisa-py is not installed (%s)" % e)

    transcript = os.path.join(os.environ.get("TMPDIR", "/tmp"), "ferrowynd-interop-%d.jsonl" % os.getpid())
    proc, rc = serve_on_port_111(__file__, [sim, scenario], NETNS_ENV, sim, scenario, "--transcript", transcript)
    if proc is None:
        return rc
    checks = Checks()
    try:
        import pyvisa
        rm = pyvisa.ResourceManager("@py")
        for resource, queries in EXPECTED.items():
            inst = rm.open_resource(resource)
            inst.timeout = 5000
            inst.read_termination = ""
            inst.write_termination = "\n"
            for command, want in queries.items():
                got = inst.query(command)
                checks.check("%s %s -> %r" % (resource, command, got), got == want, None if got == want else want)
            inst.close()
        rm.close()
    finally:
        stop_server(proc)

    # The transcript shows what the modules received: every query whole, with END.
    entries = [json.loads(line) for line in open(transcript, encoding="latin-1")]
    os.unlink(transcript)
    writes = [(e["address"], e["data"], e["end"]) for e in entries if e["dir"] == "write"]
    want_writes = [(a, c + "\n", True) for a, qs in (("GPIB0::9::0::INSTR", EXPECTED["TCPIP0::127.0.0.1::inst0::INSTR"]),
                                                    ("GPIB0::12::0::INSTR", EXPECTED["TCPIP0::127.0.0.1::gpib0,12::INSTR"]))
                   for c in qs]
    checks.check("the transcript's writes are the queries, whole, with END", writes == want_writes, writes)
    return checks.exit_code()


if __name__ == "__main__":
    sys.exit(main())
