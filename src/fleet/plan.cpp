// Working out a download list.
#include "fleet/plan.h"

#include "core/text_rules.h"
#include "download/memory_allocation.h"
#include "status/driver_list.h"

#include <algorithm>
#include <set>
#include <sstream>

namespace ferrowynd::fleet {

namespace {

// Driver names match in any letter case everywhere in the plan.
bool sameName(const std::string& a, const std::string& b) { return equalNoCase(a, b); }

// The same words as a LoadedDriver's location, so loadedIn can compare them with it.
const char* storeWord(core::DriverStore s) { return s == core::DriverStore::Ram ? "RAM" : "FLASH"; }

// The image of exactly a revision of a driver for the store.
const DriverImage* imageOfRevision(const PlanInput& in, const std::string& name, const std::string& revision) {
    // Only images for the target store count, and revisions match by revisionValue, so differently
    // written texts with the same number are the same revision.
    for (const DriverImage& im : in.available)
        if (im.store == in.to && sameName(im.name, name) && revisionValue(im.revision) == revisionValue(revision))
            return &im;
    return nullptr;
}

// The location must match exactly, while the name may be in any letter case.
const LoadedDriver* loadedIn(const PlanInput& in, const std::string& name, const std::string& location) {
    for (const LoadedDriver& d : in.loaded)
        if (d.location == location && sameName(d.name, name)) return &d;
    return nullptr;
}

const LoadedDriver* loadedAnywhere(const PlanInput& in, const std::string& name) {
    // When a driver is loaded in several stores, the first match in this order wins.
    for (const char* where : {"RAM", "FLASH", "ROM"})
        if (const LoadedDriver* d = loadedIn(in, name, where)) return d;
    return nullptr;
}

}  // namespace

double revisionValue(const std::string& revision) {
    // Two commas are put in front of the bare revision before revisionNumber reads it; its number
    // is widened to double.
    return static_cast<double>(status::revisionNumber(",," + revision));
}

const DriverImage* newestImage(const std::vector<DriverImage>& images, const std::string& name,
                               std::optional<core::DriverStore> store) {
    // With a strict comparison, equal revisions keep the first image met; with no store given,
    // images for either store compete.
    const DriverImage* best = nullptr;
    for (const DriverImage& im : images) {
        if ((store && im.store != *store) || !sameName(im.name, name)) continue;
        if (!best || revisionValue(im.revision) > revisionValue(best->revision)) best = &im;
    }
    return best;
}

// A negative capacity means unknown, and an unknown capacity never refuses a plan.
bool Plan::fits() const { return capacity < 0 || memoryNeeded <= capacity; }

Plan makePlan(const PlanInput& in) {
    Plan plan;
    plan.capacity = in.capacity;
    // Keeps one step per driver even when several instruments share it or it is also loaded.
    std::set<std::string> planned;  // upper-case driver names
    const std::string target = storeWord(in.to);

    // Plans a driver that is to be in the target store after the download: the loaded revision when
    // nothing newer is at hand and its image is, else the newest at hand. False when there is none.
    auto keepOrUpdate = [&](const std::string& name, const std::string& whyNeeded) -> bool {
        // Already planned counts as success but adds no second step.
        if (planned.count(upperAscii(name))) return true;
        const DriverImage* newest = newestImage(in.available, name, in.to);
        if (!newest) return false;
        const LoadedDriver* here = loadedIn(in, name, target);
        PlanStep step;
        step.why = whyNeeded;
        // Example: loaded 1.03 and the newest file 1.02 gives Keep only if a 1.03 file exists;
        // otherwise false.
        if (here && revisionValue(here->revision) >= revisionValue(newest->revision)) {
            const DriverImage* same = imageOfRevision(in, name, here->revision);
            if (!same) return false;  // only older files at hand: never a step back
            step.action = PlanStep::Action::Keep;
            step.image = *same;
            step.loadedRevision = here->revision;
        } else {
            // Example: loaded A.01.02 with a file A.02.01 gives Replace with loadedRevision
            // A.01.02; with nothing loaded in the target store, Add.
            step.action = here ? PlanStep::Action::Replace : PlanStep::Action::Add;
            step.image = *newest;
            if (here) step.loadedRevision = here->revision;
        }
        planned.insert(upperAscii(name));
        plan.steps.push_back(std::move(step));
        return true;
    };

    // Instruments are planned first and loaded leftovers afterwards, which sets the order of the
    // download list.
    for (const PresentInstrument& inst : in.instruments) {
        if (inst.driver.empty()) {
            plan.withoutDriver.push_back(inst.label + ": not in dnames.txt");
            continue;
        }
        const LoadedDriver* loaded = loadedAnywhere(in, inst.driver);
        const DriverImage* newest = newestImage(in.available, inst.driver, in.to);
        // Served from another store and nothing newer at hand: the download leaves it alone.
        if (loaded && loaded->location != target &&
            (!newest || revisionValue(newest->revision) <= revisionValue(loaded->revision)))
            continue;
        // False here with a newest image can only mean a newer revision is loaded in the target
        // store than any file holds.
        if (keepOrUpdate(inst.driver, "used by " + inst.label)) continue;
        if (!newest) {
            plan.withoutDriver.push_back(inst.label + ": no " + inst.driver + " file for " + target +
                                         " among the driver files");
        } else {
            const LoadedDriver* here = loadedIn(in, inst.driver, target);
            plan.withoutDriver.push_back(inst.label + ": " + inst.driver + " " + (here ? here->revision : "") +
                                         " is loaded and the files hold only the older " + newest->revision);
        }
    }
    // What the store holds now and would lose: kept where its file is at hand.
    for (const LoadedDriver& d : in.loaded) {
        // Only drivers in the target store are at risk; any that an instrument already put in the
        // plan are skipped.
        if (d.location != target || planned.count(upperAscii(d.name))) continue;
        if (keepOrUpdate(d.name, "loaded in " + target + "; kept so the download does not erase it")) continue;
        // erased and erasedWhy are filled together, so equal indexes describe the same driver.
        plan.erased.push_back(d);
        plan.erasedWhy.push_back(newestImage(in.available, d.name, in.to) ? "only older files are at hand"
                                                                          : "no file is at hand");
    }
    // Keep steps are sent again, so they count too; sizes 10 and 8 need 12 + 8 = 20 bytes.
    for (const PlanStep& s : plan.steps) plan.memoryNeeded += download::roundUpTo4(s.image.size);
    return plan;
}

std::string describePlan(const Plan& plan, core::DriverStore to) {
    std::ostringstream out;
    const char* where = to == core::DriverStore::Ram ? "non-volatile RAM" : "Flash ROM";
    if (plan.steps.empty())
        out << "Nothing to download into " << where << ".\n";
    else
        out << "Download into " << where << ", in this order:\n";
    for (const PlanStep& s : plan.steps) {
        // The words are padded to seven characters so that the driver names line up.
        const char* action = s.action == PlanStep::Action::Keep      ? "keep   "
                             : s.action == PlanStep::Action::Replace ? "replace"
                                                                     : "add    ";
        out << "  " << action << " " << s.image.name << " ";
        // Only Replace shows the old revision, as "old -> new".
        if (s.action == PlanStep::Action::Replace) out << s.loadedRevision << " -> ";
        out << s.image.revision << "  " << s.image.path << "  (" << s.why << ")\n";
    }
    if (plan.erased.empty()) {
        out << "Erased: none of the drivers loaded in " << where << ".\n";
    } else {
        out << "Erased by the download:\n";
        for (std::size_t i = 0; i < plan.erased.size(); ++i)
            out << "  " << plan.erased[i].name << " " << plan.erased[i].revision << " (" << plan.erasedWhy[i] << ")\n";
    }
    out << "Memory: " << plan.memoryNeeded << " bytes needed";
    // The capacity and the fit verdict appear only when the capacity is known.
    if (plan.capacity >= 0)
        out << ", " << plan.capacity << " bytes in " << where << (plan.fits() ? ": fits" : ": DOES NOT FIT");
    out << ".\n";
    if (!plan.withoutDriver.empty()) {
        out << "Without a driver after the download:\n";
        for (const std::string& w : plan.withoutDriver) out << "  " << w << "\n";
    }
    return out.str();
}

}  // namespace ferrowynd::fleet
