// One file's transfer: the pieces, the progress texts, the byte count, and its ways out.
#include "download/file_transfer.h"

#include "support/download_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::download {
namespace {

using test::ScratchDir;
using test::SimFixture;

// Each test opens a session and loads the progress window. A watcher records every text the
// byte-count label takes, so tests can count how often it changes.
class FileTransfer : public testing::Test {
protected:
    void SetUp() override {
        f->openSession();
        f->progress.load();
        // The connection is kept for the fixture's lifetime so the watcher stays attached.
        progressWatch =
            f->progress.bytesInFile.changed.connect([this] { progressTexts.push_back(f->progress.bytesInFile.text); });
    }
    std::vector<test::ScriptedDevice::Write>& writes() { return f->device->writes; }
    std::unique_ptr<SimFixture> f = SimFixture::withScriptedDevice();
    ScratchDir dir;
    std::vector<std::string> progressTexts;
    ui::Connection progressWatch;
};

// A 6200-byte file sends 6199 bytes: six 1024-byte pieces (6144) plus 55. Only the last write
// carries the end flag, and the count text changes after the fifth piece (5120) and at the end
// (6199).
TEST_F(FileTransfer, SendsAllButTheLastByteWithProgressEveryFifthPiece) {
    const std::string bytes = test::driverFileBytes(6200);
    const std::string line = dir.write("drv.du", bytes);
    EXPECT_TRUE(downloadFile(f->ctx, line));
    ASSERT_EQ(writes().size(), 7u);
    std::string received;
    for (std::size_t i = 0; i < writes().size(); ++i) {
        EXPECT_EQ(writes()[i].bytes.size(), i < 6 ? 1024u : 55u) << i;
        EXPECT_EQ(writes()[i].end, i == 6) << i;
        received += writes()[i].bytes;
    }
    EXPECT_EQ(received, bytes.substr(0, 6199));
    EXPECT_EQ(progressTexts, (std::vector<std::string>{
                                 "Have downloaded  5120 bytes of the  6199 bytes in the driver.",
                                 "Have downloaded  6199 bytes of the  6199 bytes in the driver.",
                             }));
    EXPECT_EQ(f->progress.downFilename.text, "Downloading file: " + line);
    EXPECT_EQ(f->progress.fileBytesSent, 6199);
    EXPECT_EQ(f->progress.fileBytesTotal, 6199);
    EXPECT_TRUE(f->state.g_downloading);
    EXPECT_TRUE(f->fake.box.shown.empty());
    // The event pump runs at least once for each piece.
    EXPECT_GE(f->fake.pump.pumps, 7) << "events run before every piece";
}

// Files beyond one read block: the pieces are cut from the blocks as from the file, and a text is
// due every fifth piece and at the end, whichever block the piece came from.
TEST_F(FileTransfer, PiecesCutFromSeveralBlocksCarryTheFileUnchanged) {
    // The sizes send 65536, 66560 and 197307 bytes, which is 64, 65 and 193 pieces. The first two
    // end exactly on a piece boundary.
    for (const std::size_t size : {std::size_t{65537}, std::size_t{65536 + 1025}, std::size_t{3 * 65536 + 700}}) {
        SCOPED_TRACE(size);
        writes().clear();
        progressTexts.clear();
        const std::string bytes = test::driverFileBytes(size);
        const std::string line = dir.write("big.du", bytes);
        EXPECT_TRUE(downloadFile(f->ctx, line));
        const std::size_t pieces = (size - 1 + 1023) / 1024;
        ASSERT_EQ(writes().size(), pieces);
        std::string received;
        for (std::size_t i = 0; i < pieces; ++i) {
            EXPECT_EQ(writes()[i].bytes.size(), i + 1 < pieces ? 1024u : size - 1 - 1024 * (pieces - 1)) << i;
            EXPECT_EQ(writes()[i].end, i + 1 == pieces) << i;
            received += writes()[i].bytes;
        }
        // Compared as a flag so a failure does not print two strings of up to 192 KiB.
        EXPECT_TRUE(received == bytes.substr(0, size - 1));
        // One text for each fifth piece plus one at the end. For 65 pieces the last piece is also
        // a fifth one, and (65-1)/5+1 = 13 shows that the end text is not doubled.
        EXPECT_EQ(progressTexts.size(), (pieces - 1) / 5 + 1);
        const std::string total = std::to_string(size - 1);
        EXPECT_EQ(progressTexts.back(),
                  "Have downloaded  " + total + " bytes of the  " + total + " bytes in the driver.");
    }
}

// The header promises 2999 bytes but the file holds 2999 in all, so only 2998 are sent once the
// last byte is held back.
TEST_F(FileTransfer, ByteCountMismatchIsShownAndFails) {
    // A file without its trailing byte: the module would get a block one byte short.
    const std::string bytes = test::driverFileBytes(3000);
    const std::string line = dir.write("short.du", bytes.substr(0, 2999));
    f->fake.box.expect();
    EXPECT_FALSE(downloadFile(f->ctx, line));
    ASSERT_EQ(f->fake.box.shown.size(), 1u);
    EXPECT_EQ(f->fake.box.shown[0].title, "Byte Count Error");
    EXPECT_EQ(f->fake.box.shown[0].text, "Expected to send  2999 bytes, but sent  2998");
    EXPECT_EQ(f->fake.box.shown[0].icon, ui::Icon::Warning);
}

// The abort flag is raised in the event pump after two writes, so the third piece is never sent
// and no write carries the end flag.
TEST_F(FileTransfer, ClosingTheMainWindowStopsBetweenWholePieces) {
    const std::string line = dir.write("drv.du", test::driverFileBytes(6200));
    f->fake.pump.onEvents = [&] {
        if (writes().size() == 2) f->main.abortRequested = true;
    };
    EXPECT_FALSE(downloadFile(f->ctx, line));
    ASSERT_EQ(writes().size(), 2u);
    for (const auto& w : writes()) {
        EXPECT_EQ(w.bytes.size(), 1024u);
        EXPECT_FALSE(w.end);
    }
    EXPECT_TRUE(f->fake.box.shown.empty()) << "the window is closing: no box";
}

// The failure is armed before the third piece, so the third write is recorded but fails, and the
// transfer stops there with an I/O error box.
TEST_F(FileTransfer, FailedWriteEndsTheTransfer) {
    const std::string line = dir.write("drv.du", test::driverFileBytes(6200));
    f->fake.pump.onEvents = [&] {
        if (writes().size() == 2) f->device->failNextWrite(visa::VI_ERROR_TMO);
    };
    f->fake.box.expect();
    EXPECT_FALSE(downloadFile(f->ctx, line));
    EXPECT_EQ(writes().size(), 3u) << "nothing is written after the failed write";
    ASSERT_EQ(f->fake.box.shown.size(), 1u);
    EXPECT_EQ(f->fake.box.shown[0].title, "I/O error");
}

// The path was never written. The box gives the system's error text, then the path, and nothing is
// sent.
TEST_F(FileTransfer, FileGoneSinceItsCheckIsShown) {
    const std::string line = dir.path() + "/gone.du";
    f->fake.box.expect();
    EXPECT_FALSE(downloadFile(f->ctx, line));
    EXPECT_TRUE(writes().empty());
    ASSERT_EQ(f->fake.box.shown.size(), 1u);
    EXPECT_EQ(f->fake.box.shown[0].title, "File Open or Read Error");
    EXPECT_EQ(f->fake.box.shown[0].text, "No such file or directory\r\n" + line);
}

// The file is cut to 1500 bytes after the first piece, so a later read finds its end early. No
// write carries the end flag.
TEST_F(FileTransfer, FileCutShortDuringTheTransferIsShown) {
    // Large enough that the cut lies beyond what the stream has read ahead.
    const std::string line = dir.write("drv.du", test::driverFileBytes(200000));
    f->fake.pump.onEvents = [&] {
        if (writes().size() == 1) std::filesystem::resize_file(line, 1500);
    };
    f->fake.box.expect();
    EXPECT_FALSE(downloadFile(f->ctx, line));
    ASSERT_EQ(f->fake.box.shown.size(), 1u);
    EXPECT_EQ(f->fake.box.shown[0].title, "File Open or Read Error");
    EXPECT_EQ(f->fake.box.shown[0].text, "Unexpected end of file.\r\n" + line);
    for (const auto& w : writes()) EXPECT_FALSE(w.end);
}

TEST_F(FileTransfer, HeaderFaultsFoundAtTransferAreShown) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Cases: no download header at all, a "#0" block header, and length digits that do not form a
    // whole number.
    const std::vector<Case> cases = {
        {std::string(3000, 'x'), "Illegal file format for file: "},
        {"DIAG:DRIV:LOAD #0" + std::string(3000, 'x'), "IEEE block data format bad for file: "},
        // Length digits that are not a whole number stop the transfer with a box, not silently.
        {"DIAG:DRIV:LOAD #4 1e3" + std::string(3000, 'x'), "IEEE block data format bad for file: "},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        f->fake.box.shown.clear();
        const std::string line = dir.write("bad" + std::to_string(i) + ".du", cases[i].bytes);
        f->fake.box.expect();
        EXPECT_FALSE(downloadFile(f->ctx, line));
        ASSERT_EQ(f->fake.box.shown.size(), 1u);
        EXPECT_EQ(f->fake.box.shown[0].title, "File Read Error");
        EXPECT_EQ(f->fake.box.shown[0].text, cases[i].text + line);
    }
    // Checked after all cases: no header fault lets a single byte reach the device.
    EXPECT_TRUE(writes().empty());
}

}  // namespace
}  // namespace ferrowynd::download
