// A folder of driver files read for a plan: the example drivers, and files that are not drivers.
#include "fleet/driver_folder.h"

#include "core/driver_image.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrowynd::fleet {
namespace {

TEST(DriverFolder, ReadsEachImageAndTheStoreItIsFor) {
    const DriverFolder f = scanDriverFolder(std::string(FERROWYND_EXAMPLES) + "/drivers");
    EXPECT_EQ(f.error, "");
    EXPECT_TRUE(f.problems.empty());
    std::vector<std::string> seen;
    for (const auto& im : f.images)
        seen.push_back(im.name + " " + im.revision + " " + (im.store == core::DriverStore::Flash ? "flash" : "ram"));
    EXPECT_EQ(seen, (std::vector<std::string>{"QAW20 A.01.01 ram", "QCT13 A.01.03 flash", "QDM05 A.01.04 ram",
                                              "QDM05 A.01.04 flash", "QMX31 A.03.00 ram", "QPS40 A.01.01 ram",
                                              "QSW11 A.02.01 ram"}));
}

TEST(DriverFolder, SaysWhichFilesAreNotDriverFiles) {
    test::ScratchDir dir;
    dir.write("notes.txt", "not looked at");
    dir.write("empty.DU", "");
    dir.write("text.du", "DIAG:DRIV:LOAD #14abcd\n");
    dir.write("other.du", "*RST #14QDRV\n");
    const DriverFolder f = scanDriverFolder(dir.path());
    EXPECT_TRUE(f.images.empty());
    ASSERT_EQ(f.problems.size(), 3u);
    EXPECT_EQ(f.problems[0], dir.path() + "/empty.DU: no definite-length block in its first 512 bytes");
    EXPECT_EQ(f.problems[1], dir.path() + "/other.du: its header is not a driver load command");
    EXPECT_EQ(f.problems[2].rfind(dir.path() + "/text.du: ", 0), 0u) << f.problems[2];
    EXPECT_NE(scanDriverFolder(dir.path() + "/none").error, "");
}

// A module reads ":flash" as Flash whatever its letter case, but the download refuses the spelling
// for either store: a plan must not offer what the download would then refuse.
TEST(DriverFolder, AFileTheDownloadWouldRefuseIsNoImage) {
    test::ScratchDir dir;
    const core::DriverImageInfo info{"QSW11", "Q6411B", "A.02.02", 4096};
    std::string odd = core::makeDriverFile(info, core::DriverStore::Flash);
    odd.replace(0, core::kFlashLoadHeader.size(), "DIAG:DRIV:LOAD:flash");
    dir.write("odd.du", odd);
    dir.write("good.du", core::makeDriverFile(info, core::DriverStore::Ram));
    const DriverFolder f = scanDriverFolder(dir.path());
    ASSERT_EQ(f.images.size(), 1u);
    EXPECT_EQ(f.images[0].store, core::DriverStore::Ram);
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_EQ(f.problems[0].rfind(dir.path() + "/odd.du: the download refuses its header", 0), 0u) << f.problems[0];
}

}  // namespace
}  // namespace ferrowynd::fleet
