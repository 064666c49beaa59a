// The built-in scenario: the same text as examples/scenarios/default.yaml (a test keeps them equal).
#include "sim/scenario.h"

namespace ferrowynd::sim {

// Returns a function-local static that is built once, on the first call, with thread-safe
// initialization. The reference stays valid for the life of the program.
const std::string& defaultScenarioText() {
    // A raw string with a "~(" delimiter, so the YAML's quotes, "#" comments and colons need no
    // escapes. As the Mainframe constructor reads it, the first module's driver RAM holds 24576 +
    // 16384 = 40960 of 65536 bytes and is counted for exactly its two RAM drivers, so a third RAM
    // driver of a new name is refused for count, not size. Its Flash drivers take 38912 + 32768 =
    // 71680 bytes, so DIAG:FROM:AVA? answers 2097152 − 71680 = 2025472. Eight Flash slots leave
    // room for six more drivers.
    static const std::string text =
        R"~(# The built-in scenario of the simulated mainframe (ferrowynd --simulate with no file).
# With examples/dnames.txt, "Get Driver Status" on GPIB0::9::0 shows every kind of STEP 1 row:
#   8  Q6411B  current driver QSW11 in RAM
#  16  Q6405A  driver QDM05 in Flash at A.01.02, dnames.txt offers A.01.04: *A.01.02
#  24  Q6420A  driver QAW20 not loaded: ??????? LOADED ??????
#  32  model 1999, not in dnames.txt: UNKNOWN
#  40  Q6413A  configuration error 3: MISSING! (its Flash driver QCT13 then counts as unused)
#  48  Q6431A  configuration error 5: CNFG ERR  5
#  64  Q6450A  extended device in A24, driver QDG50 in ROM
# and the unused drivers QPS40 (RAM), QCT13 (Flash) and QTR61 (ROM).
# A second command module at GPIB0::10::0 makes Auto-Find offer a choice; the instruments at
# GPIB0::9::1 (a secondary address other than 0) and GPIB0::22 (none) are not offered.
mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    switch: run
    restart_seconds: 5
    memory: {flash_size: 2097152, flash_room: 8, dram_max: 524288, dram_max_drivers: 64, dram_size: 65536, nram: 0, rdisk: 0}
    devices:
      - {laddr: 0, slot: 0, model: 6706, class: MSG}
      - {laddr: 8, slot: 1, model: 513}
      - {laddr: 16, slot: 2, model: 517}
      - {laddr: 24, slot: 3, model: 521}
      - {laddr: 32, slot: 4, model: 1999}
      - {laddr: 40, slot: 5, model: 525, config_error: 3}
      - {laddr: 48, slot: 6, model: 529, config_error: 5}
      - {laddr: 64, slot: 7, model: 533, class: EXT}
      - {laddr: 72, dlis: "72,8,4095,1301,MSG,A16,0,0,READY"}
    drivers:
      ram:
        - {name: QSW11, instrument: Q6411B, revision: A.02.01, size: 24576}
        - {name: QPS40, instrument: Q6440A, revision: A.01.00, size: 16384}
      rom:
        - {name: QDG50, instrument: Q6450A, revision: A.01.00, size: 12288}
        - {name: QTR61, instrument: Q6461A, revision: A.02.00, size: 8192}
      flash:
        - {name: QDM05, instrument: Q6405A, revision: A.01.02, size: 38912}
        - {name: QCT13, instrument: Q6413A, revision: A.01.03, size: 32768}
    replies: {}
    faults: []
  - address: GPIB0::10::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02"
    switch: run
    restart_seconds: 5
    memory: {flash_size: 0, flash_room: 0, dram_max: 262144, dram_max_drivers: 32, dram_size: 16388, nram: 4096, rdisk: 0}
    devices:
      - {laddr: 0, slot: 0, model: 6705, class: MSG}
      - {laddr: 8, slot: 1, model: 537}
      - {laddr: 16, slot: 2, model: 561}
    drivers:
      ram:
        - {name: QPS40, instrument: Q6440A, revision: A.01.01, size: 16388}
      rom:
        - {name: QDG50, instrument: Q6450A, revision: A.01.00, size: 12288}
instruments:
  - {address: GPIB0::9::1::INSTR, idn: "TESKARN TECHNOLOGIES,Q6411B,0,A.02.01"}
  - {address: GPIB0::22::INSTR, idn: "TESKARN TECHNOLOGIES,Q3402A,0,2.04"}
)~";
    // Every call returns the same object, so callers may compare or keep the reference without
    // copying it.
    return text;
}

}  // namespace ferrowynd::sim
