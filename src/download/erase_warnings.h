// The warnings before a download: drivers it will erase or shadow, and the RAM segments it erases.
#pragma once

#include "core/context.h"

#include <string>
#include <string_view>

namespace ferrowynd::download {

// An erase list of driver names: the first after firstIndent, each further one after CR LF and
// furtherIndent.
class EraseList {
public:
    EraseList(std::string_view firstIndent, std::string_view furtherIndent)
        : first_(firstIndent), further_(furtherIndent) {}
    void add(std::string_view name);
    // Whether the list names a driver, so that its warning is shown.
    bool any() const;
    const std::string& text() const { return text_; }

private:
    std::string first_, further_;
    std::string text_;
    bool named_ = false;
};

// The name of a driver-list entry: the text before its first comma.
std::string_view entryName(std::string_view entry);

// Sets proceed false when the user stopped the download in one of the boxes, true otherwise.
void confirmErase(core::Context& ctx, bool& proceed);
// The NRAM and RAM-disk segments: true to go on; false on Cancel or after a failed query.
bool checkRamSegments(core::Context& ctx);

}  // namespace ferrowynd::download
