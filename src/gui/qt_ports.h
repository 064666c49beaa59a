// The ports as the windows give them: message boxes, the hourglass, the event loop, the clock
// and the file-open dialog, all through Qt.
#pragma once

#include "core/ports.h"
#include "gui/call_worker.h"

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace ferrowynd::gui {

// A window that stands for hardware (the simulated mainframe's front panel): the program's boxes
// never block it.
inline constexpr const char* kHardwareWindow = "ferrowyndHardware";
void markAsHardwareWindow(QWidget* window);

class QtMessageBox final : public ui::MessageBoxPort {
public:
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) override;
};

class QtBusyPointer final : public ui::BusyPointerPort {
public:
    void push() override;
    void pop() override;
};

class QtEventPump final : public ui::EventPumpPort {
public:
    void pumpEvents() override;
    // Sleeps in the event loop until an event comes or the time is up.
    void waitEvents(double maxSeconds) override;
    // On a worker thread of its own, started at the first call.
    void runBlocking(const std::function<void()>& call) override;
    // work on the same worker, whole; show on this thread once per display frame while it runs.
    void runSteps(const std::function<void(const std::function<void()>& step)>& work,
                  const std::function<void()>& show) override;

private:
    std::unique_ptr<CallWorker> worker_;
};

// How long a frame of the primary screen lasts, in milliseconds: nothing is painted more often.
int displayFrameMs();

class QtClock final : public ui::ClockPort {
public:
    double secondsSinceMidnight() override;
};

class QtFileDialog final : public ui::FileDialogPort {
public:
    std::optional<std::string> openFiles(const ui::FileDialogRequest& request) override;

private:
    QString lastFolder_;  // where the files last taken came from
};

// "GPIB downloadable files (*.du)|*.du|All Files (*.*)|*.*" as Qt writes filters:
// "GPIB downloadable files (*.du);;All Files (*.*)".
QStringList qtFilters(std::string_view filter);
// What the dialog hands back: one path as it is, several as the folder, NUL and each name.
std::optional<std::string> dialogResult(const QStringList& paths);

struct QtPorts {
    QtMessageBox box;
    QtBusyPointer busy;
    QtEventPump pump;
    QtClock clock;
    QtFileDialog files;
    ui::Ports ports() { return ui::Ports{box, busy, pump, clock, files}; }
};

}  // namespace ferrowynd::gui
