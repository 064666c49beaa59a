"""pyvisa-py as a contender of vxi11_bench: one link kept open, driven by commands on standard input,
one a line, each answered with one line on standard output:
    idn SECONDS          *IDN? round trips; prints the round trips per second
    write SIZE SECONDS   writes of SIZE bytes; prints the writes per second
    quit
pyvisa-py sets END on a write whose last block is at most 1024 bytes: each of its 1 KB writes is a
message of its own; its 64 KB writes carry no END, and the untimed short write after them ends the message.
Usage: vxi11_pyvisa.py RESOURCE PORTMAP_PORT
"""
import sys
import time

import pyvisa
import pyvisa_py.protocols.rpc as rpc


def main():
    resource, portmap_port = sys.argv[1], int(sys.argv[2])
    # pyvisa-py finds the core channel through the portmapper at port 111 only; ours listens elsewhere.
    rpc.PMAP_PORT = portmap_port
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(resource)
    inst.timeout = 20000
    inst.read_termination = ""
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        count = 0
        if words[0] == "idn":
            seconds = float(words[1])
            start = time.perf_counter()
            while time.perf_counter() - start < seconds:
                inst.write_raw(b"*IDN?\n")
                inst.read_raw()
                count += 1
        elif words[0] == "write":
            piece = b"x" * int(words[1])
            seconds = float(words[2])
            start = time.perf_counter()
            while time.perf_counter() - start < seconds:
                inst.write_raw(piece)
                count += 1
            elapsed = time.perf_counter() - start
            inst.write_raw(b"\n")  # untimed: ends a message left open, so the next query is no tail of it
            print(count / elapsed, flush=True)
            continue
        else:
            break
        print(count / (time.perf_counter() - start), flush=True)
    inst.close()
    rm.close()


if __name__ == "__main__":
    main()
