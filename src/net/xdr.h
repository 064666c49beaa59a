// XDR (RFC 4506) encoding and decoding of the few types ONC RPC and VXI-11 use.
// The decoder never reads past its input and refuses any length above the bound its caller gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::xdr {

class Writer {
public:
    void u32(std::uint32_t v) { words({v}); }
    // Several words at once: a call's or a reply's header goes in with one growth of the buffer.
    void words(std::initializer_list<std::uint32_t> values);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void boolean(bool v) { u32(v ? 1u : 0u); }
    // Variable-length opaque data and strings: a length word, the bytes, zero padding to 4.
    void opaque(std::span<const std::uint8_t> data);
    void opaque(std::string_view data);
    void string(std::string_view text) { opaque(text); }
    // Opaque data's bytes and padding alone, for a caller that wrote the length word itself.
    void opaqueBytes(std::span<const std::uint8_t> data);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    void clear() { bytes_.clear(); }

private:
    std::vector<std::uint8_t> bytes_;
};

// A text's bytes, as opaque data takes them.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    // Each returns false (and consumes nothing useful) when the input is short or the value is invalid;
    // once a read failed, every later read fails too.
    // Inline: a call's header alone is ten of them.
    bool u32(std::uint32_t& v) {
        if (!ok_ || remaining() < 4) return fail();
        const std::uint8_t* p = data_.data() + pos_;
        v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        pos_ += 4;
        return true;
    }
    bool i32(std::int32_t& v) {
        std::uint32_t u = 0;
        if (!u32(u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool boolean(bool& v);  // only 0 and 1 are booleans
    // Opaque data of at most maxLength bytes, a view into the input.
    bool opaqueView(std::span<const std::uint8_t>& view, std::uint32_t maxLength);
    bool opaque(std::string& out, std::uint32_t maxLength);
    bool string(std::string& out, std::uint32_t maxLength) { return opaque(out, maxLength); }
    // Skips opaque data of at most maxLength bytes (credentials we do not use).
    bool skipOpaque(std::uint32_t maxLength);

    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && pos_ == data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }

private:
    bool fail() {
        ok_ = false;
        return false;
    }
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace ferrowynd::xdr
