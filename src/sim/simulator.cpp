// The mainframes of a scenario and the other instruments it lists, on a virtual bus.
#include "sim/simulator.h"

#include "visa/resource_name.h"

namespace ferrowynd::sim {

namespace {

std::string canonicalName(const std::string& address) {
    visa::ResourceParse parsed = visa::parseResourceName(address);
    return parsed.name ? parsed.name->canonical() : address;
}

// A GPIB instrument that is not a command module: it answers "*IDN?" and nothing else.
class Instrument final : public visa::VirtualDevice {
public:
    Instrument(InstrumentConfig config, Transcript* transcript) : config_(std::move(config)), transcript_(transcript) {}

    void connect() override {
        std::lock_guard lock(mutex_);
        input_.clear();
        reply_.reset();
    }

    visa::ViStatus write(std::string_view bytes, bool end) override {
        std::lock_guard lock(mutex_);
        input_.append(bytes);
        if (end) {
            std::string_view message = input_;
            if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
            bool idn = message.size() == 5;
            for (std::size_t i = 0; idn && i < 5; ++i)
                idn = (message[i] >= 'a' && message[i] <= 'z' ? message[i] - 32 : message[i]) == "*IDN?"[i];
            if (idn)
                reply_ = config_.idn + "\n";
            else
                reply_.reset();
            input_.clear();
        }
        if (transcript_) {
            TranscriptEntry e;
            e.dir = TranscriptEntry::Dir::Write;
            e.address = config_.address;
            e.data = std::string(bytes);
            e.end = end;
            transcript_->record(std::move(e));
        }
        return visa::VI_SUCCESS;
    }

    void setTranscript(Transcript* transcript) {
        std::lock_guard lock(mutex_);
        transcript_ = transcript;
    }

    ReadResult read(std::size_t count) override {
        std::lock_guard lock(mutex_);
        ReadResult r;
        if (!reply_) {
            r.status = visa::VI_ERROR_TMO;
        } else {
            r.data = std::move(*reply_);
            reply_.reset();
            r.status = r.data.size() > count ? visa::VI_SUCCESS_MAX_CNT : visa::VI_SUCCESS;
            if (r.data.size() > count) r.data.resize(count);
        }
        if (transcript_) {
            TranscriptEntry e;
            e.dir = TranscriptEntry::Dir::Read;
            e.address = config_.address;
            e.data = r.data;
            e.count = count;
            e.status = r.status;
            transcript_->record(std::move(e));
        }
        return r;
    }

private:
    InstrumentConfig config_;
    Transcript* transcript_;
    std::mutex mutex_;
    std::string input_;
    std::optional<std::string> reply_;
};

}  // namespace

struct Simulator::Impl {
    Scenario scenario;
    Transcript transcript;
    std::vector<std::shared_ptr<Mainframe>> mainframes;
    std::vector<std::shared_ptr<Instrument>> instruments;
};

Simulator::Simulator(Scenario scenario, std::function<double()> clock) : impl_(std::make_unique<Impl>()) {
    impl_->scenario = std::move(scenario);
    for (const auto& m : impl_->scenario.mainframes)
        impl_->mainframes.push_back(std::make_shared<Mainframe>(m, clock, &impl_->transcript));
    for (auto i : impl_->scenario.instruments) {
        i.address = canonicalName(i.address);
        impl_->instruments.push_back(std::make_shared<Instrument>(std::move(i), &impl_->transcript));
    }
}

// The bus may outlive the simulator: its devices then stop recording into the transcript that goes.
Simulator::~Simulator() {
    for (const auto& m : impl_->mainframes) m->setTranscript(nullptr);
    for (const auto& i : impl_->instruments) i->setTranscript(nullptr);
}

void Simulator::attachTo(visa::VirtualBus& bus) {
    for (const auto& m : impl_->mainframes) bus.attach(m->address(), m);
    for (std::size_t i = 0; i < impl_->instruments.size(); ++i)
        bus.attach(canonicalName(impl_->scenario.instruments[i].address), impl_->instruments[i]);
}

std::size_t Simulator::mainframeCount() const { return impl_->mainframes.size(); }

Mainframe& Simulator::mainframe(std::size_t index) { return *impl_->mainframes.at(index); }

Mainframe* Simulator::findMainframe(const std::string& address) {
    std::string name = canonicalName(address);
    for (const auto& m : impl_->mainframes)
        if (m->address() == name) return m.get();
    return nullptr;
}

Transcript& Simulator::transcript() { return impl_->transcript; }

const Scenario& Simulator::scenario() const { return impl_->scenario; }

SimulatedBus makeSimulatedBus(Scenario scenario, std::function<double()> clock) {
    SimulatedBus s;
    s.bus = std::make_shared<visa::VirtualBus>();
    s.simulator = std::make_shared<Simulator>(std::move(scenario), std::move(clock));
    s.simulator->attachTo(*s.bus);
    return s;
}

}  // namespace ferrowynd::sim
