// Starting the windowed program, and the windows of the program and how they meet.
#include "gui/program.h"

#include "app/audit_log.h"
#include "app/visa_setup.h"
#include "core/version.h"
#include "gui/address_window.h"
#include "gui/choice_window.h"
#include "gui/form_layout.h"
#include "gui/front_panel_window.h"
#include "gui/help_window.h"
#include "gui/main_window.h"
#include "gui/program.h"
#include "gui/progress_window.h"
#include "gui/qt_ports.h"
#include "session/session.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferrowynd::gui {

namespace {

// Tells when a watched window hides (closed by the user or by the program).
class HideWatcher final : public QObject {
public:
    explicit HideWatcher(std::function<void()> hidden) : hidden_(std::move(hidden)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) hidden_();
        return false;
    }

private:
    std::function<void()> hidden_;
};

}  // namespace

Program::Program(core::Context& ctx)
    : ctx_(ctx), hideWatcher_(std::make_unique<HideWatcher>([this] { checkLastWindow(); })) {
    connections_.push_back(address_.mainWindowNeeded.connect([this] { ensureMainWindow(); }));
    connections_.push_back(address_.choiceChanged.connect([this] { renderChoice(); }));
    connections_.push_back(ctx_.progress.changed.connect([this] { renderProgress(); }));
    connections_.push_back(ctx_.main.operationChanged.connect([this] { checkLastWindow(); }));
}

Program::~Program() = default;

void Program::start(const std::function<void(QWidget&)>& place) {
    ensureAddressWindow();
    if (place) place(*addressWindow_);
    showAddressWindow();
}

void Program::ensureAddressWindow() {
    if (!addressWindow_) {
        gui::AddressWindow::Actions actions;
        actions.opened = [this] {
            ensureMainWindow();
            if (!mainWindow_->isVisible()) {
                // The main window takes the address window's place; the panel moves on beside it.
                mainWindow_->move(addressWindow_->frameGeometry().topLeft());
                if (panel_ && panel_->isVisible()) placeBesidePanel(*mainWindow_);
            }
            mainWindow_->show();
            mainWindow_->raise();
            mainWindow_->activateWindow();
            addressWindow_->close();
        };
        actions.closed = [this] {
            // The choice belongs to the address window and goes with it.
            if (address_.choiceShown) session::choiceClosed(address_);
        };
        addressWindow_ = std::make_unique<gui::AddressWindow>(ctx_, address_, std::move(actions));
        watch(*addressWindow_);
    }
}

void Program::showAddressWindow() {
    ensureAddressWindow();
    if (addressWindow_->isVisible()) {
        addressWindow_->raise();
        addressWindow_->activateWindow();
        return;
    }
    address_.reset();
    addressWindow_->show();
    addressWindow_->raise();
    addressWindow_->activateWindow();
}

void Program::showHelp(int step) {
    if (!helpWindow_) {
        helpWindow_ = std::make_unique<HelpWindow>();
        watch(*helpWindow_);
    }
    helpWindow_->showStep(step);
}

void Program::ensureMainWindow() {
    if (mainWindow_) return;
    MainWindow::Actions actions;
    actions.modify = [this] { showAddressWindow(); };
    actions.help = [this](int step) { showHelp(step); };
    if (panel_) {
        actions.showFrontPanel = [this] {
            if (!panel_->isVisible()) panel_->showBeside(*mainWindow_);
            panel_->raise();
        };
    }
    mainWindow_ = std::make_unique<MainWindow>(ctx_, std::move(actions));
    watch(*mainWindow_);
}

void Program::placeBesidePanel(QWidget& window) {
    if (!panel_) return;
    if (QScreen* screen = window.screen()) {
        const QRect free = screen->availableGeometry();
        const QRect frame = window.frameGeometry();
        const int width = frame.width() + gui::FrontPanelWindow::kGap + panel_->frameGeometry().width();
        QPoint at = frame.topLeft();
        if (at.x() + width > free.right() + 1) at.setX(std::max(free.left(), free.right() + 1 - width));
        at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() + 1 - frame.height())));
        window.move(at);
    }
    panel_->showBeside(window);
}

