// Driver files made by make-driver: the file format the program checks, and the image the module reads.
#include "core/driver_image.h"
#include "sim/incoming_message.h"
#include "sim/make_driver_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ferrowynd::test {
namespace {

using core::DriverStore;

// For each store the file is a text header naming DIAG:DRIV, then a definite-length block. The
// block is '#', one digit giving how many length digits follow, the length, the block bytes, and
// exactly one closing byte.
TEST(DriverFile, HasTheFormatTheProgramChecks) {
    core::DriverImageInfo info{"QSW11", "Q6411B", "A.02.01", 100000};
    for (DriverStore store : {DriverStore::Ram, DriverStore::Flash}) {
        std::string f = core::makeDriverFile(info, store);
        std::size_t p = f.find('#');
        // The '#' has to appear within the first 512 bytes. Its position p is the base for every
        // offset below.
        ASSERT_LT(p, 512u);
        EXPECT_NE(f.substr(0, p).find("DIAG:DRIV"), std::string::npos);
        ASSERT_EQ(f[p + 1], '6');
        EXPECT_EQ(f.substr(p + 2, 6), "100000");
        // With p at '#', the count digit is at p+1 and the six length digits are at p+2 to p+7, so
        // the header ends at p+8.
        std::size_t headerLength = p + 1 + 6 + 1;  // up to the last length digit
        // A 100000-byte block gives a file of headerLength + 100001 bytes. The block bytes 4 to 7
        // checked next are 100000 = 0x186A0 written most significant byte first, so the image
        // carries its own size.
        EXPECT_EQ(f.size(), headerLength + 100000 + 1) << "the block, then exactly one byte";
        // Bytes 4 to 7 of the block: 00 01 86 A0.
        EXPECT_EQ(f.substr(headerLength + 4, 4), std::string("\x00\x01\x86\xA0", 4));
        // rfind with position 0 is a starts-with test. A flash file must begin with the LOAD:FLASH
        // header and a RAM file with the plain LOAD header.
        EXPECT_EQ(f.rfind(store == DriverStore::Flash ? "DIAG:DRIV:LOAD:FLASH #" : "DIAG:DRIV:LOAD #", 0), 0u);
    }
}

TEST(DriverFile, ModuleReadsBackNameInstrumentRevisionAndStore) {
    core::DriverImageInfo info{"QDM05", "Q6405A", "A.01.04", 40964};
    std::string f = core::makeDriverFile(info, DriverStore::Flash);
    // The closing byte is dropped here, so the read has to succeed on the block alone; the check
    // further down shows it also succeeds with that byte kept.
    core::DriverMessage m = core::parseDriverMessage(std::string_view(f).substr(0, f.size() - 1));
    ASSERT_TRUE(m.ok) << m.problem;
    EXPECT_EQ(m.store, DriverStore::Flash);
    EXPECT_EQ(m.info.name, "QDM05");
    EXPECT_EQ(m.info.instrument, "Q6405A");
    EXPECT_EQ(m.info.revision, "A.01.04");
    EXPECT_EQ(m.info.size, 40964u);
    EXPECT_TRUE(core::parseDriverMessage(f).ok) << "a sender that also sends the final byte";
    EXPECT_EQ(core::makeDriverFile(info, DriverStore::Flash), f) << "deterministic";
}

// One message given to the reader, with the outcome expected of it.
struct MessageCase {
    const char* name;
    std::string message;
    // Whether the message counts as a driver load at all; when false, expectRead checks neither ok
    // nor problem.
    bool isDriverData;
    const char* problem;  // start of the problem text; "" when ok
};

// The header 'DIAG:DRIV:LOAD #264' is 19 bytes, so block byte k sits at index 19 + k and the whole
// file is 19 + 64 + 1 = 84 bytes. substr(15) keeps the file from its '#'.
std::string good() { return core::makeDriverFile({"QA", "Q1", "A.01.00", 64}, DriverStore::Ram); }
// Takes s by value, so it returns a copy with one byte replaced and leaves the caller's string as
// it was.
std::string withByte(std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
}

// Offsets in the good file: block bytes 4 to 7 hold the size, so setting byte 7 to 65 gives
// SizeDiffers. The fields QA, Q1 and A.01.00 with their zero bytes fill bytes 8 to 21, which makes
// byte 22 the first filler byte. Index size() - 3 is 81, which is block byte 62. DamagedThenShort
// keeps 79 bytes, 60 of them from the block. NameTooLong builds 4 + 4 + 100 + 12 + 14 = 134 bytes,
// matching 0x86 in its size field.
const MessageCase kMessages[] = {
    {"Good", good(), true, ""},
    {"HeaderWordsInAnyCase", "diag:driv:load " + good().substr(15), true, ""},
    {"NotALoadCommand", "DIAG:DRIV:LIST?", false, ""},
    {"OtherHeaderWithBlock", "DIAG:DRIV:XYZ " + good().substr(15), false, ""},
    {"NoBlock", "DIAG:DRIV:LOAD", true, "no block follows"},
    {"IndefiniteBlock", "DIAG:DRIV:LOAD #0abc", true, "the block is not a definite-length block"},
    {"LengthCutShort", "DIAG:DRIV:LOAD #9123", true, "the block length is cut short"},
    {"LengthNotDigits", "DIAG:DRIV:LOAD #2x4abcd", true, "the block length is not a number"},
    {"BlockShort", good().substr(0, good().size() - 2), true, "the block ends after 63 of its 64 bytes"},
    {"NoImage", "DIAG:DRIV:LOAD #210abcdefghij", true, "the block holds no driver image"},
    {"SizeDiffers", withByte(good(), 19 + 7, 65), true, "the image size 65 differs from the block length 64"},
    {"FillerChanged", withByte(good(), good().size() - 3, 'x'), true, "the image is damaged at byte 62"},
    {"FirstFillerByteChanged", withByte(good(), 19 + 22, 'x'), true, "the image is damaged at byte 22"},
    {"LengthCutShortAtAStrayCharacter", "DIAG:DRIV:LOAD #9x", true, "the block length is cut short"},
    {"EmptyBlock", "DIAG:DRIV:LOAD #10", true, "the block holds no driver image"},
    {"ImageShorterThanItsHead", std::string("DIAG:DRIV:LOAD #16QDRV\0\0", 24), true, "the block holds no driver image"},
    {"FieldsCutShort", std::string("DIAG:DRIV:LOAD #212QDRV\0\0\0\x0CQA\0Q", 31), true,
     "the image's name fields are cut short"},
    // A fault early in the block, and then the block stops short: it is reported as cut short.
    {"DamagedThenShort", withByte(good(), 19 + 40, 'x').substr(0, good().size() - 5), true,
     "the block ends after 60 of its 64 bytes"},
    {"NameTooLong",
     core::driverFileHeader({"QA", "Q1", "A.01.00", 134}, DriverStore::Ram) + "QDRV" + std::string("\0\0\0\x86", 4) +
         std::string(100, 'N') + std::string("\0Q1\0A.01.00\0", 12) + std::string(14, '\0'),
     true, "the image is damaged: the driver name must be 1 to 20"},
};

// Runs each TEST_P below once per entry of kMessages.
class DriverMessages : public testing::TestWithParam<MessageCase> {};

// rfind(problem, 0) == 0 checks that the reported text starts with the expected one. An empty
// expected prefix matches anything, so good cases rest on the ok check alone.
void expectRead(const MessageCase& c, const core::DriverMessage& m) {
    EXPECT_EQ(m.isDriverData, c.isDriverData);
    if (!c.isDriverData) return;
    EXPECT_EQ(m.ok, std::string(c.problem).empty()) << m.problem;
    EXPECT_EQ(m.problem.rfind(c.problem, 0), 0u) << m.problem;
}

TEST_P(DriverMessages, AreReadOrRefusedWithAReason) {
    expectRead(GetParam(), core::parseDriverMessage(GetParam().message));
}

// The module reads a message as its writes arrive: wherever the writes split it, the same result.
TEST_P(DriverMessages, ReadTheSameInPiecesOfAnySize) {
    const MessageCase& c = GetParam();
    // Sizes 1, 2, 3 and 7 split headers and length digits at many points. The longest message here
    // is 153 bytes, so 1024 delivers each message in a single add.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 25u, 1024u}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        sim::IncomingMessage in;
        // substr clamps the last piece to what remains, so no byte is sent twice or read past the
        // end.
        for (std::size_t at = 0; at < c.message.size(); at += piece)
            in.add(std::string_view(c.message).substr(at, piece));
        expectRead(c, in.driverMessage());
        EXPECT_EQ(in.text(), c.message) << "a short message is held whole";
    }
}

