// Reading a folder of driver files.
#include "fleet/driver_folder.h"

#include "core/driver_image.h"
#include "core/text_rules.h"
#include "download/driver_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace ferrowynd::fleet {

namespace {

namespace fs = std::filesystem;

// The extension is compared without case, so "A.DU" counts as well.
bool isDriverFileName(const fs::path& p) { return equalNoCase(p.extension().string(), ".du"); }

}  // namespace

// The header window is checked first, then the rest of the file is streamed through the block
// reader. image is filled only on success; each failure sets problem and returns false.
bool readDriverImage(const std::string& path, DriverImage& image, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    // The error_code form reports a failure in ec instead of throwing.
    const std::uint64_t length = fs::file_size(path, ec);
    if (!in || ec) {
        problem = "cannot be read";
        return false;
    }
    std::string window(std::min<std::uint64_t>(length, core::kHeaderWindow), '\0');
    if (!in.read(window.data(), static_cast<std::streamsize>(window.size()))) {
        problem = "cannot be read";
        return false;
    }
    // The first '#' marks the block, and the load command is the text before it.
    const std::size_t mark = window.find('#');
    if (mark == std::string::npos) {
        problem = "no definite-length block in its first 512 bytes";
        return false;
    }
    const std::string_view header = std::string_view(window).substr(0, mark);
    const std::optional<core::DriverStore> store = core::loadCommandStore(header);
    if (!store) {
        problem = "its header is not a driver load command";
        return false;
    }
    // Any store other than Flash is taken as Ram, both for the size check and for the image.
    const core::DriverStore to = *store == core::DriverStore::Flash ? core::DriverStore::Flash : core::DriverStore::Ram;
    // A file the download's header pass would refuse is never offered: the same checks, the same rule
    // of which store a load command is for.
    if (core::parseDriverSize(window).fault != core::HeaderFault::None ||
        core::parseFileSize(window, length, to).fault != core::HeaderFault::None) {
        problem = "the download refuses its header (a load command spelt otherwise, or a bad block)";
        return false;
    }
    // The reader gets the bytes after the '#' from the window, then the rest of the file.
    core::DriverBlockReader reader(*store);
    reader.add(std::string_view(window).substr(mark + 1));
    char buf[64 * 1024];
    // A short final read returns false but still leaves gcount above 0, so that chunk is added;
    // the loop stops at gcount 0. For example, 100 KiB left goes in as 64 KiB, then 36 KiB.
    while (in.read(buf, sizeof buf) || in.gcount() > 0)
        reader.add(std::string_view(buf, static_cast<std::size_t>(in.gcount())));
    const core::DriverMessage m = reader.result();
    if (!m.ok) {
        problem = m.problem;
        return false;
    }
    image.path = path;
    image.name = m.info.name;
    image.instrument = m.info.instrument;
    image.revision = m.info.revision;
    image.size = m.info.size;
    image.store = to;
    return true;
}

DriverFolder scanDriverFolder(const std::string& folder) {
    DriverFolder out;
    std::error_code ec;
    std::vector<fs::path> files;
    // increment(ec) and is_regular_file(ec) report failures in ec rather than throwing, and the
    // first error ends the walk.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (isDriverFileName(it->path()) && it->is_regular_file(ec)) files.push_back(it->path());
    if (ec) {
        out.error = folder + ": " + ec.message();
        return out;
    }
    // Sorting makes the order of images and problems independent of the directory's own order.
    std::sort(files.begin(), files.end());
    for (const fs::path& p : files) {
        DriverImage image;
        std::string problem;
        // An unreadable file goes into problems and the scan carries on.
        if (readDriverImage(p.string(), image, problem))
            out.images.push_back(std::move(image));
        else
            out.problems.push_back(p.string() + ": " + problem);
    }
    return out;
}

}  // namespace ferrowynd::fleet
