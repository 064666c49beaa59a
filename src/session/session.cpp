// Sessions and the command/reply exchange with the command module.
#include "session/session.h"

#include "core/text_rules.h"

#include <algorithm>
#include <vector>

namespace ferrowynd::session {

using namespace ferrowynd::visa;

bool openDefRM(Context& ctx, ViSession& defRM) {
    if (visaCall(ctx, [&] { return ctx.visa.viOpenDefaultRM(&defRM); }) < VI_SUCCESS) {
        ctx.ports.box.show("Visa error opening default resource manager.", "ERROR", ui::Buttons::Ok, ui::Icon::Warning);
        return false;
    }
    return true;
}

bool openInstr(Context& ctx) {
    ViSession defRM = 0;
    if (!openDefRM(ctx, defRM)) return false;
    ViSession vi = 0;
    const std::string address = ctx.main.instAddr.text;
    ViStatus status = visaCall(ctx, [&] { return ctx.visa.viOpen(defRM, address.c_str(), VI_NO_LOCK, 0, &vi); });
    if (status < VI_SUCCESS) {
        std::string text = vi == 0 ? "Instrument failed to open." : " ";
        text += kCrLf;
        text += "Is the above address for the Command Module correct?";
        text += kCrLf;
        text += "Is the VXI mainframe powered on?";
        text += kCrLf;
        text += "Is the GPIB cable connected to the Command Module?";
        reportIoError(ctx, status, text);
        // A library that hands back a session with a failed open still owns it: close it too.
        if (vi != 0) visaCall(ctx, [&] { return ctx.visa.viClose(vi); });
        visaCall(ctx, [&] { return ctx.visa.viClose(defRM); });
        return false;
    }
    ctx.state.g_defRM = defRM;
    ctx.state.g_visaId = vi;
    visaCall(ctx, [&] { return ctx.visa.viSetAttribute(vi, VI_ATTR_TMO_VALUE, kIoTimeoutMs); });
    return true;
}

void closeIo(Context& ctx) {
    const ViSession vi = ctx.state.g_visaId;
    const ViSession defRM = ctx.state.g_defRM;
    visaCall(ctx, [&] { return ctx.visa.viClose(vi); });
    visaCall(ctx, [&] { return ctx.visa.viClose(defRM); });
    ctx.state.g_visaId = 0;
    ctx.state.g_defRM = 0;
}

bool visaOutput(Context& ctx, std::string_view data, std::size_t count, bool sendEnd) {
    count = std::min(count, data.size());
    const ViSession vi = ctx.state.g_visaId;
    // The attribute and the write go to the pump together: each hand-over costs more than a call into
    // a fast module.
    OutputResult result;
    ctx.ports.pump.runBlocking([&] { result = writeOutput(ctx.visa, vi, data.substr(0, count), sendEnd); });
    return reportOutput(ctx, result, data);
}

OutputResult writeOutput(VisaApi& visa, ViSession vi, std::string_view bytes, bool sendEnd) {
    OutputResult result;
    result.endStatus = visa.viSetAttribute(vi, VI_ATTR_SEND_END_EN, sendEnd ? 1 : 0);
    if (result.endStatus < VI_SUCCESS) return result;
    ViUInt32 written = 0;
    result.status =
        visa.viWrite(vi, reinterpret_cast<const ViByte*>(bytes.data()), static_cast<ViUInt32>(bytes.size()), &written);
    return result;
}

bool reportOutput(Context& ctx, const OutputResult& result, std::string_view data) {
    if (result.endStatus < VI_SUCCESS) {
        reportIoError(ctx, result.endStatus, "Error setting VI_ATTR_SEND_END_EN.");
        return false;
    }
    if (result.status < VI_SUCCESS) {
        std::string text = "Was sending string: ";
        text += data;
        reportIoError(ctx, result.status, text);
        return false;
    }
    return true;
}

void placeReply(std::string& buffer, std::string_view received) {
    std::copy_n(received.begin(), std::min(received.size(), buffer.size()), buffer.begin());
}

bool visaEnter(Context& ctx, std::size_t count, std::string& reply, std::string_view query) {
    // Never more than the caller's buffer holds, whatever count says.
    count = std::min(count, reply.size());
    std::vector<ViByte> bytes(count);
    ViUInt32 got = 0;
    const ViSession vi = ctx.state.g_visaId;
    ViStatus status = VI_SUCCESS;
    {
        // Over before an error box comes up: the box says what happened.
        ui::WaitScope waiting(ctx.main.wait, ui::WaitModel::Kind::Reply, std::string(query),
                              ctx.ports.clock.secondsSinceMidnight(), kIoTimeoutMs / 1000.0);
        status = visaCall(ctx, [&] { return ctx.visa.viRead(vi, bytes.data(), static_cast<ViUInt32>(count), &got); });
    }
    got = std::min<ViUInt32>(got, static_cast<ViUInt32>(count));
    placeReply(reply, std::string_view(reinterpret_cast<const char*>(bytes.data()), got));
    if (status < VI_SUCCESS) {
        reportIoError(ctx, status, "Got error reading response in visaEnter.");
        return false;
    }
    return true;
}

void waitSeconds(Context& ctx, double seconds) {
    const double start = ctx.ports.clock.secondsSinceMidnight();
    ui::WaitScope waiting(ctx.main.wait, ui::WaitModel::Kind::Restart, {}, start, seconds);
    for (;;) {
        double elapsed = ctx.ports.clock.secondsSinceMidnight() - start;
        // A large step back is midnight; a small one is the clock being set, which must not end the wait.
        if (elapsed < -43200.0)
            elapsed += 86400.0;
        else if (elapsed < 0)
            elapsed = 0;
        if (elapsed >= seconds) return;
        // An operation the user asked to end stops waiting; it then fails through its normal path.
        if (ctx.main.abortRequested) return;
        // At least once a second, so that what shows the wait can count it down.
        ctx.ports.pump.waitEvents(std::min(1.0, seconds - elapsed));
        // The windows look at the clock again.
        ctx.main.wait.changed.emit();
    }
}

bool sendCommand(Context& ctx, std::string_view command, std::size_t writeCount, std::size_t readCount,
                 std::string& reply) {
    const bool query = command.find('?') != std::string_view::npos;
    if (!visaOutput(ctx, command, writeCount, true)) return false;
    if (query && !visaEnter(ctx, readCount, reply, command.substr(0, std::min(writeCount, command.size()))))
        return false;
    if (command.find("DIAG:BOOT") != std::string_view::npos) waitSeconds(ctx, ctx.state.g_bootDelay);
    return true;
}

void reportIoError(Context& ctx, ViStatus status, std::string_view context) {
    std::string text;
    if (ctx.state.g_visaId != 0) {
        char desc[VI_FIND_BUFLEN + 1] = {};
        const ViSession vi = ctx.state.g_visaId;
        if (visaCall(ctx, [&] { return ctx.visa.viStatusDesc(vi, status, desc); }) >= VI_SUCCESS) {
            desc[VI_FIND_BUFLEN] = '\0';
            text = trimTrailingBlanks(desc);
            text += kCrLf;
            text += context;
        } else {
            text = "Unknown I/O error. ";
            text += context;
        }
    } else {
        text = context;
    }
    ctx.ports.box.show(text, "I/O error", ui::Buttons::Ok, ui::Icon::Warning);
}

}  // namespace ferrowynd::session
