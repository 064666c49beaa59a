// What the windows tell a screen reader, read through Qt's accessibility interfaces (the ones the
// AT-SPI bridge serves; tests/a11y checks the bus itself).
#include "gui/address_window.h"
#include "gui/form_layout.h"
#include "gui/main_window.h"
#include "gui/program.h"
#include "gui/progress_window.h"
#include "support/sim_fixture.h"

#include <QAccessible>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd {
namespace {

// Records a failure when Qt has no interface for the object but still returns it. Callers that go
// on to dereference it assert on it first.
QAccessibleInterface* accessible(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr);
    return iface;
}

// Collects the names of the objects that stand in a Label relation to this one, that is, the
// captions a screen reader would announce for it.
std::vector<QString> labels(QAccessibleInterface* iface) {
    std::vector<QString> out;
    for (const auto& relation : iface->relations(QAccessible::Label))
        out.push_back(relation.first->text(QAccessible::Name));
    return out;
}

class Accessibility : public ::testing::Test {
protected:
    // Window accessibility is installed before Program builds any window. Clicking Done in the
    // address window opens the main window, and every test here starts from that window.
    void SetUp() override {
        gui::installWindowAccessibility();
        program = std::make_unique<gui::Program>(sim->ctx);
        program->start();
        program->addressWindow()->findChild<QPushButton*>(QStringLiteral("Done"))->click();
        ASSERT_NE(program->mainWindow(), nullptr);
    }
    // Program is destroyed before the fixture it was built from.
    void TearDown() override { program.reset(); }

    std::unique_ptr<test::SimFixture> sim = test::SimFixture::withDefaultScenario();
    std::unique_ptr<gui::Program> program;
};

// A progress window made here from the fixture's progress model must also be a Window named by its
// title.
TEST_F(Accessibility, TheProgramsWindowsAreWindowsNamedByTheirTitles) {
    gui::ProgressWindow progress(sim->progress);
    for (QWidget* window : std::vector<QWidget*>{program->addressWindow(), program->mainWindow(), &progress}) {
        QAccessibleInterface* iface = accessible(window);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::Window) << window->objectName().toStdString();
        EXPECT_EQ(iface->text(QAccessible::Name), window->windowTitle());
    }
    // Qt's own dialogs keep the role Qt gives them.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Driver Download Complete"), QStringLiteral("text"));
    // A QMessageBox is checked only to confirm that its role is not Window.
    EXPECT_NE(accessible(&box)->role(), QAccessible::Window);
}

// Rows added to the model sim->main.list1 show up in the widget named List1. Each item's name is
// the row verbatim, leading and trailing spaces included. The list itself is named by its step
// caption.
TEST_F(Accessibility, ListItemsAreTheRowsWithTheirBlanksAndBoxesAreLabelledByTheirCaptions) {
    QWidget* main = program->mainWindow();
    const std::string row = " 32   UNKNOWN      ?????????     ???????    MISSING!      0 ";
    sim->main.list1.add(row);
    sim->main.list1.add("  leading and trailing  ");
    QAccessibleInterface* list = accessible(main->findChild<QListWidget*>(QStringLiteral("List1")));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "STEP 1:  System Investigation");
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(0)->role(), QAccessible::ListItem);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QString::fromLatin1(row.c_str()));
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), "  leading and trailing  ");

    struct Labelled {
        const char* name;
        const char* caption;
    };
    // Captions must match exactly, with their spacing, as in " Q6705/6 Address:" with its leading
    // space.
    for (Labelled l : {Labelled{"RamUsed", "Ram usage (used/available):"},
                       Labelled{"FlashUsed", "Flash ROM usage: (used/available):"},
                       Labelled{"InstAddr", " Q6705/6 Address:"}, Labelled{"Location", "Download Destination: "}}) {
        QAccessibleInterface* iface = accessible(main->findChild<QWidget*>(QString::fromLatin1(l.name)));
        ASSERT_NE(iface, nullptr) << l.name;
        const std::vector<QString> names = labels(iface);
        EXPECT_NE(std::find(names.begin(), names.end(), QString::fromLatin1(l.caption)), names.end()) << l.name;
    }
    // The value goes in through the model; reading the whole range from 0 to characterCount shows
    // the line edit exposes it unchanged, spaces kept.
    sim->main.ramUsed.set(" 65536 /  524288  bytes");
    QAccessibleInterface* ram = accessible(main->findChild<QLineEdit*>(QStringLiteral("RamUsed")));
    ASSERT_NE(ram->textInterface(), nullptr);
    EXPECT_EQ(ram->textInterface()->text(0, ram->textInterface()->characterCount()), " 65536 /  524288  bytes");
}

}  // namespace
}  // namespace ferrowynd
