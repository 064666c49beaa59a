// The windows while the module keeps them waiting: every VISA call off the window thread, the
// window's events running meanwhile, a close that does not wait for the module; and the progress
// window's frames.
#include "download/file_transfer.h"
#include "gui/address_window.h"
#include "gui/form_layout.h"
#include "gui/help_window.h"
#include "gui/main_window.h"
#include "gui/program.h"
#include "gui/progress_window.h"
#include "gui/qt_ports.h"
#include "status/survey.h"
#include "support/download_fixture.h"
#include "support/sim_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferrowynd {
namespace {

using namespace visa;

// The built-in VISA layer, with the reply to one command held back until the test lets it go: a
// module that stays silent for as long as the test likes. It also tells whether any call came on
// the window thread.
class HeldVisa final : public VisaApi {
public:
    explicit HeldVisa(VisaApi& inner) : inner_(inner) {}

    // The read that follows the next write of exactly command waits in the call until release().
    void holdReplyTo(std::string command) {
        std::lock_guard<std::mutex> lock(mutex_);
        holdAfter_ = std::move(command);
    }
    // The nth write from now waits in the call until release().
    void holdWrite(int nth) {
        std::lock_guard<std::mutex> lock(mutex_);
        writesBeforeHold_ = nth;
    }
    bool holding() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return holding_;
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // The hold ended by itself: the test never got to release it.
    bool expired() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return expired_;
    }
    bool calledOnWindowThread() const { return onWindowThread_; }

    ViStatus viOpenDefaultRM(ViSession* vi) override { return (note(), inner_.viOpenDefaultRM(vi)); }
    ViStatus viOpen(ViSession sesn, const ViChar* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi) override {
        return (note(), inner_.viOpen(sesn, name, mode, timeout, vi));
    }
    ViStatus viClose(ViObject vi) override { return (note(), inner_.viClose(vi)); }
    ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState state) override {
        return (note(), inner_.viSetAttribute(vi, attribute, state));
    }
    ViStatus viWrite(ViSession vi, const ViByte* buf, ViUInt32 count, ViUInt32* retCount) override {
        note();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            lastWrite_.assign(reinterpret_cast<const char*>(buf), count);
            if (writesBeforeHold_ > 0 && --writesBeforeHold_ == 0) hold(lock);
        }
        return inner_.viWrite(vi, buf, count, retCount);
    }
    ViStatus viRead(ViSession vi, ViByte* buf, ViUInt32 count, ViUInt32* retCount) override {
        note();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!holdAfter_.empty() && lastWrite_ == holdAfter_) {
                holdAfter_.clear();
                hold(lock);
            }
        }
        return inner_.viRead(vi, buf, count, retCount);
    }
    ViStatus viStatusDesc(ViObject vi, ViStatus status, ViChar* desc) override {
        return (note(), inner_.viStatusDesc(vi, status, desc));
    }
    ViStatus viFindRsrc(ViSession sesn, const ViChar* expr, ViFindList* list, ViUInt32* count, ViChar* desc) override {
        return (note(), inner_.viFindRsrc(sesn, expr, list, count, desc));
    }
    ViStatus viFindNext(ViFindList list, ViChar* desc) override { return (note(), inner_.viFindNext(list, desc)); }
    std::string describe() const override { return inner_.describe(); }

private:
    void hold(std::unique_lock<std::mutex>& lock) {
        holding_ = true;
        // Bounded, so that a window thread that never comes back fails the test instead of hanging it.
        expired_ = !changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
        holding_ = false;
    }
    void note() {
        if (std::this_thread::get_id() == windowThread_) onWindowThread_ = true;
    }

    VisaApi& inner_;
    const std::thread::id windowThread_ = std::this_thread::get_id();
    std::atomic<bool> onWindowThread_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string lastWrite_;
    std::string holdAfter_;
    int writesBeforeHold_ = 0;
    bool holding_ = false;
    bool released_ = false;
    bool expired_ = false;
};

