// Writing a driver file from the command line.
#include "sim/make_driver_command.h"

#include "core/driver_image.h"

#include <fstream>
#include <map>
#include <optional>

namespace ferrowynd::sim {

// Parses the options into a map keyed by field name, checks each required field, validates size
// and store, and only then opens the output file, so a bad argument never creates or truncates a
// file.
int runMakeDriver(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    auto usage = [&](const std::string& problem) {
        err << "ferrowynd-sim make-driver: " << problem << "\n" << kMakeDriverUsage;
        return 2;
    };
    // Both -o and --output map to "output", so passing both counts as giving the output twice.
    static const std::map<std::string, std::string> kOptions{{"--name", "name"},         {"--instrument", "instrument"},
                                                             {"--revision", "revision"}, {"--size", "size"},
                                                             {"--store", "store"},       {"-o", "output"},
                                                             {"--output", "output"}};
    std::map<std::string, std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i], value;
        bool inlineValue = false;
        // Only options that start with "--" may carry an inline value: "--size=512" splits into
        // "--size" and "512", while "-o=x" stays whole and is rejected as unknown.
        if (auto eq = option.find('='); eq != std::string::npos && option.rfind("--", 0) == 0) {
            value = option.substr(eq + 1);
            option = option.substr(0, eq);
            inlineValue = true;
        }
        if (option == "--help" || option == "-h") {
            out << kMakeDriverUsage;
            return 0;
        }
        auto known = kOptions.find(option);
        if (known == kOptions.end()) return usage("unknown argument '" + args[i] + "'");
        if (!inlineValue) {
            if (i + 1 >= args.size()) return usage(option + " needs a value");
            // The next argument is taken as the value even when it starts with a dash, so "--name
            // --size" sets the name to "--size".
            value = args[++i];
        }
        if (given.count(known->second)) return usage(option + " is given twice");
        given[known->second] = value;
    }
    for (const char* needed : {"name", "instrument", "revision", "size", "output"})
        if (!given.count(needed))
            return usage(std::string(needed == std::string("output") ? "-o FILE" : "--" + std::string(needed)) +
                         " is missing");

    const std::string& sizeText = given["size"];
    std::optional<unsigned long long> size;
    // Allowing at most ten digits keeps stoull from overflowing; empty text, "12a" and
    // eleven-digit text all leave size empty and get the same usage message.
    if (!sizeText.empty() && sizeText.size() <= 10 && sizeText.find_first_not_of("0123456789") == std::string::npos)
        size = std::stoull(sizeText);
    if (!size || *size > core::kMaxImageSize)
        return usage("--size must be a whole number of bytes up to " + std::to_string(core::kMaxImageSize) + ", not '" +
                     sizeText + "'");
    core::DriverStore store = core::DriverStore::Ram;
    if (given.count("store")) {
        if (given["store"] == "flash")
            store = core::DriverStore::Flash;
        else if (given["store"] != "ram")
            return usage("--store must be ram or flash, not '" + given["store"] + "'");
    }
    core::DriverImageInfo info{given["name"], given["instrument"], given["revision"],
                               static_cast<std::uint32_t>(*size)};
    // Even after parsing succeeds, core::driverImageProblem may still refuse the info; its message
    // is reported with exit code 2, like any bad argument.
    if (std::string problem = core::driverImageProblem(info); !problem.empty()) return usage(problem);

    // Written piece by piece: an image may be far larger than is worth holding.
    std::ofstream f(given["output"], std::ios::binary | std::ios::trunc);
    if (f) core::writeDriverFile(f, info, store);
    // close flushes the file, so a file that never opened or a failed write or flush leaves f
    // failed and gives exit code 1.
    f.close();
    if (!f) {
        err << "ferrowynd-sim make-driver: cannot write " << given["output"] << "\n";
        return 1;
    }
    out << "wrote " << given["output"] << ": " << info.name << " " << info.revision << " for " << info.instrument
        << ", image " << info.size << " bytes, " << (store == core::DriverStore::Flash ? "Flash ROM" : "RAM") << "\n";
    return 0;
}

}  // namespace ferrowynd::sim
