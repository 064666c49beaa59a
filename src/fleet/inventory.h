// The stations of an audit: a YAML inventory, or a plain list of addresses, one a line.
#pragma once

#include <string>
#include <vector>

namespace ferrowynd::fleet {

struct Station {
    std::string name;         // the address when the inventory gives none
    std::string address;      // the command module's VISA address
    std::string visaLibrary;  // a path, "builtin", or empty for the program's own choice
    std::string drivers;      // the folder of driver files the station is expected to run; may be empty.
                              // readInventory takes a relative one from the inventory's folder.
};

struct Inventory {
    std::vector<Station> stations;
    std::string error;  // "file:line: key: message" when the inventory cannot be used
};

// YAML: a mapping with "stations:" (or a list at the top), each station a mapping with name, address,
// visa_library and drivers (address required), or just an address. Anything else is read as plain
// lines: one address a line, blank lines and lines starting with "#" skipped.
Inventory parseInventory(const std::string& text, const std::string& fileName);
Inventory readInventory(const std::string& path);

}  // namespace ferrowynd::fleet
