#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz targets into fuzz/corpus/<target>/seed-<name>: the replies of
the built-in scenario's module, the worked examples of the design, and the example files. Inputs that
libFuzzer keeps (scripts/fuzz --long) sit beside them under their hash names. Run it again after a
change here; it rewrites only the seed- files."""
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
EXAMPLES = ROOT / "examples"
SEP = b"\x1e"   # between records (fuzz/support/fuzz_rig.h)
CTL = b"\x1d"   # a control record: T time-out, E error, M no END, W failed write

# What the built-in scenario's first module answers.
IDN = b"TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n"
LIST = (b"QSW11,Q6411B,A.02.01,RAM;QPS40,Q6440A,A.01.00,RAM;QDG50,Q6450A,A.01.00,ROM;"
        b"QTR61,Q6461A,A.02.00,ROM;QDM05,Q6405A,A.01.02,FLASH;QCT13,Q6413A,A.01.03,FLASH\n")
DLAD = b"0,8,16,24,32,40,48,64,72\n"
DLIS = [
    b"0,0,4095,6706,MSG,A16,49152,64,READY\n",
    b"8,1,4095,513,REG,A16,49664,64,READY\n",
    b"16,2,4095,517,REG,A16,50176,64,READY\n",
    b"24,3,4095,521,REG,A16,50688,64,READY\n",
    b"32,4,4095,1999,REG,A16,51200,64,READY\n",
    b"40,5,4095,525,REG,A16,51712,64,CNFG ERROR: 3\n",
    b"48,6,4095,529,REG,A16,52224,64,CNFG ERROR: 5\n",
    b"64,7,4095,533,EXT,A24,2097152,65536,READY\n",
    b"72,8,4095,1301,MSG,A16,0,0,READY\n",
]
MEM = [b"2025472\n", b"2097152\n", b"65536,2\n", b"524288,64\n"]


def u32(n):
    return n.to_bytes(4, "big")


def mark(length, last=True):
    return u32(length | (0x80000000 if last else 0))


# An RPC reply as the VXI-11 client reads it (fuzz/rpc_reply_fuzz.cpp): b"XID1".."XID4" stand for the
# transaction ids of its calls. Accepted, a null verifier, then the accept status and the results.
def rpc_reply(xid, results=b"", accept=0):
    return xid + u32(1) + u32(0) + u32(0) + u32(0) + u32(accept) + results


WRITE_RESULTS = u32(0) + u32(4)


def records(*parts):
    return SEP.join(parts)


def seeds():
    s = {}
    s["idn"] = {
        "q6706": IDN,
        "q6705": b"TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n",
        "both": b"X,Q6706,Q6705\n",
        "lower": b"teskarn,q6706b,0,a.08.00\n",
        "loader_then_short": records(b"LOADER LOADER LOADER Q6\n", b"Q6706\n"),
    }
    s["driver_list"] = {
        "default": LIST,
        "four": b"DRVA,INSTA,A.02.01,RAM;DRVB,INSTB,A.01.00,ROM;DRVC,INSTC,A.03.00,ROM;DRVD,INSTD,A.06.00,FLASH\n",
        "no_flash": b"DRVA,INSTA,A.02.01,RAM;DRVB,INSTB,A.01.00,ROM;DRVC,INSTC,A.03.00,ROM\n",
        "rom_only": b"DRVB,INSTB,A.01.00,ROM;DRVC,INSTC,A.03.00,ROM\n",
        "ram_last": b"DRVB,INSTB,A.01.00,ROM;DRVA,INSTA,A.02.01,RAM\n",
        "flash_only": b"DRVD,INSTD,A.06.00,FLASH;DRVE,INSTE,A.10.05,FLASH\n",
        "short_entries": b"A;,;,,;,,,ROM;X,Y,A.00.50,LONGLOC,FLASH\n",
    }
    s["device_list"] = {
        "default": records(DLAD, b"9\n", *DLIS),
        "count_past_list": records(b"8,16,24,32\n", b"5\n", DLIS[1], DLIS[2]),
        "errors": records(b"40\n", b"3\n", b"40,5,4095,525,REG,A16,0,64,CNFG ERROR: -12345678901\n",
                          b"40,5,4095,65535,REG,A16,0,64,CNFG ERROR: 99999\n", b"1,2,3\n"),
    }
    s["mem_reply"] = {
        "default": records(*MEM),
        "negative": records(b"110\n", b"100\n", b"0,0\n", b"524288,64\n"),
        "no_comma": records(b"1048576\n", b"2097152\n", b"65536\n"),
        "short_behind_long": records(b"1048576\n", b"2097152\n", b"123456789,2\n", b"5,1\n"),
    }
    s["xref"] = {"example": (EXAMPLES / "dnames.txt").read_bytes()}
    drivers = sorted((EXAMPLES / "drivers").glob("*.du"))
    s["driver_file"] = {p.stem: p.read_bytes()[:600] for p in drivers}
    s["driver_file"]["worked_1272"] = (b"DIAG:DRIV:LOAD 12345678901234#6001234" + bytes(4) +
                                       bytes([0, 1, 0x86, 0xA0]) + b"Z" * 1226 + b"\n")
    s["driver_file"]["hash0"] = b"DIAG:DRIV:LOAD #0"
    s["driver_file"]["small"] = b"DIAG:DRIV:LOAD #216" + bytes([0, 0, 0, 0, 0, 0, 0, 9]) + b"ZZZZZZZZ\n"
    s["scenario"] = {"default": (EXAMPLES / "scenarios" / "default.yaml").read_bytes()}
    s["find_expr"] = {
        "auto_find": b"GPIB[0-9]*::?*::?*::INSTR\x00GPIB0::9::0::INSTR",
        "class": b"GPIB[^1-9]::[0-9]*::INSTR\x00gpib0::22::instr",
        "escape": b"GPIB0\\:\\:9*\x00GPIB0::9::1::INSTR",
        "plus": b"?+::9+::*\x00GPIB0::99::0::INSTR",
    }
    s["inventory"] = {
        "yaml": b"stations:\n  - name: bench 1\n    address: GPIB0::9::0::INSTR\n    visa_library: builtin\n"
                b"    drivers: /srv/drivers\n  - GPIB0::10::0::INSTR\n",
        "lines": b"# bench addresses\nGPIB0::9::0::INSTR\n\nTCPIP0::gw::gpib0,9::INSTR\n",
    }
    # The first byte seeds the sizes of the pieces the block is read in.
    s["driver_image"] = {p.stem: b"\x05" + p.read_bytes() for p in drivers[:2]}
    survey = [IDN, LIST, b"9\n", DLAD, *DLIS, *MEM]
    s["survey"] = {
        "default": records(b"\x00", *survey),
        "open_session": records(b"\x01", *survey),
        "no_dnames": records(b"\x02", IDN, LIST),
        "loader_ok_then_model": records(b"\x00\x00", b"LOADER\n", IDN, LIST, b"0\n", b"\n", *MEM),
        "dlis_fails": records(b"\x00", IDN, LIST, b"9\n", DLAD, DLIS[0], CTL + b"T"),
        "write_fails": records(b"\x00", IDN, LIST, b"9\n", CTL + b"W"),
    }
    ram = [IDN, LIST, b"0\n", b"0\n", b"524288,64\n", b"65536,2\n"]
    s["download"] = {
        # The files are those of driverFiles() in fuzz/download_fuzz.cpp: 0 DRVA (image 64), 1 DRVB (1001,
        # rounded to 1004), 2 DRVC (Flash), 4 QDM05 (Flash), 6 QPS40 as shipped (16388), 7 a missing one.
        "ram_two": records(b"\x00\x00\x00\x01", IDN, LIST, b"0\n", b"0\n", b"524288,64\n", b"1068,2\n"),
        "ram_missing_file": records(b"\x00\x00\x01\x07", *ram),
        "ram_cancel": records(b"\x00\x01\x01", *ram),
        "flash": records(b"\x01\x00\x02\x04", IDN, LIST, b"LOADER\n", b"2\n", b"2025472\n"),
        "flash_q6705": records(b"\x01\x00\x02", b"TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n", LIST),
        "piece_write_fails": records(b"\x04\x00\x06", IDN, LIST, b"0\n", b"0\n", b"524288,64\n",
                                     b"16388,1\n", CTL + b"W"),
        "too_many": records(b"\x00\x00" + bytes(i % 7 for i in range(65)), IDN, LIST, b"0\n", b"0\n"),
    }
    one = rpc_reply(b"XID1", WRITE_RESULTS)
    s["rpc_reply"] = {
        "ok": mark(len(one)) + one,
        "four": b"".join(mark(32) + rpc_reply(b"XID%d" % k, WRITE_RESULTS) for k in range(1, 5)),
        "late_then_ours": mark(32) + rpc_reply(u32(7), WRITE_RESULTS) + mark(len(one)) + one,
        # The first fragment too short to tell the xid: the whole record decides.
        "short_first_fragment": mark(4, False) + one[:4] + mark(len(one) - 4) + one[4:],
        "three_fragments": mark(10, False) + one[:10] + mark(10, False) + one[10:20] + mark(12) + one[20:],
        "denied": mark(20) + b"XID1" + u32(1) + u32(1) + u32(0) + u32(2) + u32(2),
        "prog_mismatch": mark(32) + rpc_reply(b"XID1", u32(1) + u32(1), accept=2),
        "a_call_not_a_reply": mark(24) + b"XID1" + u32(0) + bytes(16),
        "longer_than_asked": mark(0x7FFFFFFF) + one,
        "results_past_bound": mark(24 + 600) + rpc_reply(b"XID1", bytes(600)),
    }
    return s


def main():
    for target, files in seeds().items():
        folder = CORPUS / target
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.glob("seed-*"):
            old.unlink()
        for name, data in files.items():
            (folder / f"seed-{name}").write_bytes(data)


if __name__ == "__main__":
    main()
