// Scenario files: what they hold, their defaults, and the errors that name file, line and key.
#include "sim_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ferrowynd::test {
namespace {

// Reads the example file in binary mode so that no line ends are translated, then compares it byte
// for byte with the built-in text. Loading the file from disk must also give the same number of
// mainframes as the built-in default.
TEST(Scenario, BuiltInTextIsTheExampleFile) {
    // FERROWYND_EXAMPLES supplies the examples directory as a string prefix.
    std::ifstream in(std::string(FERROWYND_EXAMPLES) + "/scenarios/default.yaml", std::ios::binary);
    std::ostringstream file;
    file << in.rdbuf();
    EXPECT_EQ(sim::defaultScenarioText(), file.str());
    EXPECT_EQ(sim::loadScenarioFile(std::string(FERROWYND_EXAMPLES) + "/scenarios/default.yaml").mainframes.size(),
              sim::defaultScenario().mainframes.size());
}

// Sets every key at least once and checks how each is stored. The short address "gpib1::7" becomes
// "GPIB1::7::INSTR", "switch: load" becomes switchLoad, and a raw ROM entry takes its name from
// the text before its first comma. Device 8 names only laddr and model, so it shows the defaults:
// slot 0, manufacturer 4095 and class REG.
TEST(Scenario, ReadsEveryKeyAndFillsDefaults) {
    sim::Scenario s = sim::parseScenario(R"(
mainframes:
  - address: gpib1::7
    idn: "TESKARN TECHNOLOGIES,Q6626A,0,A.01.00"
    switch: load
    restart_seconds: 2.5
    reply_delay_ms: 3
    memory: {flash_size: 10, flash_room: 1, dram_max: 20, dram_max_drivers: 2, dram_size: 4, nram: 5, rdisk: 6}
    devices:
      - {laddr: 8, model: 513}
      - {laddr: 9, slot: 2, manufacturer: 1, model: 65535, class: EXT, space: A32, base: 7, size: 8, state: BUSY}
      - {laddr: 10, model: 1, config_error: "-1"}
      - {laddr: 11, dlis: "anything, as written"}
    drivers:
      ram: [{name: A, instrument: B, revision: A.01.00, size: 3, location: "EEP,RAM"}]
      rom: [{raw: "X,Y,Z,ROM"}]
      flash: []
    faults:
      - {on: "*IDN?", header: true, nth: 2, times: 0, kind: garbage, reply: "x"}
      - {write: 40, kind: drop, keep: 0}
      - {on: "DIAG:BOOT", kind: deaf, seconds: 1}
instruments:
  - {address: "GPIB0::22", idn: "SOMETHING ELSE"}
time_scale: 0.25
)",
                                         "t.yaml");
    ASSERT_EQ(s.mainframes.size(), 1u);
    const sim::MainframeConfig& m = s.mainframes[0];
    EXPECT_EQ(m.address, "GPIB1::7::INSTR");
    EXPECT_TRUE(m.switchLoad);
    EXPECT_EQ(m.restartSeconds, 2.5);
    EXPECT_EQ(m.replyDelayMs, 3);
    EXPECT_EQ(m.memory.nram, 5);
    EXPECT_EQ(m.memory.rdisk, 6);
    ASSERT_EQ(m.devices.size(), 4u);
    EXPECT_EQ(m.devices[0].slot, 0);
    EXPECT_EQ(m.devices[0].manufacturer, 4095);
    EXPECT_EQ(m.devices[0].deviceClass, "REG");
    EXPECT_EQ(m.devices[2].configError, "-1");
    EXPECT_EQ(m.ram[0].location, "EEP,RAM");
    EXPECT_EQ(m.rom[0].raw, "X,Y,Z,ROM");
    EXPECT_EQ(m.rom[0].name, "X");
    ASSERT_EQ(m.faults.size(), 3u);
    EXPECT_TRUE(m.faults[0].header);
    EXPECT_EQ(m.faults[0].times, 0);
    EXPECT_EQ(m.faults[1].write, 40);
    EXPECT_EQ(s.instruments[0].address, "GPIB0::22::INSTR");
    EXPECT_EQ(s.timeScale, 0.25);

    // What the module makes of the defaults and overrides.
    SimSession session(s, "GPIB1::7::INSTR");
    // With switch: load, the module answers *IDN? as "LOADER\n" rather than with its idn.
    EXPECT_EQ(session.query("*IDN?").data, "LOADER\n");
    EXPECT_EQ(session.query("VXI:CONF:DLIS? 8").data, "8,0,4095,513,REG,A16,49664,64,READY\n");
    EXPECT_EQ(session.query("VXI:CONF:DLIS? 9").data, "9,2,1,65535,EXT,A32,7,8,BUSY\n");
    // config_error replaces the device's state field with "CNFG ERROR: " followed by the given
    // text.
    EXPECT_EQ(session.query("VXI:CONF:DLIS? 10").data, "10,0,4095,1,REG,A16,49792,64,CNFG ERROR: -1\n");
    // A dlis line is answered exactly as written, plus a line feed.
    EXPECT_EQ(session.query("VXI:CONF:DLIS? 11").data, "anything, as written\n");
    // The RAM driver's location stands in place of its store name, and the raw ROM entry appears
    // as written, after a ';'.
    EXPECT_EQ(session.query("DIAG:DRIV:LIST?").data, "A,B,A.01.00,EEP,RAM;X,Y,Z,ROM\n");
    EXPECT_EQ(session.query("diag:dram:cre?").data, "4,1\n");
}

