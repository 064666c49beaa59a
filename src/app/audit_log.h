// The audit log: one JSON line per download (console and windows) in the user's state folder, written
// before the first change to the module and completed after it, so a crash leaves a line that says the
// download did not finish.
#pragma once

#include "core/ports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::app {

inline constexpr int kAuditFormatVersion = 1;
// The outcome of a line whose download has not ended (or never will: the program stopped).
inline constexpr std::string_view kNotFinished = "did not finish";

struct AuditFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;  // 64 hex digits; empty when the file could not be read
};

struct AuditRecord {
    std::string id;    // unique to this download
    std::string time;  // when it began, UTC, e.g. 2026-12-13T04:52:40Z
    std::string program;
    std::string address;
    std::string identity;     // the module's "*IDN?" answer, up to its line feed
    std::string destination;  // "ram" or "flash"
    std::vector<AuditFile> files;
    bool finished = false;
    std::string outcome = std::string(kNotFinished);  // the closing message's or the failure box's title
    std::string verification;                         // "verified", the differences, or empty when none ran
    bool simulated = false;                           // the module was a simulated mainframe, not hardware
};

// $XDG_STATE_HOME/ferrowynd/downloads.jsonl, else $HOME/.local/state/ferrowynd/downloads.jsonl; empty
// when neither variable is set.
std::string defaultAuditLogPath(const char* xdgStateHome, const char* home);
std::string defaultAuditLogPath();

std::string auditLine(const AuditRecord& record);
// nullopt, with why, for a line that is not a record of this format.
std::optional<AuditRecord> parseAuditLine(std::string_view line, std::string* why = nullptr);

// The file a record describes: its size and SHA-256, read from disk.
AuditFile describeFile(const std::string& path);
std::string utcNow();
std::string newDownloadId();

class AuditLog {
public:
    explicit AuditLog(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    // Appends the record's line (making the folder as needed). False, with error(), when it cannot.
    bool append(const AuditRecord& record);
    // Replaces the line with the record's id by the record, or appends it when there is none; other
    // programs may have appended meanwhile, and their lines stay.
    bool update(const AuditRecord& record);
    // Every record, oldest first; lines that are not records are counted in skipped. A file that
    // cannot be read gives none, with error() saying why (and missing() when it does not exist).
    std::vector<AuditRecord> read(std::size_t* skipped = nullptr);
    const std::string& error() const { return error_; }
    bool missing() const { return missing_; }

private:
    std::string path_;
    std::string error_;
    bool missing_ = false;
};

// The audit port of the windows and the console: a download's line begun before the first change to
// the module and completed when it ends.
class AuditRecorder final : public ui::DownloadAuditPort {
public:
    // simulated: the program's modules are simulated mainframes; their downloads are marked so.
    AuditRecorder(AuditLog& log, std::string program, bool simulated = false)
        : log_(log), program_(std::move(program)), simulated_(simulated) {}
    void begin(const ui::DownloadStart& start) override;
    void end(const ui::DownloadStart& start, std::string_view outcome) override;
    // The last download's line gets the result of a check made after it.
    void setVerification(const std::string& verification);
    // The last download's record as written.
    const AuditRecord& last() const { return record_; }
    // Why the log could not be written, empty while it could; cleared by each begin().
    const std::string& error() const { return error_; }

private:
    AuditRecord make(const ui::DownloadStart& start) const;
    AuditLog& log_;
    std::string program_;
    bool simulated_;
    AuditRecord record_;
    bool begun_ = false;
    std::string error_;
};

}  // namespace ferrowynd::app
