// STEP 3's download list: the file-open dialog that fills it, the two clear commands, the look-up.
#include "download/download_list.h"

#include "core/text_rules.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace ferrowynd::download {

namespace {

// The dialog hands back "folder NUL name NUL name ..." for several files. We join folder and name
// with one separator, always added, even when the folder text already ends in one; the separator
// is the platform's own, so the lines are paths this system can open.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

std::vector<std::string> splitAtNul(std::string_view text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t nul = text.find('\0', start);
        parts.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    return parts;
}

}  // namespace

std::string driversFolder(const std::string& programDir) {
    namespace fs = std::filesystem;
    const fs::path dir = programDir.empty() ? fs::path(".") : fs::path(programDir);
    for (const fs::path& folder : {dir / "drivers", dir / ".." / "share" / "ferrowynd" / "drivers"}) {
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return folder.lexically_normal().string();
    }
    return {};
}

std::vector<std::string> dialogLines(std::string_view returned) {
    // A dialog may end its text with NULs of its own; they separate nothing.
    while (!returned.empty() && returned.back() == '\0') returned.remove_suffix(1);
    std::vector<std::string> parts = splitAtNul(returned);
    std::vector<std::string> lines;
    if (parts.size() == 1) {
        lines.push_back(parts[0]);
        return lines;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;  // two NULs in a row name no file
        lines.push_back(parts[0] + kPathSeparator + parts[i]);
    }
    return lines;
}

void listFilesClick(core::Context& ctx) {
    // The list is the running download's input; it stays as it is until the download ends.
    if (ctx.main.operationRunning) return;
    ui::FileDialogRequest request;
    request.title = "Select one or more files to download";
    request.filter = "GPIB downloadable files (*.du)|*.du|All Files (*.*)|*.*";
    request.filterIndex = 1;
    request.multiSelect = true;
    request.fileMustExist = true;
    request.folder = driversFolder(ctx.programDir);
    // Cancel and every failure of the dialog end the click quietly.
    std::optional<std::string> returned = ctx.ports.files.openFiles(request);
    if (!returned) return;
    for (std::string& line : dialogLines(*returned)) ctx.main.downList.add(std::move(line));
}

void clearListClick(core::Context& ctx) {
    if (ctx.main.operationRunning) return;
    ctx.main.downList.clear();
}

void clearFileClick(core::Context& ctx) {
    if (ctx.main.operationRunning) return;
    ui::ListModel& list = ctx.main.downList;
    if (list.selected < 0) return;
    list.removeAt(list.selected);
}

bool inDownloadList(const core::Context& ctx, std::string_view name) {
    for (const std::string& line : ctx.main.downList.lines)
        if (findFromNoCase(line, name) != 0) return true;
    return false;
}

std::string listLinePath(std::string_view line) {
    std::size_t paren = line.find('(');
    return std::string(paren == std::string_view::npos ? line : line.substr(0, paren));
}

}  // namespace ferrowynd::download