void Program::watch(QWidget& window) { window.installEventFilter(hideWatcher_.get()); }

void Program::checkLastWindow() {
    if (!onLastWindowGone_ || ctx_.main.operationRunning) return;
    for (QWidget* w : {static_cast<QWidget*>(mainWindow_.get()), static_cast<QWidget*>(addressWindow_.get()),
                       static_cast<QWidget*>(choiceWindow_.get()), static_cast<QWidget*>(helpWindow_.get()),
                       static_cast<QWidget*>(progressWindow_.get())})
        if (w && w->isVisible()) return;
    onLastWindowGone_();
}

void Program::renderChoice() {
    if (address_.choiceShown) {
        if (!choiceWindow_) {
            choiceWindow_ = std::make_unique<gui::ChoiceWindow>(address_);
            watch(*choiceWindow_);
        }
        choiceWindow_->show();
        choiceWindow_->raise();
        choiceWindow_->activateWindow();
    } else if (choiceWindow_) {
        choiceWindow_->close();
    }
}

void Program::renderProgress() {
    if (ctx_.progress.shown) {
        // Shown once per load; a window the user closed is not brought back by the next text.
        if (progressLoaded_) return;
        progressLoaded_ = true;
        if (!progressWindow_) {
            progressWindow_ = std::make_unique<gui::ProgressWindow>(ctx_.progress);
            watch(*progressWindow_);
        }
        progressWindow_->show();
        progressWindow_->raise();
        // Shown before the operation goes on without the event loop for a while.
        progressWindow_->repaint();
    } else {
        progressLoaded_ = false;
        if (progressWindow_ && progressWindow_->isVisible()) progressWindow_->close();
    }
}

namespace {

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// For the start-up benchmark: the moment a window is first on the screen, then out.
class ShownProbe final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                std::printf("shown %.6f\n", monotonicSeconds());
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
        return false;
    }
};

constexpr const char* kUsage =
    "Usage: ferrowynd [--simulate [SCENARIO]] [--transcript FILE] [--visa-library PATH|builtin]\n"
    "                 [--audit-log FILE]\n"
    "\n"
    "Keeps the instrument drivers of a VXI command module: surveys the instruments and their\n"
    "drivers, and downloads driver files into the module's RAM or Flash ROM.\n"
    "\n"
    "  --simulate [SCENARIO]  work with simulated mainframes on a virtual GPIB bus: the built-in\n"
    "                         scenario, or the scenario file SCENARIO (YAML) when that file exists\n"
    "  --scenario FILE        the same with the scenario file FILE (also --simulate=FILE)\n"
    "  --transcript FILE      write every session, write and read to FILE (JSON lines): the simulated\n"
    "                         module's with --simulate, else the program's own VISA calls, timed\n"
    "  --visa-library PATH    load the VISA library PATH; \"builtin\" takes the program's own VISA.\n"
    "                         Without it an installed VISA library is used when one is found,\n"
    "                         else the built-in one\n"
    "  --audit-log FILE       record each download in FILE (JSON lines) instead of\n"
    "                         $XDG_STATE_HOME/ferrowynd/downloads.jsonl\n"
    "  --help                 show this text\n"
    "  --version              print the version\n"
    "\n"
    "With --simulate, Ctrl+Shift+P in the main window shows the simulated mainframe's front panel\n"
    "again after it was closed.\n";

