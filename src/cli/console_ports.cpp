// Console ports of ferrowynd-cli.
#include "cli/console_ports.h"

#include "core/os.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <thread>

namespace ferrowynd::cli {

namespace {

// Each CR directly before an LF is dropped, so "a\r\nb" becomes "a\nb". A lone CR is kept.
std::string plainLines(std::string_view text) {
    std::string s;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        s += text[i];
    }
    return s;
}

// The same text is matched in Session::workSimulatedPanel.
constexpr std::string_view kLoaderPromptTitle = "Ready For Flash Download, Set Load Switch ON";

// Matching is exact: "c" and "C" count, but "N" or "Cancel" do not.
bool isCancel(const std::string& line) {
    return line == "c" || line == "C" || line == "cancel" || line == "n" || line == "no";
}

}  // namespace

// The count starts at the steady clock's epoch, so only differences between two readings mean
// anything.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ui::Answer ConsoleBox::show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) {
    ++shown;
    if (icon == ui::Icon::Warning) ++warnings;
    // Without a terminal, a box that keeps coming back unchanged is a wait for the module (the
    // Run/Load switch): it is printed once, then the wait goes on quietly, with a line now and then.
    const bool repeated = !interactive_ && title == repeatTitle_ && text == repeatText_;
    if (!repeated) {
        // An open progress or countdown line is finished first, so the box starts on its own line.
        if (progressLine) progressLine->end(err_);
        err_ << title << ": " << plainLines(text) << "\n";
        if (note) {
            const std::string line = note(title);
            if (!line.empty()) err_ << line << "\n";
        }
        err_.flush();
    }

    // The loader prompt asks the user to act on the module; it waits for the module, not for a choice.
    const bool loaderPrompt = title == kLoaderPromptTitle;
    if (interactive_) {
        // Every question comes before the first change to the module: cancelling leaves it as it was.
        auto cancelled = [this] {
            err_ << "ferrowynd-cli: cancelled; nothing was changed on the module\n" << std::flush;
            return ui::Answer::Cancel;
        };
        if (loaderPrompt) {
            err_ << "[press Enter when done, or c and Enter to cancel] " << std::flush;
            std::string line;
            // Any line other than a cancel word means the user has acted; end of input cancels.
            if (!std::getline(in_, line) || isCancel(line)) return cancelled();
            return ui::Answer::Ok;
        }
        // A box with only an OK button reads no input.
        if (buttons == ui::Buttons::Ok) return ui::Answer::Ok;
        // Unknown input, including an empty line, asks again; end of input cancels.
        for (;;) {
            err_ << "Continue? [o]k / [c]ancel: " << std::flush;
            std::string line;
            if (!std::getline(in_, line)) return cancelled();
            if (line == "o" || line == "O" || line == "ok" || line == "OK" || line == "y" || line == "yes")
                return ui::Answer::Ok;
            if (isCancel(line)) return cancelled();
        }
    }

    if (repeated) {
        const double waited = steady_() - repeatStart_;
        // The wait is measured from the first showing of this box. Past the limit, the box refuses
        // and asks the main model to abort.
        if (waited > repeatTimeoutSeconds) {
            err_ << "ferrowynd-cli: gave up waiting after " << repeatTimeoutSeconds << " seconds\n";
            refused = true;
            if (main) main->abortRequested = true;
            return ui::Answer::Cancel;
        }
        // Notes are spaced by waitNoteSeconds: with 10, they come at about 10 s, 20 s and so on of
        // waiting.
        if (waited - lastWaitNote_ >= waitNoteSeconds) {
            lastWaitNote_ = waited;
            err_ << "ferrowynd-cli: still waiting, " << static_cast<long long>(waited) << " s of "
                 << repeatTimeoutSeconds << " s\n"
                 << std::flush;
        }
        pause(repeatPauseSeconds);
    } else {
        // A new box starts a new wait: its text, title and start time are kept to recognise the
        // next repeat.
        repeatTitle_ = std::string(title);
        repeatText_ = std::string(text);
        repeatStart_ = steady_();
        lastWaitNote_ = 0.0;
    }
    // Without a terminal, OK boxes and the loader prompt go on by themselves. Anything else needs
    // --yes, or the command stops.
    if (buttons == ui::Buttons::Ok || loaderPrompt) return ui::Answer::Ok;
    if (assumeYes_) return ui::Answer::Ok;
    err_ << "ferrowynd-cli: no terminal to ask on; pass --yes to answer OK. Stopping.\n";
    refused = true;
    return ui::Answer::Cancel;
}