template <class W = QWidget>
W* child(QWidget* window, const char* name) {
    W* w = window->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// The windows with the Qt event pump (the other ports stay the recording fakes), over the default
// scenario, the session opened by Done.
class ResponsiveWindows : public ::testing::Test {
protected:
    std::unique_ptr<test::SimFixture> sim = test::SimFixture::withDefaultScenario();
    HeldVisa visa{sim->visa};
    gui::QtEventPump pump;
    core::Context ctx{
        sim->state, visa,          ui::Ports{sim->fake.box, sim->fake.busy, pump, sim->fake.clock, sim->fake.files},
        sim->main,  sim->progress, sim->ctx.programDir};
    std::unique_ptr<gui::Program> program;
    QWidget* main = nullptr;

    void SetUp() override {
        sim->main.instAddr.text.clear();
        program = std::make_unique<gui::Program>(ctx);
        program->start();
        child<QPushButton>(program->addressWindow(), "Done")->click();
        main = program->mainWindow();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(main->isVisible());
    }
    void TearDown() override {
        program.reset();
        EXPECT_EQ(sim->fake.busy.depth, 0);
        EXPECT_FALSE(visa.calledOnWindowThread());
        EXPECT_FALSE(visa.expired()) << "the window thread never ran its events during the held call";
    }

    // Runs act once, from the event loop, as soon as the held call is in the module's hands.
    void whileHeld(std::function<void()> act) {
        auto* poll = new QTimer(main);
        QObject::connect(poll, &QTimer::timeout, main, [this, poll, act] {
            if (!visa.holding()) return;
            poll->stop();
            poll->deleteLater();
            act();
        });
        poll->start(0);
    }
};

TEST_F(ResponsiveWindows, WhileASurveyWaitsOnTheModuleTheWindowsRunTheirEventsAndOnlyHelpStarts) {
    visa.holdReplyTo("VXI:CONF:DNUM?");
    bool looked = false;
    whileHeld([&] {
        looked = true;
        EXPECT_EQ(sim->fake.busy.depth, 1) << "the busy pointer shows while the module is silent";
        EXPECT_FALSE(child(main, "DetectDriv")->isEnabled());
        EXPECT_FALSE(child(main, "downloadDriver")->isEnabled());
        child<QPushButton>(main, "Explain1")->click();
        EXPECT_TRUE(program->helpWindow()->isVisible());
        visa.release();
    });
    child<QPushButton>(main, "DetectDriv")->click();
    EXPECT_TRUE(looked);
    EXPECT_TRUE(child(main, "DetectDriv")->isEnabled());

    // The same survey with every call made on the window thread: the same commands, rows and boxes.
    auto direct = test::SimFixture::withDefaultScenario();
    direct->openSession();
    status::detectDrivClick(direct->ctx);
    EXPECT_EQ(sim->messages(), direct->messages());
    EXPECT_EQ(sim->main.list1.lines, direct->main.list1.lines);
    EXPECT_EQ(sim->boxes(), direct->boxes());
    EXPECT_EQ(sim->state.g_visaId, 0u) << "the survey closed its session";
}

TEST_F(ResponsiveWindows, ClosingTheMainWindowDuringAHeldCallReturnsAtOnceAndTheSurveyStopsAfterTheCall) {
    visa.holdReplyTo("VXI:CONF:DNUM?");
    bool closedWhileHeld = false;
    whileHeld([&] {
        main->close();
        closedWhileHeld = visa.holding();
        EXPECT_TRUE(main->isVisible()) << "the window waits for the survey";
        EXPECT_TRUE(sim->main.abortRequested);
        visa.release();
    });
    child<QPushButton>(main, "DetectDriv")->click();
    EXPECT_TRUE(closedWhileHeld) << "the close returned while the module still kept the call";
    EXPECT_FALSE(main->isVisible()) << "closed once the survey stopped";
    ASSERT_FALSE(sim->messages().empty());
    EXPECT_EQ(sim->messages().back(), "VXI:CONF:DNUM?") << "nothing was sent after the held command";
    EXPECT_TRUE(sim->fake.box.shown.empty());
    EXPECT_TRUE(sim->main.list1.lines.empty());
    EXPECT_EQ(sim->state.g_visaId, 0u) << "the survey closed its session";
}

// The status line while the module keeps a query waiting: what is awaited and how long it may still
// take, by the program's clock, once a second; read by a screen reader as the window's status bar;
// gone when the reply has come. The tick is the window's own: this waits for it in real time.
TEST_F(ResponsiveWindows, TheStatusLineSaysWhichReplyIsAwaitedAndForHowLong) {
    gui::installWindowAccessibility();  // as the program does at its start
    sim->main.statusNote = "simulated mainframe";
    auto* note = child<QLabel>(main, "statusNote");
    const QString waiting =
        QString::fromUtf8("Waiting for the module's reply to VXI:CONF:DLIS?  24 \u2014 up to 14 s more");
    visa.holdReplyTo("VXI:CONF:DLIS?  24");
    bool seen = false;
    QString accessible;
    QAccessible::Role role = QAccessible::NoRole;
    whileHeld([&] {
        sim->fake.clock.advance(6.0);
        seen = QTest::qWaitFor([&] { return note->text() == waiting; }, 3000);
        accessible = QAccessible::queryAccessibleInterface(note)->text(QAccessible::Name);
        role = QAccessible::queryAccessibleInterface(note)->role();
        visa.release();
    });
    QTest::mouseClick(child<QPushButton>(main, "DetectDriv"), Qt::LeftButton);
    EXPECT_TRUE(seen) << note->text().toStdString();
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(accessible, waiting);
    EXPECT_EQ(role, QAccessible::StatusBar);
    EXPECT_EQ(note->text(), "VISA: simulated mainframe") << "the wait is over";
    EXPECT_FALSE(sim->main.list1.lines.empty());
}

// Counts the paints of the widgets it watches.
class PaintCounter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched->objectName().toStdString()];
        return false;
    }
    std::map<std::string, int> paints;
};

