// ONC RPC record marking over TCP (RFC 5531 section 11): a record is one or more fragments, each
// behind a four-byte mark holding its length and, in the top bit, whether it is the last.
#pragma once

#include "net/tcp_socket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ferrowynd::rpc {

inline constexpr std::uint32_t kLastFragment = 0x80000000u;
inline constexpr std::size_t kMaxFragmentLength = 0x7FFFFFFFu;
// A record split into more fragments than this is refused (a flood of empty fragments is no record).
inline constexpr std::size_t kMaxFragments = 4096;

// A fragment's four-byte mark: its length, and whether it is the record's last fragment.
struct FragmentMark {
    std::size_t length = 0;
    bool last = false;
};
FragmentMark decodeMark(const std::uint8_t* bytes);
std::array<std::uint8_t, 4> encodeMark(std::size_t length, bool last);

// Appends payload to out as one record, in fragments of at most maxFragment bytes (at least one
// fragment, also for an empty payload).
void appendRecord(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> payload,
                  std::size_t maxFragment = kMaxFragmentLength);

enum class RecordStatus { Ok, Timeout, Closed, TooLarge, TooManyFragments, Error };

// Reads the records of one stream, for the client's replies and the server's calls alike: fragments
// joined, a record refused as soon as a mark takes it past its bound, and what is above what the caller
// keeps read and dropped. The receive buffer is kept from record to record; a record that came as one
// fragment (the usual case) is handed out as a view into it, received there straight from the stream.
class RecordReader {
public:
    RecordReader() = default;
    // Without reading ahead it receives no byte past the record it reads, so it may be dropped after
    // one record and the stream read on by other means (readRecord).
    explicit RecordReader(bool readAhead) : readAhead_(readAhead) {}

    struct Bounds {
        std::size_t most = kMaxFragmentLength;  // longer: TooLarge, as soon as a mark says so
        std::size_t keep = kMaxFragmentLength;  // handed out; the rest is read and dropped
    };
    // The first byte of a record is waited for until deadline; once a byte of it has come, the whole
    // record must come within wholeWithinMs, when that is set (a server waits for a call without end,
    // but not for the rest of one that has begun).
    struct Wait {
        net::Deadline deadline = net::Deadline::never();
        std::uint64_t wholeWithinMs = 0;  // 0: the deadline alone
    };

    // Begins the next record of stream (always the same stream; its owner may have moved since the
    // last record): its first mark, refused above most, and up to peek bytes of its first fragment
    // made ready without taking them; head views them (fewer when the fragment is shorter).
    RecordStatus begin(net::ByteStream& stream, std::size_t most, std::size_t peek, const Wait& wait,
                       std::span<const std::uint8_t>& head);
    // Reads the rest of the record begun, its first fragment again against bounds.most: record views its
    // first bounds.keep bytes, valid until the next begin() or release(); truncated when more came.
    RecordStatus finish(const Bounds& bounds, std::span<const std::uint8_t>& record, bool& truncated);
    // begin() and finish() in one.
    RecordStatus next(net::ByteStream& stream, const Bounds& bounds, const Wait& wait,
                      std::span<const std::uint8_t>& record, bool& truncated);
    // Whether any byte of the record begun last has come: a time-out before that leaves the stream in step.
    bool started() const { return started_; }
    // Gives back what a large record made the buffers grow to; the last record is no longer valid then.
    void release();

private:
    RecordStatus need(std::size_t count);
    RecordStatus mark(std::size_t most);

    bool readAhead_ = true;
    net::ByteStream* stream_ = nullptr;  // of the record begun
    std::vector<std::uint8_t> buffer_;   // received; [head_, tail_) not yet taken
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::vector<std::uint8_t> joined_;  // a record of several fragments, or one above what is kept
    net::Deadline deadline_ = net::Deadline::never();
    std::uint64_t wholeWithinMs_ = 0;
    bool started_ = false;
    // The record begun: its marks so far, their lengths added up, and its fragment at hand.
    std::size_t fragments_ = 0;
    std::size_t total_ = 0;
    std::size_t fragment_ = 0;
    bool last_ = false;
};

// Reads one whole record into out, receiving nothing past it: for peers in tests and fuzzing that read
// one record now and then. A record longer than maxSize is refused before anything of that size is
// allocated. Closed: the peer ended the stream (before or inside a record).
RecordStatus readRecord(net::ByteStream& stream, std::size_t maxSize, const net::Deadline& deadline,
                        std::vector<std::uint8_t>& out);

}  // namespace ferrowynd::rpc
