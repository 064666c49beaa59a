// The device names of a LAN/GPIB gateway, over the resources of the default scenario.
#include "sim/gateway_resolver.h"
#include "sim/scenario.h"

#include <gtest/gtest.h>

namespace ferrowynd::sim {
namespace {

using visa::ResourceName;

// Mainframe addresses come first, then instrument addresses, each in scenario order. That order is
// what instN indexes: inst0 is the first mainframe, and inst3 is the fourth resource overall.
std::vector<ResourceName> namesOf(const Scenario& s) {
    std::vector<ResourceName> names;
    for (const auto& m : s.mainframes) names.push_back(*visa::parseResourceName(m.address).name);
    for (const auto& i : s.instruments) names.push_back(*visa::parseResourceName(i.address).name);
    return names;
}

struct ResolveCase {
    const char* label;
    const char* device;
    // The test compares canonical() against this field, and an unresolved name compares as "".
    const char* resource;  // empty: no such device
};

class Vxi11GatewayResolver : public testing::TestWithParam<ResolveCase> {};

TEST_P(Vxi11GatewayResolver, DeviceNameToResource) {
    auto resolve = gatewayResolver(namesOf(defaultScenario()));
    const auto name = resolve(GetParam().device);
    // A gpib name resolves to the canonical form of a listed resource. For example, "gpib0,9"
    // gives "GPIB0::9::0::INSTR" because that listed module has secondary 0, while "gpib0,22,0"
    // fails because GPIB0::22 has no secondary.
    EXPECT_EQ(name ? name->canonical() : "", GetParam().resource);
}

// Names are matched without regard to case. instN needs only digits after "inst" and an index
// within the list. A gpib name needs board 0, a primary address and an optional secondary that
// together match a listed resource.
INSTANTIATE_TEST_SUITE_P(
    Names, Vxi11GatewayResolver,
    testing::Values(ResolveCase{"FirstModule", "inst0", "GPIB0::9::0::INSTR"},
                    ResolveCase{"FourthResource", "inst3", "GPIB0::22::INSTR"}, ResolveCase{"PastTheLast", "inst4", ""},
                    ResolveCase{"InstWithoutNumber", "inst", ""}, ResolveCase{"InstTrailingLetter", "inst0x", ""},
                    ResolveCase{"PrimaryOnly", "gpib0,9", "GPIB0::9::0::INSTR"},
                    ResolveCase{"PrimaryAndSecondary", "gpib0,9,1", "GPIB0::9::1::INSTR"},
                    ResolveCase{"NoSecondaryDevice", "gpib0,22", "GPIB0::22::INSTR"},
                    ResolveCase{"SecondaryNotThere", "gpib0,22,0", ""}, ResolveCase{"OtherBoard", "gpib1,9", ""},
                    ResolveCase{"PrimaryMissing", "gpib0,", ""}, ResolveCase{"SecondaryMissing", "gpib0,9,", ""},
                    ResolveCase{"OtherProtocol", "hislip0", ""}, ResolveCase{"Empty", "", ""},
                    ResolveCase{"InstUpperCase", "INST0", "GPIB0::9::0::INSTR"},
                    ResolveCase{"GpibMixedCase", "Gpib0,9,1", "GPIB0::9::1::INSTR"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ferrowynd::sim
