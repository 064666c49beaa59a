// The Qt event pump with every VISA call made right on the window thread, as the program made them
// before its calls went to a worker: the baseline of the window benchmarks.
#pragma once

#include "gui/qt_ports.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ferrowynd::bench {

class PumpOnWindowThread final : public ui::EventPumpPort {
public:
    void pumpEvents() override { qt_.pumpEvents(); }
    void waitEvents(double maxSeconds) override { qt_.waitEvents(maxSeconds); }

private:
    gui::QtEventPump qt_;
};

// Before the QApplication: the display when there is one (Xvfb for a software display), else Qt's
// offscreen platform, which the figures then name.
inline void chooseQtPlatform() {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::printf("(no display: Qt's offscreen platform; run under Xvfb for a software display)\n");
    }
}

// The folder of the executables and of dnames.txt: bin/ beside the benchmarks' folder.
inline std::string binFolder() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    return (std::filesystem::path(self).parent_path().parent_path() / "bin").string();
}

}  // namespace ferrowynd::bench
