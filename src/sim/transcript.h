// Every session opened and closed on a simulated device, and every write and read that reached it, in
// order; JSON lines on request.
#pragma once

#include "core/visa_types.h"

#include <atomic>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ferrowynd::sim {

struct TranscriptEntry {
    enum class Dir { Write, Read, Open, Close };
    Dir dir = Dir::Write;
    std::string address;        // canonical resource name of the mainframe
    std::string data;           // one character per byte
    bool end = false;           // write: END came with the last byte
    std::size_t count = 0;      // read: the count asked for
    visa::ViStatus status = 0;  // read: the status returned
    std::string why;            // close: why the server ended the session, when its client did not

    // {"dir": "write", "address": ..., "data": ..., "end": true},
    // {"dir": "read", "address": ..., "count": n, "data": ..., "status": ...},
    // {"dir": "open", "address": ...} or {"dir": "close", "address": ...}, with "why": ... when given
    std::string toJson() const;
};

class Transcript {
public:
    void record(TranscriptEntry entry);
    // Whether an entry recorded now goes anywhere (kept, or written to the file): a device builds its
    // entries only then.
    bool active() const { return active_.load(std::memory_order_relaxed); }
    // Whether entries are kept for entries() and writes() (they are unless turned off). A program that
    // only writes the file turns this off: a long session would otherwise hold every byte it sent.
    void keepEntries(bool keep);
    std::vector<TranscriptEntry> entries() const;
    // The data of every write, in order (the commands and driver pieces a module received).
    std::vector<std::string> writes() const;
    void clear();
    // From now on each entry is also appended to this file as one JSON line. Throws on failure.
    void openFile(const std::string& path);

private:
    mutable std::mutex mutex_;
    std::vector<TranscriptEntry> entries_;
    bool keep_ = true;
    std::unique_ptr<std::ofstream> file_;
    std::atomic<bool> active_{true};
};

}  // namespace ferrowynd::sim
