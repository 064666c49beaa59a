// The two header readers of the download's header pass, with their boxes, and the raw-byte file they
// and the transfer share. The format itself is core/driver_image.
#pragma once

#include "core/context.h"
#include "core/driver_image.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::download {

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
void reportHeaderFault(core::Context& ctx, core::HeaderFault fault, std::string_view line,
                       std::string_view description = {}, core::DriverStore to = core::DriverStore::Ram);

// readDriverSize: the image size of a listed file; hadErr true after a failure, which was shown.
std::int32_t readDriverSize(core::Context& ctx, std::string_view line, bool& hadErr);
// checkFileSize: the block length of a listed file into byteCount; hadErr as above. With a
// destination it also refuses a file whose command does not load into it.
void checkFileSize(core::Context& ctx, std::string_view fname, std::int32_t& byteCount, bool& hadErr,
                   std::optional<core::DriverStore> to = {});

}  // namespace ferrowynd::download
