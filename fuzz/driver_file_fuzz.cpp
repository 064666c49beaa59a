// Fuzz target: a driver file's header, as the two header readers and the transfer take it. A file
// whose block length is accepted is exactly header, block and one byte, so that the transfer sends
// the bytes it expects; an accepted image size is below 2^31 and rounds up to a multiple of 4 within
// 3 bytes.
#include "download/driver_file.h"
#include "download/memory_allocation.h"
#include "support/fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrowynd;
    using core::HeaderFault;
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::string_view window = file.substr(0, core::kHeaderWindow);

    const core::HeaderResult image = core::parseDriverSize(window);
    if (image.fault == HeaderFault::None) {
        fuzz::check(image.value >= 0, "an image size is below 2^31");
        const std::int64_t rounded = download::roundUpTo4(image.value);
        fuzz::check(rounded % 4 == 0 && rounded >= image.value && rounded - image.value < 4,
                    "an image size rounds up to a multiple of 4");
    } else {
        fuzz::check(image.value == 0, "a fault gives no size");
        fuzz::check(image.fault != HeaderFault::ReadFailure || !image.description.empty(),
                    "a read failure says what failed");
    }

    const core::HeaderResult block = core::parseFileSize(window, size);
    if (block.fault == HeaderFault::None) {
        const core::MarkParse mark = core::findBlockMark(window);
        fuzz::check(mark.fault == HeaderFault::None, "an accepted block has its mark");
        fuzz::check(core::blockLength(window, mark.mark) == block.value, "the block length is the one read");
        fuzz::check(block.value >= 8, "a block holds the image size");
        // What the transfer sends (all but the last byte) is what it expects (header and block).
        fuzz::check(core::headerLength(mark.mark) + block.value == static_cast<std::int64_t>(size) - 1,
                    "an accepted file is header, block and one byte");
        // The image size stands in block bytes 4 to 7 (from 0), inside an accepted block; a whole file
        // in the window can only be refused for a size of 2^31 or more.
        const auto top = static_cast<unsigned char>(file[static_cast<std::size_t>(core::headerLength(mark.mark)) + 4]);
        if (window.size() == size)
            fuzz::check(image.fault == HeaderFault::None || (image.fault == HeaderFault::ReadFailure && top >= 0x80),
                        "a file whose block is accepted has its image size inside it");
    }
    return 0;
}