// Only address and idn are given. Everything else takes its default: switch run, a 5 s restart,
// time scale 1, a flash size of 2097152 and no devices. An empty device or driver list answers
// with a bare line feed, and the device count answers "0\n".
TEST(Scenario, DefaultsOfAMinimalMainframe) {
    sim::Scenario s = sim::parseScenario("mainframes:\n  - {address: GPIB0::9::0, idn: X}\n");
    const sim::MainframeConfig& m = s.mainframes[0];
    EXPECT_FALSE(m.switchLoad);
    EXPECT_EQ(m.restartSeconds, 5);
    EXPECT_EQ(s.timeScale, 1.0) << "real time";
    EXPECT_EQ(m.memory.flashSize, 2097152);
    EXPECT_TRUE(m.devices.empty());
    SimSession session(s);
    EXPECT_EQ(session.query("VXI:CONF:DNUM?").data, "0\n");
    EXPECT_EQ(session.query("VXI:CONF:DLAD?").data, "\n");
    EXPECT_EQ(session.query("DIAG:DRIV:LIST?").data, "\n");
}

struct ErrorCase {
    const char* name;
    const char* yaml;
    const char* message;
};

// Each mainframe snippet sits under "mainframes:\n  - " so that its first key is on line 2.
constexpr ErrorCase kErrors[] = {
    {"UnknownTopKey", "mainframe: []\n",
     "bad.yaml:1: mainframe: unknown key (known here: mainframes, instruments, time_scale)"},
    {"TimeScaleZero", "time_scale: 0\nmainframes:\n  - {address: GPIB0::9::0, idn: X}\n",
     "bad.yaml:1: time_scale: must be a number from 0.001 to 1, not '0'"},
    {"TimeScaleAboveOne", "mainframes:\n  - {address: GPIB0::9::0, idn: X}\ntime_scale: 2\n",
     "bad.yaml:3: time_scale: must be a number from 0.001 to 1, not '2'"},
    {"TimeScaleText", "time_scale: fast\nmainframes:\n  - {address: GPIB0::9::0, idn: X}\n",
     "bad.yaml:1: time_scale: must be a number from 0.001 to 1, not 'fast'"},
    {"TimeScaleList", "time_scale: [1]\nmainframes:\n  - {address: GPIB0::9::0, idn: X}\n",
     "bad.yaml:1: time_scale: must be a number from 0.001 to 1"},
    {"NoMainframes", "instruments: []\n", "bad.yaml:1: mainframes: missing"},
    {"EmptyFile", "", "bad.yaml:1: mainframes: missing (the file is empty)"},
    {"Syntax", "mainframes: [\n", "bad.yaml:2: syntax: "},
    {"UnknownMainframeKey", "mainframes:\n  - {address: GPIB0::9::0, idn: X, swich: run}\n",
     "bad.yaml:2: swich: unknown key"},
    {"MissingIdn", "mainframes:\n  - address: GPIB0::9::0\n", "bad.yaml:2: idn: missing"},
    {"BadAddress", "mainframes:\n  - {address: GPIB0::x, idn: X}\n",
     "bad.yaml:2: address: 'GPIB0::x' is not a resource name"},
    {"NotGpib", "mainframes:\n  - {address: TCPIP0::h::inst0::INSTR, idn: X}\n",
     "bad.yaml:2: address: 'TCPIP0::h::inst0::INSTR' is not a GPIB address"},
    {"SameAddressTwice", "mainframes:\n  - {address: GPIB0::9::0, idn: X}\n  - {address: GPIB0::9::0::INSTR, idn: Y}\n",
     "bad.yaml:3: address: GPIB0::9::0::INSTR is given twice"},
    {"BadSwitch", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    switch: Run\n",
     "bad.yaml:4: switch: must be run or load, not 'Run'"},
    {"NegativeRestart", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    restart_seconds: -1\n",
     "bad.yaml:4: restart_seconds: must be from 0 to 86400 seconds"},
    {"ReplyDelayRange", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    reply_delay_ms: 10001\n",
     "bad.yaml:4: reply_delay_ms: must be from 0 to 10000, not 10001"},
    {"TextForNumber", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    memory: {flash_size: big}\n",
     "bad.yaml:4: flash_size: must be a whole number, not 'big'"},
    {"QuotedNumber", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    memory: {nram: \"5\"}\n",
     "bad.yaml:4: nram: must be a whole number, not '5'"},
    {"UnknownMemoryKey", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    memory: {flash: 1}\n",
     "bad.yaml:4: flash: unknown key"},
    {"LaddrRange", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    devices:\n      - {laddr: 300, model: 1}\n",
     "bad.yaml:5: laddr: must be from 0 to 255, not 300"},
    {"DeviceWithoutModel", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    devices:\n      - {laddr: 3}\n",
     "bad.yaml:5: model: missing"},
    {"LaddrTwice",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    devices:\n      - {laddr: 3, model: 1}\n      - {laddr: "
     "3, model: 2}\n",
     "bad.yaml:6: laddr: logical address 3 is given twice"},
    {"DlisWithModel",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    devices:\n      - {laddr: 3, model: 1, dlis: x}\n",
     "bad.yaml:5: model: cannot stand beside dlis"},
    {"BadSpace",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    devices:\n      - {laddr: 3, model: 1, space: A64}\n",
     "bad.yaml:5: space: must be A16, A24, A32 or NONE, not 'A64'"},
    {"DevicesNotAList", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    devices: {laddr: 3}\n",
     "bad.yaml:4: devices: must be a list"},
    {"RamDriverWithoutSize",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    drivers:\n      ram: [{name: A, instrument: B, revision: "
     "C}]\n",
     "bad.yaml:5: size: missing (a RAM or Flash driver takes room)"},
    {"DriverNameWithComma",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    drivers:\n      rom: [{name: \"A,B\", instrument: B, "
     "revision: C}]\n",
     "bad.yaml:5: name: must not hold a comma"},
    {"UnknownStore", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    drivers:\n      eeprom: []\n",
     "bad.yaml:5: eeprom: unknown key (known here: ram, rom, flash)"},
    {"ReplyNotText", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    replies:\n      \"*IDN?\": {a: 1}\n",
     "bad.yaml:5: replies: a reply must be a text or null"},
    {"ReplyAboveLatin1",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    replies:\n      \"*IDN?\": \"\\u20ac\"\n",
     "bad.yaml:5: replies: holds a character above U+00FF"},
    {"FaultUnknownKind",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    faults:\n      - {on: \"*IDN?\", kind: slow}\n",
     "bad.yaml:5: kind: must be timeout, garbage, truncate, error, drop or deaf, not 'slow'"},
    {"FaultWithoutTarget", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    faults:\n      - {kind: timeout}\n",
     "bad.yaml:5: on: give either on (a command) or write (a write number)"},
    {"FaultWithBothTargets",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    faults:\n      - {on: x, write: 2, kind: timeout}\n",
     "bad.yaml:5: on: give either on"},
    {"GarbageWithoutReply",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    faults:\n      - {on: x, kind: garbage}\n",
     "bad.yaml:5: reply: missing (kind garbage needs it)"},
    {"KeepOnTimeout",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    faults:\n      - {on: x, kind: timeout, keep: 3}\n",
     "bad.yaml:5: keep: belongs only to kind truncate or drop"},
    {"DeafWithoutSeconds",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    faults:\n      - {on: x, kind: deaf}\n",
     "bad.yaml:5: seconds: missing (kind deaf needs it)"},
    {"NthZero",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    faults:\n      - {on: x, nth: 0, kind: timeout}\n",
     "bad.yaml:5: nth: must be from 1 to"},
    {"NthOnWrite",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    faults:\n      - {write: 2, nth: 2, kind: error}\n",
     "bad.yaml:5: nth: belongs to faults given with on"},
    {"HeaderNotBoolean",
     "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    faults:\n      - {on: x, header: yes, kind: timeout}\n",
     "bad.yaml:5: header: must be true or false"},
    {"KeyTwice", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    idn: Y\n", "bad.yaml:4: idn: given twice"},
    // A key as written holds any byte; the message stays one whole line.
    {"KeyWithNul", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    \"a\\0b\": 1\n",
     "bad.yaml:4: a\\x00b: unknown key"},
    {"KeyWithLineBreak", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    \"a\\nb\\x7f\": 1\n",
     "bad.yaml:4: a\\x0Ab\\x7F: unknown key"},
    {"EmptyKey", "mainframes:\n  - address: GPIB0::9::0\n    idn: X\n    '': 1\n", "bad.yaml:4: '': unknown key"},
};

// Runs one parse per entry of kErrors.
class ScenarioErrors : public testing::TestWithParam<ErrorCase> {};

// If parseScenario returns, the case fails as "accepted". Any exception other than ScenarioError
// passes out of the test and fails it.
TEST_P(ScenarioErrors, NameFileLineAndKey) {
    try {
        sim::parseScenario(GetParam().yaml, "bad.yaml");
        FAIL() << "accepted";
    } catch (const sim::ScenarioError& e) {
        // rfind with position 0 can only find a match starting at index 0, so this checks that
        // what() begins with the expected message.
        EXPECT_EQ(std::string(e.what()).rfind(GetParam().message, 0), 0u) << e.what();
    }
}

// Each case is named after its name field, so these names must be distinct valid test identifiers.
INSTANTIATE_TEST_SUITE_P(Broken, ScenarioErrors, testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// A path that cannot be opened gives a message that begins with the path itself, then "cannot be
// read".
TEST(Scenario, UnreadableFileIsNamed) {
    try {
        sim::loadScenarioFile("/nonexistent/dir/x.yaml");
        FAIL();
    } catch (const sim::ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("/nonexistent/dir/x.yaml: cannot be read", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace ferrowynd::test
