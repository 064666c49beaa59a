// Reading an inventory of stations.
#include "fleet/inventory.h"

#include "core/text_rules.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace ferrowynd::fleet {

namespace {

std::string where(const std::string& file, const YAML::Mark& mark, const std::string& key, const std::string& what) {
    return file + ":" + std::to_string(mark.is_null() ? 1 : mark.line + 1) + ": " + key + ": " + what;
}

// True for an empty text too, so a missing address and one of only spaces, tabs or carriage
// returns are refused alike.
bool isBlank(const std::string& s) { return s.find_first_not_of(" \t\r") == std::string::npos; }

// Each line is trimmed of spaces, tabs and carriage returns before the "#" test, so an indented
// comment is skipped too; the address also serves as the station's name.
Inventory plainLines(const std::string& text, const std::string& file) {
    Inventory inv;
    std::set<std::string> seen;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string address = std::string(trimmed(line, " \t\r"));
        if (address.empty() || address[0] == '#') continue;
        // Repeats are compared exactly, letter case included; the inventory comes back with the
        // error and the stations read before it.
        if (!seen.insert(address).second) {
            inv.error = file + ": " + address + ": given twice";
            return inv;
        }
        inv.stations.push_back(Station{address, address, {}, {}});
    }
    return inv;
}

// A mapping's key read as a text: a list or a mapping in its place ("{[1]: 2}") cannot be one.
bool plainKey(const YAML::Node& key, const std::string& file, const std::string& context, Inventory& inv) {
    // Only a scalar key can be read as a text below; the error points at the key's own position.
    if (key.IsScalar()) return true;
    inv.error = where(file, key.Mark(), context, "a key must be a plain word");
    return false;
}

// One station of a YAML inventory; false with inv.error set when it cannot be used.
bool station(const YAML::Node& node, const std::string& file, Inventory& inv) {
    Station s;
    if (node.IsScalar()) {
        // A bare scalar station is its address and its name at once.
        s.address = s.name = node.as<std::string>();
    } else if (node.IsMap()) {
        for (const auto& kv : node) {
            if (!plainKey(kv.first, file, "stations", inv)) return false;
            const std::string key = kv.first.as<std::string>();
            // Picks the member a key fills, so one loop serves all four keys; an unknown key
            // leaves it null.
            std::string* field = key == "name"           ? &s.name
                                 : key == "address"      ? &s.address
                                 : key == "visa_library" ? &s.visaLibrary
                                 : key == "drivers"      ? &s.drivers
                                                         : nullptr;
            if (!field) {
                inv.error =
                    where(file, kv.first.Mark(), key, "unknown key (known here: name, address, visa_library, drivers)");
                return false;
            }
            if (!kv.second.IsScalar()) {
                inv.error = where(file, kv.second.Mark(), key, "must be a text");
                return false;
            }
            *field = kv.second.as<std::string>();
        }
        // Filled after the loop, so it does not matter whether name comes before or after address;
        // an explicit empty name is also replaced.
        if (s.name.empty()) s.name = s.address;
    } else {
        inv.error = where(file, node.Mark(), "stations", "a station is an address or a mapping with an address");
        return false;
    }
    // Catches both a mapping with no address key and a blank one.
    if (isBlank(s.address)) {
        inv.error = where(file, node.Mark(), "address", "missing or blank");
        return false;
    }
    // Pushed only once every check has passed, so inv.stations never holds a station that failed.
    inv.stations.push_back(std::move(s));
    return true;
}

}  // namespace

Inventory parseInventory(const std::string& text, const std::string& fileName) {
    YAML::Node root;
    try {
        // An empty text loads as a null node, which is neither mapping nor list and so goes to
        // plain lines, where it yields no station.
        root = YAML::Load(text);
    } catch (const YAML::Exception&) {
        return plainLines(text, fileName);  // not YAML at all: a list of addresses
    }
    YAML::Node list;
    if (root.IsMap()) {
        // Every top-level key must be "stations"; the first other key ends the parse.
        for (const auto& kv : root) {
            Inventory inv;
            if (!plainKey(kv.first, fileName, "inventory", inv)) return inv;
            const std::string key = kv.first.as<std::string>();
            if (key != "stations") {
                inv.error = where(fileName, kv.first.Mark(), key, "unknown key (known here: stations)");
                return inv;
            }
        }
        // A mapping without "stations" gives a node that is not a sequence, so it is refused
        // below.
        list = root["stations"];
        if (!list.IsSequence()) {
            Inventory inv;
            inv.error = where(fileName, list.Mark(), "stations", "must be a list of stations");
            return inv;
        }
    } else if (root.IsSequence()) {
        list = root;
    } else {
        // A scalar root, for instance lines of addresses that YAML folds into one plain text, is
        // read again line by line.
        return plainLines(text, fileName);
    }
    Inventory inv;
    std::set<std::string> names;
    for (const auto& node : list) {
        if (!station(node, fileName, inv)) return inv;
        // Checked after the push, so on a repeat the duplicate is already in the returned
        // stations; names compare exactly, letter case included.
        if (!names.insert(inv.stations.back().name).second) {
            inv.error = where(fileName, node.Mark(), "name", "\"" + inv.stations.back().name + "\" is given twice");
            return inv;
        }
    }
    return inv;
}

Inventory readInventory(const std::string& path) {
    // Binary mode hands the bytes to the parser unchanged; carriage returns are trimmed later.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Inventory inv;
        inv.error = path + ": cannot be read";
        return inv;
    }
    std::ostringstream all;
    all << in.rdbuf();
    Inventory inv = parseInventory(all.str(), path);
    // A readable file with no station is still an error, so a caller need only test error.
    if (inv.error.empty() && inv.stations.empty()) inv.error = path + ": names no station";
    // A drivers folder is named from where the inventory is, so that an inventory and its folders can
    // move together (a file share, a checkout).
    const std::filesystem::path base = std::filesystem::path(path).parent_path();
    // Example: inventory "/srv/fleet/inv.yaml" with drivers "../drv" becomes "/srv/drv"; an
    // inventory path with no folder part leaves the drivers path as given.
    for (Station& s : inv.stations)
        if (!s.drivers.empty() && std::filesystem::path(s.drivers).is_relative())
            s.drivers = (base / s.drivers).lexically_normal().string();
    return inv;
}

}  // namespace ferrowynd::fleet
