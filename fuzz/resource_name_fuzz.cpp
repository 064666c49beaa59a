// Fuzz target: the resource-name parser. Every accepted name must read back the same from its
// canonical spelling; every refused one must say why.
#include "visa/resource_name.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrowynd::visa;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ResourceParse p = parseResourceName(text);
    if (!p.name) {
        if (p.status >= VI_SUCCESS || p.error.empty()) std::abort();
        return 0;
    }
    const ResourceParse again = parseResourceName(p.name->canonical());
    if (!again.name || !(*again.name == *p.name)) std::abort();
    return 0;
}
