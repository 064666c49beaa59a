// Faults from a scenario: time-outs, garbage, truncation, error statuses, dropped connections, deafness;
// and fixed replies.
#include "sim_session.h"

#include "core/driver_image.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ferrowynd::test {
namespace {

using visa::VI_ERROR_CONN_LOST;
using visa::VI_ERROR_IO;
using visa::VI_ERROR_TMO;
using visa::VI_SUCCESS;

// The scenario's idn has no line feed, but the module's reply to *IDN? ends in one, so this
// expected reply ends in "\n".
constexpr const char* kIdn = "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n";

// Appends the caller's text to a scenario with one mainframe. Lines indented four spaces (for
// example "    reply_delay_ms: 30\n") become keys of that mainframe. "faults.yaml" is the file
// name a parse error would name. The two devices are why VXI:CONF:DNUM? answers "2\n", and the two
// stored drivers make up the driver list below.
sim::Scenario withFaults(const std::string& faultsAndReplies) {
    return sim::parseScenario(R"(
mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    memory: {flash_size: 1000, flash_room: 2, dram_max: 100000, dram_max_drivers: 8, dram_size: 50000}
    devices:
      - {laddr: 8, model: 513}
      - {laddr: 24, slot: 3, model: 517}
    drivers:
      ram: [{name: QSW11, instrument: Q6411B, revision: A.02.01, size: 400}]
      rom: [{name: QDG50, instrument: Q6450A, revision: A.01.00}]
)" + faultsAndReplies,
                              "faults.yaml");
}

// A slow module's reply still comes, after the delay.
TEST(Faults, ReplyDelayHoldsEachReadForItsMilliseconds) {
    // The 30 ms delay is recorded as a single wait of 0.03, because the wait port counts in
    // seconds and only one read took place.
    SimSession s(withFaults("    reply_delay_ms: 30\n"));
    EXPECT_EQ(s.query("*IDN?").data, kIdn);
    ASSERT_EQ(s.waits().waits().size(), 1u);
    EXPECT_DOUBLE_EQ(s.waits().waits()[0], 0.03);
}

