// The Qt adapters of the ports: message boxes, the hourglass, the event pump, the clock, the file dialog.
#include "gui/qt_ports.h"

#include "support/sim_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ferrowynd::gui {
namespace {

using namespace std::string_literals;

// Runs once the next dialog or box is up, then leaves it to the test to close it. Boxes are modal
// to the program's windows only, so Qt does not know them as its modal widget.
void whenModal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, qApp, [act] {
        QWidget* shown = QApplication::activeModalWidget();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!shown && qobject_cast<QMessageBox*>(w) && w->isVisible()) shown = w;
        ASSERT_NE(shown, nullptr);
        act(shown);
    });
}

TEST(QtPorts, MessageBoxShowsBytesAsLinesAndReportsTheButton) {
    QtMessageBox port;
    bool seen = false;
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        seen = true;
        EXPECT_EQ(box->windowTitle(), "Driver Erase Warning");
        EXPECT_EQ(box->text(), QString::fromLatin1("first line \xB5\nsecond <b>line</b>"));
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok | QMessageBox::Cancel);
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_EQ(port.show("first line \xB5\r\nsecond <b>line</b>", "Driver Erase Warning", ui::Buttons::OkCancel,
                        ui::Icon::Warning),
              ui::Answer::Cancel);
    EXPECT_TRUE(seen);

    whenModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(port.show("done", "Driver Download Complete", ui::Buttons::Ok, ui::Icon::None), ui::Answer::Ok);
}

TEST(QtPorts, BusyPointerIsTheHourglassUntilRestored) {
    QtBusyPointer busy;
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    {
        ui::BusyScope scope(busy);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(QtPorts, AnEventWakesTheWaitAndRunsInIt) {
    QtEventPump pump;
    bool ran = false;
    QTimer::singleShot(0, qApp, [&] { ran = true; });
    pump.waitEvents(30.0);  // returns as soon as the event has run, long before the deadline
    EXPECT_TRUE(ran);
    pump.waitEvents(0.01);  // and without events, at the deadline
    ran = false;
    QTimer::singleShot(0, qApp, [&] { ran = true; });
    pump.pumpEvents();
    EXPECT_TRUE(ran);
}

TEST(QtPorts, ABlockingCallRunsOffTheWindowThreadWhileItsEventsRun) {
    QtEventPump pump;
    const std::thread::id windowThread = std::this_thread::get_id();
    std::thread::id callThread = windowThread;
    // A nested call given from an event while the first one waits runs after it, on the worker too.
    std::vector<std::string> order;
    std::promise<void> eventRan;
    std::shared_future<void> gate = eventRan.get_future().share();
    QTimer::singleShot(0, qApp, [&] {
        eventRan.set_value();
        pump.runBlocking([&] { order.push_back("nested"); });
    });
    pump.runBlocking([&] {
        callThread = std::this_thread::get_id();
        // Returns only once the window thread has run the timer's event.
        gate.wait();
        order.push_back("first");
    });
    EXPECT_NE(callThread, windowThread);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "nested"}));

    // What the call throws comes out on the window thread; the worker goes on with the next call.
    EXPECT_THROW(pump.runBlocking([] { throw std::runtime_error("library fault"); }), std::runtime_error);
    bool ran = false;
    pump.runBlocking([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// A transfer's run of calls goes to the worker whole: its steps there let no events run and show
// nothing; showing stays on the window thread.
TEST(QtPorts, ARunOfStepsGoesToTheWorkerWholeAndShowsOnlyOnTheWindowThread) {
    QtEventPump pump;
    const std::thread::id windowThread = std::this_thread::get_id();
    std::thread::id workThread = windowThread;
    std::vector<std::thread::id> showThreads;
    pump.runSteps(
        [&](const std::function<void()>& step) {
            workThread = std::this_thread::get_id();
            for (int i = 0; i < 1000; ++i) step();
        },
        [&] { showThreads.push_back(std::this_thread::get_id()); });
    EXPECT_NE(workThread, windowThread);
    for (const std::thread::id& id : showThreads) EXPECT_EQ(id, windowThread);
    EXPECT_THROW(pump.runSteps([](const std::function<void()>&) { throw std::runtime_error("library fault"); }, [] {}),
                 std::runtime_error);
}

TEST(QtPorts, ClockCountsSecondsOfTheDay) {
    QtClock clock;
    const double now = clock.secondsSinceMidnight();
    EXPECT_GE(now, 0.0);
    EXPECT_LT(now, 86400.0);
}

struct FilterCase {
    const char* name;
    const char* filter;
    QStringList qt;
};

class QtFilterForm : public ::testing::TestWithParam<FilterCase> {};

TEST_P(QtFilterForm, PairsBecomeQtFilters) { EXPECT_EQ(qtFilters(GetParam().filter), GetParam().qt); }

INSTANTIATE_TEST_SUITE_P(Cases, QtFilterForm,
                         ::testing::Values(FilterCase{"DriverFiles",
                                                      "GPIB downloadable files (*.du)|*.du|All Files (*.*)|*.*",
                                                      {"GPIB downloadable files (*.du)", "All Files (*.*)"}},
                                           FilterCase{"NameWithoutPattern", "Text|*.txt;*.log", {"Text (*.txt *.log)"}},
                                           FilterCase{"UnpairedTailIgnored", "Drivers|*.du|Orphan", {"Drivers (*.du)"}},
                                           FilterCase{"Empty", "", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QtPorts, DialogResultIsOnePathOrTheFolderAndNames) {
    EXPECT_EQ(dialogResult({}), std::nullopt);
    EXPECT_EQ(dialogResult({"/data/drivers/qsw11.du"}), std::optional<std::string>("/data/drivers/qsw11.du"));
    EXPECT_EQ(dialogResult({"/data/drivers/qsw11.du", "/data/drivers/qdm05.du"}),
              std::optional<std::string>("/data/drivers\0qsw11.du\0qdm05.du"s));
}

TEST(QtPorts, FileDialogOffersTheFiltersAndReturnsTheChosenFiles) {
    test::ScratchDir dir;
    dir.write("a.du", "x");
    dir.write("b.du", "y");
    QtFileDialog port;
    ui::FileDialogRequest request;
    request.title = "Select one or more files to download";
    request.filter = "GPIB downloadable files (*.du)|*.du|All Files (*.*)|*.*";
    request.filterIndex = 2;

    whenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Select one or more files to download");
        EXPECT_EQ(dialog->nameFilters(), QStringList({"GPIB downloadable files (*.du)", "All Files (*.*)"}));
        EXPECT_EQ(dialog->selectedNameFilter(), "All Files (*.*)");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        dialog->reject();
    });
    EXPECT_EQ(port.openFiles(request), std::nullopt);

    whenModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(dir.path()));
        dialog->selectFile(QStringLiteral("\"a.du\" \"b.du\""));
        static_cast<QDialog*>(dialog)->accept();  // as the Open button does
    });
    const auto chosen = port.openFiles(request);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir.path() + "\0a.du\0b.du"s);
}

}  // namespace
}  // namespace ferrowynd::gui