// The lambda names each instantiation after the case's name field, so a failure shows which
// message it was.
INSTANTIATE_TEST_SUITE_P(Messages, DriverMessages, testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// Images larger than the bytes held at once are made piece by piece, byte for byte as made whole.
TEST(DriverFile, MadeInPiecesAsWhole) {
    core::DriverImageInfo info{"QPIECE", "Q6499A", "A.03.10", 200003};
    const std::string whole = core::makeDriverFile(info, DriverStore::Flash);
    std::ostringstream streamed;
    // writeDriverFile streams the file to an ostream, and its output must equal the in-memory file
    // byte for byte.
    core::writeDriverFile(streamed, info, DriverStore::Flash);
    EXPECT_EQ(streamed.str(), whole);

    const std::string header = core::driverFileHeader(info, DriverStore::Flash);
    // The offsets cover the image start, the size field, the name fields and both sides of 256.
    // The piece at 199000 is 1003 bytes long and ends exactly at byte 200002, the last byte of the
    // 200003-byte image.
    for (std::uint64_t offset : {0u, 3u, 8u, 30u, 255u, 256u, 1000u, 199000u}) {
        std::string part(1003, '\0');
        // n clamps to the bytes left in the image, so a piece near the end can be shorter than the
        // buffer.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), info.size - offset));
        core::driverImageBytes(info, offset, part.data(), n);
        // Image byte offset sits in the whole file at header.size() + offset.
        EXPECT_EQ(part.substr(0, n), whole.substr(header.size() + offset, n)) << "offset " << offset;
    }
    // A name containing ';' is refused with std::invalid_argument instead of being written.
    EXPECT_THROW(core::writeDriverFile(streamed, {"Q;", "Q1", "A.01.00", 100}, DriverStore::Ram),
                 std::invalid_argument);
}

TEST(IncomingMessage, HoldsACommandOnlyUpToItsLimit) {
    sim::IncomingMessage in;
    in.add("VXI:CONF:DLIS?");
    // 14 bytes of command, kMaxCommandLength - 16 spaces and 2 digits make exactly the limit, so
    // nothing is cut yet.
    in.add(std::string(sim::kMaxCommandLength - 16, ' '));
    in.add("24");
    EXPECT_FALSE(in.cut());
    EXPECT_EQ(in.text().size(), sim::kMaxCommandLength);
    // This is one byte past the limit: cut() turns true, text() stays at the limit, and size()
    // still counts the extra byte.
    in.add("\n");
    EXPECT_TRUE(in.cut());
    EXPECT_EQ(in.size(), sim::kMaxCommandLength + 1);
    EXPECT_EQ(in.text().size(), sim::kMaxCommandLength);
    EXPECT_FALSE(in.driverMessage().isDriverData);
    bool whole = true;
    // Once the text is cut, textWith adds nothing to the held text and sets whole to false.
    EXPECT_EQ(in.textWith("x", &whole), in.text());
    EXPECT_FALSE(whole);

    // A load command whose "#" comes only beyond the limit is not driver data: a command too long.
    in.clear();
    in.add("DIAG:DRIV:LOAD");
    in.add(std::string(sim::kMaxCommandLength, ' '));
    // substr(14) keeps ' #264…', so the '#' arrives only after kMaxCommandLength spaces.
    in.add(core::makeDriverFile({"QA", "Q1", "A.01.00", 64}, DriverStore::Ram).substr(14));
    EXPECT_FALSE(in.driverMessage().isDriverData);

    // Driver data beyond the limit is still read whole; only its start is held.
    in.clear();
    // The block is three times the limit and is sent without its closing byte.
    std::string file = core::makeDriverFile({"QA", "Q1", "A.01.00", 3 * sim::kMaxCommandLength}, DriverStore::Ram);
    in.add(std::string_view(file).substr(0, file.size() - 1));
    EXPECT_TRUE(in.cut());
    EXPECT_EQ(in.text(), file.substr(0, sim::kMaxCommandLength));
    // ok shows the whole block was checked, even though text() holds only its first
    // kMaxCommandLength bytes.
    EXPECT_TRUE(in.driverMessage().ok) << in.driverMessage().problem;
}

// One make-driver argument list, with the exit code and error text it must produce.
struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    // 2 for a refused argument list and 1 when the output file cannot be written, as the table
    // uses them.
    int code;
    const char* err;  // what the error output holds
};

