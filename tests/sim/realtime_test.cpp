// The simulated module keeps real time: a call that gets no answer waits the caller's time-out, a
// reply delay holds each read, time_scale shortens both; all through the injected wait port, so
// nothing here sleeps.
#include "parked_wait.h"
#include "sim_session.h"

#include <gtest/gtest.h>

#include <thread>

namespace ferrowynd::test {
namespace {

using visa::VI_ERROR_CONN_LOST;
using visa::VI_ERROR_IO;
using visa::VI_ERROR_TMO;
using visa::VI_SUCCESS;

constexpr const char* kIdn = "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00\n";

sim::Scenario module(const std::string& more) {
    return sim::parseScenario(R"(
mainframes:
  - address: GPIB0::9::0::INSTR
    idn: "TESKARN TECHNOLOGIES,Q6706B,0,A.08.00"
    devices:
      - {laddr: 8, model: 513}
)" + more,
                              "realtime.yaml");
}

TEST(RealTime, NoAnswerWaitsTheSessionsTimeOut) {
    SimSession s(module(R"(    replies:
      "VXI:CONF:DLIS? 8": null
    faults:
      - {on: "VXI:CONF:DNUM?", kind: timeout}
      - {on: "DIAG:FROM:CRE?", kind: error}
      - {on: "DIAG:DRAM:CRE?", kind: drop, keep: 100}
instruments:
  - {address: GPIB0::22::INSTR, idn: "TESKARN TECHNOLOGIES,Q3402A,0,2.04"}
)"));
    s.setTimeoutMs(20000);  // as the program sets it
    const double start = s.now;
    EXPECT_EQ(s.query("VXI:CONF:DNUM?").status, VI_ERROR_TMO) << "a timeout fault";
    EXPECT_EQ(s.query("VXI:CONF:DLIS? 8").status, VI_ERROR_TMO) << "a fixed reply of null";
    ASSERT_EQ(s.write("DIAG:FROM:CRE 1"), VI_SUCCESS);
    EXPECT_EQ(s.read().status, VI_ERROR_TMO) << "a command that has no reply";
    EXPECT_EQ(s.waits().waits(), (std::vector<double>{20, 20, 20}));
    EXPECT_EQ(s.now, start + 60) << "the simulator's clock moved on by the waits";

    s.setTimeoutMs(300);
    EXPECT_EQ(s.read().status, VI_ERROR_TMO) << "the reply was read already";
    EXPECT_DOUBLE_EQ(s.waits().waits().back(), 0.3);

    // What fails at once, and what answers, waits nothing.
    const auto before = s.waits().waits().size();
    EXPECT_EQ(s.query("*IDN?").data, kIdn);
    EXPECT_EQ(s.write("DIAG:FROM:CRE?"), VI_ERROR_IO);
    EXPECT_EQ(s.write("DIAG:DRAM:CRE?"), VI_ERROR_CONN_LOST);
    EXPECT_EQ(s.read().status, VI_ERROR_CONN_LOST);
    EXPECT_EQ(s.waits().waits().size(), before);

    // An instrument that is not a command module waits as well.
    s.open("GPIB0::22::INSTR");
    EXPECT_EQ(s.query("VXI:CONF:DNUM?").status, VI_ERROR_TMO);
    EXPECT_DOUBLE_EQ(s.waits().waits().back(), 2.0) << "a new session starts with the standard 2 s";
}

// Deaf: the module acts on the command, then takes no write and sends no reply for its seconds; each
// call that meets it waits the whole time-out, and the lost reply does not come back afterwards.
TEST(RealTime, ADeafPeriodWaitsOutEveryCallThatMeetsIt) {
    SimSession s(module(R"(    faults:
      - {on: "DIAG:FROM:CRE 1", kind: deaf, seconds: 30}
)"));
    s.setTimeoutMs(20000);
    const double start = s.now;
    ASSERT_EQ(s.write("DIAG:FROM:CRE 1"), VI_SUCCESS);
    EXPECT_EQ(s.read().status, VI_ERROR_TMO);
    EXPECT_EQ(s.write("DIAG:FROM:CRE?"), VI_ERROR_TMO) << "20 s in, still deaf";
    EXPECT_EQ(s.now, start + 40);
    EXPECT_EQ(s.query("DIAG:FROM:CRE?").data, "1\n") << "back after 30 s; the command was acted on";
    EXPECT_EQ(s.waits().waits(), (std::vector<double>{20, 20}));
}

TEST(RealTime, TimeScaleShortensEveryWait) {
    SimSession s(module(R"(    reply_delay_ms: 500
    faults:
      - {on: "VXI:CONF:DNUM?", kind: timeout}
time_scale: 0.01
)"));
    s.setTimeoutMs(20000);
    EXPECT_EQ(s.query("*IDN?").data, kIdn);
    EXPECT_EQ(s.query("VXI:CONF:DNUM?").status, VI_ERROR_TMO);
    const std::vector<double> waits = s.waits().waits();
    ASSERT_EQ(waits.size(), 3u) << "the delay of each read, then the time-out";
    EXPECT_DOUBLE_EQ(waits[0], 0.005);
    EXPECT_DOUBLE_EQ(waits[1], 0.005);
    EXPECT_DOUBLE_EQ(waits[2], 0.2);
}

// A read waiting for its time-out holds nothing of the module: the front panel and another session
// go on meanwhile.
TEST(RealTime, AWaitingReadBlocksNobodyElse) {
    auto wait = std::make_shared<ParkedWait>();
    sim::SimulatedBus simulated = sim::makeSimulatedBus(module(""), wait);
    visa::BuiltinVisa v;
    v.addTransport(simulated.bus);
    visa::ViSession rm = 0, first = 0, second = 0;
    ASSERT_EQ(v.viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(v.viOpen(rm, "GPIB0::9::0::INSTR", 0, 0, &first), VI_SUCCESS);
    ASSERT_EQ(v.viOpen(rm, "GPIB0::9::0::INSTR", 0, 0, &second), VI_SUCCESS);
    auto query = [&](visa::ViSession vi, std::string_view command, visa::ViStatus* status) {
        visa::ViUInt32 n = 0;
        *status = v.viWrite(vi, reinterpret_cast<const visa::ViByte*>(command.data()),
                            static_cast<visa::ViUInt32>(command.size()), &n);
        std::string buf(100, '\0');
        if (*status == VI_SUCCESS) *status = v.viRead(vi, reinterpret_cast<visa::ViByte*>(buf.data()), 100, &n);
        return buf.substr(0, n);
    };

    visa::ViStatus waited = VI_SUCCESS;
    std::thread silent([&] { query(first, "DIAG:FROM:CRE 1", &waited); });
    ASSERT_TRUE(wait->waitUntilParked(1));
    sim::Mainframe& m = simulated.simulator->mainframe(0);
    m.setSwitchLoad(true);
    EXPECT_TRUE(m.switchLoad());
    visa::ViStatus status = VI_SUCCESS;
    EXPECT_EQ(query(second, "*IDN?", &status), "LOADER\n");
    EXPECT_EQ(status, VI_SUCCESS);
    wait->release();
    silent.join();
    EXPECT_EQ(waited, VI_ERROR_TMO);
    EXPECT_EQ(wait->waits(), std::vector<double>{2}) << "the standard time-out of a new session";
    v.viClose(rm);
}

}  // namespace
}  // namespace ferrowynd::test
