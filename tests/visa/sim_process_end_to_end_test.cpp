// The program's survey and download against a running `ferrowynd-sim serve` process over loopback: the
// process's transcript file must hold the very writes, with their END flags, that the same scenario
// receives on the in-process virtual bus.
#include "download/download_sequence.h"
#include "sim/scenario.h"
#include "status/survey.h"
#include "support/download_fixture.h"
#include "support/serve_process.h"
#include "support/sim_fixture.h"
#include "visa/vxi11_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

namespace ferrowynd {
namespace {

using Writes = std::vector<std::pair<std::string, bool>>;

// The transcript's text holds byte b as the character U+00bb.
std::string bytesOf(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80 || i + 1 == utf8.size()) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
            ++i;
        }
    }
    return out;
}

Writes transcriptWrites(const std::string& path) {
    Writes writes;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        if (j.at("dir") == "write")
            writes.emplace_back(bytesOf(j.at("data").get<std::string>()), j.at("end").get<bool>());
    }
    return writes;
}

// A survey, then a RAM download of one driver file, as a user would do them one after another.
void surveyAndDownload(test::SimFixture& f, test::ScratchDir& dir) {
    f.state.loadDefaults();
    f.main.location.select(0);
    for (int i = 0; i < 10; ++i) f.fake.box.expect(ui::Answer::Ok);
    status::detectDrivClick(f.ctx);
    const std::string bytes = test::driverFileBytes(3000, test::kRamHeader, "DRVT", "INSTT", "A.01.07");
    f.main.downList.add(dir.write("drvt.du", bytes));
    download::downloadDriverClick(f.ctx);
}

TEST(SimProcessEndToEnd, TranscriptOfServeMatchesTheVirtualBus) {
    test::ScratchDir dir;
    // Restarts take no real time in the served module: the program's 40-second waits run on its fake clock.
    std::string scenario = sim::defaultScenarioText();
    for (std::size_t p; (p = scenario.find("restart_seconds: 5")) != std::string::npos;)
        scenario.replace(p, 18, "restart_seconds: 0");
    const std::string scenarioPath = dir.write("scenario.yaml", scenario);
    const std::string transcriptPath = dir.path() + "/transcript.jsonl";

    auto onBus = test::SimFixture::withScenario(scenario);
    surveyAndDownload(*onBus, dir);
    Writes expected;
    for (const sim::TranscriptEntry& w : test::simWrites(*onBus)) expected.emplace_back(w.data, w.end);

    test::ServeProcess serve(scenarioPath, {"--transcript", transcriptPath});
    ASSERT_GT(serve.port(), 0) << "ferrowynd-sim serve did not start";
    auto overNet = test::SimFixture::withScenario(scenario);
    overNet->visa.addTransport(std::make_shared<visa::Vxi11Transport>());
    overNet->main.instAddr.text = serve.resource("inst0");
    surveyAndDownload(*overNet, dir);
    const int status = serve.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server did not end cleanly";

    EXPECT_TRUE(test::simWrites(*overNet).empty()) << "the fixture's own bus must not have been used";
    const Writes got = transcriptWrites(transcriptPath);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].first, expected[i].first) << "write " << i;
        EXPECT_EQ(got[i].second, expected[i].second) << "END of write " << i;
    }
    EXPECT_EQ(overNet->main.list1.lines, onBus->main.list1.lines);
    EXPECT_EQ(overNet->boxes(), onBus->boxes());
    ASSERT_FALSE(onBus->boxes().empty());
    EXPECT_EQ(onBus->boxes().back().rfind("Driver Download Complete|", 0), 0u) << onBus->boxes().back();
}

}  // namespace
}  // namespace ferrowynd
