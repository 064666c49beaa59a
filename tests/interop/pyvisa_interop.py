#!/usr/bin/env python3
"""An independent VISA client (pyvisa with its pure-Python backend) reads "*IDN?" and "DIAG:DRIV:LIST?"
from `ferrowynd-sim serve` on loopback and compares them with what the scenario says.

The pure-Python backend asks the portmapper on port 111 and has no host,port form, so the server's
portmapper must have port 111: as root on the machine, or else as root of a private network namespace.
Exit code 77 means skipped (no pyvisa, or no way to get port 111)."""

import os
import re
import shutil
import subprocess
import sys
import time

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def start_server(sim, scenario, transcript):
    proc = subprocess.Popen(
        [sim, "serve", "--scenario", scenario, "--bind", "127.0.0.1", "--port", "0", "--portmap-port", "111",
         "--transcript", transcript],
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
    err = proc.stderr.read()
    return None, lines + [err]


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

    if os.geteuid() != 0 and os.environ.get("FERROWYND_INTEROP_NETNS") != "1":
        # Port 111 is privileged: run again as root of a private network namespace, where it is free.
        unshare = shutil.which("unshare")
        if not unshare:
            skip("port 111 needs root, and unshare is not available")
        env = dict(os.environ, FERROWYND_INTEROP_NETNS="1")
        inner = "ip link set lo up 2>/dev/null || true; exec %s %s %s %s" % (
            sys.executable, os.path.abspath(__file__), sim, scenario)
        r = subprocess.run([unshare, "-rn", "sh", "-c", inner], env=env)
        if r.returncode != 0 and r.returncode != SKIP:
            return r.returncode
        return r.returncode

    transcript = os.path.join(os.environ.get("TMPDIR", "/tmp"), "ferrowynd-interop-%d.jsonl" % os.getpid())
    proc, lines = start_server(sim, scenario, transcript)
    if proc is None:
        text = "\n".join(lines)
        if "port 111" in text:
            skip("the portmapper port 111 is taken or needs privileges:\n" + text)
        print("the server did not start:\n" + text)
        return 1
    passed = failed = 0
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
                ok = got == want
                print("%s %s %s -> %r" % ("ok  " if ok else "FAIL", resource, command, got))
                if not ok:
                    print("     expected %r" % want)
                passed += ok
                failed += not ok
            inst.close()
        rm.close()
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()

    # The transcript shows what the modules received: every query whole, with END.
    import json
    entries = [json.loads(line) for line in open(transcript, encoding="latin-1")]
    os.unlink(transcript)
    writes = [(e["address"], e["data"], e["end"]) for e in entries if e["dir"] == "write"]
    want_writes = [(a, c + "\n", True) for a, qs in (("GPIB0::9::0::INSTR", EXPECTED["TCPIP0::127.0.0.1::inst0::INSTR"]),
                                                    ("GPIB0::12::0::INSTR", EXPECTED["TCPIP0::127.0.0.1::gpib0,12::INSTR"]))
                   for c in qs]
    if writes == want_writes:
        passed += 1
    else:
        failed += 1
        print("FAIL: the transcript's writes were %r" % writes)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
