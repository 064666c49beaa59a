// The transcript: every session's open and close, every write and read in order, and its JSON lines with one
// character per byte.
#include "sim_session.h"

#include "core/driver_image.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace ferrowynd::test {
namespace {

using visa::VI_SUCCESS;

TEST(Transcript, JsonLinesInTheDocumentedForm) {
    sim::TranscriptEntry w;
    w.dir = sim::TranscriptEntry::Dir::Write;
    w.address = "GPIB0::9::0::INSTR";
    // The length argument keeps the NUL byte and the quote after it. Each byte then appears as the
    // character of the same code point: 0x80 becomes the UTF-8 pair C2 80 and 0xFF becomes C3 BF,
    // while newline, NUL and the quote take JSON escapes.
    w.data = std::string("A\x80\xFF\n\0\"", 6);
    w.end = true;
    EXPECT_EQ(w.toJson(),
              "{\"dir\":\"write\",\"address\":\"GPIB0::9::0::INSTR\",\"data\":\"A\xC2\x80\xC3\xBF\\n\\u0000\\\"\","
              "\"end\":true}");
    // The expected line above has no status field. Once status holds an error, the line carries
    // it, checked here through a parse rather than as text.
    w.status = visa::VI_ERROR_IO;
    EXPECT_EQ(nlohmann::json::parse(w.toJson())["status"], visa::VI_ERROR_IO) << "a refused write says how";

    sim::TranscriptEntry r;
    r.dir = sim::TranscriptEntry::Dir::Read;
    r.address = "GPIB0::9::0::INSTR";
    r.count = 1054;
    r.data = "9\n";
    r.status = visa::VI_SUCCESS_MAX_CNT;
    // Read lines put their fields in the order dir, address, count, data, status, and a
    // success-with-count status such as VI_SUCCESS_MAX_CNT is written like any other.
    EXPECT_EQ(r.toJson(),
              "{\"dir\":\"read\",\"address\":\"GPIB0::9::0::INSTR\",\"count\":1054,\"data\":\"9\\n\",\"status\":" +
                  std::to_string(visa::VI_SUCCESS_MAX_CNT) + "}");

    sim::TranscriptEntry session;
    session.address = "GPIB0::9::0::INSTR";
    session.dir = sim::TranscriptEntry::Dir::Open;
    // Open and close lines carry only dir and address: no data, end, count or status.
    EXPECT_EQ(session.toJson(), "{\"dir\":\"open\",\"address\":\"GPIB0::9::0::INSTR\"}");
    session.dir = sim::TranscriptEntry::Dir::Close;
    EXPECT_EQ(session.toJson(), "{\"dir\":\"close\",\"address\":\"GPIB0::9::0::INSTR\"}");
}

// All 256 byte values go in one entry, so the parse also shows the line stays valid JSON despite
// the control and high bytes.
TEST(Transcript, EveryByteValueComesBackAsItsCodePoint) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    sim::TranscriptEntry e;
    e.data = all;
    auto j = nlohmann::json::parse(e.toJson());
    std::string utf8 = j["data"].get<std::string>();
    // Decode UTF-8 back to code points: each must equal its byte.
    std::vector<unsigned> cps;
    // The decoder handles only the one- and two-byte UTF-8 forms, which is enough because every
    // code point here is at most 0xFF. For example, byte 0xE9 is written as C3 A9, and ((0xC3 &
    // 0x1F) << 6) | (0xA9 & 0x3F) = 0xC0 | 0x29 = 0xE9.
    for (std::size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            cps.push_back(c);
            ++i;
        } else {
            cps.push_back(((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu));
            i += 2;
        }
    }
    // Exactly 256 code points shows that no byte was dropped, merged or split; the loop below then
    // checks each one by its position.
    ASSERT_EQ(cps.size(), 256u);
    for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(cps[b], b);
}

