// The ports on a terminal: boxes become messages on standard error, prompts are asked on the terminal.
#pragma once

#include "core/models.h"
#include "core/ports.h"

#include <functional>
#include <iosfwd>
#include <string>

namespace ferrowynd::cli {

// The progress bar's line on a terminal: rewritten in place while a file goes, so it has no line
// end of its own until it is full; whatever is written next ends it first.
struct TerminalLine {
    bool open = false;
    void end(std::ostream& out);
};

class ConsoleBox final : public ui::MessageBoxPort {
public:
    ConsoleBox(std::ostream& err, std::istream& in, std::function<double()> steady, bool interactive, bool assumeYes)
        : err_(err), in_(in), steady_(std::move(steady)), interactive_(interactive), assumeYes_(assumeYes) {}
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) override;

    int shown = 0;
    int warnings = 0;
    // Set when a prompt could not be answered without a terminal: the command stopped there.
    bool refused = false;
    // How long, without a terminal, the same acknowledgement may repeat before the command gives up
    // (the Flash download's loader prompt waits for the module this way), the pause between its
    // passes, and how often the quiet wait says that it goes on.
    double repeatTimeoutSeconds = 120.0;
    double repeatPauseSeconds = 1.0;
    double waitNoteSeconds = 10.0;
    ui::MainModel* main = nullptr;      // to end the running operation when waiting gives up
    ui::EventPumpPort* pump = nullptr;  // the pause between repeated boxes
    // A line to add under a box, given its title (the address that failed); empty for none.
    std::function<std::string(std::string_view title)> note;
    // The progress bar's line, ended before a box is written.
    TerminalLine* progressLine = nullptr;

private:
    std::ostream& err_;
    std::istream& in_;
    std::function<double()> steady_;
    bool interactive_;
    bool assumeYes_;
    void pause(double seconds);

    std::string repeatTitle_;
    std::string repeatText_;
    double repeatStart_ = 0.0;
    double lastWaitNote_ = 0.0;
};

class ConsoleBusy final : public ui::BusyPointerPort {
public:
    void push() override {}
    void pop() override {}
};

class ConsolePump final : public ui::EventPumpPort {
public:
    void pumpEvents() override {}
    void waitEvents(double maxSeconds) override;
};

class ConsoleClock final : public ui::ClockPort {
public:
    double secondsSinceMidnight() override;
};

class NoFileDialog final : public ui::FileDialogPort {
public:
    std::optional<std::string> openFiles(const ui::FileDialogRequest&) override { return std::nullopt; }
};

// Writes download progress to standard error: a bar on a terminal, plain lines otherwise; for as long
// as the connections are kept.
// On a terminal the module's restarts count down on the bar's line too (wait and clock), and the
// countdown goes when the wait ends.
[[nodiscard]] ui::Connections reportProgress(std::ostream& err, ui::ProgressModel& progress, bool terminal,
                                             TerminalLine& bar, ui::WaitModel& wait, ui::ClockPort& clock);

double steadySeconds();

}  // namespace ferrowynd::cli
