// The transfer of one driver file: its bytes unchanged, all but the last, as one message in
// 1024-byte writes with END on the final one; the file is never held whole.
#include "download/file_transfer.h"

#include "core/text_rules.h"
#include "download/download_list.h"
#include "download/driver_file.h"
#include "session/session.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace ferrowynd::download {

using core::blockLength;
using core::findBlockMark;
using core::HeaderFault;
using core::headerLength;
using core::MarkParse;

std::string progressText(std::int64_t sent, std::int64_t expected) {
    return "Have downloaded " + numberText(sent) + " bytes of the " + numberText(expected) + " bytes in the driver.";
}

namespace {

// The file is read a block at a time and its pieces written straight from the block: one read and no
// copy per piece. A whole number of pieces, so that no piece spans two blocks.
constexpr std::size_t kBlockSize = 64 * kPieceSize;

// The progress text follows every fifth piece.
constexpr int kPiecesPerText = 5;

// Where the loop over the pieces stands. The loop may run on another thread than the one that shows
// its progress: what both see is atomic; the rest is read once the loop has returned.
struct PieceLoop {
    std::atomic<std::uint64_t> reported{0};  // bytes sent when the progress text was last due
    std::atomic<bool> stop{false};           // asked by the showing side: end between two pieces
    enum class End { Sent, Stopped, WriteFailed, ReadFailed };
    End end = End::Sent;
    std::uint64_t sent = 0;
    session::OutputResult write;  // of the failed write
    std::string_view failedPiece;
};

// Every piece of the file but its last byte, from the first block (already read) on. Touches neither
// the models nor the ports: between two pieces it only calls step.
void sendPieces(visa::VisaApi& visa, visa::ViSession vi, DriverFile& file, std::vector<char>& block,
                std::string_view rest, std::uint64_t toSend, PieceLoop& loop, const std::function<void()>& step) {
    std::uint64_t sent = 0;
    int pieces = 0;
    for (;;) {
        step();
        // A stop was asked (the console gave up on the module): here, between two whole pieces.
        if (loop.stop.load(std::memory_order_relaxed)) {
            loop.end = PieceLoop::End::Stopped;
            break;
        }
        const std::string_view piece = rest.substr(0, kPieceSize);
        const bool last = sent + piece.size() == toSend;
        loop.write = session::writeOutput(visa, vi, piece, last);
        if (!loop.write.ok()) {
            loop.end = PieceLoop::End::WriteFailed;
            loop.failedPiece = piece;
            break;
        }
        sent += piece.size();
        rest.remove_prefix(piece.size());
        if (last) {
            loop.reported.store(sent, std::memory_order_release);
            break;
        }
        if (++pieces == kPiecesPerText) {
            loop.reported.store(sent, std::memory_order_release);
            pieces = 0;
        }
        if (rest.empty()) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(toSend - sent, kBlockSize));
            if (!file.read(block.data(), want)) {
                loop.end = PieceLoop::End::ReadFailed;
                break;
            }
            rest = std::string_view(block.data(), want);
        }
    }
    loop.sent = sent;
}

// The progress window's label and bar for the current file.
void showProgress(core::Context& ctx, std::uint64_t sent, std::int64_t expected) {
    // The count first: a view that draws its bar when the text changes must see the count of that text.
    ctx.progress.fileBytesSent = static_cast<long long>(sent);
    // The text is made only for a window (or a console) that shows it.
    if (ctx.progress.shown) ctx.progress.bytesInFile.set(progressText(static_cast<std::int64_t>(sent), expected));
    ctx.progress.changed.emit();
}

}  // namespace

bool downloadFile(core::Context& ctx, std::string_view line) {
    ctx.state.g_downloading = true;
    ctx.progress.downFilename.set("Downloading file: " + listLinePath(line));
    ctx.ports.pump.pumpEvents();
    if (ctx.main.abortRequested) return false;

    // The file was checked in the header pass; a failure here means it changed since. Unlike a
    // silent stop, every failure is shown, so a download never ends without saying why.
    DriverFile file;
    if (!file.open(line)) {
        reportHeaderFault(ctx, HeaderFault::ReadFailure, line, file.error());
        return false;
    }
    const std::uint64_t fileLength = file.length();
    // Kept from file to file: a block allocated anew can cost more in page faults than reading into it
    // (the window's paints between two files give the top of the heap back to the system).
    // The worker reads into it through this reference: named in the run, a thread_local would be the
    // worker's own.
    static thread_local std::vector<char> kept(kBlockSize);
    std::vector<char>& block = kept;
    const auto firstBlock = static_cast<std::size_t>(std::min<std::uint64_t>(fileLength, kBlockSize));
    if (!file.read(block.data(), firstBlock)) {
        reportHeaderFault(ctx, HeaderFault::ReadFailure, line, file.error());
        return false;
    }
    const std::string_view head(block.data(), std::min(firstBlock, kPieceSize));
    MarkParse mark = findBlockMark(head);
    if (mark.fault != HeaderFault::None) {
        reportHeaderFault(ctx, mark.fault, line);
        return false;
    }
    std::optional<std::int32_t> blockBytes = blockLength(head, mark.mark);
    if (!blockBytes) {
        reportHeaderFault(ctx, HeaderFault::BadBlock, line);
        return false;
    }
    const std::int64_t expected = *blockBytes + headerLength(mark.mark);

    // Every byte but the file's last goes out. Pieces are 1024 bytes; the final one carries END
    // and is never empty: a write of no bytes cannot carry END on a GPIB bus, which would leave
    // the module waiting for the end of the message.
    const std::uint64_t toSend = fileLength - 1;
    ctx.progress.fileBytesTotal = static_cast<long long>(toSend);
    ctx.progress.fileBytesSent = 0;
    ctx.progress.changed.emit();

    PieceLoop loop;
    std::uint64_t shown = 0;
    // On the showing side: a stop asked for is passed on; a text due is shown.
    const auto showReported = [&] {
        if (ctx.main.abortRequested) loop.stop.store(true, std::memory_order_relaxed);
        const std::uint64_t sent = loop.reported.load(std::memory_order_acquire);
        if (sent == shown) return;
        shown = sent;
        showProgress(ctx, sent, expected);
    };
    const visa::ViSession vi = ctx.state.g_visaId;
    const std::string_view first(block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(firstBlock, toSend)));
    // The pieces go as one run: the windows hand it to their worker whole and show how far it has come
    // once per frame; without windows every text due is shown.
    ctx.ports.pump.runSteps(
        [&](const std::function<void()>& step) { sendPieces(ctx.visa, vi, file, block, first, toSend, loop, step); },
        showReported);
    // The final count, whatever the last frame showed.
    showReported();
    switch (loop.end) {
        case PieceLoop::End::Sent: break;
        case PieceLoop::End::Stopped: return false;
        case PieceLoop::End::WriteFailed: session::reportOutput(ctx, loop.write, loop.failedPiece); return false;
        case PieceLoop::End::ReadFailed:
            reportHeaderFault(ctx, HeaderFault::ReadFailure, line, file.error());
            return false;
    }
    if (static_cast<std::int64_t>(loop.sent) != expected) {
        ctx.ports.box.show("Expected to send " + numberText(expected) + " bytes, but sent " +
                               numberText(static_cast<long long>(loop.sent)),
                           "Byte Count Error", ui::Buttons::Ok, ui::Icon::Warning);
        // The module has received a cut or overlong image: that is no success, and the download
        // must not go on to install or restart as if it were.
        return false;
    }
    ctx.ports.pump.pumpEvents();
    return true;
}

}  // namespace ferrowynd::download
