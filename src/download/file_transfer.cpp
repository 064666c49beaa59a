// The transfer of one driver file: its bytes unchanged, all but the last, as one message in
// 1024-byte writes with END on the final one; the file is never held whole.
#include "download/file_transfer.h"

#include "core/text_rules.h"
#include "download/download_list.h"
#include "download/driver_file.h"
#include "session/session.h"

#include <algorithm>
#include <array>
#include <optional>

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

// The progress window's label and bar for the current file.
void showProgress(core::Context& ctx, std::int64_t sent, std::int64_t expected) {
    // The count first: a view that draws its bar when the text changes must see the count of that text.
    ctx.progress.fileBytesSent = sent;
    ctx.progress.bytesInFile.set(progressText(sent, expected));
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
    std::array<char, kPieceSize> piece{};
    std::size_t inPiece = static_cast<std::size_t>(std::min<std::uint64_t>(fileLength, kPieceSize));
    if (!file.read(piece.data(), inPiece)) {
        reportHeaderFault(ctx, HeaderFault::ReadFailure, line, file.error());
        return false;
    }
    const std::string_view head(piece.data(), inPiece);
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
    std::uint64_t sent = 0;
    int piecesSinceText = 0;
    inPiece = static_cast<std::size_t>(std::min<std::uint64_t>(toSend, kPieceSize));
    for (;;) {
        ctx.ports.pump.pumpEvents();
        // A stop was asked (the console gave up on the module): here, between two whole pieces.
        if (ctx.main.abortRequested) return false;
        const bool last = sent + inPiece == toSend;
        if (!session::visaOutput(ctx, std::string_view(piece.data(), inPiece), inPiece, last)) return false;
        sent += inPiece;
        if (last) break;
        if (++piecesSinceText == 5) {
            showProgress(ctx, static_cast<std::int64_t>(sent), expected);
            piecesSinceText = 0;
        }
        inPiece = static_cast<std::size_t>(std::min<std::uint64_t>(toSend - sent, kPieceSize));
        if (!file.read(piece.data(), inPiece)) {
            reportHeaderFault(ctx, HeaderFault::ReadFailure, line, file.error());
            return false;
        }
    }
    showProgress(ctx, static_cast<std::int64_t>(sent), expected);
    if (static_cast<std::int64_t>(sent) != expected) {
        ctx.ports.box.show(
            "Expected to send " + numberText(expected) + " bytes, but sent " + numberText(static_cast<long long>(sent)),
            "Byte Count Error", ui::Buttons::Ok, ui::Icon::Warning);
        // The module has received a cut or overlong image: that is no success, and the download
        // must not go on to install or restart as if it were.
        return false;
    }
    ctx.ports.pump.pumpEvents();
    return true;
}

}  // namespace ferrowynd::download
