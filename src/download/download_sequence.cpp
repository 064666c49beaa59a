// "Perform Download": inputs, session, driver list, erase warnings, header pass, loader mode,
// driver memory, transfers, then install (Flash ROM) or restart (RAM).
#include "download/download_sequence.h"

#include "core/text_rules.h"
#include "download/download_list.h"
#include "download/driver_file.h"
#include "download/erase_warnings.h"
#include "download/file_transfer.h"
#include "download/memory_allocation.h"
#include "session/session.h"
#include "status/driver_list.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ferrowynd::download {

namespace {

void warn(core::Context& ctx, std::string_view text, std::string_view title) {
    ctx.ports.box.show(text, title, ui::Buttons::Ok, ui::Icon::Warning);
}

std::string lines(std::string_view a, std::string_view b) {
    std::string text(a);
    text += kCrLf;
    text += b;
    return text;
}

// Every way out after the session was opened: the progress window goes (when it was shown), the
// pointer comes back, the session is closed, in that order, before any closing message.
class DownloadEnd {
public:
    DownloadEnd(core::Context& ctx, ui::BusyScope& busy) : ctx_(ctx), busy_(busy) {}
    ~DownloadEnd() { finish(); }
    DownloadEnd(const DownloadEnd&) = delete;
    DownloadEnd& operator=(const DownloadEnd&) = delete;

    void showWindow() {
        ctx_.progress.load();
        windowShown_ = true;
    }
    void finish() {
        if (done_) return;
        done_ = true;
        if (windowShown_) ctx_.progress.unload();
        busy_.release();
        session::closeIo(ctx_);
    }

private:
    core::Context& ctx_;
    ui::BusyScope& busy_;
    bool windowShown_ = false;
    bool done_ = false;
};

enum class LoaderWait { InLoaderMode, Cancelled, Failed, Stopped };

// Asks for the Load position until the module answers in loader mode, the exchange fails (shown), the
// user cancels, or a stop is asked for meanwhile (the console giving up waiting). The box offers
// Cancel: nothing has been written yet, and a module that never answers in loader mode (a switch out
// of reach) would otherwise hold the program for ever.
LoaderWait waitForLoader(core::Context& ctx) {
    std::string reply(1054, '\0');
    while (!ctx.state.g_loaderOn && ctx.state.g_moduleType == 6706) {
        if (ctx.main.abortRequested) return LoaderWait::Stopped;
        const ui::Answer answer = ctx.ports.box.show(
            lines("Place 'Run/Load' switch beneath GPIB connector to the 'Load' position.",
                  "Wait until 'Ready' light on Command Module becomes steady, and then press OK."),
            "Ready For Flash Download, Set Load Switch ON", ui::Buttons::OkCancel, ui::Icon::Warning);
        if (ctx.main.abortRequested) return LoaderWait::Stopped;
        if (answer == ui::Answer::Cancel) return LoaderWait::Cancelled;
        if (!session::sendCommand(ctx, "*IDN?", 5, 1054, reply)) return LoaderWait::Failed;
        if (reply.find("LOADER") != std::string::npos) ctx.state.g_loaderOn = true;
    }
    return LoaderWait::InLoaderMode;
}

// The download's record in the audit log: begun before the first change to the module, ended with the
// box that ended the download, whichever it was. A download that ended before its first change has
// changed nothing and leaves no record.
class AuditTrail final : public ui::MessageBoxPort {
public:
    AuditTrail(const core::Context& ctx, bool flash, const std::vector<std::string>& lines) : ctx_(ctx) {
        start_.address = ctx.main.instAddr.text;
        start_.flash = flash;
        for (const std::string& line : lines) start_.files.push_back(listLinePath(line));
    }
    ~AuditTrail() override {
        if (!ctx_.audit || !begun_) return;
        std::string outcome = lastTitle_.empty() ? std::string("stopped") : lastTitle_;
        if (cancelled_) outcome = "cancelled at " + outcome;
        ctx_.audit->end(start_, outcome);
    }
    AuditTrail(const AuditTrail&) = delete;
    AuditTrail& operator=(const AuditTrail&) = delete;

    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) override {
        const ui::Answer answer = ctx_.ports.box.show(text, title, buttons, icon);
        lastTitle_ = std::string(title);
        cancelled_ = answer == ui::Answer::Cancel;
        return answer;
    }
    // Right before the first change to the module.
    void begin() {
        if (!ctx_.audit || begun_) return;
        start_.identity = ctx_.state.moduleIdentity;
        ctx_.audit->begin(start_);
        begun_ = true;
    }

private:
    const core::Context& ctx_;
    ui::DownloadStart start_;
    std::string lastTitle_;
    bool cancelled_ = false;
    bool begun_ = false;
};

