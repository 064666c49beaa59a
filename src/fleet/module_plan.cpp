// Plans and checks made from a survey of the module.
#include "fleet/module_plan.h"

#include "core/text_rules.h"
#include "download/memory_allocation.h"
#include "fleet/driver_folder.h"
#include "status/driver_list.h"
#include "status/survey.h"

#include <algorithm>
#include <cctype>

namespace ferrowynd::fleet {

namespace {

// Counts the warning boxes an operation shows, passing them on.
class WarningCount final : public ui::MessageBoxPort {
public:
    explicit WarningCount(ui::MessageBoxPort& box) : box_(box) {}
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) override {
        if (icon == ui::Icon::Warning) ++warnings;
        return box_.show(text, title, buttons, icon);
    }
    int warnings = 0;

private:
    ui::MessageBoxPort& box_;
};

// The survey as a plan needs it: run to its end (the memory figures are its last step) with no box.
bool surveyed(core::Context& ctx, std::vector<status::RowValues>& rows, std::string& error) {
    WarningCount boxes(ctx.ports.box);
    core::Context counted = core::withBox(ctx, boxes);
    const status::SurveyEnd end = status::survey(counted, rows);
    if (end.complete && boxes.warnings == 0 && ctx.state.ramUsage && ctx.state.flashUsage) return true;
    error = "the survey of " + ctx.main.instAddr.text + " did not finish";
    if (!end.complete) error += ": " + end.error;
    return false;
}

std::vector<LoadedDriver> loadedDrivers(const core::ProgramState& state) {
    std::vector<LoadedDriver> loaded;
    for (const std::string& entry : state.g_driverList) {
        const status::DriverEntryFields f = status::splitDriverEntry(entry);
        loaded.push_back(
            {std::string(f.name), std::string(f.instrument), std::string(f.revision), std::string(f.location)});
    }
    return loaded;
}

// The driver a row's instrument is served by, as the survey looked it up; none for an unknown one.
std::string rowDriver(const status::RowValues& row) {
    return row.state == status::RowState::UnknownInstrument ? std::string() : row.driverName;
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
        const DriverImage* newest = newestImage(files.images, driver);
        if (!newest) {
            check.findings.push_back({FolderFinding::Kind::NotInFolder, i, {}, {}});
            continue;
        }
        // The loaded driver's own revision, as the module lists it; never the row's cell.
        if (r.loaded && r.loadedRevision && revisionValue(newest->revision) > revisionValue(*r.loadedRevision))
            check.findings.push_back({FolderFinding::Kind::OutOfDate, i, newest->revision, newest->path});
    }
    return check;
}

ModulePlan planForModule(core::Context& ctx, const std::string& folder, core::DriverStore to) {
    ModulePlan out;
    const DriverFolder files = scanDriverFolder(folder);
    if (!files.error.empty()) {
        out.error = files.error;
        return out;
    }
    out.notes = files.problems;
    std::vector<status::RowValues> rows;
    if (!surveyed(ctx, rows, out.error)) return out;

    PlanInput in;
    in.to = to;
    for (const status::RowValues& r : rows) {
        if (r.kind != status::RowKind::Instrument) continue;
        in.instruments.push_back({"laddr " + r.laddrCell + " " + r.instrument, rowDriver(r)});
    }
    in.loaded = loadedDrivers(ctx.state);
    in.available = files.images;
    in.capacity = to == core::DriverStore::Ram ? ctx.state.ramUsage->available : ctx.state.flashUsage->available;
    out.plan = makePlan(in);
    return out;
}

std::vector<std::string> verifyDownload(core::Context& ctx, const std::vector<DriverImage>& sent,
                                        core::DriverStore to) {
    std::vector<status::RowValues> rows;
    std::string error;
    if (!surveyed(ctx, rows, error)) return {error};
    const bool ram = to == core::DriverStore::Ram;
    const std::string storeName = ram ? "RAM" : "Flash ROM";
    std::vector<std::string> differences;
    const status::Segments segments = status::segmentsOf(ctx.state);
    const status::IndexRange range = ram ? segments.ram : segments.flash;
    std::int64_t total = 0;
    for (const DriverImage& image : sent) {
        total += download::roundUpTo4(image.size);
        std::optional<std::string> listed;
        for (int i = range.begin; i < range.end && !listed; ++i) {
            const status::DriverEntryFields f =
                status::splitDriverEntry(ctx.state.g_driverList[static_cast<std::size_t>(i)]);
            if (equalNoCase(f.name, image.name)) listed = std::string(f.revision);
        }
        if (!listed)
            differences.push_back(image.name + " " + image.revision + ": not in the module's " + storeName);
        else if (revisionValue(*listed) != revisionValue(image.revision))
            differences.push_back(image.name + ": " + storeName + " holds " + *listed + ", " + image.revision +
                                  " was sent");
    }
    // The RAM made for drivers is what the download asked for; the Flash ROM's figures depend on how
    // the module lays out its drivers, so only its list is compared.
    if (ram && ctx.state.ramUsage->used != total)
        differences.push_back("RAM made for drivers: " + std::to_string(ctx.state.ramUsage->used) + " bytes, " +
                              std::to_string(total) + " were sent");
    return differences;
}

}  // namespace ferrowynd::fleet
