// The audit log: where it lives, its lines, and how a download's line is begun and completed.
#include "app/audit_log.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ferrowynd::app {
namespace {

// Reads the file as raw bytes, so a test can search contents that the parser would skip, such as a
// line that is not a record.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The identity and the file path carry bytes above 0x7F, so a round trip checks that a line keeps
// every byte and not only ASCII. Finished, outcome and verification keep their defaults, which the
// line test expects to read as "did not finish" with a null verification.
AuditRecord sample() {
    AuditRecord r;
    r.id = "1-2-3";
    r.time = "2026-12-13T04:52:40Z";
    r.program = "ferrowynd-cli";
    r.address = "GPIB0::9::0";
    r.identity = "TESKARN,Q6706,0,A.02.00 \xB5";
    r.destination = "ram";
    r.files = {{"/drivers/caf\xE9/QSW11.du", 24600, std::string(64, 'a')}};
    return r;
}

// A non-empty state folder wins. An empty or null one falls back to the home folder's
// .local/state. With neither folder there is no place, and the path is empty.
TEST(AuditLog, ThePlaceFollowsTheStateFolderOfTheUser) {
    EXPECT_EQ(defaultAuditLogPath("/x/state", "/home/u"), "/x/state/ferrowynd/downloads.jsonl");
    EXPECT_EQ(defaultAuditLogPath("", "/home/u"), "/home/u/.local/state/ferrowynd/downloads.jsonl");
    EXPECT_EQ(defaultAuditLogPath(nullptr, "/home/u"), "/home/u/.local/state/ferrowynd/downloads.jsonl");
    EXPECT_EQ(defaultAuditLogPath(nullptr, nullptr), "");
}

// The line must hold no newline, since each record is one line of the .jsonl file.
TEST(AuditLog, ALineKeepsEveryByteAndSaysWhenADownloadDidNotFinish) {
    const AuditRecord r = sample();
    const std::string line = auditLine(r);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("\"format_version\":1"), std::string::npos);
    EXPECT_NE(line.find("\"finished\":false"), std::string::npos);
    EXPECT_NE(line.find("\"outcome\":\"did not finish\""), std::string::npos);
    EXPECT_NE(line.find("\"verification\":null"), std::string::npos);
    auto back = parseAuditLine(line);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->identity, r.identity);
    ASSERT_EQ(back->files.size(), 1u);
    EXPECT_EQ(back->files[0].path, r.files[0].path);
    EXPECT_EQ(back->files[0].size, 24600u);
    EXPECT_FALSE(back->finished);
    EXPECT_EQ(back->outcome, "did not finish");
}

// Each bad line is the good line with one text replaced, so only that change can make parsing
// fail. Every parse must fail and fill in why.
TEST(AuditLog, LinesThatAreNotRecordsAreRefused) {
    const std::string good = auditLine(sample());
    // Each from text is one that auditLine writes into the good line.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    for (const std::string& bad :
         {std::string("not json"), std::string("[1,2]"), replaced("\"format_version\":1", "\"format_version\":9"),
          replaced("\"finished\":false", "\"finished\":\"no\""), replaced("\"size\":24600", "\"size\":-1"),
          replaced("\"destination\"", "\"dest\"")}) {
        std::string why;
        EXPECT_FALSE(parseAuditLine(bad, &why).has_value()) << bad;
        EXPECT_FALSE(why.empty());
    }
}

// Two records and then a non-record line are appended. Updating the first record must rewrite its
// line, while read still counts the other record and skips the typed line.
TEST(AuditLog, ADownloadsLineIsCompletedInPlaceWhateverWasAppendedMeanwhile) {
    test::ScratchDir dir;
    AuditLog log(dir.path() + "/state/ferrowynd/downloads.jsonl");
    AuditRecord mine = sample();
    ASSERT_TRUE(log.append(mine)) << log.error();
    AuditRecord other = sample();
    other.id = "other";
    other.address = "GPIB0::10::0";
    ASSERT_TRUE(log.append(other));
    {
        // Written past AuditLog, as a hand edit of the file would be.
        std::ofstream junk(log.path(), std::ios::app | std::ios::binary);
        junk << "a line someone typed\n";
    }

    mine.finished = true;
    mine.outcome = "Driver Download Complete";
    mine.verification = "verified";
    ASSERT_TRUE(log.update(mine)) << log.error();
    // read reports how many lines it could not parse; here only the typed one.
    std::size_t skipped = 0;
    const auto records = log.read(&skipped);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(records[0].id, "1-2-3");
    EXPECT_TRUE(records[0].finished);
    EXPECT_EQ(records[0].outcome, "Driver Download Complete");
    EXPECT_EQ(records[0].verification, "verified");
    EXPECT_EQ(records[1].id, "other");
    EXPECT_FALSE(records[1].finished);
    EXPECT_NE(readAll(log.path()).find("a line someone typed\n"), std::string::npos) << "nothing else is lost";

    // An update for an id that was never appended.
    AuditRecord late = sample();
    late.id = "never-begun";
    ASSERT_TRUE(log.update(late));
    EXPECT_EQ(log.read().size(), 3u) << "a record not in the log is appended";
}

// The expected digest is the standard SHA-256 of "abc". A file that does not exist gets an empty
// digest.
TEST(AuditLog, AFileIsDescribedByItsSizeAndDigest) {
    test::ScratchDir dir;
    const std::string path = dir.write("a.du", "abc");
    const AuditFile f = describeFile(path);
    EXPECT_EQ(f.size, 3u);
    EXPECT_EQ(f.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const AuditFile missing = describeFile(dir.path() + "/none.du");
    EXPECT_EQ(missing.sha256, "");
}

}  // namespace
}  // namespace ferrowynd::app
