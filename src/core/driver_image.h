// Driver files, the format the program and the simulated module share: a load command, an IEEE 488.2
// definite-length block holding the driver image, and one final byte. The image carries the driver's
// name, instrument and revision. Here are the file's header and block as the download checks them,
// the image as the module reads it, and the making of files for tests and the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace ferrowynd::core {

// The store a driver file is meant for is named by its header command. The module takes a plain
// "DIAG:DRIV:LOAD" block into its non-volatile RAM and a "DIAG:DRIV:LOAD:FLASH" block into Flash ROM
// (only while its switch stands at Load). Both hold "DIAG:DRIV" and no "#", as driver files must.
// Where drivers go: the module's non-volatile RAM or its Flash ROM; a download's destination too.
enum class DriverStore { Ram, Flash };
inline constexpr std::string_view kRamLoadHeader = "DIAG:DRIV:LOAD";
inline constexpr std::string_view kFlashLoadHeader = "DIAG:DRIV:LOAD:FLASH";

// ---- The file's header and block, as the download's header pass reads them ----

// The header readers look at no more than the first 512 bytes of a file.
inline constexpr std::size_t kHeaderWindow = 512;

// Whether a file's header (the text ahead of its block mark) loads into the store. A Flash ROM
// download erases the Flash drivers and a RAM one the RAM drivers before any file is sent: a file
// whose command loads into the other store would leave the module without either.
bool headerFitsStore(std::string_view header, DriverStore to);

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
HeaderResult parseFileSize(std::string_view window, std::uint64_t fileLength, std::optional<DriverStore> to = {});

// ---- The image ----

// Image layout (offsets from 0):
//   0..3   "QDRV"
//   4..7   image size N, most significant byte first (the block holds exactly N bytes)
//   8..    name, NUL, instrument, NUL, revision, NUL
//   then   filler up to N bytes: the byte at offset i is (i * 167 + 13) mod 256, so every byte value
//          occurs and a transfer that changes or loses a byte is seen.
inline constexpr std::string_view kImageMagic = "QDRV";
// The largest image a file can carry: a definite-length block states its length in at most nine
// digits. What a module can hold is its memory's business, not the format's.
inline constexpr std::uint32_t kMaxImageSize = 999'999'999u;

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

// The image's bytes from offset on, into out[0..count): an image of any size made piece by piece.
// The fields must be valid (driverImageProblem empty).
void driverImageBytes(const DriverImageInfo& info, std::uint64_t offset, char* out, std::size_t count);
// The file's bytes before the image: the load command and the block's count and length digits.
std::string driverFileHeader(const DriverImageInfo& info, DriverStore store);

// The image bytes and the whole file, in memory. Throw std::invalid_argument with driverImageProblem's text.
std::string makeDriverImage(const DriverImageInfo& info);
std::string makeDriverFile(const DriverImageInfo& info, DriverStore store);
// The same file written to out piece by piece, never held whole. Throws as makeDriverFile does.
void writeDriverFile(std::ostream& out, const DriverImageInfo& info, DriverStore store);

struct DriverMessage {
    bool isDriverData = false;  // the message's header is one of the two load commands
    DriverStore store = DriverStore::Ram;
    bool ok = false;      // a complete block holding a well-formed image
    std::string problem;  // why not ok, in words
    DriverImageInfo info;
};

// The store of the load command this is (the text of a message before its first "#", or the whole
// message when it has none), whatever the letter case and with blanks around it; nothing otherwise.
std::optional<DriverStore> loadCommandStore(std::string_view header);

// Reads the block of a driver message as its bytes arrive (everything after the message's first "#"),
// checking the image as it goes: it keeps the image's fields and a few counters, never the image.
// A fault found early is kept and reported once the message ends, so that a block that also stops
// short is reported as cut short, and the rest of the message is only counted.
class DriverBlockReader {
public:
    explicit DriverBlockReader(DriverStore store);
    void add(std::string_view bytes);
    // The message as it stands if it ends here.
    DriverMessage result() const;

private:
    enum class Stage { CountDigit, LengthDigits, Image, Behind, Refused };
    void addImage(std::string_view bytes);
    void checkFields();
    void imageFault(std::string problem);
    std::string& field(int index);

    DriverMessage message_;
    Stage stage_ = Stage::CountDigit;
    std::size_t digits_ = 0;  // how many length digits the count digit announced
    std::size_t digitsSeen_ = 0;
    bool lengthIsNumber_ = true;
    std::uint64_t length_ = 0;    // the block length
    std::uint64_t received_ = 0;  // image bytes received so far, at most length_
    std::string head_;            // the image's first 8 bytes: magic and size
    int field_ = 0;               // the field being read (name, instrument, revision), 3 when all are in
    std::string imageProblem_;    // the first fault found in the image, "" while none
};

// Reads a complete message that a module received. Bytes behind the block (a sender that also sends
// the file's final byte) are ignored; a block that stops short of its length is not ok.
DriverMessage parseDriverMessage(std::string_view message);

}  // namespace ferrowynd::core
