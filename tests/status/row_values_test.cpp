// The values the survey keeps beside each STEP 1 row: its kind, its cells as the row shows them, and
// what the survey knew when it wrote the row (logical address, driver loaded, newer revision offered).
#include "status/survey.h"

#include "status/mem_usage.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::status {
namespace {

// One expected row: laddr is -1 for rows without a logical address, and the texts are the cells as
// the row shows them.
struct Expected {
    RowKind kind;
    int laddr;  // -1: none
    const char* instrument;
    const char* driver;
    const char* revision;
    const char* status;
    const char* size;
    bool loaded;
    bool outOfDate;
    RowState state;
};

// survey fills rows and List1 together, one RowValues per displayed line; the default scenario
// shows no box.
TEST(RowValues, EveryRowOfTheDefaultScenarioCarriesItsValues) {
    auto f = test::SimFixture::withDefaultScenario();
    std::vector<RowValues> rows;
    survey(f->ctx, rows);
    ASSERT_TRUE(f->boxes().empty());

    using K = RowKind;
    using S = RowState;
    // Instrument rows come first, then three separator rows, then the unused drivers, each with
    // its store in the status cell; the ROM driver shows size 0.
    const Expected expected[] = {
        {K::Instrument, 8, "Q6411B", "QSW11.DU", "A.02.01", "", "24576", true, false, S::Ok},
        {K::Instrument, 16, "Q6405A", "QDM05.DU", "A.01.02", "", "40964", true, true, S::OutOfDate},
        {K::Instrument, 24, "Q6420A", "QAW20.DU", "???????", "LOADED", "??????", false, false, S::NotLoaded},
        {K::Instrument, 32, "UNKNOWN", "?????????", "???????", "MISSING!", "0", false, false, S::UnknownInstrument},
        {K::Instrument, 40, "Q6413A", "QCT13.DU", "A.01.03", "MISSING!", "32768", false, false, S::MissingDriver},
        // A configuration error's text fills the revision and status cells: all of it is the status.
        {K::Instrument, 48, "Q6431A", "QMX31.DU", "", "CNFG ERR  5", "20480", false, false, S::ConfigError},
        {K::Instrument, 64, "Q6450A", "QDG50.DU", "A.01.00", "", "12288", true, false, S::Ok},
        {K::Separator, -1, "", "", "", "", "", false, false, S::None},
        {K::Separator, -1, "", "", "", "", "", false, false, S::None},
        {K::Separator, -1, "", "", "", "", "", false, false, S::None},
        {K::UnusedDriver, -1, "Q6440A", "QPS40.DU", "A.01.00", "RAM", "16388", true, false, S::Unused},
        {K::UnusedDriver, -1, "Q6413A", "QCT13.DU", "A.01.03", "FLASH", "32768", true, false, S::Unused},
        {K::UnusedDriver, -1, "Q6461A", "QTR61.DU", "A.02.00", "ROM", "0", true, false, S::Unused},
    };
    // One RowValues per List1 line, so index i of each describes the same row.
    ASSERT_EQ(rows.size(), std::size(expected));
    ASSERT_EQ(f->main.list1.lines.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowValues& r = rows[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.text, f->main.list1.lines[i]) << "the row as List1 shows it";
        EXPECT_EQ(r.kind, e.kind);
        EXPECT_EQ(r.laddr.value_or(-1), e.laddr);
        // laddrCell is the decimal text of laddr, and empty when there is none.
        EXPECT_EQ(r.laddrCell, e.laddr < 0 ? std::string() : std::to_string(e.laddr));
        EXPECT_EQ(r.instrument, e.instrument);
        EXPECT_EQ(r.driver, e.driver);
        EXPECT_EQ(r.revision, e.revision);
        EXPECT_EQ(r.status, e.status);
        EXPECT_EQ(r.size, e.size);
        EXPECT_EQ(r.loaded, e.loaded);
        EXPECT_EQ(r.outOfDate, e.outOfDate);
        EXPECT_EQ(r.state, e.state);
    }

    // The figures behind the usage boxes, as numbers.
    ASSERT_TRUE(f->ctx.state.ramUsage && f->ctx.state.flashUsage);
    // The usage numbers survey stores must give the same texts the boxes show.
    EXPECT_EQ(f->main.ramUsed.text, status::usageText(f->ctx.state.ramUsage->used, f->ctx.state.ramUsage->available));
    EXPECT_EQ(f->main.flashUsed.text,
              status::usageText(f->ctx.state.flashUsage->used, f->ctx.state.flashUsage->available));

    // A second survey starts the values over with the list.
    survey(f->ctx, rows);
    EXPECT_EQ(rows.size(), std::size(expected));
}

// A mainframe whose only device is message based gives a note row first. Its ROM driver still ends
// the list as an unused row, with ".DU" added to its name.
TEST(RowValues, AMainframeWithoutRegisterBasedInstrumentsGivesANote) {
    auto f = test::SimFixture::withScenario(R"(mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    devices:
      - {laddr: 0, slot: 0, model: 6706, class: MSG}
    drivers:
      rom: [{name: QTR61, instrument: Q6461A, revision: A.02.00, size: 8192}]
)");
    std::vector<RowValues> rows;
    survey(f->ctx, rows);
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, RowKind::Note);
    EXPECT_EQ(rows[0].text, "    No register based instruments found.");
    EXPECT_EQ(rows.back().kind, RowKind::UnusedDriver);
    EXPECT_EQ(rows.back().driver, "QTR61.DU");
}

}  // namespace
}  // namespace ferrowynd::status
