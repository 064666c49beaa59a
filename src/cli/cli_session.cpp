// A console command's session.
#include "cli/cli_session.h"

#include "core/main_load.h"
#include "session/address.h"

namespace ferrowynd::cli {

// The box prints on the error stream and reads answers from the environment's input. It uses the
// environment's rising clock to time repeated waits.
Session::Session(CliEnv& e, bool interactive, bool yes) : env(e), box(e.err, e.in, e.steady, interactive, yes) {
    core::loadMainWindow(state, main);
    // The default address is set after the window model is loaded, so it replaces any address the
    // loading left there.
    main.instAddr.text = session::kDefaultAddress;
    box.main = &main;
    box.pump = &e.pump;
    // The lambda keeps this, so the box's note belongs to this Session object. A failure note
    // wins; the simulated front panel is worked only when there is no failure to report.
    box.note = [this](std::string_view title) {
        const std::string failure = failedAt(title);
        return failure.empty() ? workSimulatedPanel(title) : failure;
    };
}

bool Session::open(const app::VisaOptions& options, bool announce) {
    setup = app::makeVisa(options, env.simulatorTime);
    if (!setup.visa) {
        env.err << "ferrowynd-cli: " << setup.error << "\n";
        return false;
    }
    if (!setup.warning.empty()) env.err << "ferrowynd-cli: " << setup.warning << "\n";
    if (announce && setup.simulator)
        env.err << "ferrowynd-cli: the mainframe is simulated (--simulate); no real hardware is used\n";
    // Every VISA call of the command goes through the recording wrapper, which failedAt later
    // reads. The Context holds references to this Session's members.
    visa = std::make_unique<fleet::RecordingVisa>(*setup.visa);
    ctx = std::make_unique<core::Context>(
        core::Context{state, *visa, ui::Ports{box, busy, env.pump, env.clock, files}, main, progress, env.programDir});
    return true;
}

std::string Session::failedAt(std::string_view title) {
    // Before open succeeds there is no VISA, so there is nothing to report.
    if (!visa) return {};
    const std::string note = fleet::failureNote(*visa, title, main.instAddr.text);
    // The program prefix is added only to a note that is not empty.
    return note.empty() ? note : "ferrowynd-cli: " + note;
}

std::string Session::workSimulatedPanel(std::string_view title) {
    if (!setup.simulator) return {};
    sim::Mainframe* module = setup.simulator->findMainframe(main.instAddr.text);
    // An unsimulated backend, or no simulated mainframe at the current address, leaves the panel
    // alone.
    if (!module) return {};
    static constexpr std::string_view kPrefix = "ferrowynd-cli: simulated mainframe: ";
    // Titles must match exactly. Any other title does nothing and returns "".
    if (title == "Ready For Flash Download, Set Load Switch ON") {
        module->setSwitchLoad(true);
        return std::string(kPrefix) + "the Run/Load switch is set to Load";
    }
    if (title == "Load/Run Switch Wrong Position At This Time") {
        module->setSwitchLoad(false);
        return std::string(kPrefix) + "the Run/Load switch is set to Run";
    }
    if (title == "Adjust Run/Load Switch and Cycle Power") {
        module->setSwitchLoad(false);
        module->cyclePower();
        return std::string(kPrefix) + "the Run/Load switch is set to Run and the power cycled";
    }
    return {};
}

}  // namespace ferrowynd::cli
