// A simulated bus behind the built-in VISA, with one session to a module: what the sim tests talk through.
#pragma once

#include "sim/simulator.h"
#include "support/fake_wait.h"
#include "visa/builtin_visa.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace ferrowynd::test {

struct Reply {
    visa::ViStatus status = 0;
    std::string data;
};

class SimSession {
public:
    explicit SimSession(sim::Scenario scenario, std::string address = "GPIB0::9::0::INSTR")
        : wait_(std::make_shared<FakeWait>([this] { return now; }, [this](double s) { now += s; })),
          bus_(sim::makeSimulatedBus(std::move(scenario), wait_)),
          address_(std::move(address)) {
        visa_.addTransport(bus_.bus);
        EXPECT_EQ(visa_.viOpenDefaultRM(&rm_), visa::VI_SUCCESS);
        open();
    }
    ~SimSession() {
        if (vi_) visa_.viClose(vi_);
        visa_.viClose(rm_);
    }

    // A new session to the module (the old one closed), as the program opens one per operation.
    void open(const std::string& address = "") {
        if (vi_) visa_.viClose(vi_);
        vi_ = 0;
        if (!address.empty()) address_ = address;
        ASSERT_EQ(visa_.viOpen(rm_, address_.c_str(), 0, 0, &vi_), visa::VI_SUCCESS) << address_;
    }

    visa::ViStatus write(std::string_view data, bool end = true) {
        visa_.viSetAttribute(vi_, visa::VI_ATTR_SEND_END_EN, end ? 1 : 0);
        visa::ViUInt32 written = 0;
        return visa_.viWrite(vi_, reinterpret_cast<const visa::ViByte*>(data.data()),
                             static_cast<visa::ViUInt32>(data.size()), &written);
    }

    Reply read(std::size_t count = 1054) {
        std::string buf(count, '\0');
        visa::ViUInt32 got = 0;
        Reply r;
        r.status =
            visa_.viRead(vi_, reinterpret_cast<visa::ViByte*>(buf.data()), static_cast<visa::ViUInt32>(count), &got);
        r.data = buf.substr(0, got);
        return r;
    }

    // A command and, when it succeeds, one read of its reply.
    Reply query(std::string_view command, std::size_t count = 1054) {
        visa::ViStatus s = write(command);
        if (s < 0) return Reply{s, {}};
        return read(count);
    }

    // A driver file sent as the program sends it: pieces of 1024 bytes without END, then what is left
    // but the file's final byte with END (no bytes at all when a piece ended one byte short of the end).
    visa::ViStatus sendFile(const std::string& file) {
        std::string_view f(file);
        if (f.size() <= 1024) return write(f.substr(0, f.size() - 1), true);
        std::size_t offset = 0;
        for (;;) {
            if (visa::ViStatus s = write(f.substr(offset, 1024), false); s < 0) return s;
            offset += 1024;
            if (offset + 1024 < f.size() - 1) continue;
            return write(f.substr(offset, f.size() - 1 - offset), true);
        }
    }

    sim::Simulator& simulator() { return *bus_.simulator; }
    sim::Mainframe& module() { return *bus_.simulator->findMainframe(address_); }
    sim::Transcript& transcript() { return bus_.simulator->transcript(); }
    visa::BuiltinVisa& visa() { return visa_; }
    // The module's waits: each moves now on at once.
    FakeWait& waits() { return *wait_; }
    // The session's VI_ATTR_TMO_VALUE.
    void setTimeoutMs(visa::ViUInt32 ms) { visa_.viSetAttribute(vi_, visa::VI_ATTR_TMO_VALUE, ms); }

    double now = 3600.0;  // the simulator's clock, in seconds

private:
    std::shared_ptr<FakeWait> wait_;
    sim::SimulatedBus bus_;
    visa::BuiltinVisa visa_;
    visa::ViSession rm_ = 0;
    visa::ViSession vi_ = 0;
    std::string address_;
};

inline std::string names(const std::vector<sim::StoredDriver>& drivers) {
    std::string s;
    for (const auto& d : drivers) s += (s.empty() ? "" : " ") + d.name;
    return s;
}

}  // namespace ferrowynd::test
