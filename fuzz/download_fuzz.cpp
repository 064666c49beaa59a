// Fuzz target: a whole "Perform Download" of example driver files against a module whose every reply
// comes from the input (see support/fuzz_rig.h). Control record: byte 1 bit 0 = Flash ROM, bit 1 =
// no destination chosen, bit 2 = the address window left its session open; byte 2 answers the
// OK/Cancel boxes; each further byte picks a listed file (see driverFiles, or a missing one).
// It ends; every way out closes the progress window, restores the pointer and closes the session;
// nothing is written after a failed write; the driver memory asked for is the sum of the image sizes,
// each rounded up to a multiple of 4; every image the module receives is its file but the last byte;
// the module is installed or restarted only after every file went out whole; the audit record begins
// before the first change to the module and ends once, however the download ended.
#include "core/driver_image.h"
#include "download/download_sequence.h"
#include "download/memory_allocation.h"
#include "session/session.h"
#include "support/fuzz_rig.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using namespace ferrowynd;

struct DriverFileCase {
    std::string path;
    std::string bytes;
    std::int64_t imageSize = 0;
};

// Driver files written once: small ones, so that a whole download is quick, with images of odd
// sizes, of one piece, of exactly 1024 bytes to send, of several pieces, for RAM and for Flash, two
// named as loaded drivers of the default list; and one example file as it ships.
const std::vector<DriverFileCase>& driverFiles() {
    static const std::vector<DriverFileCase> files = [] {
        using core::DriverStore;
        struct Spec {
            const char* name;
            std::uint32_t size;  // 0: the image that makes the file 1025 bytes
            DriverStore store;
        };
        const Spec specs[] = {{"DRVA", 64, DriverStore::Ram},     {"DRVB", 1001, DriverStore::Ram},
                              {"DRVC", 2050, DriverStore::Flash}, {"QSW11", 301, DriverStore::Ram},
                              {"QDM05", 77, DriverStore::Flash},  {"DRVE", 0, DriverStore::Ram}};
        std::vector<DriverFileCase> out;
        for (const Spec& spec : specs) {
            core::DriverImageInfo info{spec.name, "INST", "A.01.02", spec.size};
            if (spec.size == 0)
                info.size = 1024 - static_cast<std::uint32_t>(core::driverFileHeader(info, spec.store).size());
            DriverFileCase f{fuzz::scratchDir() + "/" + spec.name + ".du", core::makeDriverFile(info, spec.store),
                             info.size};
            std::ofstream(f.path, std::ios::binary) << f.bytes;
            out.push_back(std::move(f));
        }
        DriverFileCase shipped{fuzz::examplesDir() + "/drivers/QPS40.du", {}, 16388};
        std::ifstream in(shipped.path, std::ios::binary);
        shipped.bytes.assign(std::istreambuf_iterator<char>(in), {});
        out.push_back(std::move(shipped));
        return out;
    }();
    return files;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A command that changes the module's driver memory.
bool changesModule(std::string_view m) {
    return startsWith(m, "diag:from:cre ") || startsWith(m, "diag:dram:cre ") || m == "DIAG:BOOT" ||
           m == "DIAG:DRIV:INST" || startsWith(m, "DIAG:DRIV:LOAD");
}

// The audit log's view: when the record began (in messages the module had received) and how often.
class AuditRecorder final : public ui::DownloadAuditPort {
public:
    explicit AuditRecorder(const fuzz::ReplyDevice& device) : device_(device) {}
    void begin(const ui::DownloadStart&) override {
        fuzz::check(begins == 0 && ends == 0, "a record begins once, before it ends");
        ++begins;
        begunAt = device_.messages.size();
    }
    void end(const ui::DownloadStart&, std::string_view outcome) override {
        fuzz::check(!outcome.empty(), "a record ends with an outcome");
        ++ends;
    }
    int begins = 0;
    int ends = 0;
    std::size_t begunAt = 0;

private:
    const fuzz::ReplyDevice& device_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::OperationInput in = fuzz::splitOperationInput(data, size);
    const unsigned flags = in.flags;
    const std::string_view cancels = in.control.substr(0, 1);
    const std::string_view picks = in.control.substr(std::min<std::size_t>(in.control.size(), 1), 70);

    const auto& files = driverFiles();
    fuzz::Rig rig(cancels, std::move(in.replies));
    std::vector<const DriverFileCase*> listed;
    for (char p : picks) {
        const std::size_t i = static_cast<unsigned char>(p) % (files.size() + 1);
        listed.push_back(i < files.size() ? &files[i] : nullptr);
        rig.main.downList.add(i < files.size() ? files[i].path : fuzz::examplesDir() + "/drivers/MISSING.du");
    }
    rig.main.location.selected = (flags & 2) ? -1 : (flags & 1) ? 1 : 0;
    AuditRecorder audit(*rig.device);
    rig.ctx.audit = &audit;
    if ((flags & 4) && !session::openInstr(rig.ctx)) fuzz::fail("the session opens");

    download::downloadDriverClick(rig.ctx);

    if (listed.empty() || rig.main.location.selected == -1) {
        fuzz::check(rig.device->messages.empty(), "a download refused at its inputs talks to nobody");
        // The address window's session, if any, is left open for the next operation.
        if (rig.state.g_visaId != 0) session::closeIo(rig.ctx);
    } else {
        // A record begins only with the first change of the module; one that began has ended.
        fuzz::check(audit.ends == audit.begins, "every record that began is ended, however the download ended");
    }
    for (std::size_t i = 0; i < rig.device->messages.size(); ++i)
        if (changesModule(rig.device->messages[i]))
            fuzz::check(audit.begins == 1 && i >= audit.begunAt, "the record begins before the first change");
    rig.checkClosed();
    fuzz::check(!rig.progress.shown, "the progress window is closed on every way out");
    fuzz::check(!rig.main.operationRunning, "the operation has ended");

    std::int64_t total = 0;
    for (const DriverFileCase* f : listed) total += f ? download::roundUpTo4(f->imageSize) : 0;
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
