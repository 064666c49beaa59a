// Record marking: framing on write, bounded reassembly on read.
#include "net/rpc_record.h"

#include <algorithm>

namespace ferrowynd::rpc {
namespace {

RecordStatus fromIo(net::IoResult r) {
    switch (r) {
        case net::IoResult::Ok: return RecordStatus::Ok;
        case net::IoResult::Timeout: return RecordStatus::Timeout;
        case net::IoResult::Closed: return RecordStatus::Closed;
        case net::IoResult::Error: break;
    }
    return RecordStatus::Error;
}

}  // namespace

FragmentMark decodeMark(const std::uint8_t* bytes) {
    const std::uint32_t mark =
        (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    return {mark & ~kLastFragment, (mark & kLastFragment) != 0};
}

std::array<std::uint8_t, 4> encodeMark(std::size_t length, bool last) {
    const std::uint32_t mark = static_cast<std::uint32_t>(length) | (last ? kLastFragment : 0u);
    return {static_cast<std::uint8_t>(mark >> 24), static_cast<std::uint8_t>(mark >> 16),
            static_cast<std::uint8_t>(mark >> 8), static_cast<std::uint8_t>(mark)};
}

void appendRecord(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload, std::size_t maxFragment) {
    maxFragment = std::clamp<std::size_t>(maxFragment, 1, kMaxFragmentLength);
    std::size_t pos = 0;
    do {
        const std::size_t length = std::min(maxFragment, payload.size() - pos);
        const bool last = pos + length == payload.size();
        const auto mark = encodeMark(length, last);
        out.insert(out.end(), mark.begin(), mark.end());
        out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(pos),
                   payload.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    } while (pos < payload.size());
}

RecordStatus readRecord(net::ByteSource& source, std::size_t maxSize, const net::Deadline& deadline,
                        std::vector<std::uint8_t>& out) {
    out.clear();
    for (std::size_t fragments = 0;; ++fragments) {
        if (fragments == kMaxFragments) return RecordStatus::TooManyFragments;
        std::uint8_t markBytes[4];
        const RecordStatus got = fromIo(source.readExact(markBytes, sizeof markBytes, deadline));
        if (got != RecordStatus::Ok) return got;
        const auto [length, last] = decodeMark(markBytes);
        if (length > maxSize - out.size()) return RecordStatus::TooLarge;
        const std::size_t start = out.size();
        out.resize(start + length);
        if (length > 0) {
            const RecordStatus body = fromIo(source.readExact(out.data() + start, length, deadline));
            if (body != RecordStatus::Ok) return body;
        }
        if (last) return RecordStatus::Ok;
    }
}

}  // namespace ferrowynd::rpc
