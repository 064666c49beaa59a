// The program's boxes are modal to its own windows only: the simulated mainframe's front panel,
// which stands for the hardware on the bench, takes the user's clicks while a box waits for them.
#include "gui/address_window.h"
#include "gui/front_panel_window.h"
#include "gui/help_window.h"
#include "gui/main_window.h"
#include "gui/program.h"
#include "gui/qt_ports.h"
#include "support/sim_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ferrowynd {
namespace {

QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

QCheckBox* loadSwitch(QWidget& panel, const QString& module) {
    for (auto* frame : panel.findChildren<QGroupBox*>())
        if (frame->title() == module)
            for (auto* box : frame->findChildren<QCheckBox*>())
                if (box->accessibleName() == QStringLiteral("Load")) return box;
    return nullptr;
}

// The simulated module's context with the real message boxes, which the user answers with the pointer.
core::Context withRealBoxes(test::SimFixture& sim, gui::QtMessageBox& boxes) {
    return core::Context{
        sim.state, sim.visa,     ui::Ports{boxes, sim.fake.busy, sim.fake.pump, sim.fake.clock, sim.fake.files},
        sim.main,  sim.progress, sim.ctx.programDir};
}

TEST(ProgramModality, AFlashDownloadIsFinishedByPointerClicksOnTheFrontPanelAndTheBoxes) {
    auto sim = test::SimFixture::withDefaultScenario();
    gui::QtMessageBox realBoxes;
    core::Context ctx = withRealBoxes(*sim, realBoxes);
    gui::Program program(ctx);
    program.start();
    gui::FrontPanelWindow panel(*sim->simulator);
    panel.showBeside(*program.addressWindow());
    QCheckBox* load = loadSwitch(panel, QStringLiteral("GPIB0::9::0::INSTR"));
    ASSERT_NE(load, nullptr);

    QTest::mouseClick(program.addressWindow()->findChild<QPushButton*>(QStringLiteral("Done")), Qt::LeftButton);
    QWidget* main = program.mainWindow();
    ASSERT_TRUE(main && main->isVisible());
    sim->main.location.select(1);
    const std::string drivers = std::string(FERROWYND_EXAMPLES) + "/drivers/";
    for (const char* name : {"QDM05_FLASH.du", "QCT13_FLASH.du"}) sim->main.downList.add(drivers + name);

    // The user at the screen: reads each box, flips the switch on the panel when asked, answers OK,
    // all with the pointer. Each box is answered on the event loop it waits in.
    std::vector<std::string> titles;
    bool helpOpenedUnderABox = false;
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QMessageBox* box = shownBox();
        if (!box) return;
        titles.push_back(box->windowTitle().toStdString());
        if (titles.back() == "Ready For Flash Download, Set Load Switch ON") {
            // The program's own windows stay blocked while its box is up.
            QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("Explain1")), Qt::LeftButton);
            helpOpenedUnderABox = program.helpWindow() && program.helpWindow()->isVisible();
            if (titles.size() < 4)
                QTest::mouseClick(load, Qt::LeftButton);
            else
                load->setChecked(true);  // blocked so far: end the test instead of looping for ever
        }
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    user.start();
    QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("downloadDriver")), Qt::LeftButton);
    user.stop();

    EXPECT_EQ(titles, (std::vector<std::string>{"Ready For Flash Download, Set Load Switch ON",
                                                "Adjust Run/Load Switch and Cycle Power"}));
    EXPECT_TRUE(load->isChecked());
    EXPECT_FALSE(helpOpenedUnderABox);
    const std::vector<std::string> messages = sim->messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "DIAG:DRIV:INST"), messages.end());
    EXPECT_EQ(sim->fake.busy.depth, 0);
}

// The loader prompt has a way out, by its Cancel button, by Escape and by the title bar's close: the
// download ends with nothing sent that changes the module. A front panel the user closed comes back
// with the main window's Ctrl+Shift+P.
TEST(ProgramModality, TheLoaderPromptCanBeLeftAndAClosedFrontPanelComesBack) {
    auto sim = test::SimFixture::withDefaultScenario();
    gui::QtMessageBox realBoxes;
    core::Context ctx = withRealBoxes(*sim, realBoxes);
    gui::Program program(ctx);
    gui::FrontPanelWindow panel(*sim->simulator);
    program.setFrontPanel(&panel);
    program.start();
    panel.showBeside(*program.addressWindow());
    QTest::mouseClick(program.addressWindow()->findChild<QPushButton*>(QStringLiteral("Done")), Qt::LeftButton);
    QWidget* main = program.mainWindow();
    ASSERT_TRUE(main && main->isVisible());
    panel.close();
    sim->main.location.select(1);
    sim->main.downList.add(std::string(FERROWYND_EXAMPLES) + "/drivers/QDM05_FLASH.du");

    enum class Way { CancelButton, Escape, Close };
    for (Way way : {Way::CancelButton, Way::Escape, Way::Close}) {
        std::vector<std::string> titles;
        QTimer user;
        user.setInterval(5);
        QObject::connect(&user, &QTimer::timeout, [&] {
            QMessageBox* box = shownBox();
            if (!box || !box->isVisible()) return;
            titles.push_back(box->windowTitle().toStdString());
            if (titles.back() != "Ready For Flash Download, Set Load Switch ON") {
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                return;
            }
            if (way == Way::CancelButton) QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
            if (way == Way::Escape) QTest::keyClick(box, Qt::Key_Escape);
            if (way == Way::Close) box->close();
        });
        user.start();
        QTest::mouseClick(main->findChild<QPushButton*>(QStringLiteral("downloadDriver")), Qt::LeftButton);
        user.stop();
        EXPECT_EQ(titles.back(), "Ready For Flash Download, Set Load Switch ON") << static_cast<int>(way);
        EXPECT_EQ(std::count(titles.begin(), titles.end(), titles.back()), 1) << "asked once, then left";
        for (const std::string& m : sim->messages()) EXPECT_EQ(m.back(), '?') << "only queries: " << m;
        EXPECT_EQ(sim->fake.busy.depth, 0);
        EXPECT_FALSE(sim->main.operationRunning);
    }

    EXPECT_FALSE(panel.isVisible());
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    QTest::keyClick(main, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(panel.isVisible());
}

}  // namespace
}  // namespace ferrowynd
