// Ports that never wait, for benchmarks: they measure the program, not a window system.
#pragma once

#include "core/ports.h"

#include <iostream>
#include <optional>
#include <string>

namespace ferrowynd::bench {

// Logs each box to stderr and answers Ok at once; boxes counts them so a benchmark can report any
// that appeared.
struct BenchBox final : ui::MessageBoxPort {
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons, ui::Icon) override {
        std::cerr << "box: " << title << ": " << text << "\n";
        ++boxes;
        return ui::Answer::Ok;
    }
    int boxes = 0;
};
// Pushing and popping do nothing, so no pointer change costs time.
struct BenchBusy final : ui::BusyPointerPort {
    void push() override {}
    void pop() override {}
};
// Neither call waits, so no time is spent waiting for events.
struct BenchPump final : ui::EventPumpPort {
    void pumpEvents() override {}
    void waitEvents(double) override {}
};
// The clock always reads midnight, 0 seconds.
struct BenchClock final : ui::ClockPort {
    double secondsSinceMidnight() override { return 0; }
};
struct BenchFiles final : ui::FileDialogPort {
    std::optional<std::string> openFiles(const ui::FileDialogRequest&) override { return std::nullopt; }
};

}  // namespace ferrowynd::bench
