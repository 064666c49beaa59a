// Record marking: framing on write, bounded reassembly on read.
#include "net/rpc_record.h"

#include <algorithm>

namespace ferrowynd::rpc {
namespace {

// What one receive asks of the stream at least: the buffer's size, unless a record needs more.
constexpr std::size_t kReceiveChunk = 64 * 1024;
// The buffer kept between records: a call carrying 64 KiB of data (a common write) with its headers
// fits it, so that such calls never grow and shrink it again and again.
constexpr std::size_t kKeptBuffer = kReceiveChunk + 4096;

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

RecordStatus RecordReader::begin(net::ByteStream& stream, std::size_t most, std::size_t peek, const Wait& wait,
                                 std::span<const std::uint8_t>& head) {
    head = {};
    stream_ = &stream;
    joined_.clear();
    fragments_ = total_ = 0;
    deadline_ = wait.deadline;
    wholeWithinMs_ = wait.wholeWithinMs;
    // Bytes of it that came with the last record have started it already.
    started_ = tail_ > head_;
    if (started_ && wholeWithinMs_ != 0) deadline_ = net::Deadline::afterMs(wholeWithinMs_);
    if (const RecordStatus got = mark(most); got != RecordStatus::Ok) return got;
    const std::size_t n = std::min(peek, fragment_);
    if (const RecordStatus got = need(n); got != RecordStatus::Ok) return got;
    head = std::span<const std::uint8_t>(buffer_.data() + head_, n);
    return RecordStatus::Ok;
}

RecordStatus RecordReader::finish(const Bounds& bounds, std::span<const std::uint8_t>& record, bool& truncated) {
    truncated = false;
    if (fragment_ > bounds.most) return RecordStatus::TooLarge;
    for (;;) {
        if (last_ && fragments_ == 1 && fragment_ <= bounds.keep) {
            if (const RecordStatus got = need(fragment_); got != RecordStatus::Ok) return got;
            record = std::span<const std::uint8_t>(buffer_.data() + head_, fragment_);
            head_ += fragment_;
            return RecordStatus::Ok;
        }
        // Several fragments, or more than is kept: joined in a second buffer, the excess dropped.
        for (std::size_t left = fragment_; left > 0;) {
            // What has come is taken as it comes; a reader that may not read ahead asks for what is left.
            if (const RecordStatus got = need(readAhead_ ? 1 : std::min(left, kReceiveChunk)); got != RecordStatus::Ok)
                return got;
            const std::size_t take = std::min(left, tail_ - head_);
            const std::size_t keep = std::min(take, bounds.keep - std::min(bounds.keep, joined_.size()));
            joined_.insert(joined_.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
                           buffer_.begin() + static_cast<std::ptrdiff_t>(head_ + keep));
            truncated = truncated || keep < take;
            head_ += take;
            left -= take;
        }
        if (last_) {
            record = joined_;
            return RecordStatus::Ok;
        }
        if (const RecordStatus got = mark(bounds.most); got != RecordStatus::Ok) return got;
    }
}

RecordStatus RecordReader::next(net::ByteStream& stream, const Bounds& bounds, const Wait& wait,
                                std::span<const std::uint8_t>& record, bool& truncated) {
    std::span<const std::uint8_t> head;
    truncated = false;
    const RecordStatus begun = begin(stream, bounds.most, 0, wait, head);
    return begun == RecordStatus::Ok ? finish(bounds, record, truncated) : begun;
}

void RecordReader::release() {
    if (joined_.capacity() > kKeptBuffer) std::vector<std::uint8_t>().swap(joined_);
    if (buffer_.size() <= kKeptBuffer || tail_ - head_ > kKeptBuffer) return;
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(tail_), buffer_.begin());
    tail_ -= head_;
    head_ = 0;
    buffer_.resize(kKeptBuffer);
    buffer_.shrink_to_fit();
}

// The next fragment's mark, refused when the record's fragments add up past most or are too many.
RecordStatus RecordReader::mark(std::size_t most) {
    if (fragments_ == kMaxFragments) return RecordStatus::TooManyFragments;
    if (const RecordStatus got = need(4); got != RecordStatus::Ok) return got;
    const auto [length, last] = decodeMark(buffer_.data() + head_);
    head_ += 4;
    ++fragments_;
    if (length > most - std::min(most, total_)) return RecordStatus::TooLarge;
    total_ += length;
    fragment_ = length;
    last_ = last;
    return RecordStatus::Ok;
}

// Makes count bytes ready at head_, receiving as needed: straight into the buffer, grown to hold them.
RecordStatus RecordReader::need(std::size_t count) {
    if (tail_ - head_ >= count) return RecordStatus::Ok;
    // Nothing held: the whole buffer is room for the next receive (a large call in one recv()).
    if (head_ == tail_) head_ = tail_ = 0;
    if (buffer_.size() - head_ < count) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(tail_), buffer_.begin());
        tail_ -= head_;
        head_ = 0;
        if (buffer_.size() < count) buffer_.resize(std::max(count, kKeptBuffer));
    }
    while (tail_ - head_ < count) {
        if (buffer_.size() == tail_) buffer_.resize(tail_ + kReceiveChunk);
        std::size_t got = 0;
        const std::size_t room = readAhead_ ? buffer_.size() - tail_ : count - (tail_ - head_);
        const net::IoResult r = stream_->receive(buffer_.data() + tail_, room, got, deadline_);
        if (r != net::IoResult::Ok) return fromIo(r);
        tail_ += got;
        if (!started_ && wholeWithinMs_ != 0) deadline_ = net::Deadline::afterMs(wholeWithinMs_);
        started_ = true;
    }
    return RecordStatus::Ok;
}

RecordStatus readRecord(net::ByteStream& stream, std::size_t maxSize, const net::Deadline& deadline,
                        std::vector<std::uint8_t>& out) {
    out.clear();
    RecordReader reader(false);
    std::span<const std::uint8_t> record;
    bool truncated = false;
    const RecordStatus got = reader.next(stream, {maxSize, maxSize}, {deadline}, record, truncated);
    if (got == RecordStatus::Ok) out.assign(record.begin(), record.end());
    return got;
}

}  // namespace ferrowynd::rpc
