// The audit log's lines and file.
#include "app/audit_log.h"

#include "core/os.h"
#include "core/sha256.h"
#include "core/text_rules.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ferrowynd::app {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Empty strings count as unset. With xdgStateHome "" and home "/h", the path is
// "/h/.local/state/ferrowynd/downloads.jsonl". An empty result makes append report that no place
// exists.
std::string defaultAuditLogPath(const char* xdgStateHome, const char* home) {
    if (xdgStateHome && *xdgStateHome) return std::string(xdgStateHome) + "/ferrowynd/downloads.jsonl";
    if (home && *home) return std::string(home) + "/.local/state/ferrowynd/downloads.jsonl";
    return {};
}

// An empty folder gives an empty path rather than a bare "/ferrowynd/downloads.jsonl".
std::string defaultAuditLogPath() {
    const std::string folder = os::userStateFolder();
    return folder.empty() ? std::string() : folder + "/ferrowynd/downloads.jsonl";
}

// ordered_json keeps keys in insertion order. An empty verification is written as null, which
// bytesField reads back as empty because that field is nullable.
std::string auditLine(const AuditRecord& r) {
    // Paths and the identity are bytes: one character per byte, as the transcript writes them.
    Json j;
    j["format_version"] = kAuditFormatVersion;
    j["id"] = r.id;
    j["time"] = r.time;
    j["program"] = r.program;
    j["address"] = bytesAsCodePoints(r.address);
    j["identity"] = bytesAsCodePoints(r.identity);
    j["destination"] = r.destination;
    Json files = Json::array();
    for (const AuditFile& f : r.files)
        files.push_back({{"path", bytesAsCodePoints(f.path)}, {"size", f.size}, {"sha256", f.sha256}});
    j["files"] = files;
    j["finished"] = r.finished;
    j["outcome"] = bytesAsCodePoints(r.outcome);
    j["verification"] = r.verification.empty() ? Json(nullptr) : Json(bytesAsCodePoints(r.verification));
    j["simulated"] = r.simulated;
    return j.dump();
}

namespace {

// A missing or null key returns nullable and leaves out untouched, so out keeps its default. Text
// that codePointsAsBytes rejects fails the field.
bool bytesField(const Json& j, const char* key, std::string& out, bool nullable = false) {
    auto it = j.find(key);
    if (it == j.end()) return nullable;
    if (it->is_null()) return nullable;
    if (!it->is_string()) return false;
    auto bytes = codePointsAsBytes(it->get<std::string>());
    if (!bytes) return false;
    out = std::move(*bytes);
    return true;
}

}  // namespace

// Parsing with exceptions off yields a discarded value for bad JSON. The first failed check sets
// why and ends the parse.
std::optional<AuditRecord> parseAuditLine(std::string_view line, std::string* why) {
    auto fail = [why](const char* what) -> std::optional<AuditRecord> {
        if (why) *why = what;
        return std::nullopt;
    };
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("not a JSON object");
    if (!j.contains("format_version") || !j["format_version"].is_number_integer() ||
        j["format_version"].get<int>() != kAuditFormatVersion)
        return fail("unknown format_version");
    AuditRecord r;
    if (!bytesField(j, "id", r.id) || !bytesField(j, "time", r.time) || !bytesField(j, "program", r.program) ||
        !bytesField(j, "address", r.address) || !bytesField(j, "identity", r.identity) ||
        !bytesField(j, "destination", r.destination) || !bytesField(j, "outcome", r.outcome) ||
        !bytesField(j, "verification", r.verification, true))
        return fail("a field is missing or not a text");
    if (!j.contains("finished") || !j["finished"].is_boolean()) return fail("finished is not true or false");
    r.finished = j["finished"].get<bool>();
    // Lines written before simulated downloads were marked are of real modules or unknown: not marked.
    if (j.contains("simulated")) {
        if (!j["simulated"].is_boolean()) return fail("simulated is not true or false");
        r.simulated = j["simulated"].get<bool>();
    }
    if (!j.contains("files") || !j["files"].is_array()) return fail("files is not a list");
    // is_number_unsigned rejects negative sizes. A single malformed entry rejects the whole line.
    for (const Json& f : j["files"]) {
        AuditFile file;
        if (!f.is_object() || !bytesField(f, "path", file.path) || !bytesField(f, "sha256", file.sha256) ||
            !f.contains("size") || !f["size"].is_number_unsigned())
            return fail("a file entry is malformed");
        file.size = f["size"].get<std::uint64_t>();
        r.files.push_back(std::move(file));
    }
    return r;
}

// An unopenable file gives size 0 and an empty sha256. The loop processes the final partial chunk,
// whose read fails but whose gcount is above zero, and ends on the next read with gcount 0. A bad
// stream discards the partial sums.
AuditFile describeFile(const std::string& path) {
    AuditFile f;
    f.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return f;
    core::Sha256 sha;
    char buf[64 * 1024];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        sha.add(std::string_view(buf, static_cast<std::size_t>(in.gcount())));
        f.size += static_cast<std::uint64_t>(in.gcount());
    }
    if (in.bad()) return AuditFile{path, 0, {}};
    f.sha256 = sha.hex();
    return f;
}

