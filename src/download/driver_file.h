// Driver files (*.du): a command header holding "DIAG:DRIV" and an IEEE 488.2 definite-length
// block; the two header readers of the download's header pass and the raw-byte file they share.
#pragma once

#include "core/context.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::download {

// Both header readers look at no more than the first 512 bytes of a file.
inline constexpr std::size_t kHeaderWindow = 512;

// Where a download puts its drivers: non-volatile RAM or Flash ROM.
enum class Store { Ram, Flash };

// Whether a file's header (the text ahead of its block mark) loads into the store. A Flash ROM
// download erases the Flash drivers and a RAM one the RAM drivers before any file is sent: a file
// whose command loads into the other store would leave the module without either.
bool headerFitsStore(std::string_view header, Store to);

enum class HeaderFault {
    None,
    IllegalFormat,  // "Illegal file format for file: "
    BadBlock,       // "IEEE block data format bad for file: "
    ReadFailure,    // "File Open or Read Error", with a description of what failed
    WrongStore,     // the load command is not for the download's destination
};

// The block mark: p is the position of the first "#" (counted from 1), n the count digit.
struct BlockMark {
    std::size_t p = 0;
    int n = 0;
};

struct MarkParse {
    HeaderFault fault = HeaderFault::None;
    BlockMark mark;
};

struct HeaderResult {
    HeaderFault fault = HeaderFault::None;
    std::int32_t value = 0;   // the image size or the block length; 0 on a fault
    std::string description;  // for ReadFailure
};

// The first "#" and the count digit behind it ("1" to "9").
MarkParse findBlockMark(std::string_view window);
// The value of the n length digits; nullopt unless all n lie in window and are decimal digits.
std::optional<std::int32_t> blockLength(std::string_view window, const BlockMark& mark);
// H: the bytes up to and including the last length digit.
constexpr std::int64_t headerLength(const BlockMark& mark) { return static_cast<std::int64_t>(mark.p) + 1 + mark.n; }

// What readDriverSize takes from a header window: the image size in block bytes 4 to 7.
HeaderResult parseDriverSize(std::string_view window);
// What checkFileSize takes from a header window of a file of fileLength bytes: the block length;
// with a destination, WrongStore for a file whose command does not load into it.
HeaderResult parseFileSize(std::string_view window, std::uint64_t fileLength, std::optional<Store> to = {});

// A listed driver file opened for raw bytes; closed when it goes out of scope.
class DriverFile {
public:
    // Opens the file a list line names. False, with error() describing why, when it cannot.
    bool open(std::string_view line);
    std::uint64_t length() const { return length_; }
    // Reads exactly count bytes from the current position; false, with error() set, otherwise.
    bool read(char* into, std::size_t count);
    const std::string& error() const { return error_; }

private:
    // Reads reach the disk in 64 KiB steps, however small the pieces asked for.
    static constexpr std::size_t kReadAhead = 64 * 1024;
    std::vector<char> buffer_;
    std::ifstream in_;
    std::uint64_t length_ = 0;
    std::string error_;
};

// The box of a header fault; the text names the whole list line (and, for WrongStore, the destination).
void reportHeaderFault(core::Context& ctx, HeaderFault fault, std::string_view line, std::string_view description = {},
                       Store to = Store::Ram);

// readDriverSize: the image size of a listed file; hadErr true after a failure, which was shown.
std::int32_t readDriverSize(core::Context& ctx, std::string_view line, bool& hadErr);
// checkFileSize: the block length of a listed file into byteCount; hadErr as above. With a
// destination it also refuses a file whose command does not load into it.
void checkFileSize(core::Context& ctx, std::string_view fname, std::int32_t& byteCount, bool& hadErr,
                   std::optional<Store> to = {});

}  // namespace ferrowynd::download
