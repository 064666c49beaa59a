// Making and reading driver files and images.
#include "sim/driver_file.h"

#include <algorithm>
#include <stdexcept>

namespace ferrowynd::sim {

namespace {

// Cap on the driver name; driverImageProblem states the reason.
constexpr std::size_t kMaxNameLength = 20;
// Cap on the instrument name. The revision has its own limit in isRevisionText.
constexpr std::size_t kMaxFieldLength = 32;
// Fields follow the 4-byte magic and the 4-byte size.
constexpr std::size_t kFieldsStart = 8;

// Depends only on the absolute offset, so the reader can recompute each expected byte without a
// key or seed. Offset 0 gives 13 and offset 1 gives 180.
unsigned char fillerByte(std::size_t offset) { return static_cast<unsigned char>((offset * 167 + 13) & 0xFF); }

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A letter, ".", two digits, ".", one or more digits: A.01.02.
bool isRevisionText(std::string_view r) {
    // Six characters is the shortest form, one digit after the second dot, as in "A.01.2". Twelve
    // allows up to seven trailing digits.
    if (r.size() < 6 || r.size() > 12) return false;
    if (!((r[0] >= 'A' && r[0] <= 'Z') || (r[0] >= 'a' && r[0] <= 'z'))) return false;
    if (r[1] != '.' || !isDigit(r[2]) || !isDigit(r[3]) || r[4] != '.') return false;
    return std::all_of(r.begin() + 5, r.end(), isDigit);
}

// Lets "diag:driv:load" match the upper-case header constants.
std::string upperAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string_view trimBlanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// Eight header bytes, the three field texts and their three NULs. A 5-letter name, 6-letter
// instrument and "A.01.02" need 8+5+6+7+3 = 29 bytes.
std::uint32_t minimumImageSize(const DriverImageInfo& info) {
    return static_cast<std::uint32_t>(kFieldsStart + info.name.size() + info.instrument.size() +
                                      info.revision.size() + 3);
}

// Checks run in order and only the first failure is reported. The size check comes last because
// its lower bound depends on the field lengths.
std::string driverImageProblem(const DriverImageInfo& info) {
    if (info.name.empty() || info.name.size() > kMaxNameLength ||
        !std::all_of(info.name.begin(), info.name.end(), isNameChar))
        return "the driver name must be 1 to 20 letters, digits, '_' or '-': '" + info.name + "'";
    if (info.instrument.empty() || info.instrument.size() > kMaxFieldLength ||
        !std::all_of(info.instrument.begin(), info.instrument.end(), isNameChar))
        return "the instrument name must be 1 to 32 letters, digits, '_' or '-': '" + info.instrument + "'";
    if (!isRevisionText(info.revision))
        return "the revision must look like A.01.02 (a letter, two digits, digits): '" + info.revision + "'";
    if (info.size < minimumImageSize(info) || info.size > kMaxImageSize)
        return "the size must be from " + std::to_string(minimumImageSize(info)) + " to " +
               std::to_string(kMaxImageSize) + " bytes: " + std::to_string(info.size);
    return {};
}

std::string makeDriverImage(const DriverImageInfo& info) {
    if (std::string problem = driverImageProblem(info); !problem.empty()) throw std::invalid_argument(problem);
    std::string image(kImageMagic);
    // The size is written most significant byte first, shifts 24, 16, 8, 0, matching the read in
    // parseDriverMessage.
    for (int shift = 24; shift >= 0; shift -= 8) image.push_back(static_cast<char>((info.size >> shift) & 0xFF));
    for (const std::string* field : {&info.name, &info.instrument, &info.revision}) {
        image += *field;
        image.push_back('\0');
    }
    image.reserve(info.size);
    // Filler is indexed by absolute image offset, the same offsets parseDriverMessage checks from
    // the byte after the last NUL.
    for (std::size_t i = image.size(); i < info.size; ++i) image.push_back(static_cast<char>(fillerByte(i)));
    return image;
}

// For a 38912-byte image the file starts "DIAG:DRIV:LOAD #538912": "5" counts the length digits.
// kMaxImageSize has 8 digits, so the single count digit always fits.
std::string makeDriverFile(const DriverImageInfo& info, DriverStore store) {
    std::string image = makeDriverImage(info);
    std::string length = std::to_string(image.size());
    std::string file(store == DriverStore::Flash ? kFlashLoadHeader : kRamLoadHeader);
    file += " #";
    file += static_cast<char>('0' + length.size());
    file += length;
    file += image;
    file += '\n';  // the final byte, which a transfer never sends
    return file;
}

DriverMessage parseDriverMessage(std::string_view message) {
    DriverMessage out;
    // With no "#", substr(0, npos) takes the whole message, so a bare load command is still
    // recognised and reported as missing its block.
    std::size_t mark = message.find('#');
    std::string header = upperAscii(trimBlanks(message.substr(0, mark)));
    if (header == kRamLoadHeader) {
        out.store = DriverStore::Ram;
    } else if (header == kFlashLoadHeader) {
        out.store = DriverStore::Flash;
    } else {
        // isDriverData stays false: any other header is an ordinary command.
        return out;
    }
    out.isDriverData = true;
    if (mark == std::string_view::npos) {
        out.problem = "no block follows the load command";
        return out;
    }
    // Only definite-length blocks are accepted. "#0" (indefinite) or a non-digit after "#" is
    // refused.
    if (mark + 1 >= message.size() || message[mark + 1] < '1' || message[mark + 1] > '9') {
        out.problem = "the block is not a definite-length block";
        return out;
    }
    std::size_t digits = static_cast<std::size_t>(message[mark + 1] - '0');
    std::size_t start = mark + 2 + digits;
    if (start > message.size()) {
        out.problem = "the block length is cut short";
        return out;
    }
    std::uint64_t length = 0;
    for (char c : message.substr(mark + 2, digits)) {
        if (!isDigit(c)) {
            out.problem = "the block length is not a number";
            return out;
        }
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // start ≤ size was checked above, so the subtraction cannot wrap. Extra bytes after the block
    // are not looked at.
    if (message.size() - start < length) {
        out.problem = "the block ends after " + std::to_string(message.size() - start) + " of its " +
                      std::to_string(length) + " bytes";
        return out;
    }
    std::string_view image = message.substr(start, static_cast<std::size_t>(length));
    if (image.size() < kFieldsStart || image.substr(0, 4) != kImageMagic) {
        out.problem = "the block holds no driver image";
        return out;
    }
    std::uint32_t size = 0;
    for (std::size_t i = 4; i < 8; ++i) size = (size << 8) | static_cast<unsigned char>(image[i]);
    out.info.size = size;
    std::size_t pos = kFieldsStart;
    for (std::string* field : {&out.info.name, &out.info.instrument, &out.info.revision}) {
        // Names are searched from pos onward, so a missing NUL anywhere in the image ends the
        // parse. out.info keeps the fields read so far.
        std::size_t end = image.find('\0', pos);
        if (end == std::string_view::npos) {
            out.problem = "the image's name fields are cut short";
            return out;
        }
        *field = std::string(image.substr(pos, end - pos));
        pos = end + 1;
    }
    // The stored size must equal the block length exactly, not merely fit inside it.
    if (size != image.size()) {
        out.problem = "the image size " + std::to_string(size) + " differs from the block length " +
                      std::to_string(image.size());
        return out;
    }
    // The same field rules as makeDriverImage, so a file this code writes always parses back.
    if (std::string problem = driverImageProblem(out.info); !problem.empty()) {
        out.problem = "the image is damaged: " + problem;
        return out;
    }
    for (std::size_t i = pos; i < image.size(); ++i) {
        // The first wrong filler byte is reported by its offset, which locates where a transfer
        // changed or lost data.
        if (static_cast<unsigned char>(image[i]) != fillerByte(i)) {
            out.problem = "the image is damaged at byte " + std::to_string(i);
            return out;
        }
    }
    out.ok = true;
    return out;
}

}  // namespace ferrowynd::sim
