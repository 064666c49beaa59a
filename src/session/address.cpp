// Done, Auto-Find and the choice window: how the user names the command module.
#include "session/address.h"

#include "core/text_rules.h"
#include "session/session.h"

#include <string>

namespace ferrowynd::session {

using namespace ferrowynd::visa;

namespace {

// One description from the find functions: the text before its NUL, trailing blanks removed.
// The buffer has one byte more than the room given, so a library that fills all of it still
// leaves a terminated text.
std::string descriptionText(const char (&buffer)[kFindDescriptionRoom + 1]) {
    std::string_view text(buffer, std::char_traits<char>::length(buffer));
    return std::string(trimTrailingBlanks(text));
}

void setChoiceShown(AddressModel& addr, bool shown) {
    if (addr.choiceShown == shown) return;
    addr.choiceShown = shown;
    addr.choiceChanged.emit();
}

}  // namespace

bool isModuleDescription(std::string_view description) { return findFrom(description, "::0::INSTR", 4) != 0; }

bool doneClick(core::Context& ctx, AddressModel& addr) {
    // Replacing the session while an operation uses it would pull it from under that operation.
    if (ctx.main.operationRunning) return false;
    addr.mainWindowNeeded.emit();
    // The open may wait on the module while the windows go on: nothing else may start meanwhile.
    ui::OperationScope operation(ctx.main);
    // STEP 1 shows a survey of the module at the address above it: another address must not stand
    // over the old module's rows and usage figures.
    const bool otherModule = ctx.main.instAddr.text != addr.addrField.text;
    ctx.main.instAddr.set(addr.addrField.text);
    ctx.main.instAddr.setEnabled(false);
    if (ctx.state.g_visaId != 0) {
        closeIo(ctx);
        ctx.main.list1.clear();
    }
    if (otherModule) {
        ctx.main.list1.clear();
        ctx.main.ramUsed.set("");
        ctx.main.flashUsed.set("");
        ctx.state.ramUsage.reset();
        ctx.state.flashUsage.reset();
    }
    // Opening a network session can take a while.
    ui::BusyScope busy(ctx.ports.busy);
    return openInstr(ctx);
}

void autoFindClick(core::Context& ctx, AddressModel& addr) {
    if (ctx.main.operationRunning) return;
    ui::OperationScope operation(ctx.main);
    ui::BusyScope busy(ctx.ports.busy);
    ViSession defRM = 0;
    if (!openDefRM(ctx, defRM)) {
        ctx.ports.box.show("Is the mainframe power on, and the GPIB cable connected?", "ERROR Connecting to Device",
                           ui::Buttons::Ok, ui::Icon::Warning);
        return;
    }

    // Each search lists only what it found: entries of an earlier search that was not offered
    // as a choice would otherwise stand among the new ones.
    addr.cmdrListbox.clear();

    std::string found;
    int matches = 0;
    auto take = [&](std::string description) {
        if (!isModuleDescription(description)) return;
        found = description;
        addr.cmdrListbox.add(std::move(description));
        ++matches;
    };

    ViFindList findList = 0;
    ViUInt32 count = 0;
    char desc[kFindDescriptionRoom + 1] = {};
    if (visaCall(ctx, [&] { return ctx.visa.viFindRsrc(defRM, kFindExpression, &findList, &count, desc); }) <
        VI_SUCCESS) {
        count = 0;
        desc[0] = '\0';
    }
    desc[kFindDescriptionRoom] = '\0';
    take(descriptionText(desc));

    if (count > 1) {
        // A library keeps answering until it reports the end of the list; the count bounds the
        // calls as well, so one that never does cannot hold the window forever.
        for (unsigned long long call = 1; call <= count; ++call) {
            char next[kFindDescriptionRoom + 1] = {};
            ViStatus status = visaCall(ctx, [&] { return ctx.visa.viFindNext(findList, next); });
            next[kFindDescriptionRoom] = '\0';
            if (status < VI_SUCCESS) break;
            if (status == VI_SUCCESS) take(descriptionText(next));
        }
    }

    visaCall(ctx, [&] { return ctx.visa.viClose(findList); });
    visaCall(ctx, [&] { return ctx.visa.viClose(defRM); });
    busy.release();

    if (matches > 1) {
        setChoiceShown(addr, true);
    } else {
        // A choice window left from an earlier search would offer entries that are gone.
        setChoiceShown(addr, false);
        addr.addrField.set(found);
    }
}

void choiceOkClick(AddressModel& addr) {
    const int i = addr.cmdrListbox.selected;
    std::string text;
    if (i >= 0 && i < addr.cmdrListbox.count()) text = addr.cmdrListbox.lines[static_cast<std::size_t>(i)];
    addr.addrField.set(std::move(text));
    choiceClosed(addr);
}

void choiceClosed(AddressModel& addr) {
    addr.cmdrListbox.clear();
    setChoiceShown(addr, false);
}

}  // namespace ferrowynd::session
