// Making and reading driver files and images.
#include "core/driver_image.h"

#include "core/text_rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace ferrowynd::core {

namespace {

constexpr std::size_t kMaxNameLength = 20;
constexpr std::size_t kMaxFieldLength = 32;
constexpr std::size_t kFieldsStart = 8;
// A field longer than any valid one is refused anyway: only its start is kept, for the note.
constexpr std::size_t kFieldKept = 64;
// Files are written in pieces of this size.
constexpr std::size_t kWritePiece = 64 * 1024;

unsigned char fillerByte(std::uint64_t offset) { return static_cast<unsigned char>((offset * 167 + 13) & 0xFF); }

// The filler repeats every 256 bytes; two rounds of it hold any 256 consecutive filler bytes as one run.
struct FillerRounds {
    std::array<char, 512> bytes{};
    FillerRounds() {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(fillerByte(i));
    }
};
const char* fillerFrom(std::uint64_t offset) {
    static const FillerRounds rounds;
    return rounds.bytes.data() + (offset & 0xFF);
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Position (from 0) of a byte counted from 1.
constexpr std::size_t at(std::size_t position) { return position - 1; }

constexpr std::string_view kEndOfFile = "Unexpected end of file.";

// A letter, ".", two digits, ".", one or more digits: A.01.02.
bool isRevisionText(std::string_view r) {
    if (r.size() < 6 || r.size() > 12) return false;
    if (!((r[0] >= 'A' && r[0] <= 'Z') || (r[0] >= 'a' && r[0] <= 'z'))) return false;
    if (r[1] != '.' || !isDigit(r[2]) || !isDigit(r[3]) || r[4] != '.') return false;
    return std::all_of(r.begin() + 5, r.end(), isDigit);
}

// Magic, size and the three fields: the image's bytes before its filler.
std::string imageHead(const DriverImageInfo& info) {
    std::string head(kImageMagic);
    for (int shift = 24; shift >= 0; shift -= 8) head.push_back(static_cast<char>((info.size >> shift) & 0xFF));
    for (const std::string* field : {&info.name, &info.instrument, &info.revision}) {
        head += *field;
        head.push_back('\0');
    }
    return head;
}

void requireValid(const DriverImageInfo& info) {
    if (std::string problem = driverImageProblem(info); !problem.empty()) throw std::invalid_argument(problem);
}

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
    const std::uint32_t size = bigEndian32(window.substr(last - 3, 4));
    if (size >= 0x80000000u) {
        result.fault = HeaderFault::ReadFailure;
        result.description = "The driver image size is" + numberText(size) + " bytes, 2^31 or more.";
        return result;
    }
    result.value = static_cast<std::int32_t>(size);
    return result;
}

bool headerFitsStore(std::string_view header, DriverStore to) {
    header = header.substr(0, header.find('#'));
    // The Flash load must be spelt as the readers look for "DIAG:DRIV"; for RAM any spelling of
    // ":FLASH" is refused, since the module reads its commands whatever their letter case.
    if (to == DriverStore::Flash) return header.find("DIAG:DRIV:LOAD:FLASH") != std::string_view::npos;
    return findFromNoCase(header, ":FLASH") == 0;
}

HeaderResult parseFileSize(std::string_view window, std::uint64_t fileLength, std::optional<DriverStore> to) {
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

std::uint32_t minimumImageSize(const DriverImageInfo& info) {
    return static_cast<std::uint32_t>(kFieldsStart + info.name.size() + info.instrument.size() + info.revision.size() +
                                      3);
}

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

void driverImageBytes(const DriverImageInfo& info, std::uint64_t offset, char* out, std::size_t count) {
    requireValid(info);
    const std::string head = imageHead(info);
    std::size_t k = 0;
    for (; k < count && offset + k < head.size(); ++k) out[k] = head[static_cast<std::size_t>(offset + k)];
    while (k < count) {
        std::size_t run = std::min<std::size_t>(256, count - k);
        std::memcpy(out + k, fillerFrom(offset + k), run);
        k += run;
    }
}

std::string driverFileHeader(const DriverImageInfo& info, DriverStore store) {
    std::string length = std::to_string(info.size);
    std::string header(store == DriverStore::Flash ? kFlashLoadHeader : kRamLoadHeader);
    header += " #";
    header += static_cast<char>('0' + length.size());
    header += length;
    return header;
}

std::string makeDriverImage(const DriverImageInfo& info) {
    requireValid(info);
    std::string image(info.size, '\0');
    driverImageBytes(info, 0, image.data(), image.size());
    return image;
}

std::string makeDriverFile(const DriverImageInfo& info, DriverStore store) {
    std::string file = driverFileHeader(info, store);
    file += makeDriverImage(info);
    file += '\n';  // the final byte, which a transfer never sends
    return file;
}

void writeDriverFile(std::ostream& out, const DriverImageInfo& info, DriverStore store) {
    requireValid(info);
    out << driverFileHeader(info, store);
    std::string piece(kWritePiece, '\0');
    for (std::uint64_t at = 0; at < info.size && out;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), info.size - at));
        driverImageBytes(info, at, piece.data(), n);
        out.write(piece.data(), static_cast<std::streamsize>(n));
        at += n;
    }
    out << '\n';
}

std::optional<DriverStore> loadCommandStore(std::string_view header) {
    // Every message the module gets is asked this: no copy of it is made.
    const std::string_view h = trimmed(header, " \t\r\n");
    if (equalNoCase(h, kRamLoadHeader)) return DriverStore::Ram;
    if (equalNoCase(h, kFlashLoadHeader)) return DriverStore::Flash;
    return std::nullopt;
}

