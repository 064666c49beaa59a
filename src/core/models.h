// Plain models of what the windows show and what logic reads from them. Windows render them and
// listen for changes; logic and tests read and write them without any window.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Qt defines "emit" as an empty macro; keep it out of these definitions whatever was included first.
#pragma push_macro("emit")
#undef emit

namespace ferrowynd::ui {

class Signal;

// A slot's place in a signal. It ends the slot when it goes (or on disconnect()); signal and connection
// may go in either order.
class [[nodiscard]] Connection {
public:
    Connection() = default;
    ~Connection() { disconnect(); }
    Connection(Connection&& other) noexcept = default;
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            slots_ = std::move(other.slots_);
            entry_ = std::move(other.entry_);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void disconnect();
    // False once disconnected or once its signal is gone.
    bool connected() const { return !entry_.expired(); }

private:
    friend class Signal;
    struct Entry {
        std::function<void()> slot;
        bool live = true;
    };
    using Entries = std::vector<std::shared_ptr<Entry>>;
    Connection(const std::shared_ptr<Entries>& slots, const std::shared_ptr<Entry>& entry)
        : slots_(slots), entry_(entry) {}

    std::weak_ptr<Entries> slots_;
    std::weak_ptr<Entry> entry_;
};

// What a window or a console command keeps for as long as its slots may run.
using Connections = std::vector<Connection>;

class Signal {
public:
    using Slot = std::function<void()>;
    Signal() = default;
    // Slots still to run in an emit that is under way do not run once their signal has gone.
    ~Signal() {
        for (const auto& e : *slots_) e->live = false;
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    Connection connect(Slot slot) {
        auto entry = std::make_shared<Connection::Entry>(Connection::Entry{std::move(slot)});
        slots_->push_back(entry);
        return Connection(slots_, entry);
    }
    // Calls the slots connected now; a slot may connect or disconnect others (or itself) meanwhile.
    void emit() const {
        if (slots_->empty()) return;
        if (slots_->size() == 1) {
            const std::shared_ptr<Connection::Entry> only = slots_->front();
            if (only->live) only->slot();
            return;
        }
        const Connection::Entries now = *slots_;
        for (const auto& e : now)
            if (e->live) e->slot();
    }

private:
    std::shared_ptr<Connection::Entries> slots_ = std::make_shared<Connection::Entries>();
};

inline void Connection::disconnect() {
    if (const std::shared_ptr<Entry> entry = entry_.lock()) {
        entry->live = false;
        if (const std::shared_ptr<Entries> all = slots_.lock())
            all->erase(std::remove(all->begin(), all->end(), entry), all->end());
    }
    slots_.reset();
    entry_.reset();
}

// A text box or a label. Setting a text repaints its view at once.
struct TextModel {
    std::string text;
    bool enabled = true;
    Signal changed;

    void set(std::string t) {
        text = std::move(t);
        changed.emit();
    }
    void setEnabled(bool e) {
        enabled = e;
        changed.emit();
    }
};

// A list box or a drop-down: lines of text, one highlighted index (-1 for none).
struct ListModel {
    std::vector<std::string> lines;
    int selected = -1;
    bool enabled = true;
    Signal changed;

    void add(std::string line) {
        lines.push_back(std::move(line));
        changed.emit();
    }
    void clear() {
        lines.clear();
        selected = -1;
        changed.emit();
    }
    void removeAt(int index) {
        if (index < 0 || static_cast<std::size_t>(index) >= lines.size()) return;
        lines.erase(lines.begin() + index);
        if (selected >= static_cast<int>(lines.size())) selected = static_cast<int>(lines.size()) - 1;
        changed.emit();
    }
    void select(int index) {
        selected = index;
        changed.emit();
    }
    int count() const { return static_cast<int>(lines.size()); }
};

// What the program waits for on the module right now: the reply to a query (for up to the I/O
// time-out) or the module's restart. The logic that waits fills it in; the windows say it on their
// status line. Times are the clock port's seconds since midnight.
struct WaitModel {
    enum class Kind { None, Reply, Restart };
    Kind kind = Kind::None;
    std::string command;  // Reply: the query as it was written
    double start = 0.0;
    double seconds = 0.0;  // how long it may last
    Signal changed;        // begun, ended, or looked at again during a wait the logic runs itself

