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

class FileTransfer : public testing::Test {
protected:
    void SetUp() override {
        f->openSession();
        f->progress.load();
        progressWatch =
            f->progress.bytesInFile.changed.connect([this] { progressTexts.push_back(f->progress.bytesInFile.text); });
    }
    std::vector<test::ScriptedDevice::Write>& writes() { return f->device->writes; }
    std::unique_ptr<SimFixture> f = SimFixture::withScriptedDevice();
    ScratchDir dir;
    std::vector<std::string> progressTexts;
    ui::Connection progressWatch;
};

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
    EXPECT_GE(f->fake.pump.pumps, 7) << "events run before every piece";
}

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

TEST_F(FileTransfer, FileGoneSinceItsCheckIsShown) {
    const std::string line = dir.path() + "/gone.du";
    f->fake.box.expect();
    EXPECT_FALSE(downloadFile(f->ctx, line));
    EXPECT_TRUE(writes().empty());
    ASSERT_EQ(f->fake.box.shown.size(), 1u);
    EXPECT_EQ(f->fake.box.shown[0].title, "File Open or Read Error");
    EXPECT_EQ(f->fake.box.shown[0].text, "No such file or directory\r\n" + line);
}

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
    EXPECT_TRUE(writes().empty());
}

}  // namespace
}  // namespace ferrowynd::download
