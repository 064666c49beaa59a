// Inventories of stations: YAML with its keys, or plain lines of addresses; refusals name the place.
#include "fleet/inventory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::fleet {
namespace {

// Flattens each station into "name|address|visaLibrary|drivers", so one string compare checks all
// four fields. An unset field leaves two bars side by side: a station given only GPIB0::9::0 is
// expected as "GPIB0::9::0|GPIB0::9::0||", with the address also standing as its name.
std::vector<std::string> summary(const Inventory& inv) {
    std::vector<std::string> out;
    for (const Station& s : inv.stations)
        out.push_back(s.name + "|" + s.address + "|" + s.visaLibrary + "|" + s.drivers);
    return out;
}

// One inventory text, the stations it should yield and the exact error it should give. The
// stations are compared only when the error is empty.
struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> stations;
    const char* error;  // "" when the inventory is usable
};

// Three input forms are covered. The first is YAML under a "stations" key. The second is a
// top-level YAML list of bare addresses or inline maps. The third is plain lines, where '#' lines
// and blank lines are skipped and surrounding spaces are trimmed. Errors name the file and the
// line, except a repeated address in plain lines, which carries the address instead.
const Case kCases[] = {
    {"YamlStations",
     "stations:\n"
     "  - name: bench-1\n"
     "    address: TCPIP0::10.0.0.5::gpib0,9::INSTR\n"
     "    visa_library: builtin\n"
     "    drivers: /srv/drivers\n"
     "  - address: GPIB0::9::0\n",
     {"bench-1|TCPIP0::10.0.0.5::gpib0,9::INSTR|builtin|/srv/drivers", "GPIB0::9::0|GPIB0::9::0||"},
     ""},
    {"YamlListOfAddresses",
     "- GPIB0::9::0\n- {name: b, address: GPIB1::9::0}\n",
     {"GPIB0::9::0|GPIB0::9::0||", "b|GPIB1::9::0||"},
     ""},
    {"PlainLines",
     "# the lab\nGPIB0::9::0\n\n  TCPIP0::host::inst0::INSTR  \n",
     {"GPIB0::9::0|GPIB0::9::0||", "TCPIP0::host::inst0::INSTR|TCPIP0::host::inst0::INSTR||"},
     ""},
    {"OneAddress", "GPIB0::9::0\n", {"GPIB0::9::0|GPIB0::9::0||"}, ""},
    {"UnknownStationKey",
     "stations:\n  - address: GPIB0::9::0\n    adress: x\n",
     {},
     "inv.yaml:3: adress: unknown key (known here: name, address, visa_library, drivers)"},
    {"UnknownTopKey", "station:\n  - GPIB0::9::0\n", {}, "inv.yaml:1: station: unknown key (known here: stations)"},
    {"MissingAddress", "stations:\n  - name: lonely\n", {}, "inv.yaml:2: address: missing or blank"},
    {"NameTwice",
     "stations:\n  - {name: a, address: GPIB0::9::0}\n  - {name: a, address: GPIB0::10::0}\n",
     {},
     "inv.yaml:3: name: \"a\" is given twice"},
    {"AddressTwiceInPlainLines", "GPIB0::9::0\nGPIB0::9::0\n", {}, "inv.yaml: GPIB0::9::0: given twice"},
    {"StationsNotAList", "stations: GPIB0::9::0\n", {}, "inv.yaml:1: stations: must be a list of stations"},
    // A key that is a list or a mapping made the program end on an exception it did not catch.
    {"ListAsTopKey", "{[1]: 2}", {}, "inv.yaml:1: inventory: a key must be a plain word"},
    {"MapAsStationKey",
     "stations:\n  - address: GPIB0::9::0\n    {a: b}: c\n",
     {},
     "inv.yaml:3: stations: a key must be a plain word"},
};

class InventoryCases : public ::testing::TestWithParam<Case> {};

// The second argument to parseInventory is the name that every expected error begins with.
TEST_P(InventoryCases, ReadsTheStationsOrSaysWhereItStopped) {
    const Case& c = GetParam();
    const Inventory inv = parseInventory(c.text, "inv.yaml");
    EXPECT_EQ(inv.error, c.error);
    // When an error is expected, any stations read before it are ignored rather than compared.
    if (std::string(c.error).empty()) {
        EXPECT_EQ(summary(inv), c.stations);
    }
}

// The suffix of each test's name is Case::name, so names must stay unique and be valid GoogleTest
// names.
INSTANTIATE_TEST_SUITE_P(Cases, InventoryCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrowynd::fleet