// The output has 20 characters, so 32 bytes leave room for the terminator.
std::string utcNow() {
    const std::time_t t = std::time(nullptr);
    const std::tm utc = os::utcTime(t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The id is microseconds-pid-counter. The counter separates ids made in the same microsecond by
// one process, and the pid separates processes.
std::string newDownloadId() {
    static std::atomic<unsigned> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long pid = os::processId();
    std::ostringstream id;
    id << std::chrono::duration_cast<std::chrono::microseconds>(now).count() << "-" << pid << "-" << counter++;
    return id.str();
}

namespace {

// A path with no parent part creates nothing and succeeds.
bool makeFolder(const std::string& path, std::string& error) {
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) {
        error = "cannot make the folder " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool AuditLog::append(const AuditRecord& record) {
    if (path_.empty()) {
        error_ = "no place for the audit log: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    if (!makeFolder(path_, error_)) return false;
    // Serialises writers of one log among processes (several stations downloading at once): a lock
    // file beside the log, never replaced, so a rewrite of the log by rename cannot slip past a waiting
    // writer.
    os::FileLock lock(path_ + ".lock");
    // Opened only after the lock is held, so appends by several processes never interleave.
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out << auditLine(record) << '\n';
    out.flush();
    if (!out) {
        error_ = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The whole log is read and rewritten under the lock. A log that is missing or unreadable reads as
// empty, so the record is simply appended.
bool AuditLog::update(const AuditRecord& record) {
    if (path_.empty()) return append(record);
    if (!makeFolder(path_, error_)) return false;
    os::FileLock lock(path_ + ".lock");  // as in append
    std::string text;
    {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    std::string out;
    bool replaced = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        // After the first match, parsing stops, so later lines with the same id, and lines that do
        // not parse, are copied byte for byte.
        auto parsed = replaced ? std::nullopt : parseAuditLine(line);
        if (parsed && parsed->id == record.id) {
            out += auditLine(record);
            replaced = true;
        } else {
            out += line;
        }
        out += '\n';
        // Every line gets '\n', including a last line that had none. A trailing '\n' ends the loop
        // without adding an empty line: for "a\n", start becomes 2, which equals the size.
        start = end + 1;
    }
    if (!replaced) out += auditLine(record) + '\n';
    // Written whole beside the log, then put in its place: a crash leaves the old log or the new one.
    const std::string temp = path_ + ".new";
    {
        std::ofstream tmp(temp, std::ios::binary | std::ios::trunc);
        tmp << out;
        tmp.flush();
        if (!tmp) {
            error_ = "cannot write " + temp + ": " + std::strerror(errno);
            return false;
        }
    }
    std::error_code ec;
    // The rename replaces the log but never the lock file, so waiting writers keep locking the
    // same file. On failure, the .new file stays behind.
    fs::rename(temp, path_, ec);
    if (ec) {
        error_ = "cannot replace " + path_ + ": " + ec.message();
        return false;
    }
    return true;
}

// Resets error_ and missing_ each time, and takes no lock. Empty lines are neither records nor
// counted as skipped.
std::vector<AuditRecord> AuditLog::read(std::size_t* skipped) {
    std::vector<AuditRecord> records;
    if (skipped) *skipped = 0;
    error_.clear();
    missing_ = false;
    std::error_code ec;
    const fs::file_status st = fs::status(path_, ec);
    if (!fs::exists(st)) {
        missing_ = true;
        error_ = "cannot read " + path_ + ": no such file";
        return records;
    }
    if (fs::is_directory(st)) {
        error_ = "cannot read " + path_ + ": it is a folder";
        return records;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        error_ = "cannot read " + path_ + ": " + std::strerror(errno);
        return records;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (auto r = parseAuditLine(line))
            records.push_back(std::move(*r));
        else if (skipped)
            ++*skipped;
    }
    return records;
}

// Each file is read and hashed now, when the record is made.
AuditRecord AuditRecorder::make(const ui::DownloadStart& start) const {
    AuditRecord r;
    r.id = newDownloadId();
    r.time = utcNow();
    r.program = program_;
    r.address = start.address;
    r.identity = start.identity;
    r.destination = start.flash ? "flash" : "ram";
    r.simulated = simulated_;
    for (const std::string& path : start.files) r.files.push_back(describeFile(path));
    return r;
}

// begun_ is set even when the append fails, so end() still updates the record with this id.
void AuditRecorder::begin(const ui::DownloadStart& start) {
    error_.clear();
    record_ = make(start);
    begun_ = true;
    if (!log_.append(record_)) error_ = log_.error();
}

// Without a begin, a fresh record with a new id is made, so the outcome is still logged. After a
// begin, error_ keeps any append failure.
void AuditRecorder::end(const ui::DownloadStart& start, std::string_view outcome) {
    if (!begun_) {
        record_ = make(start);
        error_.clear();
    }
    begun_ = false;
    record_.finished = true;
    record_.outcome = std::string(outcome);
    if (!log_.update(record_)) error_ = log_.error();
}

// Rewrites the last record through update. Called after end(), the line keeps finished and
// outcome.
void AuditRecorder::setVerification(const std::string& verification) {
    record_.verification = verification;
    if (!log_.update(record_)) error_ = log_.error();
}

}  // namespace ferrowynd::app
