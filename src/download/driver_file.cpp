// The driver file format and the two header readers of the download's header pass.
#include "download/driver_file.h"

#include "core/text_rules.h"
#include "download/download_list.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ferrowynd::download {

using core::HeaderFault;
using core::HeaderResult;
using core::kHeaderWindow;

namespace {

// This is shown when the stream delivered fewer bytes than asked while errno stayed 0, which is
// how a read past the file's end looks.
constexpr std::string_view kEndOfFile = "Unexpected end of file.";

}  // namespace

bool DriverFile::open(std::string_view line) {
    const std::string path = listLinePath(line);
    // A path holding "(" is cut there by the list-line rule; what is left names another file, or
    // none. Refuse it rather than read a file the user did not choose.
    if (path.size() != line.size()) {
        error_ = "A file path holding \"(\" cannot be read.";
        return false;
    }
    // The buffer is handed to the filebuf before the open. buffer_ is declared before in_, so it
    // is destroyed after the stream that uses it.
    buffer_.resize(kReadAhead);
    in_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    // errno is cleared first so that a value left by an earlier call is not reported as the cause
    // of this open's failure.
    errno = 0;
    in_.open(path, std::ios::in | std::ios::binary);
    if (!in_) {
        int e = errno;
        error_ = e != 0 ? std::generic_category().message(e) : "The file could not be opened.";
        return false;
    }
    std::error_code ec;
    // The error_code overload reports a failure in ec instead of throwing.
    length_ = std::filesystem::file_size(path, ec);
    if (ec) {
        // A folder or a device opens like a file but has no length to read.
        error_ = ec.message();
        return false;
    }
    return true;
}

bool DriverFile::read(char* into, std::size_t count) {
    errno = 0;
    in_.read(into, static_cast<std::streamsize>(count));
    // gcount is the number of bytes the last read delivered. Any shortfall, whether at end of file
    // or on an error, fails the whole read; a count of 0 succeeds.
    if (static_cast<std::size_t>(in_.gcount()) == count) return true;
    int e = errno;
    error_ = e != 0 ? std::generic_category().message(e) : std::string(kEndOfFile);
    return false;
}

void reportHeaderFault(core::Context& ctx, core::HeaderFault fault, std::string_view line, std::string_view description,
                       core::DriverStore to) {
    std::string text;
    std::string_view title = "File Read Error";
    // HeaderFault::None shows no box. ReadFailure puts the system's description above the line and
    // uses its own title; the other faults name the line after a fixed sentence.
    switch (fault) {
        case HeaderFault::None: return;
        case HeaderFault::IllegalFormat:
            text = "Illegal file format for file: ";
            text += line;
            break;
        case HeaderFault::BadBlock:
            text = "IEEE block data format bad for file: ";
            text += line;
            break;
        case HeaderFault::ReadFailure:
            text = description;
            text += kCrLf;
            text += line;
            title = "File Open or Read Error";
            break;
        case HeaderFault::WrongStore:
            text = "Illegal download location for file: ";
            text += line;
            text += kCrLf;
            text += "Its load command does not load into ";
            // With the default Ram, this text ends "does not load into Non-volatile RAM."
            text += to == core::DriverStore::Flash ? "FLASH ROM (Q6706 only)" : "Non-volatile RAM";
            text += ".";
            title = "Download Location Error";
            break;
    }
    ctx.ports.box.show(text, title, ui::Buttons::Ok, ui::Icon::Warning);
}

namespace {

// The common start of both readers: the header window of the listed file, or the failure shown.
std::optional<std::string> readHeaderWindow(core::Context& ctx, std::string_view line, std::uint64_t& fileLength) {
    // The file lives only for this call, so each of the two readers opens and reads the listed
    // file on its own.
    DriverFile file;
    if (!file.open(line)) {
        reportHeaderFault(ctx, HeaderFault::ReadFailure, line, file.error());
        return std::nullopt;
    }
    fileLength = file.length();
    // The window is the whole file when the file is shorter than kHeaderWindow. An empty file
    // gives an empty window, which reads successfully and is left to the parser to judge.
    std::string window(fileLength < kHeaderWindow ? static_cast<std::size_t>(fileLength) : kHeaderWindow, '\0');
    if (!file.read(window.data(), window.size())) {
        reportHeaderFault(ctx, HeaderFault::ReadFailure, line, file.error());
        return std::nullopt;
    }
    return window;
}

}  // namespace

std::int32_t readDriverSize(core::Context& ctx, std::string_view line, bool& hadErr) {
    hadErr = false;
    std::uint64_t fileLength = 0;
    std::optional<std::string> window = readHeaderWindow(ctx, line, fileLength);
    if (!window) {
        hadErr = true;
        return 0;
    }
    // Parser faults are shown here; a failed open or read was already shown by readHeaderWindow.
    HeaderResult result = core::parseDriverSize(*window);
    if (result.fault != HeaderFault::None) {
        reportHeaderFault(ctx, result.fault, line, result.description);
        hadErr = true;
        return 0;
    }
    return result.value;
}

void checkFileSize(core::Context& ctx, std::string_view fname, std::int32_t& byteCount, bool& hadErr,
                   std::optional<core::DriverStore> to) {
    hadErr = false;
    std::uint64_t fileLength = 0;
    std::optional<std::string> window = readHeaderWindow(ctx, fname, fileLength);
    if (!window) {
        hadErr = true;
        return;
    }
    // byteCount is reset only after the header was read, so after an open or read failure it keeps
    // the caller's value.
    byteCount = 0;
    HeaderResult result = core::parseFileSize(*window, fileLength, to);
    if (result.fault != HeaderFault::None) {
        // Without a destination, the box names Non-volatile RAM as the store.
        reportHeaderFault(ctx, result.fault, fname, result.description, to.value_or(core::DriverStore::Ram));
        hadErr = true;
        return;
    }
    byteCount = result.value;
}

}  // namespace ferrowynd::download
