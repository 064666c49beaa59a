// Reading the calls of a VXI-11 connection.
#include "sim/vxi11_call_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace ferrowynd::sim {

namespace {

// The step by which the receive buffer grows, and the size release() shrinks both buffers back to.
constexpr std::size_t kReceiveChunk = 64 * 1024;

}  // namespace

// For each fragment, a 4-byte mark gives the length and the last flag. A lone last fragment of at
// most maxKeep bytes is handed out as a view into buffer_ without copying. Anything else is copied
// into joined_ up to maxKeep bytes, and the rest is read and dropped.
rpc::RecordStatus CallReader::next(std::size_t maxKeep, std::span<const std::uint8_t>& call, bool& truncated) {
    // Once a call has started arriving it must arrive whole in time.
    deadline_.reset();
    // Bytes left in the buffer from the previous recv mean this call has already begun, so its
    // deadline starts now; otherwise need() starts it when the first byte arrives.
    if (tail_ > head_) deadline_ = net::Deadline::afterMs(kCallRecordMs);
    joined_.clear();
    truncated = false;
    std::size_t total = 0;
    for (std::size_t fragments = 0;; ++fragments) {
        // Checked before each mark is read, so a record may hold at most kMaxFragments fragments.
        if (fragments == rpc::kMaxFragments) return rpc::RecordStatus::TooManyFragments;
        if (const rpc::RecordStatus got = need(4); got != rpc::RecordStatus::Ok) return got;
        const auto [length, last] = rpc::decodeMark(buffer_.data() + head_);
        head_ += 4;
        // Written as a subtraction so that total + length cannot overflow. Example: total at 60
        // MiB and a 5 MiB fragment gives 5 MiB > 4 MiB, so the result is TooLarge before anything
        // is read.
        if (length > kMaxDroppedCall - total) return rpc::RecordStatus::TooLarge;
        total += length;
        if (last && fragments == 0 && length <= maxKeep) {
            if (const rpc::RecordStatus got = need(length); got != rpc::RecordStatus::Ok) return got;
            call = std::span<const std::uint8_t>(buffer_.data() + head_, length);
            head_ += length;
            return rpc::RecordStatus::Ok;
        }
        // Several fragments, or more than is kept: joined in a second buffer, the excess dropped.
        for (std::size_t left = length; left > 0;) {
            // Only one byte is asked for at a time, so a fragment far larger than the buffer
            // passes through in chunks and the buffer never grows to its size.
            if (const rpc::RecordStatus got = need(1); got != rpc::RecordStatus::Ok) return got;
            const std::size_t take = std::min(left, tail_ - head_);
            // joined_ never holds more than maxKeep, so this cannot underflow. Example: maxKeep
            // 100, joined_ at 90 and 30 bytes on hand gives keep 10, and the other 20 are skipped
            // and set truncated.
            const std::size_t keep = std::min(take, maxKeep - joined_.size());
            joined_.insert(joined_.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
                           buffer_.begin() + static_cast<std::ptrdiff_t>(head_ + keep));
            truncated = truncated || keep < take;
            head_ += take;
            left -= take;
        }
        if (last) {
            // The view points into joined_ and stays valid until the next call to next() clears
            // it.
            call = joined_;
            return rpc::RecordStatus::Ok;
        }
    }
}

void CallReader::release() {
    // joined_ is freed outright only when a large call grew it beyond one chunk.
    if (joined_.capacity() > kReceiveChunk) std::vector<std::uint8_t>().swap(joined_);
    // The buffer shrinks only when it has grown beyond one chunk and the unread bytes fit in one
    // chunk; they are moved to the front first so the resize keeps them.
    if (buffer_.size() <= kReceiveChunk || tail_ - head_ > kReceiveChunk) return;
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(tail_), buffer_.begin());
    tail_ -= head_;
    head_ = 0;
    buffer_.resize(kReceiveChunk);
    buffer_.shrink_to_fit();
}

// Makes count bytes ready at head_, receiving as needed: the first bytes of a call are waited for
// without end, the rest against the call's deadline.
rpc::RecordStatus CallReader::need(std::size_t count) {
    // Enough bytes are already buffered, so no recv is needed.
    if (tail_ - head_ >= count) return rpc::RecordStatus::Ok;
    // Too little room after head_: the unread bytes move to the front, and the buffer grows to at
    // least count, or one chunk.
    if (buffer_.size() - head_ < count) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(head_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(tail_), buffer_.begin());
        tail_ -= head_;
        head_ = 0;
        if (buffer_.size() < count) buffer_.resize(std::max(count, kReceiveChunk));
    }
    while (tail_ - head_ < count) {
        // A full buffer grows by one chunk, so recv always has room.
        if (buffer_.size() == tail_) buffer_.resize(tail_ + kReceiveChunk);
        const ssize_t n =
            ::recv(socket_.fd(), buffer_.data() + tail_, buffer_.size() - tail_, deadline_ ? MSG_DONTWAIT : 0);
        if (n > 0) {
            tail_ += static_cast<std::size_t>(n);
            // The call's deadline starts with its first byte.
            if (!deadline_) deadline_ = net::Deadline::afterMs(kCallRecordMs);
            continue;
        }
        // Zero bytes means the peer closed; any error other than an interruption or "would block"
        // is also treated as closed.
        if (n == 0) return rpc::RecordStatus::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return rpc::RecordStatus::Closed;
        // Past the deadline, or no data by the deadline, ends the read with Timeout; otherwise the
        // loop tries recv again once the socket is readable.
        if (deadline_->passed()) return rpc::RecordStatus::Timeout;
        const net::IoResult waited = socket_.waitReadable(*deadline_);
        if (waited == net::IoResult::Timeout) return rpc::RecordStatus::Timeout;
        if (waited != net::IoResult::Ok) return rpc::RecordStatus::Closed;
    }
    return rpc::RecordStatus::Ok;
}

}  // namespace ferrowynd::sim
