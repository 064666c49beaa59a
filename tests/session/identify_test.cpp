// Identification of the command module by "*IDN?".
#include "session/identify.h"

#include "session/session.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::session {
namespace {

// buffer is a std::string so a case can carry NUL bytes; type is the moduleType classifyIdn must
// report.
struct IdnCase {
    const char* name;
    std::string buffer;
    IdnKind kind;
    int type;
};

class ClassifyIdn : public testing::TestWithParam<IdnCase> {};

// The cases show that table order decides, not place in the buffer: "Q6706 and Q6705" gives 6705.
// A model name beats LOADER, LOADER alone reports type 6706, and the lower-case spelling is
// unknown with type 0.
TEST_P(ClassifyIdn, FirstKnownNameInTableOrderDecides) {
    const IdnResult r = classifyIdn(GetParam().buffer);
    EXPECT_EQ(r.kind, GetParam().kind);
    EXPECT_EQ(r.moduleType, GetParam().type);
}

const IdnCase kIdnCases[] = {
    {"Q6705", "TESKARN TECHNOLOGIES,Q6705A,0,A.05.02\n", IdnKind::Model, 6705},
    {"Q6706", "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n", IdnKind::Model, 6706},
    {"Q6626", "TESKARN TECHNOLOGIES,Q6626A,0,A.01.00\n", IdnKind::Model, 6626},
    {"Q6620", "TESKARN,Q6620\n", IdnKind::Model, 6620},
    {"Q6621", "TESKARN,Q6621\n", IdnKind::Model, 6621},
    {"BothEarlierWins", "Q6706 and Q6705\n", IdnKind::Model, 6705},
    {"ModelBeatsLoader", "LOADER Q6621\n", IdnKind::Model, 6621},
    {"Loader", "LOADER\n", IdnKind::Loader, 6706},
    {"LowerCase", "teskarn technologies,q6706b,0,a.08.00\n", IdnKind::Unknown, 0},
    {"Other", "TESKARN TECHNOLOGIES,Q3402A,0,2.04\n", IdnKind::Unknown, 0},
    {"AnywhereInTheBuffer", std::string("X\n") + std::string(900, '\0') + "Q6626", IdnKind::Model, 6626},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClassifyIdn, testing::ValuesIn(kIdnCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Title and text shared by every loader box; the text lines are joined with CR LF.
const char* kLoadRunTitle = "Load/Run Switch Wrong Position At This Time";
const std::string kLoadRunText =
    "Place 'Run/Load' switch beneath GPIB connector to the 'Run' position.\r\n"
    "Wait until 'Ready' light on Command Module becomes steady.\r\n"
    "Press Cancel to abort.";

class IsValidCommander : public testing::Test {
protected:
    // Each test gets a fresh simulated rig whose session is already open, so isValidCommander's
    // exchange is the first the device sees.
    void SetUp() override {
        rig = test::SimFixture::withScriptedDevice();
        rig->openSession();
    }
    std::unique_ptr<test::SimFixture> rig;
};

// One "*IDN?" write and one read of 1054 bytes; a known model sets g_moduleType, clears the loader
// flag and shows no box.
TEST_F(IsValidCommander, KnownModel) {
    rig->device->queueReply("TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    EXPECT_TRUE(isValidCommander(rig->ctx));
    EXPECT_EQ(rig->state.g_moduleType, 6706);
    EXPECT_FALSE(rig->state.g_loaderOn);
    EXPECT_EQ(rig->device->messages, std::vector<std::string>{"*IDN?"});
    EXPECT_EQ(rig->device->reads, std::vector<std::size_t>{1054});
    EXPECT_TRUE(rig->fake.box.shown.empty());
}

// The type set beforehand is reset to 0 by the unrecognised reply, and the single warning box has
// only an OK button.
TEST_F(IsValidCommander, UnknownModel) {
    rig->state.g_moduleType = 6705;
    rig->device->queueReply("teskarn technologies,q6706b\n");
    rig->fake.box.expect();
    EXPECT_FALSE(isValidCommander(rig->ctx));
    EXPECT_EQ(rig->state.g_moduleType, 0);
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    const test::Box& b = rig->fake.box.shown[0];
    EXPECT_EQ(b.text, "The GPIB Visa address given is not that of an Q6705 or Q6706 command module.");
    EXPECT_EQ(b.title, "Download Communication Error");
    EXPECT_EQ(b.buttons, ui::Buttons::Ok);
    EXPECT_EQ(b.icon, ui::Icon::Warning);
}

// Each LOADER reply brings an OK/Cancel box, and OK sends the query again. The third reply names a
// model, so the call succeeds with type 6706 after three queries and ends with the loader flag
// cleared.
TEST_F(IsValidCommander, LoaderUntilTheSwitchIsSetToRun) {
    rig->device->queueReply("LOADER\n");
    rig->device->queueReply("LOADER\n");
    rig->device->queueReply("TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n");
    rig->fake.box.expect(ui::Answer::Ok);
    rig->fake.box.expect(ui::Answer::Ok);
    bool loaderOnDuringBox = false;
    rig->fake.box.onShow = [&](const test::Box&) { loaderOnDuringBox = loaderOnDuringBox || rig->state.g_loaderOn; };
    EXPECT_TRUE(isValidCommander(rig->ctx));
    EXPECT_EQ(rig->state.g_moduleType, 6706);
    EXPECT_FALSE(rig->state.g_loaderOn);
    ASSERT_EQ(rig->fake.box.shown.size(), 2u);
    for (const test::Box& b : rig->fake.box.shown) {
        EXPECT_EQ(b.title, kLoadRunTitle);
        EXPECT_EQ(b.text, kLoadRunText);
        EXPECT_EQ(b.buttons, ui::Buttons::OkCancel);
        EXPECT_EQ(b.icon, ui::Icon::Warning);
    }
    EXPECT_EQ(rig->device->messages, (std::vector<std::string>{"*IDN?", "*IDN?", "*IDN?"}));
}

// Cancel ends the loop after the first query. The loader's type 6706 stays in g_moduleType, but
// the loader flag is still cleared.
TEST_F(IsValidCommander, LoaderCancelled) {
    rig->device->queueReply("LOADER\n");
    rig->fake.box.expect(ui::Answer::Cancel);
    EXPECT_FALSE(isValidCommander(rig->ctx));
    EXPECT_EQ(rig->state.g_moduleType, 6706);
    EXPECT_FALSE(rig->state.g_loaderOn);
    EXPECT_EQ(rig->device->messages.size(), 1u);
}

TEST_F(IsValidCommander, ShorterSecondReplyLeavesTheFirstOnesTail) {
    // "Y\n" over "** LOADER\n" leaves "Y\n LOADER\n": the module is still seen as in loader mode.
    rig->device->queueReply("** LOADER\n");
    rig->device->queueReply("Y\n");
    rig->device->queueReply("Q6706\n");
    rig->fake.box.expect(ui::Answer::Ok);
    rig->fake.box.expect(ui::Answer::Ok);
    EXPECT_TRUE(isValidCommander(rig->ctx));
    ASSERT_EQ(rig->fake.box.shown.size(), 2u);
    EXPECT_EQ(rig->fake.box.shown[1].title, kLoadRunTitle);
    EXPECT_EQ(rig->device->messages.size(), 3u);
}

// A failed write shows one I/O error box and returns false without touching the type set before.
TEST_F(IsValidCommander, FailedExchangeKeepsTheType) {
    rig->state.g_moduleType = 6626;
    rig->device->failNextWrite(visa::VI_ERROR_IO);
    rig->fake.box.expect();
    EXPECT_FALSE(isValidCommander(rig->ctx));
    EXPECT_EQ(rig->state.g_moduleType, 6626);
    ASSERT_EQ(rig->fake.box.shown.size(), 1u);
    EXPECT_EQ(rig->fake.box.shown[0].title, "I/O error");
}

// After OK on the loader box, no reply is queued, so the second read times out. Its I/O error box
// is the second box, and the loader flag is left cleared.
TEST_F(IsValidCommander, TimeoutAfterLoaderBoxClearsLoaderFlag) {
    rig->device->queueReply("LOADER\n");
    rig->fake.box.expect(ui::Answer::Ok);
    rig->fake.box.expect();  // the I/O error of the second read, which times out
    EXPECT_FALSE(isValidCommander(rig->ctx));
    EXPECT_FALSE(rig->state.g_loaderOn);
    ASSERT_EQ(rig->fake.box.shown.size(), 2u);
    EXPECT_EQ(rig->fake.box.shown[1].title, "I/O error");
}

}  // namespace
}  // namespace ferrowynd::session
