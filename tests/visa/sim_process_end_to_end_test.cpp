// The program's survey and download against a running `ferrowynd-sim serve` process over loopback: the
// process's transcript file must hold the very writes, with their END flags, that the same scenario
// receives on the in-process virtual bus. And the served module's time-out, waited in real time.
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

#include <chrono>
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

// The one test that waits a time-out in real time: the served module keeps the caller waiting the
// whole time-out the session set, through the real wait of the program.
TEST(SimProcessEndToEnd, ATimeOutIsWaitedInRealTime) {
    test::ScratchDir dir;
    std::string scenario = sim::defaultScenarioText();
    const std::string none = "    faults: []";
    ASSERT_NE(scenario.find(none), std::string::npos);
    scenario.replace(scenario.find(none), none.size(), "    faults: [{on: \"VXI:CONF:DNUM?\", kind: timeout}]");
    test::ServeProcess serve(dir.write("scenario.yaml", scenario));
    ASSERT_GT(serve.port(), 0) << "ferrowynd-sim serve did not start";

    visa::BuiltinVisa v;
    v.addTransport(std::make_shared<visa::Vxi11Transport>());
    visa::ViSession rm = 0, vi = 0;
    ASSERT_EQ(v.viOpenDefaultRM(&rm), visa::VI_SUCCESS);
    ASSERT_EQ(v.viOpen(rm, serve.resource("inst0").c_str(), 0, 0, &vi), visa::VI_SUCCESS);
    ASSERT_EQ(v.viSetAttribute(vi, visa::VI_ATTR_TMO_VALUE, 300), visa::VI_SUCCESS);
    const std::string command = "VXI:CONF:DNUM?\n";
    visa::ViUInt32 n = 0;
    ASSERT_EQ(v.viWrite(vi, reinterpret_cast<const visa::ViByte*>(command.data()),
                        static_cast<visa::ViUInt32>(command.size()), &n),
              visa::VI_SUCCESS);
    std::string buf(100, '\0');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(v.viRead(vi, reinterpret_cast<visa::ViByte*>(buf.data()), 100, &n), visa::VI_ERROR_TMO);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    v.viClose(rm);
}

}  // namespace
}  // namespace ferrowynd
