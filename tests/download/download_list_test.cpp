// The download list: what the file dialog adds, the two clear commands, the look-up, the path rule.
#include "download/download_list.h"

#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::download {
namespace {

using namespace std::string_literals;
using test::SimFixture;
using Lines = std::vector<std::string>;

// returned is the raw text the file dialog gives back, with NULs separating its parts; lines is
// what dialogLines is expected to make of it.
struct DialogCase {
    const char* name;
    std::string returned;
    Lines lines;
};

// Traced rules: one part is a whole path; with more parts the first is the folder and each later
// part a name joined to it by "/"; empty names and trailing NULs add no line; an empty string adds
// nothing.
const DialogCase kDialogCases[] = {
    {"SinglePath", "/home/eng/drv/a.du", {"/home/eng/drv/a.du"}},
    {"ThreeInOneFolder",
     "/home/eng/drv\0b.du\0a.du\0c.du"s,
     {"/home/eng/drv/b.du", "/home/eng/drv/a.du", "/home/eng/drv/c.du"}},
    // One separator is always added, even behind one the folder already has.
    {"FolderEndingInSeparator", "/\0a.du\0b.du"s, {"//a.du", "//b.du"}},
    {"Empty", "", {}},
    {"TrailingNulsNameNoFile", "/d\0a.du\0\0"s, {"/d/a.du"}},
    {"SinglePathWithTrailingNul", "/d/a.du\0"s, {"/d/a.du"}},
    {"EmptyNameBetweenNames", "/d\0a.du\0\0b.du"s, {"/d/a.du", "/d/b.du"}},
};

class DialogLines : public testing::TestWithParam<DialogCase> {};

// Each row is checked on dialogLines alone, without a fixture.
TEST_P(DialogLines, Case) { EXPECT_EQ(dialogLines(GetParam().returned), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(Table, DialogLines, testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

class DownloadList : public testing::Test {
protected:
    std::unique_ptr<SimFixture> f = SimFixture::withScriptedDevice();
    ui::MainModel& main = f->main;
};

// New lines are appended after the existing ones in the order the dialog gave the names, not
// sorted.
TEST_F(DownloadList, DialogIsAskedForDriverFilesAndLinesAreAppended) {
    main.downList.add("/old/x.du");
    f->fake.files.answers.push_back("/d\0b.du\0a.du"s);
    listFilesClick(f->ctx);
    ASSERT_EQ(f->fake.files.requests.size(), 1u);
    const ui::FileDialogRequest& r = f->fake.files.requests[0];
    EXPECT_EQ(r.title, "Select one or more files to download");
    EXPECT_EQ(r.filter, "GPIB downloadable files (*.du)|*.du|All Files (*.*)|*.*");
    EXPECT_EQ(r.filterIndex, 1);
    EXPECT_TRUE(r.multiSelect);
    EXPECT_TRUE(r.fileMustExist);
    EXPECT_EQ(main.downList.lines, (Lines{"/old/x.du", "/d/b.du", "/d/a.du"}));

    // The same file again is listed twice.
    f->fake.files.answers.push_back("/d/a.du");
    listFilesClick(f->ctx);
    EXPECT_EQ(main.downList.lines, (Lines{"/old/x.du", "/d/b.du", "/d/a.du", "/d/a.du"}));
}

// The dialog opens first in the drivers folder beside the program, else in the installed one.
TEST(DriversFolder, BesideTheProgramElseInstalledElseNone) {
    // Writing a file creates each folder on its path, so each write makes one more candidate
    // folder exist.
    test::ScratchDir dir;
    const std::string prefix = dir.path() + "/prefix";
    dir.write("prefix/bin/ferrowynd", "");
    // Only bin exists at first, so no drivers folder is found and the result is empty.
    EXPECT_EQ(driversFolder(prefix + "/bin"), "");
    dir.write("prefix/share/ferrowynd/drivers/QSW11.du", "x");
    EXPECT_EQ(driversFolder(prefix + "/bin"), prefix + "/share/ferrowynd/drivers");
    dir.write("prefix/bin/drivers/QSW11.du", "x");
    // Once both folders exist the one beside the program is chosen over the installed share
    // folder.
    EXPECT_EQ(driversFolder(prefix + "/bin"), prefix + "/bin/drivers");

    // The click asks for it.
    auto f = SimFixture::withScriptedDevice();
    f->ctx.programDir = prefix + "/bin";
    listFilesClick(f->ctx);
    ASSERT_EQ(f->fake.files.requests.size(), 1u);
    EXPECT_EQ(f->fake.files.requests[0].folder, prefix + "/bin/drivers");
}

TEST_F(DownloadList, CancelChangesNothingAndShowsNothing) {
    main.downList.add("/old/x.du");
    // The fake dialog has no answer to give, so it acts as Cancel.
    listFilesClick(f->ctx);  // no answer queued: Cancel
    EXPECT_EQ(main.downList.lines, Lines{"/old/x.du"});
    EXPECT_TRUE(f->fake.box.shown.empty());
}

// With no line highlighted clearFileClick leaves the list as it is; after select(1) it removes
// "b"; clearListClick then empties the list.
TEST_F(DownloadList, ClearHighlightedAndClearAll) {
    main.downList.lines = {"a", "b", "c"};
    clearFileClick(f->ctx);  // nothing highlighted
    EXPECT_EQ(main.downList.lines, (Lines{"a", "b", "c"}));
    main.downList.select(1);
    clearFileClick(f->ctx);
    EXPECT_EQ(main.downList.lines, (Lines{"a", "c"}));
    clearListClick(f->ctx);
    EXPECT_TRUE(main.downList.lines.empty());
}

// OperationScope marks an operation as running while it lives, so all three clicks do nothing and
// the file dialog is never asked.
TEST_F(DownloadList, NothingChangesWhileAnOperationRuns) {
    main.downList.lines = {"a", "b"};
    main.downList.select(0);
    ui::OperationScope running(main);
    f->fake.files.answers.push_back("/d/z.du");
    listFilesClick(f->ctx);
    clearFileClick(f->ctx);
    clearListClick(f->ctx);
    EXPECT_EQ(main.downList.lines, (Lines{"a", "b"}));
    EXPECT_TRUE(f->fake.files.requests.empty());
}

// The match ignores case and may fall anywhere in the line, folders included: "abc" is found in
// "/home/Abcdef/x.du".
TEST_F(DownloadList, InDownloadListIgnoresCaseAndLooksAtTheWholeLine) {
    EXPECT_FALSE(inDownloadList(f->ctx, "abc"));
    main.downList.lines = {"/drv/ABC12.DU"};
    EXPECT_TRUE(inDownloadList(f->ctx, "abc"));
    main.downList.lines = {"/home/Abcdef/x.du"};
    EXPECT_TRUE(inDownloadList(f->ctx, "abc"));
    EXPECT_FALSE(inDownloadList(f->ctx, "abd"));
}

// Everything before the first "(" is kept, the blank before it too, and a line with none comes
// back whole.
TEST(ListLinePath, CutAtFirstParenthesis) {
    EXPECT_EQ(listLinePath("/d/x.du"), "/d/x.du");
    EXPECT_EQ(listLinePath("/Drivers (old)/x.du"), "/Drivers ");
    EXPECT_EQ(listLinePath("/d/x.du (a) (b)"), "/d/x.du ");
}

}  // namespace
}  // namespace ferrowynd::download
