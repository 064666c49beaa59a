// Receiving a message piece by piece: commands held whole, driver data read as it comes.
#include "sim/incoming_message.h"

#include <algorithm>

namespace ferrowynd::sim {

void IncomingMessage::keep(std::string_view bytes) {
    std::size_t room = kMaxCommandLength - text_.size();
    if (bytes.size() > room) {
        cut_ = true;
        bytes = bytes.substr(0, room);
    }
    text_.append(bytes);
}

void IncomingMessage::add(std::string_view bytes) {
    size_ += bytes.size();
    // A message cut before its first "#" is no driver data, whatever comes after: a long one is not
    // searched to its end piece by piece.
    if (!markSeen_ && !cut_) {
        std::size_t mark = bytes.find('#');
        if (mark != std::string_view::npos) {
            markSeen_ = true;
            keep(bytes.substr(0, mark + 1));
            // The load command stands before the first "#"; its text must be all there.
            if (!cut_) {
                if (auto store = core::loadCommandStore(std::string_view(text_).substr(0, text_.size() - 1)))
                    reader_.emplace(*store);
            }
            bytes.remove_prefix(mark + 1);
        }
    }
    if (reader_) reader_->add(bytes);
    if (!cut_) keep(bytes);
}

void IncomingMessage::clear() { *this = IncomingMessage(); }

std::string IncomingMessage::textWith(std::string_view bytes, bool* whole) const {
    std::string text = text_;
    std::size_t room = kMaxCommandLength - text.size();
    *whole = !cut_ && bytes.size() <= room;
    text.append(bytes.substr(0, std::min(room, bytes.size())));
    return text;
}

core::DriverMessage IncomingMessage::driverMessage() const {
    if (reader_) return reader_->result();
    // A load command without a block is driver data gone wrong; any other text is a command.
    if (!markSeen_ && !cut_) return core::parseDriverMessage(text_);
    return {};
}

}  // namespace ferrowynd::sim
