// The resource-name parser: every accepted spelling and its canonical form, and a reason for each refusal.
#include "visa/resource_name.h"

#include <gtest/gtest.h>

namespace ferrowynd::visa {
namespace {

// One accepted spelling. The label becomes the generated test's name, so each label in kGood must
// be unique and may hold only letters, digits and underscores.
struct Good {
    const char* label;
    const char* text;
    const char* canonical;
};

constexpr Good kGood[] = {
    {"GpibShort", "GPIB0::9::0", "GPIB0::9::0::INSTR"},
    {"GpibFull", "GPIB0::9::0::INSTR", "GPIB0::9::0::INSTR"},
    {"GpibPrimaryOnly", "GPIB0::9::INSTR", "GPIB0::9::INSTR"},
    {"GpibPrimaryOnlyNoClass", "GPIB1::22", "GPIB1::22::INSTR"},
    {"GpibNoBoardNumber", "GPIB::9::0::INSTR", "GPIB0::9::0::INSTR"},
    {"GpibLowerCase", "gpib0::9::0::instr", "GPIB0::9::0::INSTR"},
    {"GpibMixedCase", "Gpib2::30::30::Instr", "GPIB2::30::30::INSTR"},
    {"GpibLeadingZeros", "GPIB0::09::00", "GPIB0::9::0::INSTR"},
    {"VxiInst0", "TCPIP0::gateway.lab::inst0::INSTR", "TCPIP0::gateway.lab::inst0::INSTR"},
    {"VxiDefaultDevice", "TCPIP0::10.0.0.7::INSTR", "TCPIP0::10.0.0.7::inst0::INSTR"},
    {"VxiHostAlone", "TCPIP::10.0.0.7", "TCPIP0::10.0.0.7::inst0::INSTR"},
    {"VxiDeviceNoClass", "TCPIP0::gw::inst1", "TCPIP0::gw::inst1::INSTR"},
    {"VxiGateway", "TCPIP0::gw::gpib0,9::INSTR", "TCPIP0::gw::gpib0,9::INSTR"},
    {"VxiGatewaySecondary", "TCPIP0::gw::GPIB0,9,0::INSTR", "TCPIP0::gw::gpib0,9,0::INSTR"},
    {"VxiHostPort", "TCPIP0::127.0.0.1,1024::INSTR", "TCPIP0::127.0.0.1,1024::INSTR"},
    {"VxiHostPortDevice", "TCPIP0::127.0.0.1,1024::gpib0,9::INSTR", "TCPIP0::127.0.0.1,1024::gpib0,9::INSTR"},
    {"VxiLowerCaseClass", "tcpip0::Gw-1::inst0::instr", "TCPIP0::Gw-1::inst0::INSTR"},
    {"VxiIpv6", "TCPIP0::[::1]::inst0::INSTR", "TCPIP0::[::1]::inst0::INSTR"},
    {"VxiIpv6Port", "TCPIP0::[fe80::1],4000::INSTR", "TCPIP0::[fe80::1],4000::INSTR"},
    {"Socket", "TCPIP0::host::5025::SOCKET", "TCPIP0::host::5025::SOCKET"},
    {"SocketLowerCase", "tcpip3::host::5025::socket", "TCPIP3::host::5025::SOCKET"},
    {"SocketIpv6", "TCPIP0::[::1]::5025::SOCKET", "TCPIP0::[::1]::5025::SOCKET"},
};

class ResourceNameGood : public testing::TestWithParam<Good> {};

// Each spelling must parse, give its expected canonical text, and that text must parse back to an
// equal ResourceName.
TEST_P(ResourceNameGood, ParsesToCanonical) {
    const ResourceParse p = parseResourceName(GetParam().text);
    // ASSERT stops the test before name is dereferenced below, and prints the parser's reason when
    // parsing failed.
    ASSERT_TRUE(p.name) << p.error;
    EXPECT_EQ(p.status, VI_SUCCESS);
    EXPECT_EQ(p.name->canonical(), GetParam().canonical);
    // The canonical spelling reads back as the same name.
    const ResourceParse again = parseResourceName(p.name->canonical());
    ASSERT_TRUE(again.name) << again.error;
    // This compares whole ResourceName values, so every field, not only the spelling, must survive
    // the round trip.
    EXPECT_EQ(*again.name, *p.name);
}

// The lambda names each case by its label, giving names such as
// Names/ResourceNameGood.ParsesToCanonical/GpibShort.
INSTANTIATE_TEST_SUITE_P(Names, ResourceNameGood, testing::ValuesIn(kGood),
                         [](const auto& info) { return std::string(info.param.label); });

// One refused spelling: the status expected and a piece of text that the error message must
// contain.
struct Bad {
    const char* label;
    const char* text;
    ViStatus status;
    const char* errorPart;  // a piece of the reason
};

// Malformed text gives VI_ERROR_INV_RSRC_NAME. Well-formed names this parser does not serve
// (INTFC, ASRL, USB, VXI) give VI_ERROR_RSRC_NFOUND instead. Limits: primary 0 to 30, so 31 fails;
// secondary 31 fails; ports 1 to 65535. Signs and blanks inside numbers are refused.
// "GPIB0::9::0::" ends in an empty class, hence "unknown resource class".
constexpr Bad kBad[] = {
    {"Empty", "", VI_ERROR_INV_RSRC_NAME, "empty"},
    {"Garbage", "hello", VI_ERROR_INV_RSRC_NAME, "interface type"},
    {"GpibNoPrimary", "GPIB0", VI_ERROR_INV_RSRC_NAME, "primary"},
    {"GpibOnlyClass", "GPIB0::INSTR", VI_ERROR_INV_RSRC_NAME, "primary"},
    {"GpibPrimaryTooBig", "GPIB0::31::INSTR", VI_ERROR_INV_RSRC_NAME, "0 to 30"},
    {"GpibPrimaryNegative", "GPIB0::-1::INSTR", VI_ERROR_INV_RSRC_NAME, "0 to 30"},
    {"GpibPrimaryPlus", "GPIB0::+9::INSTR", VI_ERROR_INV_RSRC_NAME, "0 to 30"},
    {"GpibPrimaryBlank", "GPIB0:: 9::0", VI_ERROR_INV_RSRC_NAME, "0 to 30"},
    {"GpibTrailingBlank", "GPIB0::9::0 ", VI_ERROR_INV_RSRC_NAME, "secondary"},
    {"GpibSecondaryTooBig", "GPIB0::9::31::INSTR", VI_ERROR_INV_RSRC_NAME, "secondary"},
    {"GpibEmptyPart", "GPIB0::::INSTR", VI_ERROR_INV_RSRC_NAME, "primary"},
    {"GpibSingleColons", "GPIB0:9:0", VI_ERROR_INV_RSRC_NAME, "separated by \"::\""},
    {"GpibTooManyParts", "GPIB0::9::0::1::INSTR", VI_ERROR_INV_RSRC_NAME, "expected"},
    {"GpibUnknownClass", "GPIB0::9::0::THING", VI_ERROR_INV_RSRC_NAME, "unknown resource class"},
    {"GpibTrailingColons", "GPIB0::9::0::", VI_ERROR_INV_RSRC_NAME, "unknown resource class"},
    {"GpibBoardNotNumber", "GPIB0x::9", VI_ERROR_INV_RSRC_NAME, "board number"},
    {"GpibBoardHuge", "GPIB99999999999::9", VI_ERROR_INV_RSRC_NAME, "board number"},
    {"GpibInterfaceClass", "GPIB0::INTFC", VI_ERROR_RSRC_NFOUND, "INTFC"},
    {"TcpipNoHost", "TCPIP0", VI_ERROR_INV_RSRC_NAME, "host"},
    {"TcpipEmptyHost", "TCPIP0::::INSTR", VI_ERROR_INV_RSRC_NAME, "host"},
    {"TcpipHostWithBlank", "TCPIP0::my host::INSTR", VI_ERROR_INV_RSRC_NAME, "host"},
    {"TcpipPortEmpty", "TCPIP0::host,::INSTR", VI_ERROR_INV_RSRC_NAME, "port"},
    {"TcpipPortZero", "TCPIP0::host,0::INSTR", VI_ERROR_INV_RSRC_NAME, "port"},
    {"TcpipPortTooBig", "TCPIP0::host,65536::INSTR", VI_ERROR_INV_RSRC_NAME, "port"},
    {"TcpipPortOnly", "TCPIP0::,1024::INSTR", VI_ERROR_INV_RSRC_NAME, "host"},
    {"TcpipBadDevice", "TCPIP0::host::inst 0::INSTR", VI_ERROR_INV_RSRC_NAME, "device name"},
    {"TcpipNumericDevice", "TCPIP0::host::5025::INSTR", VI_ERROR_INV_RSRC_NAME, "device name"},
    {"TcpipTooManyParts", "TCPIP0::host::inst0::x::INSTR", VI_ERROR_INV_RSRC_NAME, "expected"},
    {"TcpipUnknownClass", "TCPIP0::host::inst0::WIDGET", VI_ERROR_INV_RSRC_NAME, "unknown resource class"},
    {"Ipv6Unclosed", "TCPIP0::[::1::inst0::INSTR", VI_ERROR_INV_RSRC_NAME, "bracket"},
    {"Ipv6Unopened", "TCPIP0::1]::inst0::INSTR", VI_ERROR_INV_RSRC_NAME, "bracket"},
    {"Ipv6BadCharacter", "TCPIP0::[::g]::inst0::INSTR", VI_ERROR_INV_RSRC_NAME, "IPv6"},
    {"SocketNoPort", "TCPIP0::host::SOCKET", VI_ERROR_INV_RSRC_NAME, "expected"},
    {"SocketPortNotNumber", "TCPIP0::host::http::SOCKET", VI_ERROR_INV_RSRC_NAME, "port"},
    {"SocketPortZero", "TCPIP0::host::0::SOCKET", VI_ERROR_INV_RSRC_NAME, "port"},
    {"SocketPortTooBig", "TCPIP0::host::70000::SOCKET", VI_ERROR_INV_RSRC_NAME, "port"},
    {"SerialIsWellFormed", "ASRL1::INSTR", VI_ERROR_RSRC_NFOUND, "ASRL"},
    {"UsbIsWellFormed", "USB0::0x1234::0x5678::SN1::INSTR", VI_ERROR_RSRC_NFOUND, "USB"},
    {"VxiBackplane", "VXI0::0::INSTR", VI_ERROR_RSRC_NFOUND, "VXI"},
    {"TcpipInterface", "TCPIP0::host::inst0::INTFC", VI_ERROR_RSRC_NFOUND, "INTFC"},
};

class ResourceNameBad : public testing::TestWithParam<Bad> {};

TEST_P(ResourceNameBad, RefusedWithReason) {
    const ResourceParse p = parseResourceName(GetParam().text);
    // gtest evaluates the streamed message only when the expectation fails, that is only when name
    // is set, so the dereference never touches an empty optional.
    EXPECT_FALSE(p.name) << p.name->canonical();
    EXPECT_EQ(p.status, GetParam().status);
    // A plain substring search: errorPart may appear anywhere in the message, and on a miss the
    // full message is printed.
    EXPECT_NE(p.error.find(GetParam().errorPart), std::string::npos) << p.error;
}

INSTANTIATE_TEST_SUITE_P(Names, ResourceNameBad, testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.label); });

