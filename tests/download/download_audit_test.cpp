// Every download that changed the module leaves one line in the audit log: begun before the first
// change, completed with the box that ended it. One that ended before has changed nothing and leaves none.
#include "app/audit_log.h"
#include "core/sha256.h"
#include "download/download_sequence.h"
#include "support/download_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::download {
namespace {

using test::ScratchDir;
using test::SimFixture;

// Builds the YAML scenario for one simulated mainframe; dramMax goes into memory.dram_max and
// faults into the faults list, and the RAM driver QOLD it already holds is what brings up the RAM
// erase warning.
std::string scenario(const std::string& faults, long long dramMax = 524288) {
    return "mainframes:\n"
           "  - address: GPIB0::9::0::INSTR\n"
           "    idn: \"TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\"\n"
           "    switch: run\n"
           "    restart_seconds: 5\n"
           "    memory: {flash_size: 2097152, flash_room: 8, dram_max: " +
           std::to_string(dramMax) +
           ", dram_max_drivers: 64, dram_size: 65536,"
           " nram: 0, rdisk: 0}\n"
           "    drivers:\n"
           "      ram: [{name: QOLD, instrument: Q6499A, revision: A.01.00, size: 4096}]\n"
           "      rom: [{name: QROM1, instrument: Q6400A, revision: A.01.00, size: 8192}]\n"
           "      flash: []\n"
           "    faults: [" +
           faults + "]\n";
}

// Members are built in declaration order: dir comes first, so log can take its path from it, and
// recorder after log, which it refers to; watcher is only pointed at by ctx.audit in the
// constructor body, after every member exists.
struct Rig {
    ScratchDir dir;
    std::unique_ptr<SimFixture> f;
    app::AuditLog log{dir.path() + "/state/downloads.jsonl"};
    app::AuditRecorder recorder{log, "test"};
    std::vector<std::string> sentAtBegin;  // what the module had received when the line was begun
    std::string file;

    // Loads the defaults and selects location 0 (RAM), then writes a 3000-byte RAM driver file and
    // lists it, so each test starts ready to download.
    explicit Rig(const std::string& faults = "", long long dramMax = 524288)
        : f(SimFixture::withScenario(scenario(faults, dramMax))) {
        f->state.loadDefaults();
        f->main.location.select(0);
        f->ctx.audit = &watcher;
        file = dir.write("QNEW.du", test::driverFileBytes(3000, test::kRamHeader, "QNEW", "Q6498A", "A.01.00"));
        f->main.downList.add(file);
    }
    std::vector<app::AuditRecord> records() { return log.read(); }

    // watcher.rig starts null, so each test must set it before a download calls begin() or end().
    struct Watcher final : ui::DownloadAuditPort {
        Rig* rig = nullptr;
        void begin(const ui::DownloadStart& s) override {
            // Snapshots what the module has received at the moment the line is begun, so a test
            // can check which commands came before it.
            rig->sentAtBegin = rig->f->messages();
            rig->recorder.begin(s);
        }
        void end(const ui::DownloadStart& s, std::string_view outcome) override { rig->recorder.end(s, outcome); }
    } watcher;
};

// rfind(prefix, 0) == 0 checks only whether a message starts with the prefix.
bool sentAny(const std::vector<std::string>& messages, const std::string& prefix) {
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; });
}

// Two boxes are queued: the erase warning for QOLD and the closing box, whose title becomes the
// line's outcome.
TEST(DownloadAudit, ACompleteDownloadIsBegunBeforeTheFirstChangeAndEndsWithItsClosingMessage) {
    Rig rig;
    rig.watcher.rig = &rig;
    rig.f->fake.box.expect();  // the RAM erase warning for QOLD
    rig.f->fake.box.expect();  // "Driver Download Complete"
    downloadDriverClick(rig.f->ctx);
    ASSERT_EQ(rig.f->fake.box.shown.size(), 2u);
    EXPECT_FALSE(rig.sentAtBegin.empty()) << "the line was begun";
    // The blank after "cre" matches the command that creates driver memory and not the
    // "diag:dram:cre?" queries, so this shows the line was begun before that change.
    EXPECT_FALSE(sentAny(rig.sentAtBegin, "diag:dram:cre ")) << "before the driver memory was re-created";

    const auto records = rig.records();
    ASSERT_EQ(records.size(), 1u);
    const app::AuditRecord& r = records[0];
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.outcome, "Driver Download Complete");
    EXPECT_EQ(r.address, "GPIB0::9::0");
    EXPECT_EQ(r.identity, "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00");
    EXPECT_EQ(r.destination, "ram");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].path, rig.file);
    EXPECT_EQ(r.files[0].size, 3000u);
    // The digest is taken over the same generated bytes, so the line records a hash of the file's
    // full contents.
    EXPECT_EQ(r.files[0].sha256,
              core::sha256Hex(test::driverFileBytes(3000, test::kRamHeader, "QNEW", "Q6498A", "A.01.00")));
}

// dramMax and result have defaults, so most rows give only the faults, the answer and the expected
// line.
struct EndCase {
    const char* name;
    const char* faults;
    ui::Answer eraseAnswer;
    bool begun;           // the module was changed
    const char* outcome;  // the line's outcome
    long long dramMax = 524288;
    DownloadOutcome::Result result = DownloadOutcome::Result::Failed;
};

// Where each case ends: the write fault at write 6 comes after the module was changed; the timeout
// on DIAG:DRIV:LIST? comes before any change; a dram_max of 1000 is found too small before the
// first change.
const EndCase kEnds[] = {
    {"FailedWriteAfterTheChange", "{write: 6, kind: error}", ui::Answer::Ok, true, "I/O error"},
    {"CancelledAtTheEraseWarning", "", ui::Answer::Cancel, false, "cancelled at Driver Erase Warning", 524288,
     DownloadOutcome::Result::Cancelled},
    {"ModuleSilentBeforeAnyChange", "{on: \"DIAG:DRIV:LIST?\", kind: timeout}", ui::Answer::Ok, false, "I/O error"},
    // The RAM is found too small by a query: refused before the first change.
    {"RamTooSmall", "", ui::Answer::Ok, false, "Memory Size Error", 1000, DownloadOutcome::Result::Refused},
};

class DownloadAuditEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(DownloadAuditEnds, OnlyADownloadThatChangedTheModuleLeavesALineWithTheBoxThatEndedIt) {
    const EndCase& c = GetParam();
    Rig rig(c.faults, c.dramMax);
    rig.watcher.rig = &rig;
    // Four answers are queued so that every box a case can show gets the row's answer; the rest
    // are cleared afterwards.
    for (int i = 0; i < 4; ++i) rig.f->fake.box.answers.push_back(c.eraseAnswer);
    const DownloadOutcome outcome = downloadDriverClick(rig.f->ctx);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.changedModule, c.begun);
    rig.f->fake.box.answers.clear();
    // sentAtBegin is filled only by begin(), so it is non-empty exactly when an audit line was
    // begun.
    EXPECT_EQ(!rig.sentAtBegin.empty(), c.begun);
    const auto records = rig.records();
    // A busy depth of 0 shows the busy pointer was put back on this way out as well.
    EXPECT_EQ(rig.f->fake.busy.depth, 0);
    if (!c.begun) {
        // The streamed message is evaluated only when the check fails, that is when records is not
        // empty, so front() never reads an empty vector.
        EXPECT_TRUE(records.empty()) << records.front().outcome;
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].finished);
    EXPECT_EQ(records[0].outcome, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadAuditEnds, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrowynd::download
