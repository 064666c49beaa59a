// The windows of the program and how they meet: the address window first, the main window from the
// first Done on, the help, choice and progress windows when asked for.
#pragma once

#include "app/context.h"
#include "session/address.h"

#include <functional>
#include <memory>

class QObject;
class QWidget;

namespace ferrowynd::download {
class ProgressWindow;
}
namespace ferrowynd::session {
class AddressWindow;
class ChoiceWindow;
}

namespace ferrowynd::app {

class HelpWindow;
class MainWindow;

class Program {
public:
    explicit Program(Context& ctx);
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

    session::AddressModel& address() { return address_; }
    // Each is null until the window was first needed. Closed windows are kept, hidden.
    session::AddressWindow* addressWindow() const { return addressWindow_.get(); }
    session::ChoiceWindow* choiceWindow() const { return choiceWindow_.get(); }
    MainWindow* mainWindow() const { return mainWindow_.get(); }
    HelpWindow* helpWindow() const { return helpWindow_.get(); }
    download::ProgressWindow* progressWindow() const { return progressWindow_.get(); }

private:
    void ensureAddressWindow();
    void ensureMainWindow();
    void renderChoice();
    void renderProgress();
    void watch(QWidget& window);
    void checkLastWindow();

    Context& ctx_;
    session::AddressModel address_;
    // Windows go before the models they render.
    std::unique_ptr<MainWindow> mainWindow_;
    std::unique_ptr<session::AddressWindow> addressWindow_;
    std::unique_ptr<session::ChoiceWindow> choiceWindow_;
    std::unique_ptr<HelpWindow> helpWindow_;
    std::unique_ptr<download::ProgressWindow> progressWindow_;
    // True from the sequence's load of the progress window to its unload: a window the user closed
    // meanwhile stays closed.
    bool progressLoaded_ = false;
    std::function<void()> onLastWindowGone_;
    std::unique_ptr<QObject> hideWatcher_;
};

// Prints "shown" and the monotonic clock in seconds when the first window is on the screen, then
// ends the process: the start-up benchmark's probe (FERROWYND_EXIT_WHEN_SHOWN in the environment).
void exitWhenFirstShown();

}  // namespace ferrowynd::app
