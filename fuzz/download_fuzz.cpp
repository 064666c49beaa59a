// Fuzz target: a whole "Perform Download" of example driver files against a module whose every reply
// comes from the input (see support/fuzz_rig.h). Control record: byte 1 bit 0 = Flash ROM, bit 1 =
// no destination chosen, bit 2 = the address window left its session open; byte 2 answers the
// OK/Cancel boxes; each further byte picks a listed file (examples/drivers, or a missing one).
// It ends; every way out closes the progress window, restores the pointer and closes the session;
// nothing is written after a failed write; the driver memory asked for is the sum of the image sizes,
// each rounded up to a multiple of 4; every image the module receives is its file but the last byte;
// the module is installed or restarted only after every file went out whole.
#include "download/download_sequence.h"
#include "download/memory_allocation.h"
#include "session/session.h"
#include "support/fuzz_rig.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace ferrowynd;

struct ExampleFile {
    std::string path;
    std::string bytes;
    std::int64_t imageSize = 0;  // block bytes 4 to 7, counted from 0, big-endian
};

// The example driver files, read and measured here independently of the program's readers.
const std::vector<ExampleFile>& examples() {
    static const std::vector<ExampleFile> files = [] {
        std::vector<ExampleFile> out;
        for (const auto& de : std::filesystem::directory_iterator(fuzz::examplesDir() + "/drivers")) {
            ExampleFile f;
            f.path = de.path().string();
            std::ifstream in(f.path, std::ios::binary);
            f.bytes.assign(std::istreambuf_iterator<char>(in), {});
            const std::size_t hash = f.bytes.find('#');
            const std::size_t block = hash + 2 + static_cast<std::size_t>(f.bytes[hash + 1] - '0');
            for (std::size_t i = 4; i < 8; ++i)
                f.imageSize = (f.imageSize << 8) | static_cast<unsigned char>(f.bytes[block + i]);
            out.push_back(std::move(f));
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        if (out.empty()) fuzz::fail("examples/drivers holds driver files");
        return out;
    }();
    return files;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::OperationInput in = fuzz::splitOperationInput(data, size);
    const unsigned flags = in.flags;
    const std::string_view cancels = in.control.substr(0, 1);
    const std::string_view picks = in.control.substr(std::min<std::size_t>(in.control.size(), 1), 70);

    const auto& files = examples();
    fuzz::Rig rig(cancels, std::move(in.replies));
    std::vector<const ExampleFile*> listed;
    for (char p : picks) {
        const std::size_t i = static_cast<unsigned char>(p) % (files.size() + 1);
        listed.push_back(i < files.size() ? &files[i] : nullptr);
        rig.main.downList.add(i < files.size() ? files[i].path : fuzz::examplesDir() + "/drivers/MISSING.du");
    }
    rig.main.location.selected = (flags & 2) ? -1 : (flags & 1) ? 1 : 0;
    if ((flags & 4) && !session::openInstr(rig.ctx)) fuzz::fail("the session opens");

    download::downloadDriverClick(rig.ctx);

    if (listed.empty() || rig.main.location.selected == -1) {
        fuzz::check(rig.device->messages.empty(), "a download refused at its inputs talks to nobody");
        // The address window's session, if any, is left open for the next operation.
        if (rig.state.g_visaId != 0) session::closeIo(rig.ctx);
    }
    rig.checkClosed();
    fuzz::check(!rig.progress.shown, "the progress window is closed on every way out");
    fuzz::check(!rig.main.operationRunning, "the operation has ended");

    std::int64_t total = 0;
    for (const ExampleFile* f : listed) total += f ? download::roundUpTo4(f->imageSize) : 0;
    const std::string count = std::to_string(listed.size());
    std::size_t images = 0;
    bool finished = false;
    for (const std::string& m : rig.device->messages) {
        fuzz::check(!finished, "nothing is sent after the install or the restart");
        if (startsWith(m, "diag:dram:cre ")) {
            fuzz::check(std::find(listed.begin(), listed.end(), nullptr) == listed.end(),
                        "memory is made only when every file was read");
            fuzz::check(m == "diag:dram:cre  " + std::to_string(total) + ", " + count,
                        "the driver memory is the sum of the images, each rounded up to 4");
        } else if (startsWith(m, "diag:from:cre ")) {
            fuzz::check(m == "diag:from:cre  " + count, "Flash room is made for every listed file");
        } else if (startsWith(m, "DIAG:DRIV:LOAD")) {
            fuzz::check(images < listed.size() && listed[images] != nullptr, "images go out in the list's order");
            const std::string& bytes = listed[images]->bytes;
            fuzz::check(m == std::string_view(bytes).substr(0, bytes.size() - 1),
                        "an image is its file but the last byte");
            ++images;
        } else if (m == "DIAG:DRIV:INST" || (m == "DIAG:BOOT" && images > 0)) {
            fuzz::check(images == listed.size(), "install or restart only after every file went out");
            finished = true;
        }
    }
    return 0;
}
