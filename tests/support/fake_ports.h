// Scripted stand-ins for the ports: every box is recorded and answered from a queue; a box the
// test did not expect fails the test.
#pragma once

#include "core/context.h"
#include "core/ports.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::test {

struct Box {
    std::string text;
    std::string title;
    ui::Buttons buttons;
    ui::Icon icon;
};

class FakeMessageBox final : public ui::MessageBoxPort {
public:
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) override;
    // The next box is expected; it is answered with answer.
    void expect(ui::Answer answer = ui::Answer::Ok) { answers.push_back(answer); }
    // Boxes with no queued answer fail the test and are answered with OK.
    std::vector<Box> shown;
    std::deque<ui::Answer> answers;
    // Called while a box is up, before it is answered (a test can look at the windows then).
    std::function<void(const Box&)> onShow;
};

class FakeBusyPointer final : public ui::BusyPointerPort {
public:
    void push() override {
        ++depth;
        ++pushes;
    }
    void pop() override { --depth; }
    int depth = 0;  // 0 when every busy pointer was restored
    int pushes = 0;
};

class FakeClock final : public ui::ClockPort {
public:
    double secondsSinceMidnight() override { return now; }
    void advance(double s);  // wraps at midnight
    double now = 3600.0;
};

class FakePump final : public ui::EventPumpPort {
public:
    explicit FakePump(FakeClock& clock) : clock_(clock) {}
    void pumpEvents() override;
    void waitEvents(double maxSeconds) override;  // advances the clock; never sleeps
    int pumps = 0;
    int waits = 0;
    double waited = 0.0;
    // Runs on every pump and wait: a test acts here as a user would between events.
    std::function<void()> onEvents;

private:
    FakeClock& clock_;
};

class FakeFileDialog final : public ui::FileDialogPort {
public:
    std::optional<std::string> openFiles(const ui::FileDialogRequest& request) override;
    std::deque<std::optional<std::string>> answers;  // nullopt = Cancel
    std::vector<ui::FileDialogRequest> requests;
};

// All five fakes together, with the Ports view logic takes.
struct FakePorts {
    FakeMessageBox box;
    FakeBusyPointer busy;
    FakeClock clock;
    FakePump pump{clock};
    FakeFileDialog files;
    ui::Ports ports() { return ui::Ports{box, busy, pump, clock, files}; }
};

}  // namespace ferrowynd::test