// Checks the parsed fields behind the canonical text, one name of each form.
TEST(ResourceName, FieldsOfEachForm) {
    const auto gpib = parseResourceName("GPIB1::9::3").name;
    ASSERT_TRUE(gpib);
    // "GPIB1::9::3" has no class word, yet parses as an INSTR resource with board 1, primary 9 and
    // secondary 3.
    EXPECT_EQ(gpib->kind, ResourceName::Kind::GpibInstr);
    EXPECT_EQ(gpib->board, 1);
    EXPECT_EQ(gpib->primary, 9);
    EXPECT_EQ(gpib->secondary, 3);

    const auto gateway = parseResourceName("TCPIP0::Lab-GW::GPIB0,9::INSTR").name;
    ASSERT_TRUE(gateway);
    EXPECT_EQ(gateway->kind, ResourceName::Kind::TcpipInstr);
    EXPECT_EQ(gateway->host, "Lab-GW");  // hosts keep their spelling
    // Unlike the host, the gateway device name is stored lower-cased, matching the canonical form
    // in kGood.
    EXPECT_EQ(gateway->device, "gpib0,9");
    // port stays empty when the host has no ",port" suffix.
    EXPECT_FALSE(gateway->port);

    const auto direct = parseResourceName("TCPIP0::[::1],4000::INSTR").name;
    ASSERT_TRUE(direct);
    // The brackets around an IPv6 host are stripped, the ",4000" after the closing bracket becomes
    // the port, and the missing device defaults to inst0.
    EXPECT_EQ(direct->host, "::1");
    EXPECT_EQ(direct->port, 4000);
    EXPECT_EQ(direct->device, "inst0");

    const auto socket = parseResourceName("TCPIP0::host::5025::SOCKET").name;
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->kind, ResourceName::Kind::TcpipSocket);
    // For SOCKET resources the third part is the port, not a device name.
    EXPECT_EQ(socket->port, 5025);
}

// An absent secondary address is distinct from secondary 0, just as kGood keeps "GPIB0::9::INSTR"
// apart from "GPIB0::9::0::INSTR".
TEST(ResourceName, PrimaryAloneDiffersFromSecondaryZero) {
    EXPECT_NE(*parseResourceName("GPIB0::9").name, *parseResourceName("GPIB0::9::0").name);
}

}  // namespace
}  // namespace ferrowynd::visa
