// Fuzz target: the inventory of an audit (YAML, or plain lines of addresses), which users write by
// hand. It gives stations or an error that names the file first; nothing is thrown.
#include "fleet/inventory.h"
#include "support/fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrowynd;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const fleet::Inventory inv = fleet::parseInventory(text, "fuzz.yaml");
    if (!inv.error.empty()) {
        fuzz::check(inv.error.rfind("fuzz.yaml:", 0) == 0, "an inventory error names the file first");
        return 0;
    }
    for (const fleet::Station& s : inv.stations)
        fuzz::check(!s.address.empty() && !s.name.empty(), "a station has an address and a name");
    return 0;
}