// In 'Twice', --name=R counts as the same option as --name Q. SizeTooSmall shows that 19 is
// refused, and the expected text names 20 as the lowest size.
const ArgsCase kArgs[] = {
    {"Missing", {"--name", "Q", "--instrument", "I", "--revision", "A.01.00", "-o", "x"}, 2, "--size is missing"},
    {"MissingOutput",
     {"--name", "Q", "--instrument", "I", "--revision", "A.01.00", "--size", "100"},
     2,
     "-o FILE is missing"},
    {"Unknown", {"--nam", "Q"}, 2, "unknown argument '--nam'"},
    {"NoValue", {"--name"}, 2, "--name needs a value"},
    {"Twice", {"--name", "Q", "--name=R"}, 2, "--name is given twice"},
    {"SizeNotNumber",
     {"--name", "Q", "--instrument", "I", "--revision", "A.01.00", "--size", "-5", "-o", "x"},
     2,
     "--size must be a whole number"},
    {"SizeTooSmall",
     {"--name", "Q", "--instrument", "I", "--revision", "A.01.00", "--size", "19", "-o", "x"},
     2,
     "the size must be from 20 to"},
    {"BadRevision",
     {"--name", "Q", "--instrument", "I", "--revision", "1.2", "--size", "100", "-o", "x"},
     2,
     "the revision must look like A.01.02"},
    {"BadName",
     {"--name", "Q;X", "--instrument", "I", "--revision", "A.01.00", "--size", "100", "-o", "x"},
     2,
     "the driver name must be 1 to 20"},
    {"BadStore",
     {"--name", "Q", "--instrument", "I", "--revision", "A.01.00", "--size", "100", "--store", "rom", "-o", "x"},
     2,
     "--store must be ram or flash"},
    {"Unwritable",
     {"--name", "Q", "--instrument", "I", "--revision", "A.01.00", "--size", "100", "-o", "/nonexistent/d/x.du"},
     1,
     "cannot write /nonexistent/d/x.du"},
};

class MakeDriverArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(MakeDriverArgs, AreRefusedClearly) {
    std::ostringstream out, err;
    EXPECT_EQ(sim::runMakeDriver(GetParam().args, out, err), GetParam().code);
    // The error output only has to contain the expected words somewhere.
    EXPECT_NE(err.str().find(GetParam().err), std::string::npos) << err.str();
}

INSTANTIATE_TEST_SUITE_P(Bad, MakeDriverArgs, testing::ValuesIn(kArgs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MakeDriver, WritesTheFile) {
    std::string path = testing::TempDir() + "make_driver_test.du";
    std::ostringstream out, err;
    // Mixes --size=2000 with options given as separate values. The file written must equal what
    // makeDriverFile makes for the same fields and store.
    ASSERT_EQ(sim::runMakeDriver({"--name", "QSW11", "--instrument", "Q6411B", "--revision", "A.02.01", "--size=2000",
                                  "--store", "flash", "-o", path},
                                 out, err),
              0)
        << err.str();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // rdbuf copies the whole file, which is opened in binary mode so no byte is translated.
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), core::makeDriverFile({"QSW11", "Q6411B", "A.02.01", 2000}, DriverStore::Flash));
    // Deletes the temporary file once it has been compared.
    std::remove(path.c_str());
}

}  // namespace
}  // namespace ferrowynd::test
