// Reading dnames.txt into the cross-reference table and the STEP 2 list.
#include "xref/xref_file.h"

#include "core/text_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace ferrowynd::xref {

namespace fs = std::filesystem;

Record classifyRecord(std::string_view record) {
    if (!record.empty() && record.front() == '!') return {RecordKind::Comment, {}};
    // An "=" in the model-code columns is part of the entry; from column 9 on it ends it.
    if (const std::size_t p = findFrom(record, "=", 9); p != 0) return {RecordKind::Entry, record.substr(0, p - 1)};
    if (record.find("12345678") != std::string_view::npos) return {RecordKind::Skipped, {}};
    return {RecordKind::Entry, record};
}

std::optional<std::string> crossRefLine(std::string_view entry) {
    const std::string_view t = entry.size() > 7 ? entry.substr(7) : std::string_view{};
    // Positions below count from 1, as the record layout does.
    const std::size_t p1 = findFrom(t, ";", 15);
    if (p1 == 0) return std::nullopt;
    const std::size_t p2 = findFrom(t, ";", p1 + 1);
    std::string t2(t.substr(0, p1 - 1));
    t2.append(p2 < 58 ? 58 - p2 : 0, ' ');
    t2.append(t.substr(p1));
    const std::size_t p3 = findFrom(t2, ";", 20);
    if (p3 == 0) return std::nullopt;
    const std::string_view r = std::string_view(t2).substr(p3);
    std::string line = t2.substr(0, p3 - 1);
    line.append(p3 < 60 ? 60 - p3 : 0, ' ');
    line.append(r.size() < 7 ? 7 - r.size() : 0, ' ');
    line.append(r);
    return line;
}

CrossRefFields crossRefFields(std::string_view entry) {
    auto trim = [](std::string_view v) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        return std::string(trimTrailingBlanks(v));
    };
    CrossRefFields f;
    const std::string_view t = entry.size() > 7 ? entry.substr(7) : std::string_view{};
    // The separators crossRefLine lays the line out by: the first ";" from position 15 on ends the
    // instrument, the next the driver file, the one after that the revision.
    const std::size_t p1 = findFrom(t, ";", 15);
    if (p1 == 0) return f;
    f.instrument = trim(t.substr(0, p1 - 1));
    const std::string_view rest = t.substr(p1);
    const std::size_t p2 = rest.find(';');
    f.driver = trim(rest.substr(0, p2));
    if (p2 == std::string_view::npos) return f;
    const std::string_view tail = rest.substr(p2 + 1);
    const std::size_t p3 = tail.find(';');
    f.revision = trim(tail.substr(0, p3));
    if (p3 != std::string_view::npos) f.size = trim(tail.substr(p3 + 1));
    return f;
}

std::optional<std::int32_t> modelCodeOf(std::string_view entry) {
    return roundToInt32(leadingNumber(entry.substr(0, 6)));
}

bool foundFileSize(const core::ProgramState& state, std::string& theSize, std::string_view driverName) {
    const int len = std::clamp<int>(state.g_infoTableLen, 0, core::kInfoTableSlots);
    for (int i = 0; i < len; ++i) {
        const std::string& e = state.g_infoTable[static_cast<std::size_t>(i)];
        if (findFromNoCase(e, driverName, 20) == 0) continue;
        // The size text stands after the last ";", among the entry's last nine characters.
        const std::size_t from = e.size() > 9 ? e.size() - 8 : 1;
        const std::size_t q = findFrom(e, ";", from);
        theSize = q == 0 ? e : e.substr(q);
        return true;
    }
    return false;
}

namespace {

bool isDnamesName(const std::string& name) {
    constexpr std::string_view kName = "dnames.txt";
    if (name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) return false;
    }
    return true;
}

// The file named dnames.txt in any letter case in dir; the all-lower-case spelling wins a tie.
std::optional<std::string> findInDir(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (const fs::directory_entry& de : it) {
        std::error_code fec;
        if (!de.is_regular_file(fec)) continue;
        std::string name = de.path().filename().string();
        if (isDnamesName(name)) names.push_back(std::move(name));
    }
    if (names.empty()) return std::nullopt;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        if ((a == "dnames.txt") != (b == "dnames.txt")) return a == "dnames.txt";
        return a < b;
    });
    return (dir / names.front()).string();
}

