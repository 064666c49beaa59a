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

// Reads one whole record into out. A record longer than maxSize is refused before anything of that
// size is allocated. Closed: the peer ended the stream (before or inside a record).
RecordStatus readRecord(net::ByteSource& source, std::size_t maxSize, const net::Deadline& deadline,
                        std::vector<std::uint8_t>& out);

}  // namespace ferrowynd::rpc
