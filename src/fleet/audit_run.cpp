// The audit of many stations, run on worker threads.
#include "fleet/audit_run.h"

#include "core/main_load.h"
#include "fleet/module_plan.h"
#include "fleet/recording_visa.h"
#include "status/survey.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace ferrowynd::fleet {

namespace {

// The clock and event pump were made for one thread: the stations' contexts take turns with them. A
// survey never waits on them, so taking turns costs nothing there; its VISA calls run straight on the
// station's own thread.
class SharedPorts final : public ui::ClockPort, public ui::EventPumpPort {
public:
    // Both ports go behind a single mutex, so a clock read on one station's thread never overlaps
    // a pump on another's.
    SharedPorts(ui::ClockPort& clock, ui::EventPumpPort& pump) : clock_(clock), pump_(pump) {}
    double secondsSinceMidnight() override {
        std::lock_guard lock(mutex_);
        return clock_.secondsSinceMidnight();
    }
    void pumpEvents() override {
        std::lock_guard lock(mutex_);
        pump_.pumpEvents();
    }
    // The lock is held for the whole wait, so every other station's clock read or pump waits up to
    // maxSeconds behind it.
    void waitEvents(double maxSeconds) override {
        std::lock_guard lock(mutex_);
        pump_.waitEvents(maxSeconds);
    }

private:
    ui::ClockPort& clock_;
    ui::EventPumpPort& pump_;
    std::mutex mutex_;
};

// A station's boxes as lines of its error: "title: text", then the failed call behind an I/O error.
// Nobody is there to answer a question: it is cancelled, which changes nothing.
class StationBox final : public ui::MessageBoxPort {
public:
    StationBox(RecordingVisa& visa, const std::string& address) : visa_(visa), address_(address) {}
    // Each Warning icon is counted, and surveyStation judges a station only when that count is
    // zero. Only an Ok-only box is answered Ok; any other set of buttons gets Cancel.
    ui::Answer show(std::string_view text, std::string_view title, ui::Buttons buttons, ui::Icon icon) override {
        if (icon == ui::Icon::Warning) ++warnings;
        lines_ += std::string(title) + ": " + withoutCr(text) + "\n";
        if (const std::string note = failureNote(visa_, title, address_); !note.empty()) lines_ += note + "\n";
        return buttons == ui::Buttons::Ok ? ui::Answer::Ok : ui::Answer::Cancel;
    }
    const std::string& lines() const { return lines_; }
    int warnings = 0;

private:
    // Each CR directly followed by LF is dropped, so "a\r\nb" becomes "a\nb" and stays one box per
    // line group. A lone CR is kept.
    static std::string withoutCr(std::string_view text) {
        std::string s;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) s += text[i];
        return s;
    }
    RecordingVisa& visa_;
    std::string address_;
    std::string lines_;
};

// A station has no window, so the busy pointer does nothing.
class NoBusyPointer final : public ui::BusyPointerPort {
public:
    void push() override {}
    void pop() override {}
};

// The file dialog gives no selection.
class NoFileDialog final : public ui::FileDialogPort {
public:
    std::optional<std::string> openFiles(const ui::FileDialogRequest&) override { return std::nullopt; }
};

// Trailing line feeds are trimmed, and an empty result becomes a fixed text, so an error is never
// empty. For example, "Title: x\n\n" gives "Title: x".
std::string errorOf(std::string lines) {
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    return lines.empty() ? "the survey stopped early without a message" : lines;
}

StationAudit surveyStation(const Station& station, const AuditSetup& setup, ui::ClockPort& clock,
                           ui::EventPumpPort& pump) {
    StationAudit audit;
    audit.station = station;
    audit.report.address = station.address;
    std::string why;
    std::shared_ptr<visa::VisaApi> visa;
    // Building the VISA layer may throw. Its message then becomes why, the same as a null result
    // with a reason.
    try {
        visa = setup.visa(station, why);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!visa) {
        audit.error = errorOf(why);
        return audit;
    }
    // The box gets the recording layer, so failureNote can add the failed call behind a box.
    RecordingVisa recording(*visa);
    StationBox box(recording, station.address);
    NoBusyPointer busy;
    NoFileDialog files;
    core::ProgramState state;
    ui::MainModel main;
    ui::ProgressModel progress;
    core::loadMainWindow(state, main);
    // The address is set after loadMainWindow, so the loaded defaults cannot replace it.
    main.instAddr.text = station.address;
    // Every model and the program state are local to this call. Stations on other threads share
    // only the clock, the pump and setup.
    core::Context ctx{state, recording, ui::Ports{box, busy, pump, clock, files}, main, progress, setup.programDir};
    std::string notes;
    try {
        std::vector<status::RowValues> rows;
        const status::SurveyEnd end = status::survey(ctx, rows);
        audit.report = statusReport(ctx, std::move(rows), end);
        // A state is judged only for a complete survey with no warning box. It is Drift when rows
        // need attention or the folder check drifts, and Ok otherwise. In every other case the
        // audit keeps the state it started with.
        if (end.complete && box.warnings == 0) {
            audit.state = needsAttention(audit.report.rows) ? StationState::Drift : StationState::Ok;
            if (!station.drivers.empty()) {
                audit.folder = checkAgainstFolder(audit.report.rows, station.drivers);
                if (audit.folder->drifts()) audit.state = StationState::Drift;
            }
        } else if (!end.complete && box.warnings == 0) {
            // A survey that stopped without a box (a driver list it cannot read) says why itself.
            notes = end.error + "\n";
        }
    } catch (const std::exception& e) {
        // A throw is caught here and kept as a note. If it left a worker thread, the program would
        // terminate.
        notes += std::string(e.what()) + "\n";
    }
    // Only an Unreachable station gets an error: its box lines first, then the notes.
    if (audit.state == StationState::Unreachable) audit.error = errorOf(box.lines() + notes);
    return audit;
}

}  // namespace

// A single station runs on the caller's thread with the setup's ports used directly, without the
// lock.
StationAudit auditStation(const Station& station, const AuditSetup& setup) {
    return surveyStation(station, setup, setup.clock, setup.pump);
}

std::vector<StationAudit> auditStations(const std::vector<Station>& stations, int jobs, const AuditSetup& setup,
                                        const std::function<void(const StationAudit&)>& finished) {
    // The vector is sized up front, so each worker writes only its own slot by index. The
    // inventory order is kept without a lock.
    std::vector<StationAudit> results(stations.size());
    SharedPorts ports(setup.clock, setup.pump);
    std::atomic<std::size_t> next{0};
    std::mutex finishedMutex;
    auto work = [&] {
        // Each increment of next hands one index to one worker. For example, with 3 stations and 2
        // workers the indices go out as 0, 1, then 2; the fetches of 3 and 4 end both loops.
        for (std::size_t i = next++; i < stations.size(); i = next++) {
            results[i] = surveyStation(stations[i], setup, ports, ports);
            // Callbacks run one at a time, though stations finish in any order.
            std::lock_guard lock(finishedMutex);
            if (finished) finished(results[i]);
        }
    };
    {
        // The jthreads join when this block ends, so every slot is filled before results is
        // returned.
        std::vector<std::jthread> workers;
        // A jobs value below 1 counts as 1, and there are never more workers than stations. For
        // example, jobs 8 with 3 stations starts 3 threads, and no stations starts none.
        const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), stations.size());
        for (std::size_t k = 0; k < count; ++k) workers.emplace_back(work);
    }
    return results;
}

}  // namespace ferrowynd::fleet