DriverBlockReader::DriverBlockReader(DriverStore store) {
    message_.isDriverData = true;
    message_.store = store;
}

std::string& DriverBlockReader::field(int index) {
    DriverImageInfo& info = message_.info;
    return index == 0 ? info.name : index == 1 ? info.instrument : info.revision;
}

void DriverBlockReader::imageFault(std::string problem) {
    if (imageProblem_.empty()) imageProblem_ = std::move(problem);
}

void DriverBlockReader::add(std::string_view bytes) {
    while (!bytes.empty()) {
        switch (stage_) {
            case Stage::CountDigit: {
                char c = bytes.front();
                bytes.remove_prefix(1);
                if (c < '1' || c > '9') {
                    message_.problem = "the block is not a definite-length block";
                    stage_ = Stage::Refused;
                    return;
                }
                digits_ = static_cast<std::size_t>(c - '0');
                stage_ = Stage::LengthDigits;
                break;
            }
            case Stage::LengthDigits: {
                char c = bytes.front();
                bytes.remove_prefix(1);
                // A stray character is reported only once all digits are in: a length that also stops
                // short is reported as cut short.
                if (isDigit(c))
                    length_ = length_ * 10 + static_cast<std::uint64_t>(c - '0');
                else
                    lengthIsNumber_ = false;
                if (++digitsSeen_ < digits_) break;
                if (!lengthIsNumber_) {
                    message_.problem = "the block length is not a number";
                    stage_ = Stage::Refused;
                    return;
                }
                stage_ = length_ == 0 ? Stage::Behind : Stage::Image;
                break;
            }
            case Stage::Image: {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), length_ - received_));
                addImage(bytes.substr(0, n));
                received_ += n;
                bytes.remove_prefix(n);
                if (received_ == length_) stage_ = Stage::Behind;
                break;
            }
            case Stage::Behind:  // the file's final byte, if a sender sends it
            case Stage::Refused: return;
        }
    }
}

// bytes continue the image at offset received_.
void DriverBlockReader::addImage(std::string_view bytes) {
    std::uint64_t pos = received_;
    while (!bytes.empty() && imageProblem_.empty()) {
        if (pos < kFieldsStart) {
            std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(kFieldsStart - pos));
            head_.append(bytes.substr(0, n));
            pos += n;
            bytes.remove_prefix(n);
            if (head_.size() >= kImageMagic.size() && head_.compare(0, kImageMagic.size(), kImageMagic) != 0) {
                imageFault("the block holds no driver image");
            } else if (head_.size() == kFieldsStart) {
                message_.info.size = bigEndian32(std::string_view(head_).substr(4, 4));
            }
        } else if (field_ < 3) {
            std::size_t nul = bytes.find('\0');
            std::string_view part = bytes.substr(0, nul);
            std::string& f = field(field_);
            if (f.size() < kFieldKept) f.append(part.substr(0, kFieldKept - f.size()));
            std::size_t n = nul == std::string_view::npos ? bytes.size() : nul + 1;
            pos += n;
            bytes.remove_prefix(n);
            if (nul != std::string_view::npos && ++field_ == 3) checkFields();
        } else {
            for (std::size_t k = 0; k < bytes.size();) {
                std::size_t run = std::min<std::size_t>(256, bytes.size() - k);
                const char* expected = fillerFrom(pos + k);
                if (std::memcmp(bytes.data() + k, expected, run) != 0) {
                    std::size_t j = 0;
                    while (bytes[k + j] == expected[j]) ++j;
                    imageFault("the image is damaged at byte " + std::to_string(pos + k + j));
                    return;
                }
                k += run;
            }
            return;
        }
    }
}

void DriverBlockReader::checkFields() {
    const DriverImageInfo& info = message_.info;
    if (info.size != length_) {
        imageFault("the image size " + std::to_string(info.size) + " differs from the block length " +
                   std::to_string(length_));
        return;
    }
    if (std::string problem = driverImageProblem(info); !problem.empty())
        imageFault("the image is damaged: " + problem);
}

DriverMessage DriverBlockReader::result() const {
    DriverMessage m = message_;
    switch (stage_) {
        case Stage::Refused: return m;
        case Stage::CountDigit: m.problem = "the block is not a definite-length block"; return m;
        case Stage::LengthDigits: m.problem = "the block length is cut short"; return m;
        case Stage::Image:
        case Stage::Behind: break;
    }
    if (received_ < length_)
        m.problem =
            "the block ends after " + std::to_string(received_) + " of its " + std::to_string(length_) + " bytes";
    else if (!imageProblem_.empty())
        m.problem = imageProblem_;
    else if (head_.size() < kFieldsStart)
        m.problem = "the block holds no driver image";
    else if (field_ < 3)
        m.problem = "the image's name fields are cut short";
    else
        m.ok = true;
    return m;
}

DriverMessage parseDriverMessage(std::string_view message) {
    std::size_t mark = message.find('#');
    std::optional<DriverStore> store = loadCommandStore(message.substr(0, mark));
    if (!store) return {};
    if (mark == std::string_view::npos) {
        DriverMessage out;
        out.isDriverData = true;
        out.store = *store;
        out.problem = "no block follows the load command";
        return out;
    }
    DriverBlockReader reader(*store);
    reader.add(message.substr(mark + 1));
    return reader.result();
}

}  // namespace ferrowynd::core