using Result = DownloadOutcome::Result;

DownloadOutcome ended(Result result, std::string at) { return DownloadOutcome{result, std::move(at), false}; }

DownloadOutcome downloadSequence(core::Context& ctx, ui::BusyScope& busy, AuditTrail& audit, bool flash,
                                 const std::vector<std::string>& files);

}  // namespace

const char* downloadResultWord(DownloadOutcome::Result result) {
    switch (result) {
        case Result::CompletedRam: return "completed-ram";
        case Result::CompletedFlash: return "completed-flash";
        case Result::Checked: return "checked";
        case Result::Refused: return "refused";
        case Result::Failed: return "failed";
        case Result::Cancelled: return "cancelled";
        case Result::Stopped: return "stopped";
    }
    return "";
}

DownloadOutcome downloadDriverClick(core::Context& ctx) {
    // Events run during a transfer or a restart wait; a second operation must not start then.
    if (ctx.main.operationRunning) return ended(Result::Refused, "another operation runs");
    // Closing the main window does not stop a download: the windows that remain show it to its end.
    ui::OperationScope operation(ctx.main, ui::OperationScope::OnClose::GoesOn);
    ctx.main.moduleChanged = false;

    if (ctx.main.downList.count() == 0) {
        warn(ctx, "No files have been selected to download.  Use 'Select Files to Download' ", "Selected Files Error");
        return ended(Result::Refused, "download list");
    }
    const int location = ctx.main.location.selected;
    if (location == -1) {
        warn(ctx, "You must specify the location (Flash ROM or NV RAM) for the driver.", "Download Location Error");
        return ended(Result::Refused, "destination");
    }
    const bool flash = location == 1;
    // Neither list nor destination can change while the operation runs; a copy makes that plain.
    const std::vector<std::string> files = ctx.main.downList.lines;

    ui::BusyScope busy(ctx.ports.busy);
    // The address window leaves its session open; close it so that it does not leak behind ours.
    if (ctx.state.g_visaId != 0) session::closeIo(ctx);
    AuditTrail audit(ctx, flash, files);
    core::Context watched = core::withBox(ctx, audit);
    DownloadOutcome outcome = downloadSequence(watched, busy, audit, flash, files);
    outcome.changedModule = ctx.main.moduleChanged;
    return outcome;
}

