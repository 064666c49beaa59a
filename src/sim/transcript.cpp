// The transcript of simulated traffic, and its JSON-lines form.
#include "sim/transcript.h"

#include "core/text_rules.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace ferrowynd::sim {

// ordered_json keeps keys in insertion order, so "dir" and "address" always come first, followed
// by the fields for that direction.
std::string TranscriptEntry::toJson() const {
    nlohmann::ordered_json j;
    switch (dir) {
        case Dir::Write: j["dir"] = "write"; break;
        case Dir::Read: j["dir"] = "read"; break;
        case Dir::Open: j["dir"] = "open"; break;
        case Dir::Close: j["dir"] = "close"; break;
    }
    j["address"] = address;
    // Open entries carry only dir and address; reads always carry count and status; close adds
    // "why" only when it is not empty.
    if (dir == Dir::Write) {
        j["data"] = bytesAsCodePoints(data);
        j["end"] = end;
        // A write that the module refused says how; a write that went through keeps the short form.
        if (status != 0) j["status"] = status;
    } else if (dir == Dir::Read) {
        j["count"] = count;
        j["data"] = bytesAsCodePoints(data);
        j["status"] = status;
    } else if (dir == Dir::Close && !why.empty()) {
        j["why"] = why;
    }
    return j.dump();
}

// The line is written and flushed under the mutex, so lines from devices on different threads
// never mix and the file is complete up to the last entry; entries go to the file even when keep_
// is off.
void Transcript::record(TranscriptEntry entry) {
    std::lock_guard lock(mutex_);
    if (file_) {
        *file_ << entry.toJson() << '\n';
        file_->flush();
    }
    if (keep_) entries_.push_back(std::move(entry));
}

void Transcript::keepEntries(bool keep) {
    std::lock_guard lock(mutex_);
    keep_ = keep;
    // Recomputed from both sinks; openFile also sets it true.
    active_ = keep_ || file_;
    if (!keep) {
        entries_.clear();
        // shrink_to_fit hands back the memory a long run may have gathered.
        entries_.shrink_to_fit();
    }
}

// Returns a copy taken under the lock, so the caller can use it while devices go on recording.
std::vector<TranscriptEntry> Transcript::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> Transcript::writes() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (e.dir == TranscriptEntry::Dir::Write) out.push_back(e.data);
    return out;
}

// Only the kept entries are cleared; the file is left as it is.
void Transcript::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

void Transcript::openFile(const std::string& path) {
    // The file is opened before the lock is taken; if opening fails the exception leaves any
    // earlier file in place. trunc empties an existing file, and moving into file_ closes the one
    // it held before.
    auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
    if (!*file) throw std::runtime_error("cannot write the transcript file " + path);
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    active_ = true;
}

}  // namespace ferrowynd::sim
