// The driver file format and the two header readers of the download's header pass.
#include "download/driver_file.h"

#include "core/text_rules.h"
#include "download/download_list.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ferrowynd::download {

namespace {

constexpr std::string_view kEndOfFile = "Unexpected end of file.";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Position (from 0) of a byte counted from 1.
constexpr std::size_t at(std::size_t position) { return position - 1; }

}  // namespace

MarkParse findBlockMark(std::string_view window) {
    MarkParse result;
    std::size_t hash = window.find('#');
    if (hash == std::string_view::npos) {
        result.fault = HeaderFault::IllegalFormat;
        return result;
    }
    result.mark.p = hash + 1;
    // A "#" that is the file's last byte has no count digit: the block is cut short, a format
    // fault like any other count that is not "1" to "9".
    if (hash + 1 >= window.size() || window[hash + 1] < '1' || window[hash + 1] > '9') {
        result.fault = HeaderFault::BadBlock;
        return result;
    }
    result.mark.n = window[hash + 1] - '0';
    return result;
}

std::optional<std::int32_t> blockLength(std::string_view window, const BlockMark& mark) {
    // The digits stand at positions p + 2 to p + 1 + n. Anything but n decimal digits there
    // (a sign, a blank, a point, digits cut off by the end of the window) is no block length:
    // taken as a leading number it would size the block wrongly.
    const std::size_t first = at(mark.p + 2);
    if (mark.n < 1 || first + static_cast<std::size_t>(mark.n) > window.size()) return std::nullopt;
    std::int32_t value = 0;
    for (int i = 0; i < mark.n; ++i) {
        char c = window[first + static_cast<std::size_t>(i)];
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');  // at most nine digits: always below 2^31
    }
    return value;
}

HeaderResult parseDriverSize(std::string_view window) {
    HeaderResult result;
    MarkParse mark = findBlockMark(window);
    if (mark.fault != HeaderFault::None) {
        result.fault = mark.fault;
        return result;
    }
    // Block bytes 4 to 7 stand at positions p + n + 6 to p + n + 9.
    const std::size_t last = at(mark.mark.p + static_cast<std::size_t>(mark.mark.n) + 9);
    if (last >= window.size()) {
        result.fault = HeaderFault::ReadFailure;
        // A window shorter than 512 bytes is the whole file: the size would lie past its end.
        result.description = window.size() < kHeaderWindow
                                 ? std::string(kEndOfFile)
                                 : "The driver image size lies beyond the first 512 bytes of the file.";
        return result;
    }
    std::uint32_t size = 0;
    for (std::size_t i = last - 3; i <= last; ++i) size = (size << 8) | static_cast<unsigned char>(window[i]);
    if (size >= 0x80000000u) {
        result.fault = HeaderFault::ReadFailure;
        result.description = "The driver image size is" + numberText(size) + " bytes, 2^31 or more.";
        return result;
    }
    result.value = static_cast<std::int32_t>(size);
    return result;
}

bool headerFitsStore(std::string_view header, Store to) {
    header = header.substr(0, header.find('#'));
    // The Flash load must be spelt as the readers look for "DIAG:DRIV"; for RAM any spelling of
    // ":FLASH" is refused, since the module reads its commands whatever their letter case.
    if (to == Store::Flash) return header.find("DIAG:DRIV:LOAD:FLASH") != std::string_view::npos;
    return findFromNoCase(header, ":FLASH") == 0;
}

HeaderResult parseFileSize(std::string_view window, std::uint64_t fileLength, std::optional<Store> to) {
    HeaderResult result;
    if (findFrom(window, "DIAG:DRIV") == 0) {
        result.fault = HeaderFault::IllegalFormat;
        return result;
    }
    MarkParse mark = findBlockMark(window);
    if (mark.fault != HeaderFault::None) {
        result.fault = mark.fault;
        return result;
    }
    std::optional<std::int32_t> length = blockLength(window, mark.mark);
    // The block must hold the image size (its bytes 4 to 7), and the file must be exactly the
    // header, the block and one trailing byte: the transfer sends all but the last byte, so any
    // other length would put a cut or overlong image into the module.
    if (!length || *length < 8 || fileLength != static_cast<std::uint64_t>(headerLength(mark.mark) + *length + 1)) {
        result.fault = HeaderFault::BadBlock;
        return result;
    }
    if (to && !headerFitsStore(window, *to)) {
        result.fault = HeaderFault::WrongStore;
        return result;
    }
    result.value = *length;
    return result;
}

bool DriverFile::open(std::string_view line) {
    const std::string path = listLinePath(line);
    // A path holding "(" is cut there by the list-line rule; what is left names another file, or
    // none. Refuse it rather than read a file the user did not choose.
    if (path.size() != line.size()) {
        error_ = "A file path holding \"(\" cannot be read.";
        return false;
    }
    buffer_.resize(kReadAhead);
    in_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    errno = 0;
    in_.open(path, std::ios::in | std::ios::binary);
    if (!in_) {
        int e = errno;
        error_ = e != 0 ? std::generic_category().message(e) : "The file could not be opened.";
        return false;
    }
    std::error_code ec;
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
    if (static_cast<std::size_t>(in_.gcount()) == count) return true;
    int e = errno;
    error_ = e != 0 ? std::generic_category().message(e) : std::string(kEndOfFile);
    return false;
}

void reportHeaderFault(core::Context& ctx, HeaderFault fault, std::string_view line, std::string_view description,
                       Store to) {
    std::string text;
    std::string_view title = "File Read Error";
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
            text += to == Store::Flash ? "FLASH ROM (Q6706 only)" : "Non-volatile RAM";
            text += ".";
            title = "Download Location Error";
            break;
    }
    ctx.ports.box.show(text, title, ui::Buttons::Ok, ui::Icon::Warning);
}

namespace {

// The common start of both readers: the header window of the listed file, or the failure shown.
std::optional<std::string> readHeaderWindow(core::Context& ctx, std::string_view line, std::uint64_t& fileLength) {
    DriverFile file;
    if (!file.open(line)) {
        reportHeaderFault(ctx, HeaderFault::ReadFailure, line, file.error());
        return std::nullopt;
    }
    fileLength = file.length();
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
    HeaderResult result = parseDriverSize(*window);
    if (result.fault != HeaderFault::None) {
        reportHeaderFault(ctx, result.fault, line, result.description);
        hadErr = true;
        return 0;
    }
    return result.value;
}

void checkFileSize(core::Context& ctx, std::string_view fname, std::int32_t& byteCount, bool& hadErr,
                   std::optional<Store> to) {
    hadErr = false;
    std::uint64_t fileLength = 0;
    std::optional<std::string> window = readHeaderWindow(ctx, fname, fileLength);
    if (!window) {
        hadErr = true;
        return;
    }
    byteCount = 0;
    HeaderResult result = parseFileSize(*window, fileLength, to);
    if (result.fault != HeaderFault::None) {
        reportHeaderFault(ctx, result.fault, fname, result.description, to.value_or(Store::Ram));
        hadErr = true;
        return;
    }
    byteCount = result.value;
}

}  // namespace ferrowynd::download
