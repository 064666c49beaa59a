// The simulated mainframe's front panel: its frames, the Load switch, power, and live store lists.
#include "core/driver_image.h"
#include "gui/front_panel_window.h"
#include "sim/simulator.h"
#include "support/fake_wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

namespace ferrowynd::test {
namespace {

// Looks only inside the group boxes titled with the given frame name (a module address), and
// returns the first descendant of type W whose accessible name matches. Returns nullptr when there
// is none.
template <typename W>
W* byAccessibleName(QWidget& root, const QString& frame, const QString& name) {
    for (auto* box : root.findChildren<QGroupBox*>())
        if (box->title() == frame)
            for (auto* w : box->findChildren<W*>())
                if (w->accessibleName() == name) return w;
    return nullptr;
}

// Whitespace in each row is collapsed, so the expected lines do not depend on column padding.
QStringList lines(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text().simplified();
    return out;
}

TEST(FrontPanel, ShowsEachModuleAndActsOnIt) {
    // FakeWait reads its clock from now and advances now when it sleeps. Simulated time therefore
    // moves only when the code waits or the test adds to now.
    double now = 100;
    auto bus = sim::makeSimulatedBus(
        sim::defaultScenario(), std::make_shared<test::FakeWait>([&] { return now; }, [&](double s) { now += s; }));
    gui::FrontPanelWindow panel(*bus.simulator);
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Simulated mainframe"));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    // The default scenario yields two module frames on the panel.
    EXPECT_EQ(panel.findChildren<QGroupBox*>().size(), 2);

    const QString first = QStringLiteral("GPIB0::9::0::INSTR");
    auto* load = byAccessibleName<QCheckBox>(panel, first, QStringLiteral("Load"));
    auto* power = byAccessibleName<QPushButton>(panel, first, QStringLiteral("Cycle power"));
    auto* stores = byAccessibleName<QListWidget>(panel, first, QStringLiteral("Driver stores"));
    auto* state = byAccessibleName<QLabel>(panel, first, QStringLiteral("State"));
    ASSERT_TRUE(load && power && stores && state);
    EXPECT_EQ(load->text(), QStringLiteral("Load"));
    EXPECT_EQ(power->text(), QStringLiteral("Cycle power"));
    // Stores are listed as RAM, then ROM, then FLASH. Each line holds name, model, revision and
    // size.
    EXPECT_EQ(lines(stores), (QStringList{"RAM QSW11 Q6411B A.02.01 24576", "RAM QPS40 Q6440A A.01.00 16384",
                                          "ROM QDG50 Q6450A A.01.00 12288", "ROM QTR61 Q6461A A.02.00 8192",
                                          "FLASH QDM05 Q6405A A.01.02 38912", "FLASH QCT13 Q6413A A.01.03 32768"}));

    sim::Mainframe& module = *bus.simulator->findMainframe("GPIB0::9::0");
    // The panel's controls act directly on the simulated module: Load sets its switch, and Cycle
    // power leaves it deaf while it restarts.
    load->click();
    EXPECT_TRUE(module.switchLoad());
    power->click();
    EXPECT_TRUE(module.deafNow());
    // The state label is updated only once pending events have run.
    QApplication::processEvents();
    EXPECT_EQ(state->text(), QStringLiteral("Restarting ..."));

    // A change made elsewhere, on another thread as a network client would, reaches the panel.
    std::thread([&] {
        // The module is still restarting, so the first write times out. Moving the clock on by 5
        // seconds ends the restart, and the same command then succeeds.
        module.setSwitchLoad(false);
        ASSERT_EQ(module.write("diag:from:cre 1", visa::LinkSettings{}), visa::VI_ERROR_TMO) << "still restarting";
        now += 5;
        ASSERT_EQ(module.write("diag:from:cre 1", visa::LinkSettings{}), visa::VI_SUCCESS);
    }).join();
    // Delivers the updates the other thread queued: the cleared switch, the Ready state, the
    // erased Flash stores and the last-event note.
    QApplication::processEvents();
    EXPECT_FALSE(load->isChecked());
    EXPECT_EQ(state->text(), QStringLiteral("Ready"));
    EXPECT_FALSE(lines(stores).join(" ").contains("FLASH"));
    auto* note = byAccessibleName<QLabel>(panel, first, QStringLiteral("Last event"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("Flash room made for 1 drivers; Flash drivers erased"));
}

// showBeside puts the panel to the right of the given window, with their tops level.
TEST(FrontPanel, ShowsBesideAnotherWindow) {
    auto bus = sim::makeSimulatedBus(sim::defaultScenario(), std::make_shared<test::FakeWait>([] { return 0.0; }));
    QWidget address;
    address.setGeometry(10, 10, 200, 150);
    address.show();
    gui::FrontPanelWindow panel(*bus.simulator);
    panel.showBeside(address);
    QApplication::processEvents();
    EXPECT_TRUE(panel.isVisible());
    // Qt's offscreen platform activates every window it shows, so only the request can be checked here.
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_GT(panel.frameGeometry().left(), address.frameGeometry().right());
    EXPECT_EQ(panel.frameGeometry().top(), address.frameGeometry().top());
}

TEST(FrontPanel, ClosingThePanelStopsItsUpdates) {
    auto bus = sim::makeSimulatedBus(sim::defaultScenario(), std::make_shared<test::FakeWait>([] { return 0.0; }));
    { gui::FrontPanelWindow panel(*bus.simulator); }
    // A change made after the panel is gone must still take effect on the module.
    bus.simulator->mainframe(0).setSwitchLoad(true);  // no panel to call back into
    QApplication::processEvents();
    EXPECT_TRUE(bus.simulator->mainframe(0).switchLoad());
}

}  // namespace
}  // namespace ferrowynd::test
