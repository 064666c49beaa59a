// The small interfaces through which logic reaches the windows (or the console, or a test).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::ui {

enum class Buttons { Ok, OkCancel };
enum class Icon { None, Warning };
enum class Answer { Ok, Cancel };

// Every box the program shows. Texts are byte strings; lines are joined by CR LF.
// A box shown without a title of its own carries kAppTitle.
inline constexpr std::string_view kAppTitle = "Ferrowynd (Visa Library Version)";

class MessageBoxPort {
public:
    virtual ~MessageBoxPort() = default;
    virtual Answer show(std::string_view text, std::string_view title, Buttons buttons, Icon icon) = 0;
};

// The hourglass. push() shows it over whatever pointer was there; pop() restores that pointer.
class BusyPointerPort {
public:
    virtual ~BusyPointerPort() = default;
    virtual void push() = 0;
    virtual void pop() = 0;
};

// Shows the busy pointer for its lifetime; every way out of a scope restores the pointer.
class BusyScope {
public:
    explicit BusyScope(BusyPointerPort& port) : port_(&port) { port_->push(); }
    ~BusyScope() { release(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    // Restores the pointer now (a sequence restores it before its closing message).
    void release() {
        if (port_) {
            port_->pop();
            port_ = nullptr;
        }
    }

private:
    BusyPointerPort* port_;
};

class EventPumpPort {
public:
    virtual ~EventPumpPort() = default;
    // Lets pending window events run, then returns.
    virtual void pumpEvents() = 0;
    // Lets window events run as they come, without spinning, for at most maxSeconds.
    virtual void waitEvents(double maxSeconds) = 0;
    // Runs call, which may block for as long as a VISA time-out, and returns when it has returned.
    // The windows run it on another thread and let their events run as they come meanwhile; without
    // windows it simply runs here.
    virtual void runBlocking(const std::function<void()>& call) { call(); }
    // A long run of VISA calls handed over whole (a file's transfer): work makes the calls and calls
    // step() between two of them; show() puts how far work has come into the models. Without windows
    // work runs here and each step() lets pending events run, then shows. The windows run work on their
    // worker and show on their own thread, at most once per display frame: work touches no model and
    // no port then, and tells show() how far it has come through atomics.
    virtual void runSteps(const std::function<void(const std::function<void()>& step)>& work,
                          const std::function<void()>& show) {
        work([&] {
            pumpEvents();
            show();
        });
    }
};

class ClockPort {
public:
    virtual ~ClockPort() = default;
    // Seconds since midnight, with sub-second resolution.
    virtual double secondsSinceMidnight() = 0;
};

struct FileDialogRequest {
    std::string title;
    std::string filter;   // "GPIB downloadable files (*.du)|*.du|All Files (*.*)|*.*"
    int filterIndex = 1;  // 1-based, as the filter string counts
    bool multiSelect = true;
    bool fileMustExist = true;
    // Where the dialog opens the first time (later it opens where the user last took files from);
    // empty: the current folder.
    std::string folder;
};

class FileDialogPort {
public:
    virtual ~FileDialogPort() = default;
    // A single full path, or the folder and the file names separated by NUL characters;
    // nullopt on Cancel or any failure of the dialog.
    virtual std::optional<std::string> openFiles(const FileDialogRequest& request) = 0;
};

// What a download is about to change, for the audit log.
struct DownloadStart {
    std::string address;
    std::string identity;  // the module's identification reply
    bool flash = false;
    std::vector<std::string> files;  // the paths of the list lines, in list order
};

// A download asked only to run its checks: it stops before the first change to the module (and before
// asking for the Run/Load switch), having filled this in.
struct DownloadDryRun {
    bool checked = false;        // every check passed
    std::int64_t bytes = 0;      // the driver memory the files need
    std::int64_t available = 0;  // what the module has for them (the Flash ROM's size: its drivers go first)
};

// Records downloads. begin() comes right before the first command that changes the module, end()
// once the download is over, however it ended (also without a begin() when it ended earlier).
class DownloadAuditPort {
public:
    virtual ~DownloadAuditPort() = default;
    virtual void begin(const DownloadStart& start) = 0;
    // outcome: the closing message's title, the title of the box that ended the download, or what
    // stopped it without a box.
    virtual void end(const DownloadStart& start, std::string_view outcome) = 0;
};

struct Ports {
    MessageBoxPort& box;
    BusyPointerPort& busy;
    EventPumpPort& pump;
    ClockPort& clock;
    FileDialogPort& files;
};

}  // namespace ferrowynd::ui
