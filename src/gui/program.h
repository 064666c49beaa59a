// The windows of the program and how they meet: the address window first, the main window from the
// first Done on, the help, choice and progress windows when asked for.
#pragma once

#include "core/context.h"
#include "session/address.h"

#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace ferrowynd::gui {
class ProgressWindow;
}  // namespace ferrowynd::gui
namespace ferrowynd::gui {
class AddressWindow;
class ChoiceWindow;
class FrontPanelWindow;
}  // namespace ferrowynd::gui

namespace ferrowynd::gui {

class HelpWindow;
class MainWindow;

class Program {
public:
    explicit Program(core::Context& ctx);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Shows the address window, the only window at start; place, when given, may position it
    // before it shows.
    void start(const std::function<void(QWidget&)>& place = {});
    // modifyAddr Click: a closed address window comes anew with the default address; an open one
    // comes to the front as it is.
    void showAddressWindow();
    // Explain1/2/3 Click.
    void showHelp(int step);
    // Called when none of the program's windows is left open and no operation runs: the program
    // ends then. A download goes on after its main window was closed, so Qt's own rule (quit when
    // the last window closes) would end it midway.
    void setOnLastWindowGone(std::function<void()> action) { onLastWindowGone_ = std::move(action); }
    // The simulated mainframe's front panel: the main window's Ctrl+Shift+P shows it again once the
    // user has closed it. Set before the main window is first needed; it must outlive the program.
    void setFrontPanel(gui::FrontPanelWindow* panel) { panel_ = panel; }
    // Moves window where the front panel (when there is one) can stand to its right on the same
    // screen, and shows the panel there: beside the window, never over it or its boxes.
    void placeBesidePanel(QWidget& window);

    session::AddressModel& address() { return address_; }
    // Each is null until the window was first needed. Closed windows are kept, hidden.
    gui::AddressWindow* addressWindow() const { return addressWindow_.get(); }
    gui::ChoiceWindow* choiceWindow() const { return choiceWindow_.get(); }
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    HelpWindow* helpWindow() const { return helpWindow_.get(); }
    gui::ProgressWindow* progressWindow() const { return progressWindow_.get(); }

private:
    void ensureAddressWindow();
    void ensureMainWindow();
    void renderChoice();
    void renderProgress();
    void watch(QWidget& window);
    void checkLastWindow();

    core::Context& ctx_;
    session::AddressModel address_;
    // Windows go before the models they render.
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<gui::AddressWindow> addressWindow_;
    std::unique_ptr<gui::ChoiceWindow> choiceWindow_;
    std::unique_ptr<HelpWindow> helpWindow_;
    std::unique_ptr<gui::ProgressWindow> progressWindow_;
    // True from the sequence's load of the progress window to its unload: a window the user closed
    // meanwhile stays closed.
    bool progressLoaded_ = false;
    gui::FrontPanelWindow* panel_ = nullptr;
    std::function<void()> onLastWindowGone_;
    std::unique_ptr<QObject> hideWatcher_;
    // Declared last, ended first: no slot of the program runs while its windows go.
    ui::Connections connections_;
};

// Starts the windowed program: options, the VISA layer, the first window; returns the exit status.
int runGui(int argc, char** argv);

// Prints "shown" and the monotonic clock in seconds when the first window is on the screen, then
// ends the process: the start-up benchmark's probe (FERROWYND_EXIT_WHEN_SHOWN in the environment).
void exitWhenFirstShown();

}  // namespace ferrowynd::gui
