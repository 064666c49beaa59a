// Pictures of the single windows for the documentation: the address, choice, main and step help
// windows over the built-in simulated mainframe, each with its frame as the screen shows it.
// scripts/screenshots runs this on a virtual X display with a window manager.
//
//   window_screenshots FOLDER
#include "app/visa_setup.h"
#include "gui/address_window.h"
#include "gui/choice_window.h"
#include "gui/help_window.h"
#include "gui/main_window.h"
#include "gui/program.h"
#include "gui/qt_ports.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>

namespace ferrowynd {
namespace {

// Nothing on the way to the pictures shows a box; one that comes means the pictures would show a
// program in trouble, and under the virtual display nobody would answer it.
class RefuseBoxes final : public ui::MessageBoxPort {
public:
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons, ui::Icon) override {
        std::fprintf(stderr, "window_screenshots: unexpected box \"%.*s\": %.*s\n", static_cast<int>(title.size()),
                     title.data(), static_cast<int>(text.size()), text.data());
        failed = true;
        return ui::Answer::Ok;
    }
    bool failed = false;
};

// Lets the window manager map and decorate what was just shown.
void settle(int ms = 700) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window with its frame; the client area alone when the screen cannot be grabbed.
bool shoot(QWidget* window, const QDir& folder, const char* name) {
    if (!window) {
        std::fprintf(stderr, "window_screenshots: no window for %s\n", name);
        return false;
    }
    window->raise();
    window->activateWindow();
    settle();
    const QRect frame = window->frameGeometry();
    QPixmap picture =
        QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (picture.isNull() || frame.width() <= window->width()) picture = window->grab();
    const QString path = folder.filePath(QString::fromLatin1(name));
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "window_screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool click(QWidget* window, const char* button) {
    auto* b = window ? window->findChild<QPushButton*>(QString::fromLatin1(button)) : nullptr;
    if (!b) {
        std::fprintf(stderr, "window_screenshots: no button %s\n", button);
        return false;
    }
    b->click();
    return true;
}

int takePictures(const QDir& out) {
    app::VisaOptions options;
    options.simulate = true;
    app::VisaSetup setup = app::makeVisa(options, std::make_shared<sim::RealWait>());
    if (!setup.visa) {
        std::fprintf(stderr, "window_screenshots: %s\n", setup.error.c_str());
        return 1;
    }
    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    gui::QtPorts qt;
    RefuseBoxes boxes;
    main.statusNote = setup.note;
    core::Context ctx{state, *setup.visa, ui::Ports{boxes, qt.busy, qt.pump, qt.clock, qt.files},
                      main,  progress,    FERROWYND_EXAMPLES};

    bool ok = true;
    gui::Program program(ctx);
    program.start();
    QWidget* address = program.addressWindow();
    address->move(60, 60);
    ok = shoot(address, out, "address_window.png") && ok;

    ok = click(address, "autoFind") && ok;
    QWidget* choice = program.choiceWindow();
    if (choice) {
        choice->move(140, 200);
        if (auto* list = choice->findChild<QListWidget*>(QStringLiteral("cmdrListbox"))) list->setCurrentRow(0);
    }
    ok = shoot(choice, out, "choice_window.png") && ok;
    ok = click(choice, "cmdrOK") && ok;

    ok = click(address, "Done") && ok;
    QWidget* mainWindow = program.mainWindow();
    if (mainWindow) mainWindow->move(20, 20);
    ok = click(mainWindow, "DetectDriv") && ok;
    ok = shoot(mainWindow, out, "main_window.png") && ok;

    ok = click(mainWindow, "Explain1") && ok;
    QWidget* help = program.helpWindow();
    if (help) help->move(120, 120);
    ok = shoot(help, out, "step_help_window.png") && ok;

    return ok && !boxes.failed ? 0 : 1;
}

}  // namespace
}  // namespace ferrowynd

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_screenshots FOLDER\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "window_screenshots: cannot make %s\n", argv[1]);
        return 1;
    }
    return ferrowynd::takePictures(out);
}