// A timeout fault lets the write succeed and the command take effect, but no reply is ever sent,
// so the read in query() returns VI_ERROR_TMO.
TEST(Faults, TimeoutActsButSendsNoReply) {
    SimSession s(withFaults(R"(    faults:
      - {on: "VXI:CONF:DNUM?", kind: timeout}
      - {on: "diag:from:cre 1", kind: timeout}
)"));
    EXPECT_EQ(s.query("VXI:CONF:DNUM?").status, VI_ERROR_TMO);
    // The fault has no nth or times, so it fires once. This second occurrence, even with its
    // trailing line feed, goes to the model.
    EXPECT_EQ(s.query("VXI:CONF:DNUM?\n").data, "2\n") << "only the first occurrence";
    ASSERT_EQ(s.write("diag:from:cre 1"), VI_SUCCESS);
    EXPECT_EQ(s.query("diag:from:cre?").data, "1\n") << "acted on";
}

// With nth: 2, only the second occurrence is replaced. The garbage reply still comes with
// VI_SUCCESS, and the first and third occurrences get the model's list: RAM drivers, then ROM
// drivers, joined by ';'.
TEST(Faults, GarbageOnTheNthOccurrence) {
    SimSession s(withFaults(R"(    faults:
      - {on: "DIAG:DRIV:LIST?", nth: 2, kind: garbage, reply: "@@@\n"}
)"));
    const std::string list = "QSW11,Q6411B,A.02.01,RAM;QDG50,Q6450A,A.01.00,ROM\n";
    EXPECT_EQ(s.query("DIAG:DRIV:LIST?").data, list);
    Reply r = s.query("DIAG:DRIV:LIST?");
    EXPECT_EQ(r.status, VI_SUCCESS);
    EXPECT_EQ(r.data, "@@@\n");
    EXPECT_EQ(s.query("DIAG:DRIV:LIST?").data, list);
}

TEST(Faults, TruncateKeepsTheFirstBytesWithEnd) {
    SimSession s(withFaults(R"(    faults:
      - {on: "diag:from:ava?", kind: truncate, keep: 3}
)"));
    // keep: 3 cuts the reply to its first three bytes. The read ends with END and VI_SUCCESS
    // rather than a time-out, even though 40 bytes were asked for.
    Reply r = s.query("diag:from:ava?\n", 40);  // the trailing line feed does not matter
    EXPECT_EQ(r.status, VI_SUCCESS);
    EXPECT_EQ(r.data, "100");
}

// An error fault makes the write itself fail with VI_ERROR_IO, and the command is not acted on. So
// the *IDN? leaves nothing to read, and diag:from:cre keeps its starting value. Each fault fires
// once, so the last *IDN? is answered normally.
TEST(Faults, ErrorStatusAndNotActedOn) {
    SimSession s(withFaults(R"(    faults:
      - {on: "*IDN?", kind: error}
      - {on: "diag:from:cre 1", kind: error}
)"));
    EXPECT_EQ(s.write("*IDN?"), VI_ERROR_IO);
    EXPECT_EQ(s.read().status, VI_ERROR_TMO);
    EXPECT_EQ(s.write("diag:from:cre 1"), VI_ERROR_IO);
    EXPECT_EQ(s.query("diag:from:cre?").data, "2\n") << "not acted on";
    EXPECT_EQ(s.query("*IDN?").data, kIdn);
}

// write: 3 counts writes to the module. Here write 1 is dram:cre, write 2 is DIAG:BOOT, and write
// 3 is the first 1024-byte piece of the 3000-byte driver file. After the drop, every call on that
// session returns VI_ERROR_CONN_LOST, and only open() gives a working session.
TEST(Faults, DropLosesTheConnectionUntilTheNextSession) {
    SimSession s(withFaults(R"(    faults:
      - {write: 3, kind: drop, keep: 100}
)"));
    ASSERT_EQ(s.write("diag:dram:cre 50000,4"), VI_SUCCESS);
    ASSERT_EQ(s.write("DIAG:BOOT"), VI_SUCCESS);
    // Moves the clock past the restart that DIAG:BOOT started (5 s when restart_seconds is not
    // given), so that the next writes are taken.
    s.now += 5;
    std::string file = core::makeDriverFile({"QNEW", "Q6499A", "A.01.00", 3000}, core::DriverStore::Ram);
    EXPECT_EQ(s.sendFile(file), VI_ERROR_CONN_LOST) << "the first piece is write 3";
    EXPECT_EQ(s.write("*IDN?"), VI_ERROR_CONN_LOST);
    EXPECT_EQ(s.read().status, VI_ERROR_CONN_LOST);
    s.open();
    EXPECT_EQ(s.query("*IDN?").data, kIdn) << "a new session works, and the cut message is gone";
    EXPECT_EQ(names(s.module().ramDrivers()), "");
    // entries[0] is the open; entries 1 to 3 are the three writes. The dropped write's entry keeps
    // all 1024 bytes sent, with the failing status.
    auto entries = s.transcript().entries();
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0].dir, sim::TranscriptEntry::Dir::Open);
    EXPECT_EQ(entries[3].status, VI_ERROR_CONN_LOST);
    EXPECT_EQ(entries[3].data.size(), 1024u) << "the transcript holds what the program wrote";
}

// The command is 15 bytes, well within keep: 100, so the module received all of it and acted on
// it, even though the write reports a lost connection.
TEST(Faults, DropAfterTheWholeCommandStillActs) {
    SimSession s(withFaults(R"(    faults:
      - {on: "diag:from:cre 1", kind: drop, keep: 100}
)"));
    EXPECT_EQ(s.write("diag:from:cre 1"), VI_ERROR_CONN_LOST);
    s.open();
    EXPECT_EQ(s.query("diag:from:cre?").data, "1\n");
}

// The deaf period starts at DIAG:BOOT and covers its 5 s restart. At 59.5 s, a write still times
// out and nothing was taken to read. At 60 s the module answers, and shows the memory layout that
// the restart applied.
TEST(Faults, DeafTakesNothingForItsSeconds) {
    SimSession s(withFaults(R"(    restart_seconds: 5
    faults:
      - {on: "DIAG:BOOT", kind: deaf, seconds: 60}
)"));
    ASSERT_EQ(s.write("diag:dram:cre 1000,1"), VI_SUCCESS);
    ASSERT_EQ(s.write("DIAG:BOOT"), VI_SUCCESS);
    s.now += 59.5;
    EXPECT_EQ(s.write("*IDN?"), VI_ERROR_TMO);
    EXPECT_EQ(s.read().status, VI_ERROR_TMO);
    s.now += 0.5;
    EXPECT_EQ(s.query("diag:dram:cre?").data, "1000,1\n") << "the restart was acted on";
}

// header: true matches on the command header alone, ignoring case and parameters, so both logical
// addresses hit it. times: 0 keeps it firing on every occurrence, while DNUM?, a different header,
// is answered.
TEST(Faults, HeaderMatchesAnyParameterAndTimesZeroIsEveryOne) {
    SimSession s(withFaults(R"(    faults:
      - {on: "vxi:conf:dlis?", header: true, times: 0, kind: timeout}
)"));
    EXPECT_EQ(s.query("VXI:CONF:DLIS?  8").status, VI_ERROR_TMO);
    EXPECT_EQ(s.query("VXI:CONF:DLIS?  24").status, VI_ERROR_TMO);
    EXPECT_EQ(s.query("VXI:CONF:DLIS?  8").status, VI_ERROR_TMO);
    EXPECT_EQ(s.query("VXI:CONF:DNUM?").data, "2\n");
}

// Driver data is too long to be held whole: a fault names it by its header.
TEST(Faults, HeaderFaultCatchesDriverDataOfAnySize) {
    SimSession s(withFaults(R"(    faults:
      - {on: "DIAG:DRIV:LOAD", header: true, kind: error}
)"));
    ASSERT_EQ(s.write("diag:dram:cre 50000,4"), VI_SUCCESS);
    ASSERT_EQ(s.write("DIAG:BOOT"), VI_SUCCESS);
    s.now += 5;
    // The file is 30000 bytes, so sendFile sends many 1024-byte pieces. The fault fires on the
    // final write, the one with END. It fires once for the whole file, which is why the second
    // send stores QNEW.
    const std::string file = core::makeDriverFile({"QNEW", "Q6499A", "A.01.00", 30000}, core::DriverStore::Ram);
    EXPECT_EQ(s.sendFile(file), VI_ERROR_IO) << "the write with END";
    EXPECT_EQ(names(s.module().ramDrivers()), "") << "not acted on";
    EXPECT_EQ(s.query("*IDN?").data, kIdn);
    EXPECT_EQ(s.sendFile(file), VI_SUCCESS) << "only the first occurrence";
    EXPECT_EQ(names(s.module().ramDrivers()), "QNEW");
}

// nth: 2 with times: 2 replaces occurrences 2 and 3. The count runs across the new sessions opened
// in between, and the trailing line feed on the third occurrence still matches. The fourth
// occurrence is answered by the model.
TEST(Faults, OccurrencesCountAcrossSessionsAndWindowsEnd) {
    SimSession s(withFaults(R"(    faults:
      - {on: "*IDN?", nth: 2, times: 2, kind: garbage, reply: "X\n"}
)"));
    EXPECT_EQ(s.query("*IDN?").data, kIdn);
    s.open();
    EXPECT_EQ(s.query("*IDN?").data, "X\n");
    s.open();
    EXPECT_EQ(s.query("*IDN?\n").data, "X\n");
    EXPECT_EQ(s.query("*IDN?").data, kIdn);
    EXPECT_EQ(s.query("*idn?").data, kIdn) << "on is exact text; only header: true ignores case";
}

// A list of replies is used one per occurrence: null sends nothing, so the read times out. After
// the list, the model answers. A single text reply is used for every occurrence. The key's
// trailing line feed does not stop it matching a command sent without one.
TEST(Faults, FixedRepliesInTurnThenTheModel) {
    SimSession s(withFaults(R"(    replies:
      "VXI:CONF:DLIS?  24": ["24,3,4095,517,REG,A16,50688,64,READY\n", null, "no line feed"]
      "diag:from:ava?\n": "\x80\xff\n"
)"));
    EXPECT_EQ(s.query("VXI:CONF:DLIS?  24").data, "24,3,4095,517,REG,A16,50688,64,READY\n");
    EXPECT_EQ(s.query("VXI:CONF:DLIS?  24").status, VI_ERROR_TMO);
    EXPECT_EQ(s.query("VXI:CONF:DLIS?  24").data, "no line feed");
    EXPECT_EQ(s.query("VXI:CONF:DLIS?  24").data, "24,3,4095,517,REG,A16,50688,64,READY\n") << "the model again";
    EXPECT_EQ(s.query("diag:from:ava?").data, "\x80\xff\n") << "one byte per character";
    EXPECT_EQ(s.query("diag:from:ava?").data, "\x80\xff\n") << "a single reply stays";
}

}  // namespace
}  // namespace ferrowynd::test
