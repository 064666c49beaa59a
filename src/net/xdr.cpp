// XDR encoding and bounded decoding.
#include "net/xdr.h"

namespace ferrowynd::xdr {

void Writer::words(std::initializer_list<std::uint32_t> values) {
    // One resize, then the bytes through a pointer: pushed byte by byte, each byte would read the
    // vector's ends again (a byte store may alias them), and the words were a third of a client's work.
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4 * values.size());
    std::uint8_t* p = bytes_.data() + at;
    for (const std::uint32_t v : values) {
        p[0] = static_cast<std::uint8_t>(v >> 24);
        p[1] = static_cast<std::uint8_t>(v >> 16);
        p[2] = static_cast<std::uint8_t>(v >> 8);
        p[3] = static_cast<std::uint8_t>(v);
        p += 4;
    }
}

void Writer::opaque(std::span<const std::uint8_t> data) {
    u32(static_cast<std::uint32_t>(data.size()));
    opaqueBytes(data);
}

void Writer::opaque(std::string_view data) { opaque(bytesOf(data)); }

void Writer::opaqueBytes(std::span<const std::uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    bytes_.resize(bytes_.size() + (4 - data.size() % 4) % 4, 0);
}

bool Reader::boolean(bool& v) {
    std::uint32_t u = 0;
    if (!u32(u)) return false;
    if (u > 1) return fail();
    v = u == 1;
    return true;
}

bool Reader::opaqueView(std::span<const std::uint8_t>& view, std::uint32_t maxLength) {
    std::uint32_t length = 0;
    if (!u32(length)) return false;
    if (length > maxLength) return fail();
    const std::size_t padded = std::size_t{length} + (4 - length % 4) % 4;
    if (remaining() < padded) return fail();
    view = data_.subspan(pos_, length);
    pos_ += padded;
    return true;
}

bool Reader::opaque(std::string& out, std::uint32_t maxLength) {
    std::span<const std::uint8_t> view;
    if (!opaqueView(view, maxLength)) return false;
    out.assign(reinterpret_cast<const char*>(view.data()), view.size());
    return true;
}

bool Reader::skipOpaque(std::uint32_t maxLength) {
    std::span<const std::uint8_t> view;
    return opaqueView(view, maxLength);
}

}  // namespace ferrowynd::xdr