#pragma push_macro("emit")
#undef emit
void notify(const ui::Signal& signal) { signal.emit(); }
#pragma pop_macro("emit")

std::string bytesText(long long sent, long long expected) {
    return "Have downloaded  " + std::to_string(sent) + " bytes of the  " + std::to_string(expected) +
           " bytes in the driver.";
}

// The window follows its model at once but paints at its frames: a widget that changed is painted
// once at the next frame however often it changed, one that did not is not painted, and a window the
// user closed formats nothing until it shows again.
TEST_F(ResponsiveWindows, ProgressPaintsWhatChangedOncePerFrameAndNothingWhileHidden) {
    ui::ProgressModel& progress = sim->progress;
    progress.load();
    gui::ProgressWindow* window = program->progressWindow();
    ASSERT_NE(window, nullptr);
    QApplication::processEvents();  // the first paint of the window
    PaintCounter counter;
    auto frame = [&] {
        window->paintFrame();
        QApplication::processEvents();  // the paint it let through
    };
    auto* bytes = child<QLabel>(window, "bytesInFile");
    auto* fileOf = child<QLabel>(window, "fileOf");
    auto* bar = child<QProgressBar>(window, "fileProgress");
    for (QWidget* w : {static_cast<QWidget*>(bytes), static_cast<QWidget*>(fileOf), static_cast<QWidget*>(bar)})
        w->installEventFilter(&counter);

    // Three texts between two turns of the event loop.
    progress.fileNumber = 1;
    progress.fileCount = 2;
    progress.fileBytesTotal = 10000;
    for (long long sent : {5120, 6144, 7168}) {
        progress.fileBytesSent = sent;
        progress.bytesInFile.set(bytesText(sent, 10000));
        notify(progress.changed);
    }
    EXPECT_EQ(bytes->text(), QString::fromStdString(bytesText(7168, 10000)));
    EXPECT_EQ(bytes->accessibleName(), bytes->text());
    EXPECT_EQ(fileOf->text(), "File 1 of 2");
    EXPECT_EQ(bar->value(), 716);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints["bytesInFile"] + counter.paints["fileOf"] + counter.paints["fileProgress"], 0)
        << "nothing is painted before the frame";
    frame();
    EXPECT_EQ(counter.paints["bytesInFile"], 1);
    EXPECT_EQ(counter.paints["fileOf"], 1);
    EXPECT_EQ(counter.paints["fileProgress"], 1);

    // The count moves within the bar's percentage: only the bytes are painted; a frame with nothing new
    // paints nothing.
    progress.fileBytesSent = 7190;
    progress.bytesInFile.set(bytesText(7190, 10000));
    notify(progress.changed);
    frame();
    frame();
    EXPECT_EQ(counter.paints["bytesInFile"], 2);
    EXPECT_EQ(counter.paints["fileOf"], 1);
    EXPECT_EQ(counter.paints["fileProgress"], 1);

    // The next file starts its bar again; the bytes, unchanged, are not painted.
    progress.fileNumber = 2;
    progress.fileBytesSent = 0;
    notify(progress.changed);
    frame();
    EXPECT_EQ(fileOf->text(), "File 2 of 2");
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(counter.paints["bytesInFile"], 2);
    EXPECT_EQ(counter.paints["fileOf"], 2);
    EXPECT_EQ(counter.paints["fileProgress"], 2);

    // A path longer than its box runs past it to the window's edge, measured at the frame.
    auto* file = child<QLabel>(window, "downFilename");
    const int boxWidth = file->width();
    const std::string path = "Downloading file: /" + std::string(40, 'd') + "/" + std::string(40, 'p') + ".du";
    progress.downFilename.set(path);
    EXPECT_EQ(file->text(), QString::fromStdString(path));
    ASSERT_GT(file->sizeHint().width(), boxWidth);
    frame();
    EXPECT_EQ(file->width(), file->sizeHint().width());
    EXPECT_EQ(counter.paints["bytesInFile"], 2) << "a frame paints only what changed";

    // Closed by the user: what is written meanwhile waits for the window to show again.
    window->close();
    progress.bytesInFile.set(bytesText(1024, 10000));
    progress.reboot2.set("Rebooting ..... back in  40 seconds.");
    EXPECT_EQ(bytes->text(), QString::fromStdString(bytesText(7190, 10000)));
    EXPECT_EQ(child<QLabel>(window, "Reboot2")->text(), "");
    window->show();
    EXPECT_EQ(bytes->text(), QString::fromStdString(bytesText(1024, 10000))) << "in it before its first paint";
    EXPECT_EQ(child<QLabel>(window, "Reboot2")->text(), "Rebooting ..... back in  40 seconds.");
    progress.unload();
}

