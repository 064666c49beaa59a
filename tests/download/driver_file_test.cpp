// The driver file format: block mark, length digits, image size, and the two header readers' boxes.
#include "download/driver_file.h"

#include "support/download_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ferrowynd::download {
namespace {

using namespace core;

using test::ScratchDir;
using test::SimFixture;

// Builds a raw byte string from integer values, each cast to char, so tables can spell size fields
// with bytes of 0x80 and up.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// A header window: text, then the four image-size bytes, then filler up to total bytes.
std::string window(const std::string& head, const std::string& size, std::size_t total) {
    // Pads with 0x11 up to total but never truncates; a head plus size longer than total is
    // returned whole.
    std::string w = head + size;
    if (w.size() < total) w.append(total - w.size(), '\x11');
    return w;
}

// 29 bytes of header text, so that "#" stands at position 30.
const std::string kHead29 = "DIAG:DRIV:LOAD \"MYDRIVER\",   ";

// One row for the parameterised size test: the row name becomes the test name, window is the whole
// input to parseDriverSize, and fault and size are the expected result.
struct SizeCase {
    const char* name;
    std::string window;
    HeaderFault fault;
    std::int32_t size;
};

std::vector<SizeCase> sizeCases() {
    // Positions here count from 1: "#" is at 16, count digit "3" at 17, digits "100" at 18 to 20,
    // "QDRV" at 21 to 24, so the four size bytes sit at 25 to 28 and read big-endian, e.g. 00 01
    // 86 A0 gives 100000.
    const std::string good = "DIAG:DRIV:LOAD #3100QDRV";
    return {
        {"SizeFromBytesFourToSeven", window(good, bytes({0x00, 0x01, 0x86, 0xA0}), 512), HeaderFault::None, 100000},
        {"LargestSize", window(good, bytes({0x7F, 0xFF, 0xFF, 0xFF}), 512), HeaderFault::None, 2147483647},
        {"SizeOfTwoToThe31Fails", window(good, bytes({0x80, 0x00, 0x00, 0x00}), 512), HeaderFault::ReadFailure, 0},
        {"AllOnesFails", window(good, bytes({0xFF, 0xFF, 0xFF, 0xFF}), 512), HeaderFault::ReadFailure, 0},
        // "#" at 30, count 6, digits 001234: the size stands at positions 42 to 45.
        {"MarkAtThirty", window(kHead29 + "#6001234QDRV", bytes({0x00, 0x00, 0x04, 0xD2}), 512), HeaderFault::None,
         1234},
        {"NoMark", window("DIAG:DRIV:LOAD 3100QDRV", bytes({0, 0, 1, 0}), 512), HeaderFault::IllegalFormat, 0},
        {"IndefiniteBlock", window("DIAG:DRIV:LOAD #0QDRV", bytes({0, 0, 1, 0}), 512), HeaderFault::BadBlock, 0},
        {"LetterAfterMark", window("DIAG:DRIV:LOAD #AQDRV", bytes({0, 0, 1, 0}), 512), HeaderFault::BadBlock, 0},
        {"MarkIsLastByteOfFile", "DIAG:DRIV:LOAD #", HeaderFault::BadBlock, 0},
        // A "#" in the header text is taken as the block mark.
        {"HashInHeaderText", window("DIAG:DRIV:LOAD \"A#B\",#3100QDRV", bytes({0, 0, 1, 0}), 512),
         HeaderFault::BadBlock, 0},
        // The size is not checked against "DIAG:DRIV"; the other reader does that.
        {"NoCommandStillSized", window("diag:driv:load #3100QDRV", bytes({0, 0, 2, 0}), 512), HeaderFault::None, 512},
        {"FileEndsInsideSize", "DIAG:DRIV:LOAD #3100QDRV" + bytes({0, 1, 0x86}), HeaderFault::ReadFailure, 0},
        {"FileEndsRightAfterSize", "DIAG:DRIV:LOAD #3100QDRV" + bytes({0, 1, 0x86, 0xA0}), HeaderFault::None, 100000},
    };
}

// Empty fixture; each table row runs as its own test through GetParam.
class ParseDriverSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ParseDriverSize, Case) {
    const SizeCase& c = GetParam();
    HeaderResult r = parseDriverSize(c.window);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.value, c.size);
    // Only a read failure carries a description; every other outcome, success included, leaves it
    // empty.
    EXPECT_EQ(r.description.empty(), c.fault != HeaderFault::ReadFailure);
}

