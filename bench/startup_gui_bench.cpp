// Time from starting "ferrowynd --simulate" to its first window on the screen, against a bare Qt
// window started the same way in the same run (goal: at most 1.5 times the bare window's time).
#include "gui/program.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds from fork to the child's "shown" line; negative when the child said nothing.
double timeToShown(const std::vector<std::string>& command) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const double start = monotonicSeconds();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("FERROWYND_EXIT_WHEN_SHOWN", "1", 1);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto at = text.find("shown ");
    if (at == std::string::npos) return -1;
    return std::atof(text.c_str() + at + 6) - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc > 1 && (std::strcmp(argv[1], "--bare") == 0 || std::strcmp(argv[1], "--bare-label") == 0)) {
        // The baseline: a plain window of the address window's size; with --bare-label it also shows
        // one line of text, so the fonts are loaded as in any window with words in it.
        QApplication application(argc, argv);
        ferrowynd::gui::exitWhenFirstShown();
        QWidget window;
        window.setWindowTitle(QStringLiteral("bare"));
        window.resize(402, 222);
        if (std::strcmp(argv[1], "--bare-label") == 0) {
            auto* label = new QLabel(QStringLiteral("Enter address here:"), &window);
            label->move(72, 96);
        }
        window.show();
        return application.exec();
    }

    const std::string self = selfPath();
    std::string program = argc > 1 && *argv[1] ? argv[1] : self.substr(0, self.rfind('/')) + "/../bin/ferrowynd";
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    std::vector<double> bare, label, ours;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(timeToShown({self, "--bare"}));
        label.push_back(timeToShown({self, "--bare-label"}));
        ours.push_back(timeToShown({program, "--simulate"}));
        if (bare.back() < 0 || label.back() < 0 || ours.back() < 0) {
            std::fprintf(stderr, "a window was never shown (is %s built, and is there a display?)\n", program.c_str());
            return 1;
        }
    }
    const double b = median(bare), l = median(label), o = median(ours);
    std::printf("first window shown, median of %d runs (platform %s):\n", runs,
                std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "xcb");
    std::printf("  bare Qt window:        %7.1f ms\n", b * 1000);
    std::printf("  bare window, one label:%7.1f ms\n", l * 1000);
    std::printf("  ferrowynd --simulate:  %7.1f ms\n", o * 1000);
    std::printf("  ratio to the bare window: %.2fx (goal: at most 1.5x); to the one with a label: %.2fx\n", o / b,
                o / l);
    return 0;
}