// A file's pieces go to the worker as one run, and while the module keeps a piece waiting the window
// shows how far the file has come, by the window's own frames: this waits for them in real time.
TEST_F(ResponsiveWindows, WhileAPieceIsHeldTheWindowShowsTheCountOfThePiecesBeforeIt) {
    test::ScratchDir dir;
    const std::string line = dir.write("drv.du", test::driverFileBytes(24800));
    sim->progress.load();
    gui::ProgressWindow* window = program->progressWindow();
    ASSERT_NE(window, nullptr);
    auto* bytes = child<QLabel>(window, "bytesInFile");
    auto* bar = child<QProgressBar>(window, "fileProgress");
    sim->progress.fileNumber = sim->progress.fileCount = 1;
    visa.holdWrite(12);  // the twelfth piece: the text of the tenth is due
    bool seen = false;
    int barWhileHeld = -1;
    whileHeld([&] {
        seen = QTest::qWaitFor([&] { return bytes->text() == QString::fromStdString(bytesText(10240, 24799)); }, 3000);
        barWhileHeld = bar->value();
        visa.release();
    });
    EXPECT_TRUE(download::downloadFile(ctx, line));
    EXPECT_TRUE(seen) << bytes->text().toStdString();
    EXPECT_EQ(barWhileHeld, 10240 * 1000 / 24799);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bytes->text() == QString::fromStdString(bytesText(24799, 24799)); }, 3000))
        << "the last count follows at once";
    EXPECT_EQ(bar->value(), 1000);
    EXPECT_TRUE(sim->fake.box.shown.empty());
    sim->progress.unload();
}

}  // namespace
}  // namespace ferrowynd
