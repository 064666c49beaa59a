// Fuzz target: the find expressions a user types ("ferrowynd-cli find EXPR"), matched against a
// resource name (input: expression, NUL, name) and run through the built-in VISA's search of a bus.
// An expression that cannot be parsed matches nothing; a name escaped character by character matches
// itself; letter case never matters; the search finds exactly the names the matcher accepts.
#include "support/fuzz_rig.h"
#include "visa/builtin_visa.h"
#include "visa/find_expr.h"

#include <set>

namespace {

using namespace ferrowynd;
using namespace ferrowynd::visa;

std::string swapCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

class Silent final : public VirtualDevice {
public:
    ViStatus write(std::string_view, const LinkSettings&) override { return VI_SUCCESS; }
    ReadResult read(std::size_t, const LinkSettings&) override { return {VI_ERROR_TMO, {}}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view expr = input.substr(0, nul);
    const std::string_view name = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);

    const bool valid = findExprValid(expr);
    const bool hit = findExprMatches(expr, name);
    if (!valid) fuzz::check(!hit, "an expression that cannot be parsed matches nothing");
    fuzz::check(findExprMatches(swapCase(expr), name) == hit && findExprMatches(expr, swapCase(name)) == hit,
                "letter case never matters");
    std::string escaped;
    for (char c : name) {
        escaped += '\\';
        escaped += c;
    }
    fuzz::check(findExprMatches(escaped, name), "a name escaped character by character matches itself");
    fuzz::check(findExprMatches("*", name), "* matches every name");

    // The search the console runs, over a bus of a few names (made once: the bus does not change).
    static const char* kNames[] = {"GPIB0::9::0::INSTR", "GPIB0::10::0::INSTR", "GPIB1::22::INSTR",
                                   "GPIB0::9::1::INSTR"};
    static BuiltinVisa visa;
    static const std::vector<std::string> resources = [] {
        auto bus = std::make_shared<VirtualBus>();
        for (const char* n : kNames) bus->attach(n, std::make_shared<Silent>());
        visa.addTransport(bus);
        return bus->resources();
    }();
    ViSession rm = 0;
    if (visa.viOpenDefaultRM(&rm) < VI_SUCCESS) fuzz::fail("the resource manager opens");
    const std::string cExpr(expr);  // up to its first NUL, as a C string is
    ViFindList list = 0;
    ViUInt32 count = 0;
    ViChar desc[VI_FIND_BUFLEN + 1] = {};
    const ViStatus st = visa.viFindRsrc(rm, cExpr.c_str(), &list, &count, desc);
    std::set<std::string> expected;
    for (const std::string& r : resources)
        if (findExprMatches(cExpr, r)) expected.insert(r);
    if (st >= VI_SUCCESS) {
        std::set<std::string> found{desc};
        for (ViUInt32 i = 1; i < count; ++i) {
            if (visa.viFindNext(list, desc) < VI_SUCCESS) fuzz::fail("every counted name is handed out");
            found.insert(desc);
        }
        fuzz::check(found == expected, "the search finds exactly the names the expression matches");
        visa.viClose(list);
    } else {
        fuzz::check(expected.empty() || !valid, "a search fails only when nothing matches");
    }
    visa.viClose(rm);
    fuzz::check(visa.openSessionCount() == 0, "the search leaves nothing open");
    return 0;
}
