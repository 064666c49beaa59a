// The download plan: what it keeps, replaces and adds, what it erases, and why an instrument stays
// without a driver.
#include "fleet/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::fleet {
namespace {

// Builds a driver file entry whose path follows the name, for example file("QTR61", "A.01.00", 10,
// Flash) gives "/d/QTR61_A.01.00_FLASH.du". By default the size is 1000 bytes and the store is
// RAM.
DriverImage file(const std::string& name, const std::string& revision, std::uint32_t size = 1000,
                 core::DriverStore store = core::DriverStore::Ram) {
    return DriverImage{"/d/" + name + "_" + revision + (store == core::DriverStore::Flash ? "_FLASH" : "") + ".du",
                       name,
                       "I",
                       revision,
                       size,
                       store};
}

// Renders each step as "action name revision". Any action other than Keep or Replace prints as
// "add".
std::vector<std::string> steps(const Plan& p) {
    std::vector<std::string> out;
    for (const PlanStep& s : p.steps) {
        const char* a = s.action == PlanStep::Action::Keep      ? "keep"
                        : s.action == PlanStep::Action::Replace ? "replace"
                                                                : "add";
        out.push_back(std::string(a) + " " + s.image.name + " " + s.image.revision);
    }
    return out;
}

std::vector<std::string> erased(const Plan& p) {
    std::vector<std::string> out;
    // Pairs erased[i] with erasedWhy[i] by index, so both lists must have the same length.
    for (std::size_t i = 0; i < p.erased.size(); ++i) out.push_back(p.erased[i].name + ": " + p.erasedWhy[i]);
    return out;
}

struct Case {
    const char* name;
    PlanInput input;
    std::vector<std::string> steps;
    std::vector<std::string> erased;
    std::vector<std::string> withoutDriver;
};

// Each PlanInput gives, in order: the target store; the instruments, as a description plus a
// driver name that is empty when none is known; the loaded drivers, as name, model, revision and
// store; and the files at hand. A ROM driver is left alone unless a newer file exists, and then it
// is added, not replaced. A loaded RAM driver that no instrument uses is kept when its own
// revision is at hand, and erased with a reason when only older files, or no file, are at hand.
// For a Flash target, the RAM file A.01.09 is passed over for the Flash A.01.04, and the
// RAM-loaded QSW11 is neither kept nor erased.
const Case kCases[] = {
    {"KeepsTheLoadedRevisionWhenNothingNewerIsAtHand",
     {core::DriverStore::Ram,
      {{"laddr 8 Q6411B", "QSW11"}},
      {{"QSW11", "Q6411B", "A.02.01", "RAM"}},
      {file("QSW11", "A.02.01"), file("QSW11", "A.01.00")}},
     {"keep QSW11 A.02.01"},
     {},
     {}},
    {"ReplacesWithTheNewestAtHand",
     {core::DriverStore::Ram,
      {{"laddr 16 Q6440A", "QPS40"}},
      {{"QPS40", "Q6440A", "A.01.00", "RAM"}},
      {file("QPS40", "A.01.00"), file("QPS40", "A.01.01"), file("QPS40", "A.00.90")}},
     {"replace QPS40 A.01.01"},
     {},
     {}},
    {"AddsADriverNotLoaded",
     {core::DriverStore::Ram, {{"laddr 24 Q6420A", "QAW20"}}, {}, {file("QAW20", "A.01.01")}},
     {"add QAW20 A.01.01"},
     {},
     {}},
    {"LeavesADriverServedFromROM",
     {core::DriverStore::Ram,
      {{"laddr 40 Q6450A", "QDG50"}},
      {{"QDG50", "Q6450A", "A.01.00", "ROM"}},
      {file("QDG50", "A.01.00")}},
     {},
     {},
     {}},
    {"AddsANewerDriverOverROM",
     {core::DriverStore::Ram,
      {{"laddr 40 Q6450A", "QDG50"}},
      {{"QDG50", "Q6450A", "A.01.00", "ROM"}},
      {file("QDG50", "A.01.02")}},
     {"add QDG50 A.01.02"},
     {},
     {}},
    {"KeepsALoadedDriverNoInstrumentUsesSoItIsNotLost",
     {core::DriverStore::Ram,
      {{"laddr 24 Q6420A", "QAW20"}},
      {{"QMX31", "Q6431A", "A.01.00", "RAM"}},
      {file("QAW20", "A.01.01"), file("QMX31", "A.01.00")}},
     {"add QAW20 A.01.01", "keep QMX31 A.01.00"},
     {},
     {}},
    {"SaysWhatItErases",
     {core::DriverStore::Ram,
      {},
      {{"QOLD", "Q6499A", "A.01.00", "RAM"}, {"QNEW", "Q6498A", "A.02.00", "RAM"}},
      {file("QNEW", "A.01.00")}},
     {},
     {"QOLD: no file is at hand", "QNEW: only older files are at hand"},
     {}},
    {"SaysWhyAnInstrumentStaysWithoutADriver",
     {core::DriverStore::Ram,
      {{"laddr 32 UNKNOWN", ""}, {"laddr 48 Q6461A", "QTR61"}, {"laddr 56 Q6405A", "QDM05"}},
      {{"QDM05", "Q6405A", "A.01.04", "RAM"}},
      {file("QDM05", "A.01.02"), file("QTR61", "A.01.00", 10, core::DriverStore::Flash)}},
     {},
     {"QDM05: only older files are at hand"},
     {"laddr 32 UNKNOWN: not in dnames.txt", "laddr 48 Q6461A: no QTR61 file for RAM among the driver files",
      "laddr 56 Q6405A: QDM05 A.01.04 is loaded and the files hold only the older A.01.02"}},
    {"TakesOnlyFilesForItsStore",
     {core::DriverStore::Flash,
      {{"laddr 16 Q6405A", "QDM05"}},
      {{"QDM05", "Q6405A", "A.01.02", "FLASH"}, {"QSW11", "", "A.02.01", "RAM"}},
      {file("QDM05", "A.01.09"), file("QDM05", "A.01.04", 1000, core::DriverStore::Flash)}},
     {"replace QDM05 A.01.04"},
     {},
     {}},
};

class PlanCases : public ::testing::TestWithParam<Case> {};

// Every case checks all three outputs, so an empty expected list asserts that nothing at all was
// planned there.
TEST_P(PlanCases, WorksOutTheList) {
    const Case& c = GetParam();
    const Plan plan = makePlan(c.input);
    EXPECT_EQ(steps(plan), c.steps);
    EXPECT_EQ(erased(plan), c.erased);
    EXPECT_EQ(plan.withoutDriver, c.withoutDriver);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The raw sizes sum to 1001 + 2000 + 3 = 3004, yet 3008 is expected, the figure the download
// counts. A capacity of 3007 is one byte short. Raising it to 3008 makes fits() true, so a plan
// that exactly fills memory fits.
TEST(Plan, CountsMemoryAsTheDownloadDoesAndSaysWhenItDoesNotFit) {
    PlanInput in{core::DriverStore::Ram,
                 {{"a", "QA"}, {"b", "QB"}, {"c", "QC"}},
                 {},
                 {file("QA", "A.01.00", 1001), file("QB", "A.01.00", 2000), file("QC", "A.01.00", 3)},
                 3007};
    Plan plan = makePlan(in);
    EXPECT_EQ(plan.memoryNeeded, 3008);
    EXPECT_FALSE(plan.fits());
    // describePlan reports the total, the capacity and the store, and spells out the overflow in
    // capitals.
    EXPECT_NE(describePlan(plan, core::DriverStore::Ram)
                  .find("Memory: 3008 bytes needed, 3007 bytes in non-volatile RAM: DOES NOT FIT."),
              std::string::npos);
    in.capacity = 3008;
    EXPECT_TRUE(makePlan(in).fits());
}

// Revisions are ordered by their value, including across a carry from A.01.99 to A.02.00. Text
// that does not parse gives 0.0.
TEST(Plan, RevisionsCompareAsNumbers) {
    EXPECT_LT(revisionValue("A.01.09"), revisionValue("A.01.10"));
    EXPECT_LT(revisionValue("A.01.99"), revisionValue("A.02.00"));
    EXPECT_EQ(revisionValue("garbage"), 0.0);
}

}  // namespace
}  // namespace ferrowynd::fleet
