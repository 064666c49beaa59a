// Identification of the command module.
#include "session/identify.h"

#include "core/text_rules.h"
#include "session/session.h"

#include <string>

namespace ferrowynd::session {

namespace {

struct Known {
    std::string_view text;
    std::int16_t type;
};

// The order matters: a reply naming two models takes the earlier one.
constexpr Known kModels[] = {
    {"Q6705", 6705}, {"Q6706", 6706}, {"Q6626", 6626}, {"Q6620", 6620}, {"Q6621", 6621},
};

// Both the most reply bytes asked for and the buffer's fixed size; each reply is read over the
// buffer's start.
constexpr std::size_t kIdnReplyLen = 1054;

}  // namespace

IdnResult classifyIdn(std::string_view buffer) {
    // The first hit in kModels order decides: a reply holding both "Q6626" and "Q6705" gives 6705,
    // since Q6705 comes first.
    for (const Known& k : kModels)
        if (buffer.find(k.text) != std::string_view::npos) return {IdnKind::Model, k.type};
    // Checked only when no model name is found, so a reply naming a model and "LOADER" counts as
    // that model.
    if (buffer.find("LOADER") != std::string_view::npos) return {IdnKind::Loader, 6706};
    return {IdnKind::Unknown, 0};
}

bool isValidCommander(core::Context& ctx) {
    // One buffer for every pass: a shorter reply leaves the tail of the previous one behind it.
    std::string buffer(kIdnReplyLen, '\0');
    for (;;) {
        // sendCommand has already shown its I/O error box on this path.
        if (!sendCommand(ctx, "*IDN?", 5, kIdnReplyLen, buffer)) {
            ctx.state.g_loaderOn = false;
            return false;
        }
        // Only the text before the first NUL (the whole buffer when there is none), cut at the
        // line feed.
        ctx.state.moduleIdentity = std::string(upToLineFeed(buffer.substr(0, buffer.find('\0'))));
        const IdnResult id = classifyIdn(buffer);
        // Set on every pass, so an Unknown reply leaves 0.
        ctx.state.g_moduleType = id.moduleType;
        switch (id.kind) {
            case IdnKind::Model: ctx.state.g_loaderOn = false; return true;
            case IdnKind::Unknown:
                ctx.state.g_loaderOn = false;
                ctx.ports.box.show("The GPIB Visa address given is not that of an Q6705 or Q6706 command module.",
                                   "Download Communication Error", ui::Buttons::Ok, ui::Icon::Warning);
                return false;
            case IdnKind::Loader: {
                std::string text = "Place 'Run/Load' switch beneath GPIB connector to the 'Run' position.";
                text += kCrLf;
                text += "Wait until 'Ready' light on Command Module becomes steady.";
                text += kCrLf;
                text += "Press Cancel to abort.";
                const ui::Answer a = ctx.ports.box.show(text, "Load/Run Switch Wrong Position At This Time",
                                                        ui::Buttons::OkCancel, ui::Icon::Warning);
                // Any answer other than Cancel asks "*IDN?" again with g_loaderOn still true.
                const bool again = a != ui::Answer::Cancel;
                ctx.state.g_loaderOn = again;
                if (!again) return false;
                // This break leaves only the switch, so the loop asks again.
                break;
            }
        }
    }
}

}  // namespace ferrowynd::session
