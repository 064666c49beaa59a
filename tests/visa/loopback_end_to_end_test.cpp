// The program's own survey and download, once on the virtual bus and once through our VXI-11 client
// and server on loopback: the module must receive the same writes with the same END flags, and the
// user must see the same rows and boxes.
#include "download/download_sequence.h"
#include "sim/vxi11_server.h"
#include "status/survey.h"
#include "support/download_fixture.h"
#include "support/sim_fixture.h"
#include "visa/vxi11_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ferrowynd {
namespace {

struct Outcome {
    std::vector<std::pair<std::string, bool>> writes;  // data and END, as the module got them
    std::vector<std::string> rows;
    std::vector<std::string> boxes;
    std::size_t sessionsLeft = 0;
};

using Action = std::function<void(test::SimFixture&, test::ScratchDir&)>;

Outcome run(bool overVxi11, const Action& action) {
    auto f = test::SimFixture::withDefaultScenario();
    f->state.loadDefaults();
    f->main.location.select(0);
    for (int i = 0; i < 10; ++i) f->fake.box.expect(ui::Answer::Ok);
    std::unique_ptr<sim::Vxi11Server> server;
    if (overVxi11) {
        // The same server ferrowynd-sim serve runs, in front of this fixture's simulated mainframes.
        std::vector<visa::ResourceName> names{*visa::parseResourceName("GPIB0::9::0::INSTR").name};
        server = std::make_unique<sim::Vxi11Server>(f->bus, sim::gatewayResolver(names), sim::Vxi11Server::Options{});
        std::string error;
        EXPECT_TRUE(server->start(&error)) << error;
        f->visa.addTransport(std::make_shared<visa::Vxi11Transport>());
        f->main.instAddr.text = "TCPIP0::127.0.0.1," + std::to_string(server->corePort()) + "::inst0::INSTR";
    }
    test::ScratchDir dir;
    action(*f, dir);
    Outcome o;
    for (const sim::TranscriptEntry& w : test::simWrites(*f)) o.writes.emplace_back(w.data, w.end);
    o.rows = f->main.list1.lines;
    o.boxes = f->boxes();
    o.sessionsLeft = f->visa.openSessionCount();
    return o;
}

void expectSame(const Outcome& bus, const Outcome& net) {
    ASSERT_FALSE(bus.writes.empty());
    ASSERT_EQ(net.writes.size(), bus.writes.size());
    for (std::size_t i = 0; i < bus.writes.size(); ++i) {
        EXPECT_EQ(net.writes[i].first, bus.writes[i].first) << "write " << i;
        EXPECT_EQ(net.writes[i].second, bus.writes[i].second) << "END of write " << i;
    }
    EXPECT_EQ(net.rows, bus.rows);
    EXPECT_EQ(net.boxes, bus.boxes);
    EXPECT_EQ(net.sessionsLeft, 0u);
}

TEST(LoopbackEndToEnd, SurveyOverVxi11MatchesTheVirtualBus) {
    const Action survey = [](test::SimFixture& f, test::ScratchDir&) { status::detectDrivClick(f.ctx); };
    const Outcome bus = run(false, survey);
    const Outcome net = run(true, survey);
    expectSame(bus, net);
    EXPECT_GT(bus.rows.size(), 8u);  // every row kind of the default scenario
    EXPECT_TRUE(bus.boxes.empty()) << bus.boxes.front();
}

TEST(LoopbackEndToEnd, RamDownloadOverVxi11MatchesTheVirtualBus) {
    const Action download = [](test::SimFixture& f, test::ScratchDir& dir) {
        const std::string bytes = test::driverFileBytes(6200, test::kRamHeader, "DRVT", "INSTT", "A.01.07");
        f.main.downList.add(dir.write("drvt.du", bytes));
        download::downloadDriverClick(f.ctx);
    };
    const Outcome bus = run(false, download);
    const Outcome net = run(true, download);
    expectSame(bus, net);
    // A driver image goes in pieces: END only with the last of them.
    std::size_t pieces = 0, piecesWithEnd = 0;
    for (const auto& [data, end] : net.writes)
        if (data.size() == 1024 || data.size() == 55) {
            ++pieces;
            piecesWithEnd += end;
        }
    EXPECT_EQ(pieces, 7u);
    EXPECT_EQ(piecesWithEnd, 1u);
    EXPECT_TRUE(net.writes.back().second);
    ASSERT_FALSE(net.boxes.empty());
    EXPECT_EQ(net.boxes.back().rfind("Driver Download Complete|", 0), 0u) << net.boxes.back();
}

}  // namespace
}  // namespace ferrowynd
