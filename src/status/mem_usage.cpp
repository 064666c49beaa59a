// Memory usage queries and texts.
#include "status/mem_usage.h"

#include "core/text_rules.h"
#include "session/session.h"

namespace ferrowynd::status {

std::optional<std::int32_t> replyInteger(std::string_view buffer) {
    const std::string_view reply = upToLineFeed(buffer);
    if (!hasLeadingNumber(reply)) return std::nullopt;
    return roundToInt32(leadingNumber(reply));
}

std::optional<std::int32_t> replyFirstOfPair(std::string_view buffer) {
    const std::string_view reply = upToLineFeed(buffer);
    const auto comma = reply.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    return replyInteger(reply.substr(0, comma));
}

std::string usageText(long long used, long long total) {
    return numberText(used) + " / " + numberText(total) + "  bytes";
}

namespace {

constexpr std::size_t kMemReplyLen = 40;

void badResponse(core::Context& ctx, std::string_view command, const std::string& buffer) {
    std::string text = "Bad response from ";
    text += command;
    text += kCrLf;
    text += "Expected 'number,number'; got: ";
    text += buffer;
    ctx.ports.box.show(text, "Communication Error", ui::Buttons::Ok, ui::Icon::Warning);
}

void unexpected(core::Context& ctx, std::string_view command) {
    std::string text = "ERROR after sending ";
    text += command;
    ctx.ports.box.show(text, "Unexpected Error", ui::Buttons::Ok, ui::Icon::Warning);
}

}  // namespace

void updateMemUsage(core::Context& ctx) {
    ctx.state.flashUsage.reset();
    ctx.state.ramUsage.reset();
    // One buffer for all four queries; each reply is read only up to its own line feed.
    std::string buffer(kMemReplyLen, ' ');
    // Sends a query; the parsed number, or nullopt after its box has been shown.
    auto ask = [&](std::string_view command,
                   std::optional<std::int32_t> (*parse)(std::string_view)) -> std::optional<std::int32_t> {
        if (!session::sendCommand(ctx, command, command.size(), kMemReplyLen, buffer)) {
            unexpected(ctx, command);
            return std::nullopt;
        }
        // A reply without the number it should start with is a bad response too: the box stays as it was.
        std::optional<std::int32_t> v = parse(buffer);
        if (!v) badResponse(ctx, command, buffer);
        return v;
    };

    const auto flashAvailable = ask("diag:from:ava?\n", replyInteger);
    if (!flashAvailable) return;
    const auto flashSize = ask("diag:from:size?\n", replyInteger);
    if (!flashSize) return;
    // In 64 bits: the difference of two 32-bit figures may not fit 32.
    ctx.state.flashUsage =
        core::ProgramState::Usage{static_cast<std::int64_t>(*flashSize) - *flashAvailable, *flashSize};
    ctx.main.flashUsed.set(usageText(ctx.state.flashUsage->used, *flashSize));

    const auto ramUsed = ask("diag:dram:cre?\n", replyFirstOfPair);
    if (!ramUsed) return;
    const auto ramAvailable = ask("diag:dram:cre? max,max\n", replyFirstOfPair);
    if (!ramAvailable) return;
    ctx.state.ramUsage = core::ProgramState::Usage{*ramUsed, *ramAvailable};
    ctx.main.ramUsed.set(usageText(*ramUsed, *ramAvailable));
}

}  // namespace ferrowynd::status
