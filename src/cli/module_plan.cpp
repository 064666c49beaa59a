// Plans and checks made from a survey of the module.
#include "cli/module_plan.h"

#include "cli/driver_folder.h"
#include "download/memory_allocation.h"
#include "status/driver_list.h"
#include "status/survey.h"

#include <algorithm>
#include <cctype>

namespace ferrowynd::cli {

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The survey as a plan needs it: run to its end (the memory figures are its last step) with no box.
bool surveyed(Session& s, std::vector<status::RowValues>& rows, std::string& error) {
    const int warningsBefore = s.box.warnings;
    const status::SurveyEnd end = status::survey(*s.ctx, rows);
    if (end.complete && s.box.warnings == warningsBefore && s.state.ramUsage && s.state.flashUsage) return true;
    error = "the survey of " + s.main.instAddr.text + " did not finish";
    if (!end.complete) error += ": " + end.error;
    return false;
}

std::vector<download::LoadedDriver> loadedDrivers(const core::ProgramState& state) {
    std::vector<download::LoadedDriver> loaded;
    for (const std::string& entry : state.g_driverList) {
        const status::DriverEntryFields f = status::splitDriverEntry(entry);
        loaded.push_back(
            {std::string(f.name), std::string(f.instrument), std::string(f.revision), std::string(f.location)});
    }
    return loaded;
}

// The driver a row names: its file name less the extension; none where the row shows question marks.
std::string rowDriver(const status::RowValues& row) {
    if (row.state == status::RowState::UnknownInstrument) return {};
    if (row.driver.empty() || row.driver.find_first_not_of('?') == std::string::npos) return {};
    const auto dot = row.driver.rfind('.');
    return dot == std::string::npos ? row.driver : row.driver.substr(0, dot);
}

}  // namespace

FolderCheck checkAgainstFolder(const std::vector<status::RowValues>& rows, const std::string& folder) {
    FolderCheck check;
    check.folder = folder;
    const DriverFolder files = scanDriverFolder(folder);
    if (!files.error.empty()) {
        check.error = files.error;
        return check;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const status::RowValues& r = rows[i];
        if (r.kind != status::RowKind::Instrument) continue;
        const std::string driver = rowDriver(r);
        if (driver.empty()) continue;
        // The folder says what the station should run, whichever store a file is for.
        const download::DriverImage* newest = download::newestImage(files.images, driver);
        if (!newest) {
            check.findings.push_back({FolderFinding::Kind::NotInFolder, i, {}, {}});
            continue;
        }
        // The loaded driver's own revision, as the module lists it; never the row's cell.
        if (r.loaded && r.loadedRevision &&
            download::revisionValue(newest->revision) > download::revisionValue(*r.loadedRevision))
            check.findings.push_back({FolderFinding::Kind::OutOfDate, i, newest->revision, newest->path});
    }
    return check;
}

ModulePlan planForModule(Session& s, const std::string& folder, core::DriverStore to) {
    ModulePlan out;
    const DriverFolder files = scanDriverFolder(folder);
    if (!files.error.empty()) {
        out.error = files.error;
        return out;
    }
    out.notes = files.problems;
    std::vector<status::RowValues> rows;
    if (!surveyed(s, rows, out.error)) return out;

    download::PlanInput in;
    in.to = to;
    for (const status::RowValues& r : rows) {
        if (r.kind != status::RowKind::Instrument) continue;
        in.instruments.push_back({"laddr " + r.laddrCell + " " + r.instrument, rowDriver(r)});
    }
    in.loaded = loadedDrivers(s.state);
    in.available = files.images;
    in.capacity = to == core::DriverStore::Ram ? s.state.ramUsage->available : s.state.flashUsage->available;
    out.plan = download::makePlan(in);
    return out;
}

std::vector<std::string> verifyDownload(Session& s, const std::vector<download::DriverImage>& sent,
                                        core::DriverStore to) {
    std::vector<status::RowValues> rows;
    std::string error;
    if (!surveyed(s, rows, error)) return {error};
    const bool ram = to == core::DriverStore::Ram;
    const std::string storeName = ram ? "RAM" : "Flash ROM";
    std::vector<std::string> differences;
    const status::Segments segments = status::segmentsOf(s.state);
    const status::IndexRange range = ram ? segments.ram : segments.flash;
    std::int64_t total = 0;
    for (const download::DriverImage& image : sent) {
        total += download::roundUpTo4(image.size);
        std::optional<std::string> listed;
        for (int i = range.begin; i < range.end && !listed; ++i) {
            const status::DriverEntryFields f =
                status::splitDriverEntry(s.state.g_driverList[static_cast<std::size_t>(i)]);
            if (sameName(f.name, image.name)) listed = std::string(f.revision);
        }
        if (!listed)
            differences.push_back(image.name + " " + image.revision + ": not in the module's " + storeName);
        else if (download::revisionValue(*listed) != download::revisionValue(image.revision))
            differences.push_back(image.name + ": " + storeName + " holds " + *listed + ", " + image.revision +
                                  " was sent");
    }
    // The RAM made for drivers is what the download asked for; the Flash ROM's figures depend on how
    // the module lays out its drivers, so only its list is compared.
    if (ram && s.state.ramUsage->used != total)
        differences.push_back("RAM made for drivers: " + std::to_string(s.state.ramUsage->used) + " bytes, " +
                              std::to_string(total) + " were sent");
    return differences;
}

}  // namespace ferrowynd::cli
