// Scripted ports for tests.
#include "support/fake_ports.h"

#include <gtest/gtest.h>

namespace ferrowynd::test {

// Each box is recorded and passed to onShow before the answer queue is checked, so a test sees
// even an unexpected box; queued answers are used first in, first out, one per box.
ui::Answer FakeMessageBox::show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) {
    Box box{std::string(text), std::string(title), buttons, icon};
    shown.push_back(box);
    if (onShow) onShow(box);
    if (answers.empty()) {
        ADD_FAILURE() << "unexpected message box, title \"" << box.title << "\", text \"" << box.text << "\"";
        return ui::Answer::Ok;
    }
    ui::Answer a = answers.front();
    answers.pop_front();
    return a;
}

// The loop takes off whole days until the time is under 86400, so a clock at 86000 moved on by 500
// reads 100.
void FakeClock::advance(double s) {
    now += s;
    while (now >= 86400.0) now -= 86400.0;
}

void FakePump::pumpEvents() {
    ++pumps;
    if (onEvents) onEvents();
}

void FakePump::waitEvents(double maxSeconds) {
    ++waits;
    // Time passes in steps, as window events would wake the wait.
    double step = maxSeconds < 1.0 ? maxSeconds : 1.0;
    // A wait of 2.5 seconds moves the clock by only 1.0, so a caller waiting for a deadline makes
    // several waits, and onEvents runs after each one.
    waited += step;
    clock_.advance(step);
    if (onEvents) onEvents();
}

// The request is recorded even when no answer is queued, and an empty queue answers as Cancel.
std::optional<std::string> FakeFileDialog::openFiles(const ui::FileDialogRequest& request) {
    requests.push_back(request);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.pop_front();
    return a;
}

}  // namespace ferrowynd::test
