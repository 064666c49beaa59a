// The only road to the command module: sessions, writes, reads, the restart wait, I/O error boxes.
#pragma once

#include "core/context.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrowynd::session {

using core::Context;

inline constexpr visa::ViUInt32 kIoTimeoutMs = 20000;

// Makes one VISA call. A call may block on the module up to the I/O time-out: the pump runs it, so
// that the windows go on meanwhile (see EventPumpPort::runBlocking). Arguments from the program
// state are taken before the call is handed over.
template <class Call>
visa::ViStatus visaCall(Context& ctx, Call&& call) {
    visa::ViStatus status = visa::VI_SUCCESS;
    ctx.ports.pump.runBlocking([&] { status = call(); });
    return status;
}

bool openDefRM(Context& ctx, visa::ViSession& defRM);
bool openInstr(Context& ctx);
void closeIo(Context& ctx);
bool visaOutput(Context& ctx, std::string_view data, std::size_t count, bool sendEnd);

// What the calls of one visaOutput returned: setting END, then the write.
struct OutputResult {
    visa::ViStatus endStatus = visa::VI_SUCCESS;
    visa::ViStatus status = visa::VI_SUCCESS;
    bool ok() const { return endStatus >= visa::VI_SUCCESS && status >= visa::VI_SUCCESS; }
};
// visaOutput's calls alone, for a run of writes handed over whole (a file's transfer): no pump, no box.
OutputResult writeOutput(visa::VisaApi& visa, visa::ViSession vi, std::string_view bytes, bool sendEnd);
// visaOutput's box when result failed, data being what it was sending; true when it did not fail.
bool reportOutput(Context& ctx, const OutputResult& result, std::string_view data);
// Reads at most count bytes over the start of reply (a fixed-length buffer the caller owns):
// the k bytes received replace its first k characters, the rest keeps what it held. While the read
// waits, the main model's wait names query (when given) as what the reply answers.
bool visaEnter(Context& ctx, std::size_t count, std::string& reply, std::string_view query = {});
bool sendCommand(Context& ctx, std::string_view command, std::size_t writeCount, std::size_t readCount,
                 std::string& reply);
void reportIoError(Context& ctx, visa::ViStatus status, std::string_view context);

// The restart wait: lets window events run until seconds have passed by the clock. The main model's
// wait tells the windows how long is left.
void waitSeconds(Context& ctx, double seconds);

// The reply-buffer rule as a pure function: the received bytes over the start of buffer.
void placeReply(std::string& buffer, std::string_view received);

}  // namespace ferrowynd::session
