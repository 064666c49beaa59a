// Driver files of exact sizes for the download tests.
#include "support/download_fixture.h"

#include "core/driver_image.h"

namespace ferrowynd::test {

namespace {

// Header, block mark and length digits for a block of length bytes.
std::string blockHead(std::string_view header, std::size_t length) {
    std::string digits = std::to_string(length);
    return std::string(header) + "#" + std::to_string(digits.size()) + digits;
}

// The block length that makes header + block + 1 exactly fileSize bytes; 0 when none does.
std::size_t blockLengthFor(std::size_t fileSize, std::string_view header) {
    for (std::size_t n = 1; n <= 9; ++n) {
        std::size_t h = header.size() + 2 + n;
        if (fileSize < h + 1) return 0;
        std::size_t length = fileSize - h - 1;
        if (std::to_string(length).size() == n) return length;
    }
    return 0;
}

}  // namespace

std::string driverFileBytes(std::size_t fileSize, std::string_view header, const std::string& name,
                            const std::string& instrument, const std::string& revision) {
    std::size_t length = blockLengthFor(fileSize, header);
    if (length == 0) return std::string(fileSize, 'D');
    core::DriverImageInfo info{name, instrument, revision, static_cast<std::uint32_t>(length)};
    std::string block = length >= core::minimumImageSize(info) ? core::makeDriverImage(info) : std::string(length, 'Z');
    return blockHead(header, length) + block + "\n";
}

std::string driverFileWithImageSize(std::uint32_t imageSize, std::size_t blockLength, std::string_view header) {
    std::string block(blockLength, 'Z');
    for (std::size_t i = 0; i < 4; ++i) block[4 + i] = static_cast<char>((imageSize >> (24 - 8 * i)) & 0xff);
    return blockHead(header, blockLength) + block + "\n";
}

std::vector<sim::TranscriptEntry> simWrites(const SimFixture& f) {
    std::vector<sim::TranscriptEntry> out;
    for (const sim::TranscriptEntry& e : f.simulator->transcript().entries())
        if (e.dir == sim::TranscriptEntry::Dir::Write) out.push_back(e);
    return out;
}

}  // namespace ferrowynd::test