namespace {

DownloadOutcome downloadSequence(core::Context& ctx, ui::BusyScope& busy, AuditTrail& audit, bool flash,
                                 const std::vector<std::string>& files) {
    const int fileCount = static_cast<int>(files.size());
    const bool& stopAsked = ctx.main.abortRequested;
    if (!session::openInstr(ctx)) return ended(Result::Failed, "open");
    DownloadEnd end(ctx, busy);

    if (!status::readDriverList(ctx)) return ended(Result::Failed, "driver list");
    if (flash && ctx.state.g_moduleType < 6706) {
        warn(ctx, "Flash ROM drivers not available with your controller.  Change download location and re-try.",
             "Illegal Setting");
        return ended(Result::Refused, "controller");
    }
    bool proceed = false;
    confirmErase(ctx, proceed);
    if (!proceed) return ended(stopAsked ? Result::Stopped : Result::Cancelled, "erase warning");
    if (fileCount > kMaxDrivers) {
        reportTooManyDrivers(ctx, fileCount);
        return ended(Result::Refused, "driver count");
    }

    // Header pass: every file is checked before anything is written to the driver memory.
    std::vector<std::int32_t> sizes(files.size()), blockLengths(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        bool hadErr = false;
        sizes[i] = readDriverSize(ctx, files[i], hadErr);
        if (hadErr) return ended(Result::Refused, "file header: " + files[i]);
        checkFileSize(ctx, files[i], blockLengths[i], hadErr,
                      flash ? core::DriverStore::Flash : core::DriverStore::Ram);
        if (hadErr) return ended(Result::Refused, "file header: " + files[i]);
    }

    std::int64_t total = 0;
    for (std::int32_t size : sizes) total += roundUpTo4(size);
    if (ctx.dryRun) {
        ctx.dryRun->bytes = total;
        ctx.dryRun->checked = driverMemoryFits(ctx, total, flash, ctx.dryRun->available);
        return ctx.dryRun->checked ? ended(Result::Checked, {}) : ended(Result::Refused, "driver memory");
    }

    if (flash) {
        switch (waitForLoader(ctx)) {
            case LoaderWait::InLoaderMode: break;
            case LoaderWait::Cancelled: return ended(Result::Cancelled, "loader prompt");
            case LoaderWait::Failed: return ended(Result::Failed, "*IDN?");
            case LoaderWait::Stopped: return ended(Result::Stopped, "loader prompt");
        }
    }

    end.showWindow();
    ctx.progress.fileCount = fileCount;
    ctx.progress.changed.emit();
    if (stopAsked) return ended(Result::Stopped, "progress window");
    if (!allocateDriverMemory(ctx, total, fileCount, [&audit] { audit.begin(); }))
        return ended(stopAsked                ? Result::Stopped
                     : ctx.main.moduleChanged ? Result::Failed
                                              : Result::Refused,
                     "driver memory");
    for (std::size_t i = 0; i < files.size(); ++i) {
        ctx.progress.fileNumber = static_cast<int>(i) + 1;
        ctx.progress.changed.emit();
        if (!downloadFile(ctx, files[i])) return ended(stopAsked ? Result::Stopped : Result::Failed, files[i]);
    }
    // A stop that was asked for ends the download here too, before it is installed or restarted.
    if (stopAsked) return ended(Result::Stopped, flash ? "DIAG:DRIV:INST" : "DIAG:BOOT");

    std::string reply;
    if (flash) {
        if (!session::sendCommand(ctx, "DIAG:DRIV:INST", 14, 0, reply)) return ended(Result::Failed, "DIAG:DRIV:INST");
        end.finish();
        ctx.ports.box.show(lines("Place 'Run/Load' switch beneath GPIB connector to the 'Run' position.",
                                 "Turn mainframe power OFF and then back ON to reset Q6706."),
                           "Adjust Run/Load Switch and Cycle Power", ui::Buttons::Ok, ui::Icon::None);
        return ended(Result::CompletedFlash, {});
    }
    ctx.progress.reboot2.set("Rebooting ..... back in " + numberTextDouble(ctx.state.g_bootDelay) + " seconds.");
    ctx.ports.pump.pumpEvents();
    if (stopAsked) return ended(Result::Stopped, "DIAG:BOOT");
    if (!session::sendCommand(ctx, "DIAG:BOOT", 9, 0, reply)) return ended(Result::Failed, "DIAG:BOOT");
    end.finish();
    // The restart was sent; a stop asked for during its wait gets no box.
    if (stopAsked) return ended(Result::Stopped, "DIAG:BOOT");
    std::string text = lines("Please turn mainframe power OFF and then back ON to reset Q6706.",
                             "  Then press 'Get Driver Status' again to see the updated system status.");
    text += kCrLf;
    ctx.ports.box.show(text, "Driver Download Complete", ui::Buttons::Ok, ui::Icon::None);
    return ended(Result::CompletedRam, {});
}

}  // namespace

}  // namespace ferrowynd::download
