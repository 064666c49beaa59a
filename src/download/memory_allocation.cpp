// Driver memory for a download: Flash room for the drivers with a 6% margin, or exactly the
// RAM needed, created and checked after the module's restart.
#include "download/memory_allocation.h"

#include "core/text_rules.h"
#include "session/session.h"

#include <optional>
#include <string>

namespace ferrowynd::download {

namespace {

constexpr std::size_t kReplyLength = 50;

void sizeError(core::Context& ctx, const std::string& text) {
    ctx.ports.box.show(text, "Memory Size Error", ui::Buttons::Ok, ui::Icon::Warning);
}

// Sends one command; for a query, the number at the start of its reply. Every query starts from a
// fresh buffer of NULs, so that a reply without its line feed cannot borrow digits from the one
// before it.
bool exchange(core::Context& ctx, const std::string& command, std::string& reply) {
    reply.assign(kReplyLength, '\0');
    return session::sendCommand(ctx, command, command.size(), kReplyLength, reply);
}

// Flash drivers want a 6% margin.
bool flashFits(core::Context& ctx, double available, std::int64_t totalSize) {
    const double padded = 1.06 * static_cast<double>(totalSize);
    if (available >= padded) return true;
    std::string text = "Not enough FLASH memory to reliably hold all drivers in list.";
    text += kCrLf;
    text += "6% minimum padding is recommended on memory space.";
    text += kCrLf;
    text += "Space available: " + numberTextDouble(available) + "  Driver size + 6% pad: " + numberTextDouble(padded);
    text += kCrLf;
    text += "You may need to download some of these drivers into RAM.";
    text += kCrLf;
    text += "Modify download list and try again.";
    sizeError(ctx, text);
    return false;
}

bool ramFits(core::Context& ctx, double available, std::int64_t totalSize) {
    if (available >= static_cast<double>(totalSize)) return true;
    std::string text = "Not enough RAM memory to hold all drivers in list.";
    text += kCrLf;
    text += "Try fewer drivers.";
    sizeError(ctx, text);
    return false;
}

}  // namespace

void reportTooManyDrivers(core::Context& ctx, int fileCount) {
    std::string text = "Only 64 drivers may be downloaded, you specified: " + numberText(fileCount) + ".";
    text += kCrLf;
    text += "Try fewer drivers.";
    sizeError(ctx, text);
}

bool allocateDriverMemory(core::Context& ctx, std::int64_t totalSize, int fileCount,
                          const std::function<void()>& beforeChange) {
    auto changing = [&] {
        ctx.main.moduleChanged = true;
        if (beforeChange) beforeChange();
    };
    ctx.progress.vxiMemory.set("Initializing memory for driver(s).");
    if (fileCount > kMaxDrivers) {
        reportTooManyDrivers(ctx, fileCount);
        return false;
    }
    std::string reply;
    if (ctx.main.location.selected == 1) {
        changing();
        if (!exchange(ctx, "diag:from:cre " + numberText(fileCount), reply)) return false;
        if (!exchange(ctx, "diag:from:cre?", reply)) return false;
        std::optional<std::int32_t> room = roundToInt32(leadingNumber(reply));
        if (!room || *room != fileCount) {
            sizeError(ctx, "Unable to create space for " + numberText(fileCount) + " drivers.");
            return false;
        }
        if (!exchange(ctx, "diag:from:ava?", reply)) return false;
        const double available = leadingNumber(reply);
        return flashFits(ctx, available, totalSize);
    }
    if (!exchange(ctx, "diag:dram:cre? max,max", reply)) return false;
    if (!ramFits(ctx, leadingNumber(reply), totalSize)) return false;
    changing();
    if (!exchange(ctx, "diag:dram:cre " + numberText(totalSize) + "," + numberText(fileCount), reply)) return false;
    ctx.progress.reboot1.set("Rebooting .... back in " + numberTextDouble(ctx.state.g_bootDelay) + " seconds.");
    if (!exchange(ctx, "DIAG:BOOT", reply)) return false;
    // A stop asked for cuts the restart wait short; the module may still be restarting, so nothing
    // more is asked of it.
    if (ctx.main.abortRequested) return false;
    if (!exchange(ctx, "diag:dram:cre?", reply)) return false;
    const double created = leadingNumber(reply);
    if (created == static_cast<double>(totalSize)) return true;
    sizeError(ctx, "Incorrect amount of RAM created, wanted: " + numberText(totalSize) +
                       " got: " + numberTextDouble(created));
    return false;
}

bool driverMemoryFits(core::Context& ctx, std::int64_t totalSize, bool flash, std::int64_t& available) {
    std::string reply;
    if (!exchange(ctx, flash ? "diag:from:size?" : "diag:dram:cre? max,max", reply)) return false;
    const double figure = leadingNumber(reply);
    available = static_cast<std::int64_t>(figure);
    return flash ? flashFits(ctx, figure, totalSize) : ramFits(ctx, figure, totalSize);
}

}  // namespace ferrowynd::download
