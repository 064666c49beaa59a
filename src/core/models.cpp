// The texts the window models give their views.
#include "core/models.h"

#include <algorithm>
#include <cmath>

namespace ferrowynd::ui {

std::string waitNote(const WaitModel& wait, double now) {
    if (wait.kind == WaitModel::Kind::None) return {};
    double elapsed = now - wait.start;
    if (elapsed < -43200.0) elapsed += 86400.0;  // the wait passed midnight
    // Most replies come within a blink: a note that flashes by would only distract.
    if (elapsed < 1.0) return {};
    const long long left = std::max(0LL, static_cast<long long>(std::ceil(wait.seconds - elapsed)));
    const std::string seconds = std::to_string(left) + " s";
    // U+2014 (em dash) between what is awaited and how long.
    if (wait.kind == WaitModel::Kind::Restart) return "Module restarting \u2014 " + seconds + " left";
    // The query as sent (one character per byte), without its line end or any control byte.
    std::string query;
    for (const char c : wait.command) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        if (byte < 0x80) {
            query += c;
        } else {
            query += static_cast<char>(0xC0 | (byte >> 6));
            query += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return "Waiting for the module's reply to " + query + " \u2014 up to " + seconds + " more";
}

}  // namespace ferrowynd::ui