    void begin(Kind k, std::string query, double now, double length) {
        kind = k;
        command = std::move(query);
        start = now;
        seconds = length;
        changed.emit();
    }
    void end() {
        if (kind == Kind::None) return;
        kind = Kind::None;
        command.clear();
        changed.emit();
    }
};

// The status line's text for wait at the clock's now, UTF-8: empty while nothing is awaited or the
// wait is younger than a second, else what is awaited and how long it may still take.
std::string waitNote(const WaitModel& wait, double now);

// Marks a wait for its lifetime, on every way out.
class WaitScope {
public:
    WaitScope(WaitModel& wait, WaitModel::Kind kind, std::string command, double now, double seconds) : wait_(wait) {
        wait_.begin(kind, std::move(command), now, seconds);
    }
    ~WaitScope() { wait_.end(); }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

private:
    WaitModel& wait_;
};

// Form1: what its controls show.
struct MainModel {
    TextModel instAddr;      // InstAddr
    ListModel list1;         // List1, the STEP 1 status rows
    ListModel crossRef;      // crossRef, the STEP 2 lines
    TextModel ramUsed;       // RamUsed
    TextModel flashUsed;     // FlashUsed
    ListModel location;      // Location: "Non-volatile RAM", "FLASH ROM (Q6706 only)"
    ListModel downList;      // downList, the files to download
    std::string statusNote;  // shown on the status line below the frames, e.g. that the module is simulated
    WaitModel wait;          // shown on the same line while it lasts

    // True while an operation runs: the controls that start another one are disabled.
    bool operationRunning = false;
    // Set when the user closes the main window during an operation that a close ends (a survey):
    // it ends at its next safe point through its normal failure path.
    bool abortRequested = false;
    // Set by a download right before its first command that changes the module's driver memory:
    // from then on, stopping leaves the module's drivers erased. Atomic: the console reads it
    // in its Ctrl-C handler.
    std::atomic<bool> moduleChanged{false};
    // Whether closing the main window ends the running operation. A download goes on to its end
    // instead: stopping it midway could leave the module with its drivers erased.
    bool closeEndsOperation = true;
    Signal operationChanged;

    MainModel() { location.lines = {"Non-volatile RAM", "FLASH ROM (Q6706 only)"}; }
};

// frmDownFiles: the progress window.
struct ProgressModel {
    bool shown = false;
    TextModel vxiMemory;
    TextModel reboot1;
    TextModel downFilename;
    TextModel bytesInFile;
    TextModel reboot2;
    // Beyond the five labels: the current file's progress and which file of how many.
    long long fileBytesSent = 0;
    long long fileBytesTotal = 0;
    int fileNumber = 0;
    int fileCount = 0;
    Signal changed;  // shown, bar or file number changed

    void load() {
        for (TextModel* t : {&vxiMemory, &reboot1, &downFilename, &bytesInFile, &reboot2}) t->set("");
        fileBytesSent = fileBytesTotal = 0;
        fileNumber = fileCount = 0;
        shown = true;
        changed.emit();
    }
    void unload() {
        shown = false;
        changed.emit();
    }
};

// Marks an operation as running for its lifetime (controls disabled), on every way out.
class OperationScope {
public:
    enum class OnClose { Ends, GoesOn };
    explicit OperationScope(MainModel& m, OnClose onClose = OnClose::Ends)
        : m_(m), outer_(m.operationRunning), outerCloseEnds_(m.closeEndsOperation) {
        m_.operationRunning = true;
        if (!outer_) {
            m_.abortRequested = false;
            m_.closeEndsOperation = onClose == OnClose::Ends;
        }
        m_.operationChanged.emit();
    }
    ~OperationScope() {
        m_.operationRunning = outer_;
        m_.closeEndsOperation = outerCloseEnds_;
        m_.operationChanged.emit();
    }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    MainModel& m_;
    bool outer_;
    bool outerCloseEnds_;
};

}  // namespace ferrowynd::ui

#pragma pop_macro("emit")
