// A message as the simulated command module receives it, write by write, in bounded memory.
#pragma once

#include "core/driver_image.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowynd::sim {

// A command is a line of text; a module's input buffer holds a few of them. A message longer than
// this that is not driver data is refused whole: the module would have lost its end anyway.
inline constexpr std::size_t kMaxCommandLength = 8192;

// Driver data (a load command, "#", then the block) is read as it arrives by a DriverBlockReader, so a
// driver of any size costs the module the same few bytes; of any message only the first
// kMaxCommandLength bytes are held, for the command table and for matching fixed replies and faults.
class IncomingMessage {
public:
    void add(std::string_view bytes);
    void clear();

    // The message's first bytes: all of them unless cut().
    const std::string& text() const { return text_; }
    bool cut() const { return cut_; }
    std::size_t size() const { return size_; }
    // The text it would have with these bytes added, cut as text() is; whole says whether it is all.
    std::string textWith(std::string_view bytes, bool* whole) const;

    // What the message is as driver data if it ends here (isDriverData false: it is a command).
    core::DriverMessage driverMessage() const;

private:
    void keep(std::string_view bytes);

    std::string text_;
    bool cut_ = false;
    std::size_t size_ = 0;
    bool markSeen_ = false;  // its first "#" came: whether it is driver data is settled
    std::optional<core::DriverBlockReader> reader_;
};

}  // namespace ferrowynd::sim