void setupBox(QMessageBox::Icon icon, const std::string& text) {
    // On a platform without a screen nobody could answer the box; the console has the message.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    QMessageBox box(icon, gui::latin1(ui::kAppTitle), QString::fromLocal8Bit(text.c_str()), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void exitWhenFirstShown() { qApp->installEventFilter(new ShownProbe(qApp)); }

int runGui(int argc, char** argv) {
    // Answered before Qt starts: they need no display.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("ferrowynd %s\n", core::kVersion);
            return 0;
        }
    }

    QApplication application(argc, argv);
    if (std::getenv("FERROWYND_EXIT_WHEN_SHOWN")) exitWhenFirstShown();
    gui::installWindowAccessibility();

    // Qt has taken its own options out; file names stay in the system's spelling.
    std::vector<std::string> args;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(QFile::encodeName(arguments[i]).toStdString());
    std::string auditLogPath = app::defaultAuditLogPath();
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it != "--audit-log") continue;
        if (it + 1 == args.end() || (it + 1)->empty()) {
            std::fprintf(stderr, "ferrowynd: --audit-log needs a file\n\n%s", kUsage);
            return 2;
        }
        auditLogPath = *(it + 1);
        args.erase(it, it + 2);
        break;
    }
    app::ParsedOptions parsed = app::parseVisaOptions(args);
    if (!parsed.rest.empty() && parsed.rest.front() == "--") parsed.rest.erase(parsed.rest.begin());
    if (parsed.error.empty() && !parsed.rest.empty()) {
        parsed.error = app::unexpectedArgument(parsed, parsed.rest.front());
        parsed.error[0] = 'U';  // the window program's messages begin with a capital
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "ferrowynd: %s\n\n%s", parsed.error.c_str(), kUsage);
        setupBox(QMessageBox::Critical, parsed.error + "\n\nRun ferrowynd --help for the options.");
        return 2;
    }

    app::VisaSetup setup = app::makeVisa(parsed.visa, std::make_shared<sim::RealWait>());
    if (!setup.error.empty() || !setup.visa) {
        const std::string text = setup.error.empty() ? std::string("No VISA library could be set up.") : setup.error;
        std::fprintf(stderr, "ferrowynd: %s\n", text.c_str());
        setupBox(QMessageBox::Critical, text);
        return 2;
    }
    if (!setup.warning.empty()) {
        std::fprintf(stderr, "ferrowynd: %s\n", setup.warning.c_str());
        setupBox(QMessageBox::Warning, setup.warning);
    }

    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    gui::QtPorts ports;
    main.statusNote = setup.note;
    core::Context ctx{state, *setup.visa, ports.ports(),
                      main,  progress,    QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString()};
    // Every download is recorded; a log that cannot be written is said on the console, and the download
    // goes on (it matters more than its record).
    std::optional<app::AuditLog> auditLog;
    std::optional<app::AuditRecorder> recorder;
    if (!auditLogPath.empty()) {
        auditLog.emplace(auditLogPath);
        recorder.emplace(*auditLog, "ferrowynd", setup.simulator != nullptr);
        ctx.audit = &*recorder;
    }

    int result = 0;
    // The program decides when it ends (see setOnLastWindowGone), not Qt's last-window rule.
    QApplication::setQuitOnLastWindowClosed(false);
    {
        Program program(ctx);
        program.setOnLastWindowGone([] { QCoreApplication::quit(); });
        // The simulated module's switch and power are at hand beside the program's own windows.
        std::unique_ptr<gui::FrontPanelWindow> panel;
        if (setup.simulator) {
            panel = std::make_unique<gui::FrontPanelWindow>(*setup.simulator);
            // The panel stands for the hardware, not for a window of the program: the program still
            // ends when its own last window is closed.
            panel->setAttribute(Qt::WA_QuitOnClose, false);
            panel->adjustSize();
        }
        program.setFrontPanel(panel.get());
        program.start([&panel](QWidget& address) {
            // With the panel: the two side by side in the middle of the screen, placed before either
            // shows, so that the panel is found at once and covers nothing of the program's.
            QScreen* screen = address.screen();
            if (!panel || !screen) return;
            const QRect free = screen->availableGeometry();
            const int width =
                address.frameGeometry().width() + gui::FrontPanelWindow::kGap + panel->frameGeometry().width();
            const int height = std::max(address.frameGeometry().height(), panel->frameGeometry().height());
            address.move(free.left() + std::max(0, (free.width() - width) / 2),
                         free.top() + std::max(0, (free.height() - height) / 3));
        });
        if (panel) panel->showBeside(*program.addressWindow());
        result = application.exec();
        if (recorder && !recorder->error().empty())
            std::fprintf(stderr, "ferrowynd: audit log %s: %s\n", auditLogPath.c_str(), recorder->error().c_str());
        // The session Done left open is given back before the program goes.
        if (state.g_visaId != 0 || state.g_defRM != 0) session::closeIo(ctx);
    }
    return result;
}

}  // namespace ferrowynd::gui
