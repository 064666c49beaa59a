// Driver files as the simulator makes and reads them: a load command, a definite-length block holding
// the driver image, and one final byte. The image carries the driver's name, instrument and revision.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrowynd::sim {

// The store a driver file is meant for is named by its header command. The module takes a plain
// "DIAG:DRIV:LOAD" block into its non-volatile RAM and a "DIAG:DRIV:LOAD:FLASH" block into Flash ROM
// (only while its switch stands at Load). Both hold "DIAG:DRIV" and no "#", as driver files must.
enum class DriverStore { Ram, Flash };
inline constexpr std::string_view kRamLoadHeader = "DIAG:DRIV:LOAD";
inline constexpr std::string_view kFlashLoadHeader = "DIAG:DRIV:LOAD:FLASH";

// Image layout (offsets from 0):
//   0..3   "QDRV"
//   4..7   image size N, most significant byte first (the block holds exactly N bytes)
//   8..    name, NUL, instrument, NUL, revision, NUL
//   then   filler up to N bytes: the byte at offset i is (i * 167 + 13) mod 256, so every byte value
//          occurs and a transfer that changes or loses a byte is seen.
inline constexpr std::string_view kImageMagic = "QDRV";
inline constexpr std::uint32_t kMaxImageSize = 16u * 1024u * 1024u;

struct DriverImageInfo {
    std::string name;
    std::string instrument;
    std::string revision;
    std::uint32_t size = 0;  // the image size N
};

// What is wrong with these fields for an image ("" when nothing): names of letters, digits, "_" and
// "-" (a name at most 20 characters, so that name + ".DU" fits a cross-reference entry), a revision
// of the form A.01.02, and a size from the smallest image that holds the fields up to kMaxImageSize.
std::string driverImageProblem(const DriverImageInfo& info);
std::uint32_t minimumImageSize(const DriverImageInfo& info);

// The image bytes and the whole file. Throw std::invalid_argument with driverImageProblem's text.
std::string makeDriverImage(const DriverImageInfo& info);
std::string makeDriverFile(const DriverImageInfo& info, DriverStore store);

struct DriverMessage {
    bool isDriverData = false;  // the message's header is one of the two load commands
    DriverStore store = DriverStore::Ram;
    bool ok = false;            // a complete block holding a well-formed image
    std::string problem;        // why not ok, in words
    DriverImageInfo info;
};

// Reads a complete message that a module received. Bytes behind the block (a sender that also sends
// the file's final byte) are ignored; a block that stops short of its length is not ok.
DriverMessage parseDriverMessage(std::string_view message);

}  // namespace ferrowynd::sim