// A survey's exchange and a driver transfer, asserted byte for byte, in a session opened and closed.
TEST(Transcript, RecordsASurveyAndATransferExactly) {
    // The session opens on construction, so its Open entry comes first among the 11: one open,
    // then a write and a read for each of the five queries.
    SimSession s(sim::defaultScenario());
    EXPECT_EQ(s.query("*IDN?").status, VI_SUCCESS);
    EXPECT_EQ(s.query("VXI:CONF:DNUM?").status, VI_SUCCESS);
    EXPECT_EQ(s.query("VXI:CONF:DLIS?  24").status, VI_SUCCESS);
    // The second argument sets the read count, recorded as 40 below instead of the 1054 the other
    // reads carry.
    EXPECT_EQ(s.query("diag:from:ava?\n", 40).status, VI_SUCCESS);
    // This query gets no reply, so its read times out and is recorded with empty data and
    // VI_ERROR_TMO.
    EXPECT_EQ(s.query("VXI:CONF:DLIS?  99", 30).status, visa::VI_ERROR_TMO);

    auto e = s.transcript().entries();
    ASSERT_EQ(e.size(), 11u);
    using Dir = sim::TranscriptEntry::Dir;
    struct Expect {
        Dir dir;
        const char* data;
        std::size_t count;
        visa::ViStatus status;
    };
    const Expect expected[] = {
        {Dir::Open, "", 0, 0},
        {Dir::Write, "*IDN?", 0, 0},
        {Dir::Read, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n", 1054, VI_SUCCESS},
        {Dir::Write, "VXI:CONF:DNUM?", 0, 0},
        {Dir::Read, "9\n", 1054, VI_SUCCESS},
        {Dir::Write, "VXI:CONF:DLIS?  24", 0, 0},
        {Dir::Read, "24,3,4095,521,REG,A16,50688,64,READY\n", 1054, VI_SUCCESS},
        {Dir::Write, "diag:from:ava?\n", 0, 0},
        {Dir::Read, "2025472\n", 40, VI_SUCCESS},
        {Dir::Write, "VXI:CONF:DLIS?  99", 0, 0},
        {Dir::Read, "", 30, visa::VI_ERROR_TMO},
    };
    // Data is compared byte for byte, so the two spaces in the DLIS? commands and the newline sent
    // with diag:from:ava? must be kept exactly as written.
    for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].dir, expected[i].dir) << i;
        EXPECT_EQ(e[i].data, expected[i].data) << i;
        EXPECT_EQ(e[i].address, "GPIB0::9::0::INSTR");
        // Only writes carry end, and only reads carry count and status; the open entry is checked
        // for direction, data and address alone.
        if (e[i].dir == Dir::Write) {
            EXPECT_TRUE(e[i].end) << i;
        } else if (e[i].dir == Dir::Read) {
            EXPECT_EQ(e[i].count, expected[i].count) << i;
            EXPECT_EQ(e[i].status, expected[i].status) << i;
        }
    }

    // Clearing drops the recorded entries without closing the session, so the transfer's entries
    // are writes only, with no new Open.
    s.transcript().clear();
    std::string file = core::makeDriverFile({"QX", "Q6499A", "A.01.00", 3000}, core::DriverStore::Ram);
    ASSERT_EQ(s.sendFile(file), VI_SUCCESS);
    auto writes = s.transcript().entries();
    // sendFile produces three writes. Only the last has end set, and together they hold the whole
    // file except its final byte.
    ASSERT_EQ(writes.size(), 3u);
    std::string sent;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        sent += writes[i].data;
        EXPECT_EQ(writes[i].end, i + 1 == writes.size()) << i;
    }
    EXPECT_EQ(sent, file.substr(0, file.size() - 1));

    // A new session: the old one's close, then the new one's open.
    s.transcript().clear();
    // Opening an already open session records the old session's Close before the new Open.
    s.open();
    e = s.transcript().entries();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].dir, Dir::Close);
    EXPECT_EQ(e[1].dir, Dir::Open);
    EXPECT_EQ(e[1].address, "GPIB0::9::0::INSTR");
}

TEST(Transcript, FileGetsOneJsonLinePerEntry) {
    std::string path = testing::TempDir() + "transcript_test.jsonl";
    {
        SimSession s(sim::defaultScenario());
        // Only entries made after openFile reach the file, so the Open from construction is absent
        // and the first line is the *IDN? write.
        s.transcript().openFile(path);
        s.query("*IDN?");
        // This write has no read. The file gets four lines: the query's write and read, this write
        // with byte 0xE9 as U+00E9, and the Close added when the session is destroyed at the end
        // of the block.
        s.write(std::string("\xE9\n", 2));
    }
    // The file is read only after the scope has ended and the session's Close has been written.
    std::ifstream in(path, std::ios::binary);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["dir"], "write");
    EXPECT_EQ(lines[0]["data"], "*IDN?");
    EXPECT_EQ(lines[1]["dir"], "read");
    EXPECT_EQ(lines[1]["count"], 1054);
    EXPECT_EQ(lines[1]["status"], 0);
    EXPECT_EQ(lines[2]["data"], "\xC3\xA9\n") << "byte 0xE9 is the character U+00E9";
    EXPECT_EQ(lines[3], nlohmann::json::parse(R"({"dir":"close","address":"GPIB0::9::0::INSTR"})"))
        << "the session closed as the test ended";
    std::remove(path.c_str());

    sim::Transcript t;
    EXPECT_THROW(t.openFile("/nonexistent/dir/t.jsonl"), std::runtime_error);
}

// A program that only writes the file keeps nothing in memory; the file still gets every entry.
TEST(Transcript, EntriesNotKeptStillReachTheFile) {
    std::string path = testing::TempDir() + "transcript_kept_test.jsonl";
    {
        SimSession s(sim::defaultScenario());
        // No file is open yet, so this query's entries exist only in memory.
        s.query("*IDN?");
        // With keeping off and no file open there is nowhere to record, so active() is false.
        s.transcript().keepEntries(false);
        EXPECT_FALSE(s.transcript().active()) << "kept nowhere: the devices build no entries";
        s.transcript().openFile(path);
        EXPECT_TRUE(s.transcript().active());
        // Turning keeping off also discarded the *IDN? entries already held.
        EXPECT_TRUE(s.transcript().entries().empty()) << "what was kept is let go";
        // This query reaches only the file; nothing of it is kept in memory.
        s.query("VXI:CONF:DNUM?");
        EXPECT_TRUE(s.transcript().entries().empty());
        EXPECT_TRUE(s.transcript().writes().empty());
        s.transcript().keepEntries(true);
        s.write("DIAG:DRIV:INST");
        // After keeping is turned back on, writes() holds only the data of later write entries.
        EXPECT_EQ(s.transcript().writes(), std::vector<std::string>{"DIAG:DRIV:INST"});
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    // The file holds the DNUM? write and read, the DIAG write and the Close; the *IDN? query came
    // before openFile.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["data"], "VXI:CONF:DNUM?");
    EXPECT_EQ(lines[1]["data"], "9\n");
    EXPECT_EQ(lines[2]["data"], "DIAG:DRIV:INST");
    EXPECT_EQ(lines[3]["dir"], "close");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace ferrowynd::test
