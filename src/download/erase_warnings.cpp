// Warnings about what a download will erase: drivers in the target store, shadowed drivers,
// and the module's NRAM and RAM-disk segments.
#include "download/erase_warnings.h"

#include "core/text_rules.h"
#include "download/download_list.h"
#include "session/session.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace ferrowynd::download {

void EraseList::add(std::string_view name) {
    // Text of fewer than 3 characters counts as empty: the next name starts it afresh.
    if (text_.size() < 3) {
        text_ = first_;
    } else {
        text_ += kCrLf;
        text_ += further_;
    }
    text_ += name;
    if (!name.empty()) named_ = true;
}

bool EraseList::any() const {
    // A warning shows for a list of more than 3 characters. A list of one driver with a
    // one-letter name holds exactly 3 ("  A"); that driver is erased too, so it is warned about.
    return text_.size() > 3 || named_;
}

std::string_view entryName(std::string_view entry) { return entry.substr(0, entry.find(',')); }

namespace {

bool isFlashEntry(std::string_view entry) { return entry.find(",FLASH") != std::string_view::npos; }
bool isRamEntry(std::string_view entry) { return entry.find(",RAM") != std::string_view::npos; }

// The names of one store's entries that the download list holds (listed) or does not hold.
EraseList namesIn(const core::Context& ctx, bool (*inStore)(std::string_view), bool listed,
                  std::string_view firstIndent, std::string_view furtherIndent) {
    EraseList names(firstIndent, furtherIndent);
    for (const std::string& entry : ctx.state.g_driverList)
        if (inStore(entry) && inDownloadList(ctx, entryName(entry)) == listed) names.add(entryName(entry));
    return names;
}

ui::Answer warn(core::Context& ctx, const std::string& text, ui::Buttons buttons) {
    return ctx.ports.box.show(text, "Driver Erase Warning", buttons, ui::Icon::Warning);
}

const std::string kQuitLines = std::string("Press Cancel if you want to quit and generate a new download list,") +
                               std::string(kCrLf) + "Press OK to continue with download.";

// A segment size from its own reply: the text up to the first line feed, its leading number
// rounded to a whole number.
double segmentSize(std::string_view reply) {
    double v = leadingNumber(upToLineFeed(reply));
    std::optional<std::int32_t> rounded = roundToInt32(v);
    return rounded ? static_cast<double>(*rounded) : std::nearbyint(v);
}

std::string sizeText(double size) {
    std::optional<std::int32_t> whole = roundToInt32(size);
    return whole ? numberText(*whole) : numberTextDouble(size);
}

}  // namespace

bool checkRamSegments(core::Context& ctx) {
    std::string text;
    std::string reply;
    // Each query starts from a fresh buffer of blanks, so that each size is read from its own
    // reply alone, also when a reply comes without its line feed.
    reply.assign(30, ' ');
    if (!session::sendCommand(ctx, "diag:nram:cre?", 14, 30, reply)) return false;
    double nram = segmentSize(reply);
    if (nram > 0) {
        text = "NRAM segment of " + sizeText(nram) + " bytes was detected.";
        text += kCrLf;
    }
    reply.assign(30, ' ');
    if (!session::sendCommand(ctx, "diag:rdisk:cre?", 15, 30, reply)) return false;
    double rdisk = segmentSize(reply);
    if (rdisk > 0) {
        text += "A RAM disk segment of " + sizeText(rdisk) + " bytes was detected.";
        text += kCrLf;
    }
    if (text.size() <= 3) return true;
    text += "This RAM will be erased if you continue the download.";
    text += kCrLf;
    text += "Click Cancel to stop the download, OK to continue the download.";
    return warn(ctx, text, ui::Buttons::OkCancel) != ui::Answer::Cancel;
}

namespace {

// An erase warning: its head, the drivers, then how to keep them. False when the user cancels.
bool eraseConfirmed(core::Context& ctx, std::string text, const EraseList& erased) {
    text += kCrLf;
    text += erased.text();
    text += kCrLf;
    text += kQuitLines;
    return warn(ctx, text, ui::Buttons::OkCancel) != ui::Answer::Cancel;
}

}  // namespace

void confirmErase(core::Context& ctx, bool& proceed) {
    if (ctx.main.location.selected == 1) {
        EraseList erased = namesIn(ctx, isFlashEntry, false, "        ", "        ");
        if (erased.any() &&
            !eraseConfirmed(
                ctx, "Warning.  The following drivers are currently in Flash memory and will be erased:", erased)) {
            proceed = false;
            return;
        }
        EraseList shadowed = namesIn(ctx, isRamEntry, true, "  ", "    ");
        if (shadowed.any()) {
            std::string text = "Warning.  The following drivers will exist in both non-volatile RAM and Flash ROM: ";
            text += kCrLf;
            text += shadowed.text();
            text += kCrLf;
            text += "The non-volatile RAM version of the driver will be the one used.";
            text += kCrLf;
            warn(ctx, text, ui::Buttons::Ok);
        }
        proceed = true;
        return;
    }
    if (!checkRamSegments(ctx)) {
        proceed = false;
        return;
    }
    EraseList erased = namesIn(ctx, isRamEntry, false, "  ", "    ");
    if (erased.any() && !eraseConfirmed(ctx,
                                        "Warning.  The following drivers are currently in non-volatile RAM memory" +
                                            std::string(kCrLf) + "and will be erased by the download:",
                                        erased)) {
        proceed = false;
        return;
    }
    proceed = true;
}

}  // namespace ferrowynd::download