std::string describeErrno(int err, const char* fallback) {
    return err != 0 ? std::generic_category().message(err) : std::string(fallback);
}

}  // namespace

std::optional<std::string> findDnamesFile(const std::string& programDir) {
    const fs::path dir = programDir.empty() ? fs::path(".") : fs::path(programDir);
    if (auto p = findInDir(dir)) return p;
    return findInDir(dir / ".." / "share" / "ferrowynd");
}

void loadXrefFile(core::Context& ctx, std::vector<CrossRefFields>* fields) {
    const std::optional<std::string> path = findDnamesFile(ctx.programDir);
    if (!path) {
        std::string text = "ERROR: File " + ctx.programDir + "/dnames.txt" + " was not found.  Exiting.";
        ctx.ports.box.show(text, ui::kAppTitle, ui::Buttons::Ok, ui::Icon::None);
        return;
    }

    errno = 0;
    std::ifstream file(*path, std::ios::binary);
    std::streamoff length = -1;
    if (file) {
        file.seekg(0, std::ios::end);
        length = file.tellg();
        file.seekg(0, std::ios::beg);
    }
    if (!file || length < 0) {
        ctx.ports.box.show(describeErrno(errno, "The file could not be opened."), "Failed to open file dnames.txt",
                           ui::Buttons::Ok, ui::Icon::Warning);
        return;
    }
    const auto fileLen = static_cast<std::size_t>(length);

    // Records are whole CR LF lines. A file whose lines end in LF alone (an editor or a checkout
    // converted it) would be read a byte further off each record: refuse it in plain words.
    std::string start(std::min<std::size_t>(fileLen, 16 * kRecordLen), '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(file.gcount()));
    if (const std::size_t lf = start.find('\n'); lf != std::string::npos && (lf == 0 || start[lf - 1] != '\r')) {
        ctx.ports.box.show("dnames.txt uses LF line endings; it must use CR LF", "Error while reading Xref data file.",
                           ui::Buttons::Ok, ui::Icon::Warning);
        return;
    }
    file.clear();

    // Reads up to kRecordLen bytes at pos; false on a read error.
    std::string record;
    auto readRecord = [&](std::size_t pos) {
        const std::size_t n = pos < fileLen ? std::min(kRecordLen, fileLen - pos) : 0;
        record.assign(n, '\0');
        if (n == 0) return true;
        errno = 0;
        file.seekg(static_cast<std::streamoff>(pos));
        file.read(record.data(), static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(file.gcount()) == n;
    };
    auto readFailure = [&](const std::string& description) {
        ctx.ports.box.show(description, "Error while reading Xref data file.", ui::Buttons::Ok, ui::Icon::Warning);
    };

    // The header record is skipped unread.
    std::size_t pos = kRecordLen;
    // A data record needs at least two bytes of the file behind it.
    while (pos + kRecordLen + 1 < fileLen) {
        if (!readRecord(pos)) {
            readFailure(describeErrno(errno, "The file could not be read."));
            return;
        }
        pos += kRecordLen;
        const Record rec = classifyRecord(record);
        if (rec.kind != RecordKind::Entry) continue;
        if (ctx.state.g_infoTableLen >= core::kInfoTableSlots) {
            readFailure("The cross-reference table is full: it holds " + std::to_string(core::kInfoTableSlots) +
                        " entries.");
            return;
        }
        const std::size_t slot = static_cast<std::size_t>(ctx.state.g_infoTableLen);
        ctx.state.g_infoTable[slot] = std::string(rec.entry);
        ++ctx.state.g_infoTableLen;
        const std::optional<std::string> line = crossRefLine(rec.entry);
        if (!line) {
            readFailure("Entry " + std::to_string(slot + 1) +
                        " lacks the \";\" separators of a cross-reference line: " + std::string(rec.entry));
            return;
        }
        if (fields) fields->push_back(crossRefFields(rec.entry));
        ctx.main.crossRef.add(*line);
    }

    // The terminator: a whole record, or what is left of the file when it is shorter.
    if (!readRecord(pos)) {
        readFailure(describeErrno(errno, "The file could not be read."));
        return;
    }
    if (record.find("12345678") == std::string::npos)
        ctx.ports.box.show("Data file improperly terminated, expecting '1234567...' as last line",
                           "Error in dnames.txt file", ui::Buttons::Ok, ui::Icon::Warning);
}

}  // namespace ferrowynd::xref
