// Plain models of what the windows show and what logic reads from them. Windows render them and
// listen for changes; logic and tests read and write them without any window.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Qt defines "emit" as an empty macro; keep it out of these definitions whatever was included first.
#pragma push_macro("emit")
#undef emit

namespace ferrowynd::ui {

class Signal {
public:
    using Slot = std::function<void()>;
    void connect(Slot slot) { slots_.push_back(std::move(slot)); }
    void emit() const {
        for (const auto& s : slots_) s();
    }

private:
    std::vector<Slot> slots_;
};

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

// Form1: what its controls show.
struct MainModel {
    TextModel instAddr;      // InstAddr
    ListModel list1;         // List1, the STEP 1 status rows
    ListModel crossRef;      // crossRef, the STEP 2 lines
    TextModel ramUsed;       // RamUsed
    TextModel flashUsed;     // FlashUsed
    ListModel location;      // Location: "Non-volatile RAM", "FLASH ROM (Q6706 only)"
    ListModel downList;      // downList, the files to download
    std::string statusNote;  // shown in the title bar, e.g. that the module is simulated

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
