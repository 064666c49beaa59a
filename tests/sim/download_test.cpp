// Driver memory, restarts and driver downloads into RAM and Flash ROM, as the download sequence drives them.
#include "sim_session.h"

#include "core/driver_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace ferrowynd::test {
namespace {

using visa::VI_ERROR_TMO;
using visa::VI_SUCCESS;

// Reads a whole example driver file in binary; an unreadable or empty file is flagged by EXPECT
// but still returned empty, so the calling test goes on and fails at its own checks.
std::string example(const std::string& name) {
    std::ifstream in(std::string(FERROWYND_EXAMPLES) + "/drivers/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    EXPECT_FALSE(s.str().empty()) << name;
    return s.str();
}

// Builds a driver file for instrument Q6499A with the given name and image size, by default for
// RAM at revision A.01.00.
std::string driverFile(const std::string& name, std::uint32_t size, core::DriverStore store = core::DriverStore::Ram,
                       const std::string& revision = "A.01.00") {
    return core::makeDriverFile({name, "Q6499A", revision, size}, store);
}

// The restart of the RAM download: deaf for restart_seconds (5 in the default scenario), then back.
// Each write the deaf module does not take waits the session's time-out (2 s) first.
void restartAndWait(SimSession& s) {
    ASSERT_EQ(s.write("DIAG:BOOT"), VI_SUCCESS);
    const double booted = s.now;
    // The module is deaf, so this write waits the full session time-out and moves the clock on by
    // 2 s.
    EXPECT_EQ(s.write("*IDN?"), VI_ERROR_TMO);
    EXPECT_EQ(s.now, booted + 2);
    // Now 4.9 s after DIAG:BOOT, still inside the 5 s restart.
    s.now += 2.9;
    EXPECT_TRUE(s.module().deafNow());
    // This write also waits 2 s, so the clock reaches 6.9 s and the restart is over by the next
    // check.
    EXPECT_EQ(s.query("*IDN?").status, VI_ERROR_TMO) << "still restarting when the write came";
    EXPECT_FALSE(s.module().deafNow());
    EXPECT_EQ(s.query("*IDN?").status, VI_SUCCESS);
}

TEST(RamDownload, CreateRestartSendInstallsUnderTheImageNames) {
    SimSession s(sim::defaultScenario());
    EXPECT_EQ(s.query("diag:dram:cre? max,max\n", 50).data, "524288,64\n");
    // 24576 + 30004 (30001 rounded up to 4) + 16388
    ASSERT_EQ(s.write("diag:dram:cre  70968, 3"), VI_SUCCESS);
    // The new layout only takes effect at a restart, so both the reported layout and the two
    // existing RAM drivers are unchanged until then.
    EXPECT_EQ(s.query("diag:dram:cre?", 50).data, "65536,2\n") << "RAM is created at the next restart";
    EXPECT_EQ(names(s.module().ramDrivers()), "QSW11 QPS40");

    restartAndWait(s);
    EXPECT_EQ(s.query("diag:dram:cre?", 50).data, "70968,3\n");
    // After the restart the created layout is 70968 bytes for 3 drivers and the old RAM drivers
    // are gone.
    EXPECT_EQ(names(s.module().ramDrivers()), "") << "creating RAM erases its drivers";

    // RAM drivers are listed in the order they were sent, ahead of the ROM and FLASH entries,
    // which the download leaves untouched.
    for (const char* f : {"QSW11.du", "QAW20.du", "QPS40.du"}) ASSERT_EQ(s.sendFile(example(f)), VI_SUCCESS) << f;
    EXPECT_EQ(
        s.query("DIAG:DRIV:LIST?").data,
        "QSW11,Q6411B,A.02.01,RAM;QAW20,Q6420A,A.01.01,RAM;QPS40,Q6440A,A.01.01,RAM;"
        "QDG50,Q6450A,A.01.00,ROM;QTR61,Q6461A,A.02.00,ROM;QDM05,Q6405A,A.01.02,FLASH;QCT13,Q6413A,A.01.03,FLASH\n");

    // The closing restart: RAM drivers survive it, being non-volatile.
    restartAndWait(s);
    EXPECT_EQ(names(s.module().ramDrivers()), "QSW11 QAW20 QPS40");
    EXPECT_EQ(s.query("diag:dram:cre?", 50).data, "70968,3\n");
}

TEST(RamDownload, DriversThatDoNotFitAreRefusedWhole) {
    SimSession s(sim::defaultScenario());
    // Room for exactly 24576 bytes: QAW20's 30004 bytes cannot fit, while QSW11's 24576 fill it to
    // the last byte.
    ASSERT_EQ(s.write("diag:dram:cre  24576, 2"), VI_SUCCESS);
    restartAndWait(s);
    ASSERT_EQ(s.sendFile(example("QAW20.du")), VI_SUCCESS);
    EXPECT_EQ(names(s.module().ramDrivers()), "") << "30004 bytes in 24576";
    EXPECT_NE(s.module().lastNote().find("QAW20 refused"), std::string::npos) << s.module().lastNote();
    ASSERT_EQ(s.sendFile(example("QSW11.du")), VI_SUCCESS);
    EXPECT_EQ(names(s.module().ramDrivers()), "QSW11") << "exactly the room left";
    // Even a 100-byte driver is refused once no byte is left.
    ASSERT_EQ(s.sendFile(driverFile("QTINY", 100)), VI_SUCCESS);
    EXPECT_EQ(names(s.module().ramDrivers()), "QSW11") << "no byte left";

    // The count: a third driver finds no slot, even a small one.
    ASSERT_EQ(s.write("diag:dram:cre  30000, 2"), VI_SUCCESS);
    restartAndWait(s);
    ASSERT_EQ(s.sendFile(driverFile("QONE", 100)), VI_SUCCESS);
    ASSERT_EQ(s.sendFile(driverFile("QTWO", 100)), VI_SUCCESS);
    ASSERT_EQ(s.sendFile(driverFile("QTHREE", 100)), VI_SUCCESS);
    EXPECT_EQ(names(s.module().ramDrivers()), "QONE QTWO");
    // The same name again replaces the driver in its slot.
    ASSERT_EQ(s.sendFile(driverFile("QONE", 200, core::DriverStore::Ram, "A.01.07")), VI_SUCCESS);
    auto ram = s.module().ramDrivers();
    ASSERT_EQ(ram.size(), 2u);
    EXPECT_EQ(ram[0].entry, "QONE,Q6499A,A.01.07,RAM");
}

TEST(RamDownload, BadMemoryLayoutsAreIgnored) {
    SimSession s(sim::defaultScenario());
    // Each layout is refused for its own reason: over the 524288-byte maximum, over 64 drivers, no
    // driver count, a negative size, or no parameters at all.
    for (const char* bad : {"diag:dram:cre  524292, 3", "diag:dram:cre  1000, 65", "diag:dram:cre  1000",
                            "diag:dram:cre  -4, 1", "diag:dram:cre"}) {
        ASSERT_EQ(s.write(bad), VI_SUCCESS);
        restartAndWait(s);
        // A refused layout changes nothing at the restart: the old layout and both RAM drivers
        // remain.
        EXPECT_EQ(s.query("diag:dram:cre?").data, "65536,2\n") << bad;
        EXPECT_EQ(names(s.module().ramDrivers()), "QSW11 QPS40") << bad;
    }
    // The largest layout is taken.
    ASSERT_EQ(s.write("diag:dram:cre  524288, 64"), VI_SUCCESS);
    restartAndWait(s);
    EXPECT_EQ(s.query("diag:dram:cre?").data, "524288,64\n");
}

TEST(RamDownload, PiecesAndTheFinalEmptyWriteMakeOneMessage) {
    SimSession s(sim::defaultScenario());
    ASSERT_EQ(s.write("diag:dram:cre  2008, 1"), VI_SUCCESS);
    restartAndWait(s);
    // "DIAG:DRIV:LOAD #41003" (21 bytes) + 1003 bytes + final byte = 1025 bytes: a piece of 1024, then
    // a write of no bytes with END.
    std::string file = driverFile("QEDGE", 1003);
    // 21 header bytes + 1003 image bytes + 1 final byte = 1025, so after one 1024-byte piece the
    // rest less the final byte is empty.
    ASSERT_EQ(file.size(), 1025u);
    ASSERT_EQ(s.sendFile(file), VI_SUCCESS);
    EXPECT_EQ(names(s.module().ramDrivers()), "QEDGE");
    auto writes = s.transcript().entries();
    ASSERT_GE(writes.size(), 2u);
    // The last write recorded carries no bytes but sets END, which completes the message.
    EXPECT_EQ(writes.back().data, "");
    EXPECT_TRUE(writes.back().end);
}

TEST(RamDownload, ABlockThatStopsShortIsRefused) {
    SimSession s(sim::defaultScenario());
    ASSERT_EQ(s.write("diag:dram:cre  65536, 4"), VI_SUCCESS);
    restartAndWait(s);
    std::string file = example("QSW11.du");
    file.pop_back();  // a file without its final byte loses the block's last byte in the transfer
    ASSERT_EQ(s.sendFile(file), VI_SUCCESS);
    EXPECT_EQ(names(s.module().ramDrivers()), "");
    // QSW11's block declares 24576 bytes; with the file's final byte dropped, only 24575 arrive
    // before END.
    EXPECT_NE(s.module().lastNote().find("block ends after 24575 of its 24576 bytes"), std::string::npos)
        << s.module().lastNote();
    // A refused block leaves the module ready for the next command.
    EXPECT_EQ(s.query("*IDN?").status, VI_SUCCESS) << "the module is ready for the next command";
}

// A driver file made piece by piece as it is sent, as the program sends a file: 1024-byte pieces
// without END, then the rest but the final byte with END. damagedAt: an image byte sent altered.
visa::ViStatus sendMadeFile(SimSession& s, const core::DriverImageInfo& info, std::optional<std::uint64_t> damagedAt) {
    const std::string header = core::driverFileHeader(info, core::DriverStore::Ram);
    // Header plus image; the file's final byte, which follows the image, is left out exactly as
    // the comment above the function says.
    const std::uint64_t toSend = header.size() + info.size;  // the final byte is never sent
    std::string piece;
    for (std::uint64_t at = 0; at < toSend;) {
        // Each piece is 1024 bytes, except the last, which holds whatever remains.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1024, toSend - at));
        piece.assign(n, '\0');
        std::size_t k = 0;
        // Header bytes come first; k stops at the header's end or at the piece's end.
        for (; k < n && at + k < header.size(); ++k) piece[k] = header[static_cast<std::size_t>(at + k)];
        // Offset into the image of the piece's first image byte: with an h-byte header the first
        // piece gives 0, the second 1024 - h.
        const std::uint64_t imageAt = at + k - header.size();
        core::driverImageBytes(info, imageAt, piece.data() + k, n - k);
        // When the damaged offset falls inside this piece's image bytes, bit 0x10 of that one byte
        // is flipped.
        if (damagedAt && *damagedAt >= imageAt && *damagedAt < imageAt + (n - k))
            piece[k + static_cast<std::size_t>(*damagedAt - imageAt)] ^= 0x10;
        at += n;
        // END goes only with the last piece; the first negative status stops the sending and is
        // returned to the test.
        if (visa::ViStatus status = s.write(piece, at == toSend); status < 0) return status;
    }
    return VI_SUCCESS;
}

// The module reads driver data as it arrives and keeps none of the image: an image beyond 16 MB (once
// the most it took) is stored when the memory holds it, and one byte changed in the middle is seen.
TEST(RamDownload, TwentyMegabyteImageIsStoredAndADamagedByteIsCaught) {
    // A module whose RAM holds 24 MiB (25165824 bytes) for at most two drivers, already holding a
    // 1000-byte QBIG.
    SimSession s(sim::parseScenario(R"(
mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    memory: {flash_size: 2097152, flash_room: 2, dram_max: 25165824, dram_max_drivers: 2, dram_size: 25165824}
    drivers:
      ram: [{name: QBIG, instrument: Q6499A, revision: A.01.00, size: 1000}]
)",
                                    "big.yaml"));
    s.transcript().keepEntries(false);  // 40 MB of pieces are not worth keeping here
    // A 20 MiB image at revision A.02.00, larger than the 16 MB the comment above mentions.
    const core::DriverImageInfo info{"QBIG", "Q6499A", "A.02.00", 20u * 1024u * 1024u};

    ASSERT_EQ(sendMadeFile(s, info, 10u * 1024u * 1024u + 333u), VI_SUCCESS);
    // The note counts from the start of the image: 10 * 1048576 + 333 = 10486093.
    EXPECT_EQ(s.module().lastNote(), "Driver data refused: the image is damaged at byte 10486093");
    // The damaged image is refused without replacing the old QBIG at A.01.00.
    EXPECT_EQ(s.query("DIAG:DRIV:LIST?").data, "QBIG,Q6499A,A.01.00,RAM\n") << "the old driver stays";

    ASSERT_EQ(sendMadeFile(s, info, std::nullopt), VI_SUCCESS);
    EXPECT_EQ(s.module().lastNote(), "QBIG A.02.00 stored in RAM");
    auto ram = s.module().ramDrivers();
    ASSERT_EQ(ram.size(), 1u);
    EXPECT_EQ(ram[0].size, 20 * 1024 * 1024);
    EXPECT_EQ(s.query("DIAG:DRIV:LIST?").data, "QBIG,Q6499A,A.02.00,RAM\n");
    // With keeping switched off, none of the 20 MiB of pieces are recorded.
    EXPECT_TRUE(s.transcript().entries().empty());
}

TEST(RamDownload, LoaderTakesNoRamDrivers) {
    SimSession s(sim::defaultScenario());
    // With the switch at Load, a created RAM and a sent driver still leave no RAM driver stored.
    s.module().setSwitchLoad(true);
    ASSERT_EQ(s.write("diag:dram:cre  65536, 4"), VI_SUCCESS);
    restartAndWait(s);
    ASSERT_EQ(s.sendFile(example("QSW11.du")), VI_SUCCESS);
    EXPECT_EQ(names(s.module().ramDrivers()), "");
}

TEST(FlashDownload, RoomLoadInstallAndPowerCycle) {
    SimSession s(sim::defaultScenario());
    s.module().setSwitchLoad(true);
    EXPECT_EQ(s.query("*IDN?").data, "LOADER\n");
    // A Flash layout takes effect at once and needs no restart, unlike the RAM layout.
    ASSERT_EQ(s.write("diag:from:cre  2"), VI_SUCCESS);
    EXPECT_EQ(s.query("diag:from:cre?", 50).data, "2\n");
    EXPECT_EQ(names(s.module().flashDrivers()), "") << "laying out the Flash erases its drivers at once";
    EXPECT_EQ(s.query("diag:from:ava?", 50).data, "2097152\n");

    ASSERT_EQ(s.sendFile(example("QDM05_FLASH.du")), VI_SUCCESS);
    ASSERT_EQ(s.sendFile(example("QCT13_FLASH.du")), VI_SUCCESS);
    EXPECT_EQ(names(s.module().pendingFlashDrivers()), "QDM05 QCT13");
    EXPECT_EQ(names(s.module().flashDrivers()), "") << "listed once installed";
    // The two sent images take 40964 and 32768 bytes off the free Flash even before they are
    // installed.
    EXPECT_EQ(s.query("diag:from:ava?", 50).data, std::to_string(2097152 - 40964 - 32768) + "\n");

    // DIAG:DRIV:INST moves the pending images into the listed Flash drivers.
    ASSERT_EQ(s.write("DIAG:DRIV:INST"), VI_SUCCESS);
    EXPECT_EQ(names(s.module().flashDrivers()), "QDM05 QCT13");
    s.module().setSwitchLoad(false);
    s.module().cyclePower();
    // A power cycle starts the same restart as DIAG:BOOT, so the module is deaf until 5 s have
    // passed.
    EXPECT_EQ(s.query("*IDN?").status, VI_ERROR_TMO) << "restarting";
    s.now += 5;
    EXPECT_EQ(s.query("*IDN?").data, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    std::string list = s.query("DIAG:DRIV:LIST?").data;
    // The installed QDM05 now lists revision A.01.04 from the example file, not the scenario's
    // A.01.02.
    EXPECT_NE(list.find(";QDM05,Q6405A,A.01.04,FLASH;QCT13,Q6413A,A.01.03,FLASH\n"), std::string::npos) << list;
}

TEST(FlashDownload, NeedsLoadRoomAndSpace) {
    SimSession s(sim::defaultScenario());
    ASSERT_EQ(s.write("diag:from:cre  1"), VI_SUCCESS);
    ASSERT_EQ(s.sendFile(example("QCT13_FLASH.du")), VI_SUCCESS);
    EXPECT_EQ(names(s.module().pendingFlashDrivers()), "") << "switch at Run";
    // With the switch at Run, a Flash driver is refused and the note says the switch must be at
    // Load.
    EXPECT_NE(s.module().lastNote().find("switch at Load"), std::string::npos);

    s.module().setSwitchLoad(true);
    ASSERT_EQ(s.sendFile(example("QCT13_FLASH.du")), VI_SUCCESS);
    ASSERT_EQ(s.sendFile(example("QDM05_FLASH.du")), VI_SUCCESS);
    // A room of 1 takes QCT13; QDM05 finds no free slot.
    EXPECT_EQ(names(s.module().pendingFlashDrivers()), "QCT13") << "room for one driver";

    ASSERT_EQ(s.write("diag:from:cre  3"), VI_SUCCESS);
    ASSERT_EQ(s.sendFile(driverFile("QHUGE", 2097152, core::DriverStore::Flash)), VI_SUCCESS);
    ASSERT_EQ(s.sendFile(driverFile("QBIG", 2097152 - 64, core::DriverStore::Flash)), VI_SUCCESS);
    ASSERT_EQ(s.sendFile(driverFile("QREST", 100, core::DriverStore::Flash)), VI_SUCCESS);
    // The new layout also drops the pending QCT13; QHUGE fills all 2097152 bytes, so both the
    // 64-byte-smaller QBIG and the 100-byte QREST are refused for space, not for the room of 3.
    EXPECT_EQ(names(s.module().pendingFlashDrivers()), "QHUGE") << "the whole Flash, then nothing left";
}

TEST(FlashDownload, ARestartBeforeInstallLosesTheImages) {
    SimSession s(sim::defaultScenario());
    s.module().setSwitchLoad(true);
    ASSERT_EQ(s.write("diag:from:cre  2"), VI_SUCCESS);
    ASSERT_EQ(s.sendFile(example("QDM05_FLASH.du")), VI_SUCCESS);
    ASSERT_EQ(s.write("DIAG:BOOT"), VI_SUCCESS);
    s.now += 5;
    // Pending Flash images do not survive a restart, so the INST below has nothing to install.
    EXPECT_EQ(names(s.module().pendingFlashDrivers()), "");
    ASSERT_EQ(s.write("DIAG:DRIV:INST"), VI_SUCCESS);
    EXPECT_EQ(names(s.module().flashDrivers()), "");
    // The room of 2 set before the restart is kept.
    EXPECT_EQ(s.query("diag:from:cre?").data, "2\n") << "the room stays";
}

TEST(Restart, DeafTimeSpansMidnight) {
    SimSession s(sim::defaultScenario());
    // Two seconds before midnight, given 86400 seconds in a day.
    s.now = 86398.0;
    ASSERT_EQ(s.write("DIAG:BOOT"), VI_SUCCESS);
    // The clock wraps to 2.0, four seconds after the boot, so the module is still deaf; at 3.0
    // five seconds have passed and it answers.
    s.now = 2.0;  // 4 s later, past midnight
    EXPECT_EQ(s.query("*IDN?").status, VI_ERROR_TMO);
    s.now = 3.0;
    EXPECT_EQ(s.query("*IDN?").status, VI_SUCCESS);
}

TEST(FrontPanel, ChangesAreReported) {
    SimSession s(sim::defaultScenario());
    int changes = 0;
    // The callback fires only on a real change: setting the switch to the value it has, or a
    // query, does not call it; a Flash layout or a power cycle does, and a null callback stops the
    // calls.
    s.module().setOnChange([&] { ++changes; });
    s.module().setSwitchLoad(true);
    EXPECT_EQ(changes, 1);
    s.module().setSwitchLoad(true);
    EXPECT_EQ(changes, 1) << "no change, no call";
    ASSERT_EQ(s.write("diag:from:cre  2"), VI_SUCCESS);
    EXPECT_EQ(changes, 2);
    ASSERT_EQ(s.query("*IDN?").status, VI_SUCCESS);
    EXPECT_EQ(changes, 2) << "a query changes nothing";
    s.module().cyclePower();
    EXPECT_EQ(changes, 3);
    s.module().setOnChange(nullptr);
    s.module().setSwitchLoad(false);
    EXPECT_EQ(changes, 3);
}

}  // namespace
}  // namespace ferrowynd::test
