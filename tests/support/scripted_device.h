// A device on the virtual bus that plays a script: it records every write and hands out queued replies.
#pragma once

#include "visa/virtual_bus.h"

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowynd::test {

class ScriptedDevice final : public visa::VirtualDevice {
public:
    struct Write {
        std::string bytes;
        bool end;
    };

    // The next read gets this reply (one character per byte) with this status.
    void queueReply(std::string data, visa::ViStatus status = visa::VI_SUCCESS);
    // Whenever a whole message (ended by END) equals command, its reply is queued.
    void answer(std::string command, std::string reply) { answers_[std::move(command)] = std::move(reply); }
    // The next write fails with this status (and is still recorded).
    void failNextWrite(visa::ViStatus status) { writeFailure_ = status; }

    void connect() override { ++connects; }
    void disconnect(const std::string&) override { ++disconnects; }
    visa::ViStatus write(std::string_view bytes, const visa::LinkSettings& settings) override;
    // With no reply queued a read times out at once. A reply longer than count is cut there and the rest
    // dropped.
    ReadResult read(std::size_t count, const visa::LinkSettings& settings) override;

    std::vector<Write> writes;          // every write in order
    std::vector<std::string> messages;  // whole messages: the bytes of writes up to one with END
    std::vector<std::size_t> reads;     // the count of every read
    int connects = 0;
    int disconnects = 0;

private:
    std::deque<ReadResult> replies_;
    std::map<std::string, std::string> answers_;
    std::string partial_;
    visa::ViStatus writeFailure_ = visa::VI_SUCCESS;
};

}  // namespace ferrowynd::test