// The whole pause, however soon the pump returns.
void ConsoleBox::pause(double seconds) {
    // Without a pump there is no pause at all.
    if (!pump) return;
    const double until = steady_() + seconds;
    // The pump may return early, so it is called again until the deadline is reached.
    for (double now = steady_(); now < until; now = steady_()) pump->waitEvents(until - now);
}

void ConsolePump::waitEvents(double maxSeconds) {
    if (maxSeconds <= 0) return;
    // Each call sleeps at most 0.25 s. A request of 2 s returns after 0.25 s, and the caller
    // loops.
    double s = maxSeconds < 0.25 ? maxSeconds : 0.25;
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

double ConsoleClock::secondsSinceMidnight() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    const std::tm local = os::localTime(t);
    double frac = duration<double>(now.time_since_epoch()).count();
    // Only the fractional part of the epoch seconds is kept. It is added to the whole seconds of
    // local time.
    frac -= static_cast<double>(static_cast<long long>(frac));
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + frac;
}

void TerminalLine::end(std::ostream& out) {
    // A closed line gets no extra newline, so ending twice is harmless.
    if (!open) return;
    out << "\n" << std::flush;
    open = false;
}

ui::Connections reportProgress(std::ostream& err, ui::ProgressModel& progress, bool terminal, TerminalLine& bar,
                               ui::WaitModel& wait, ui::ClockPort& clock) {
    // The returned connections must be kept by the caller. The stream, bar, wait model, clock and
    // progress model are captured by reference and must outlive them.
    ui::Connections connections;
    if (terminal) {
        // The last countdown text drawn is shared across calls, so an unchanged countdown is not
        // drawn again.
        auto shown = std::make_shared<std::string>();
        connections.push_back(wait.changed.connect([&err, &bar, &wait, &clock, shown] {
            // When the wait stops being a restart, its countdown line is erased and the bar is
            // marked closed.
            if (wait.kind != ui::WaitModel::Kind::Restart) {
                // The countdown goes with its wait; what the bar's line held before it is already gone.
                if (!shown->empty() && bar.open) err << "\r\033[K" << std::flush;
                if (!shown->empty()) bar.open = false;
                shown->clear();
                return;
            }
            const std::string note = ui::waitNote(wait, clock.secondsSinceMidnight());
            if (note.empty() || note == *shown) return;
            *shown = note;
            err << "\r\033[K" << note << std::flush;
            bar.open = true;
        }));
    }
    auto line = [&err, &bar](const ui::TextModel& label) {
        if (label.text.empty()) return;
        bar.end(err);
        err << label.text << "\n" << std::flush;
    };
    // Each of these labels prints on its own line, after any open bar is ended. Empty texts print
    // nothing.
    for (ui::TextModel* label : {&progress.vxiMemory, &progress.reboot1, &progress.downFilename, &progress.reboot2})
        connections.push_back(label->changed.connect([label, line] { line(*label); }));
    connections.push_back(progress.bytesInFile.changed.connect([&err, &progress, &bar, terminal] {
        if (progress.bytesInFile.text.empty()) return;
        if (!terminal) {
            err << progress.bytesInFile.text << "\n" << std::flush;
            return;
        }
        const int width = 30;
        // A zero total is taken as 1 to avoid dividing by zero, and sent is capped at the total.
        // With 512 of 2048 bytes sent, 30 * 512 / 2048 gives 7 filled cells.
        const long long total = progress.fileBytesTotal > 0 ? progress.fileBytesTotal : 1;
        const long long sent = std::min(progress.fileBytesSent, total);
        const int filled = static_cast<int>(width * sent / total);
        err << "\r\033[K[" << std::string(filled, '#') << std::string(width - filled, '.') << "] "
            << progress.bytesInFile.text << std::flush;
        bar.open = true;
        // A full bar stays on its line: the file is sent.
        if (sent == total) bar.end(err);
    }));
    return connections;
}

}  // namespace ferrowynd::cli