// The row name is turned into the test name, so every name in the table must be unique and a valid
// test identifier.
INSTANTIATE_TEST_SUITE_P(Table, ParseDriverSize, testing::ValuesIn(sizeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseDriverSize, SizeBeyondTheWindowIsAReadFailure) {
    // "#" at 505 with count 1: the size would stand at 512 to 515.
    std::string w(504, 'x');
    // The text starts with "DIAG:DRIV" and has no earlier "#", so the "#" appended next is the
    // first one and lands at position 505.
    w.replace(0, 9, "DIAG:DRIV");
    w += "#19QDRV";
    // Padding to exactly 512 bytes makes this a full header window, so the size is reported as
    // lying beyond the window rather than past the end of the file.
    w.resize(512, '\0');
    HeaderResult r = parseDriverSize(w);
    EXPECT_EQ(r.fault, HeaderFault::ReadFailure);
    EXPECT_EQ(r.description, "The driver image size lies beyond the first 512 bytes of the file.");
    // The same bytes as a whole short file: the size would lie past its end.
    r = parseDriverSize(std::string_view(w).substr(0, 511));
    EXPECT_EQ(r.description, "Unexpected end of file.");
}

// One row for the length test: fileLength is the total file size handed to parseFileSize, kept
// apart from the window, which holds only the start of the file.
struct LengthCase {
    const char* name;
    std::string window;
    std::uint64_t fileLength;
    HeaderFault fault;
    std::int32_t length;
};

// A well-formed file is H + block + 1 bytes, where H is the position of the last length digit and
// one trailing byte follows the block; e.g. "#3100" after 15 bytes of text gives H = 20 and 20 +
// 100 + 1 = 121.
std::vector<LengthCase> lengthCases() {
    const std::string size = bytes({0, 0, 0, 100});
    return {
        {"WellFormed", window("DIAG:DRIV:LOAD #3100QDRV", size, 120), 15 + 5 + 100 + 1, HeaderFault::None, 100},
        // "#" at 30, count 6, digits 001234: H = 37, a well-formed file is 1272 bytes.
        {"MarkAtThirty", window(kHead29 + "#6001234QDRV", size, 512), 1272, HeaderFault::None, 1234},
        {"NoCommand", window("DIAG:LOAD #3100QDRV", size, 120), 15 + 5 + 100 + 1 - 5, HeaderFault::IllegalFormat, 0},
        {"CommandInSmallLetters", window("diag:driv:load #3100QDRV", size, 120), 121, HeaderFault::IllegalFormat, 0},
        {"NoMark", window("DIAG:DRIV:LOAD 3100QDRV", size, 120), 120, HeaderFault::IllegalFormat, 0},
        {"IndefiniteBlock", window("DIAG:DRIV:LOAD #0QDRV", size, 120), 120, HeaderFault::BadBlock, 0},
        {"BlankInDigits", window("DIAG:DRIV:LOAD #3 99QDRV", size, 120), 120, HeaderFault::BadBlock, 0},
        {"SignInDigits", window("DIAG:DRIV:LOAD #3+99QDRV", size, 120), 120, HeaderFault::BadBlock, 0},
        {"PointInDigits", window("DIAG:DRIV:LOAD #41.e2QDRV", size, 120), 120, HeaderFault::BadBlock, 0},
        {"LetterInDigits", window("DIAG:DRIV:LOAD #310xQDRV", size, 120), 120, HeaderFault::BadBlock, 0},
        {"DigitsCutByEndOfFile", "DIAG:DRIV:LOAD #510", 19, HeaderFault::BadBlock, 0},
        {"NoTrailingByte", window("DIAG:DRIV:LOAD #3100QDRV", size, 120), 120, HeaderFault::BadBlock, 0},
        {"TwoTrailingBytes", window("DIAG:DRIV:LOAD #3100QDRV", size, 120), 122, HeaderFault::BadBlock, 0},
        {"BlockTooShortForImageSize", window("DIAG:DRIV:LOAD #17QDRV", bytes({0, 0, 0}), 27), 27, HeaderFault::BadBlock,
         0},
        {"ShortestBlock", window("DIAG:DRIV:LOAD #18QDRV", size, 27), 27, HeaderFault::None, 8},
        {"LeadingZeros", window("DIAG:DRIV:LOAD #6000100QDRV", size, 128), 15 + 8 + 100 + 1, HeaderFault::None, 100},
    };
}

class ParseFileSize : public testing::TestWithParam<LengthCase> {};

// Only fault and value are checked here; descriptions and boxes are covered by HeaderReaders.
TEST_P(ParseFileSize, Case) {
    const LengthCase& c = GetParam();
    HeaderResult r = parseFileSize(c.window, c.fileLength);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.value, c.length);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseFileSize, testing::ValuesIn(lengthCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the text ahead of the block mark names the store: image bytes that happen to spell ":FLASH"
// do not count.
TEST(HeaderFitsStore, LoadCommandAgainstDestination) {
    // ram and flash are the expected answers of headerFitsStore for each destination.
    struct Case {
        std::string header;
        bool ram, flash;
    };
    // ":FLASH" must be upper case and ahead of "#" to name flash; leading blanks before the
    // command are accepted, and a header naming no store counts as RAM.
    const Case cases[] = {
        {"DIAG:DRIV:LOAD #3100", true, false},          {"DIAG:DRIV:LOAD:FLASH #3100", false, true},
        {"  DIAG:DRIV:LOAD:FLASH  #3100", false, true}, {"DIAG:DRIV:LOAD:Flash #3100", false, false},
        {"DIAG:DRIV:LOAD #3100:FLASH", true, false},    {"DIAG:DRIV #3100", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(headerFitsStore(c.header, core::DriverStore::Ram), c.ram) << c.header;
        EXPECT_EQ(headerFitsStore(c.header, core::DriverStore::Flash), c.flash) << c.header;
    }
    const std::string ram = test::driverFileBytes(700, test::kRamHeader);
    // With a destination given, a RAM header sent to flash fails as WrongStore even though its
    // length is well formed.
    EXPECT_EQ(parseFileSize(ram, ram.size(), core::DriverStore::Flash).fault, HeaderFault::WrongStore);
    EXPECT_EQ(parseFileSize(ram, ram.size(), core::DriverStore::Ram).fault, HeaderFault::None);
    // The two-argument form applies no store rule.
    EXPECT_EQ(parseFileSize(ram, ram.size()).fault, HeaderFault::None) << "no destination: no store rule";
}

TEST(BlockMark, HeaderLengthCountsUpToTheLastDigit) {
    // mark.p is the 1-based position of "#", and mark.n is the count digit, which says how many
    // length digits follow.
    MarkParse m = findBlockMark(kHead29 + "#6001234");
    ASSERT_EQ(m.fault, HeaderFault::None);
    EXPECT_EQ(m.mark.p, 30u);
    EXPECT_EQ(m.mark.n, 6);
    // headerLength is p + n + 1, here 30 + 6 + 1 = 37, the position of the last digit.
    EXPECT_EQ(headerLength(m.mark), 37);
    // The six digits "001234" are read as a decimal number, so the leading zeros drop out.
    EXPECT_EQ(blockLength(kHead29 + "#6001234", m.mark), 1234);
}

// The readers on real files: what they return and the box they show. Each reader runs on every
// file here, also where the sequence would have stopped at the first, to show what each makes of it.
struct ReaderCase {
    // One file run through both readers, with each reader's expected flag, its value and the boxes
    // shown in order.
    const char* name;
    // File writes bytes into the scratch folder; Missing names a path never created; Folder passes
    // the folder itself; ParenFolder puts the file under a folder whose name holds "(".
    enum Kind { File, Missing, Folder, ParenFolder } kind;
    std::string bytes;
    bool sizeErr;
    // Not checked when sizeErr is expected, so failing rows leave it at 0.
    std::int32_t size;  // compared when readDriverSize succeeds
    bool lengthErr;
    std::int32_t length;             // byteCount as left: untouched (-1) until the header window was read
    std::vector<std::string> boxes;  // "title|text", the text followed by the list line
};

std::vector<ReaderCase> readerCases() {
    // Each text is joined to the file line at the comparison; the platform and "(" texts end in
    // CRLF ahead of the line, while the format texts run straight into it.
    const std::string openError = "File Open or Read Error|";
    const std::string illegal = "File Read Error|Illegal file format for file: ";
    const std::string badBlock = "File Read Error|IEEE block data format bad for file: ";
    return {
        {"WellFormedFile", ReaderCase::File, test::driverFileWithImageSize(100000, 300), false, 100000, false, 300, {}},
        {"MissingFileShowsThePlatformText",
         ReaderCase::Missing,
         "",
         true,
         0,
         true,
         -1,
         {openError + "No such file or directory\r\n", openError + "No such file or directory\r\n"}},
        {"FolderIsUnreadable",
         ReaderCase::Folder,
         "",
         true,
         0,
         true,
         -1,
         {openError + "Is a directory\r\n", openError + "Is a directory\r\n"}},
        // Cut at "(", the line would name "<dir>/Drivers ", which exists here: it must not be read.
        {"ParenthesisInFolderIsRefusedNamingTheWholeLine",
         ReaderCase::ParenFolder,
         test::driverFileWithImageSize(1000),
         true,
         0,
         true,
         -1,
         {openError + "A file path holding \"(\" cannot be read.\r\n",
          openError + "A file path holding \"(\" cannot be read.\r\n"}},
        {"NoBlockMark", ReaderCase::File, "DIAG:DRIV:LOAD no block at all\n", true, 0, true, 0, {illegal, illegal}},
        {"IndefiniteBlock",
         ReaderCase::File,
         "DIAG:DRIV:LOAD #0" + std::string(40, 'x'),
         true,
         0,
         true,
         0,
         {badBlock, badBlock}},
        {"NoDiagDrivIsRefusedOnlyByTheLengthReader",
         ReaderCase::File,
         test::driverFileWithImageSize(5000, 64, "DIAG:LOAD "),
         false,
         5000,
         true,
         0,
         {illegal}},
        {"FileEndsInsideTheBlock",
         ReaderCase::File,
         test::driverFileWithImageSize(5000, 64).substr(0, 15 + 4 + 64),
         false,
         5000,
         true,
         0,
         {badBlock}},
        {"ImageOfTwoToThe31IsRefusedOnlyByTheSizeReader",
         ReaderCase::File,
         test::driverFileWithImageSize(0x80000000u),
         true,
         0,
         false,
         64,
         {openError + "The driver image size is 2147483648 bytes, 2^31 or more.\r\n"}},
    };
}

// Every row gets a fresh scripted-device fixture and its own scratch folder, so boxes and files
// never carry over between rows.
class HeaderReaders : public testing::TestWithParam<ReaderCase> {
protected:
    std::unique_ptr<SimFixture> f = SimFixture::withScriptedDevice();
    ScratchDir dir;
};

TEST_P(HeaderReaders, ReturnAndShow) {
    const ReaderCase& c = GetParam();
    std::string line;
    switch (c.kind) {
        case ReaderCase::File: line = dir.write("driver.du", c.bytes); break;
        case ReaderCase::Missing: line = dir.path() + "/missing.du"; break;
        case ReaderCase::Folder: line = dir.path(); break;
        case ReaderCase::ParenFolder:
            // A real file named "Drivers " is written first, so a reader that cut the line at "("
            // would find something to open.
            dir.write("Drivers ", c.bytes);
            line = dir.write("Drivers (old)/x.du", c.bytes);
            break;
    }
    // One box is queued per expected text before either reader runs; the fake needs them announced
    // in advance.
    for (std::size_t i = 0; i < c.boxes.size(); ++i) f->fake.box.expect();

    // The flags start at the other value: a reader that leaves its flag alone is caught.
    bool sizeErr = !c.sizeErr;
    const std::int32_t size = readDriverSize(f->ctx, line, sizeErr);
    EXPECT_EQ(sizeErr, c.sizeErr);
    if (!sizeErr) {
        EXPECT_EQ(size, c.size);
    }
    bool lengthErr = !c.lengthErr;
    // -1 shows whether checkFileSize wrote byteCount at all: open failures leave it alone, while
    // format faults after the window was read set it to 0.
    std::int32_t length = -1;
    checkFileSize(f->ctx, line, length, lengthErr);
    EXPECT_EQ(lengthErr, c.lengthErr);
    EXPECT_EQ(length, c.length);

    std::vector<std::string> expected;
    // Each expected box is its title and text followed by the exact line handed to the readers.
    for (const std::string& box : c.boxes) expected.push_back(box + line);
    EXPECT_EQ(f->boxes(), expected);
    // Every box from either reader, whatever its fault, is an OK-only warning.
    for (const test::Box& b : f->fake.box.shown) {
        EXPECT_EQ(b.buttons, ui::Buttons::Ok);
        EXPECT_EQ(b.icon, ui::Icon::Warning);
    }
}

// Rows run in table order, and each row's boxes are checked as one ordered list covering both
// readers.
INSTANTIATE_TEST_SUITE_P(Table, HeaderReaders, testing::ValuesIn(readerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrowynd::download
