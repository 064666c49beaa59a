// Devices in this process, reached through VISA as if they stood on a GPIB bus.
#include "visa/virtual_bus.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

namespace ferrowynd::visa {

namespace {

class VirtualLink final : public Link {
public:
    explicit VirtualLink(std::shared_ptr<VirtualDevice> device) : device_(std::move(device)) {}
    ~VirtualLink() override {
        if (handler_) device_->removeServiceRequestHandler(handler_);
        device_->disconnect(closeNote_);
    }
    VirtualLink(const VirtualLink&) = delete;
    VirtualLink& operator=(const VirtualLink&) = delete;

    ViStatus write(std::span<const ViByte> data, const LinkSettings& settings, ViUInt32* written) override {
        ViStatus status =
            device_->write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), settings);
        *written = status < VI_SUCCESS ? 0 : static_cast<ViUInt32>(data.size());
        return status;
    }

    ViStatus read(std::span<ViByte> buf, const LinkSettings& settings, ViUInt32* got) override {
        VirtualDevice::ReadResult r = device_->read(buf.size(), settings);
        std::size_t n = std::min(r.data.size(), buf.size());
        if (n > 0) std::memcpy(buf.data(), r.data.data(), n);
        *got = static_cast<ViUInt32>(n);
        // A device that hands back more than was asked for did not end its reply within the count.
        if (r.data.size() > buf.size() && r.status >= VI_SUCCESS) return VI_SUCCESS_MAX_CNT;
        return r.status;
    }

    // The device's reply string becomes the caller's: no buffer of max bytes, no copy.
    ViStatus readReply(std::string& out, std::size_t max, const LinkSettings& settings) override {
        VirtualDevice::ReadResult r = device_->read(max, settings);
        const bool over = r.data.size() > max;
        if (over) r.data.resize(max);
        out = std::move(r.data);
        return over && r.status >= VI_SUCCESS ? VI_SUCCESS_MAX_CNT : r.status;
    }

    ViStatus clear() override {
        device_->clear();
        return VI_SUCCESS;
    }
    bool messageAvailable() override { return device_->messageAvailable(); }
    std::uint8_t serialPoll(bool replyHeld) override { return device_->serialPoll(replyHeld); }
    void onServiceRequest(std::function<void()> handler) override {
        if (handler_) device_->removeServiceRequestHandler(std::exchange(handler_, 0));
        if (handler) handler_ = device_->addServiceRequestHandler(std::move(handler));
    }
    void noteClose(std::string why) override { closeNote_ = std::move(why); }

private:
    std::shared_ptr<VirtualDevice> device_;
    int handler_ = 0;  // the device's id of this link's service request handler; 0: none
    std::string closeNote_;
};

}  // namespace

void VirtualBus::attach(const std::string& resource, std::shared_ptr<VirtualDevice> device) {
    devices_[canonicalResourceName(resource)] = std::move(device);
}

bool VirtualBus::handles(const ResourceName& name) const {
    return name.kind == ResourceName::Kind::GpibInstr && devices_.count(name.canonical()) > 0;
}

ViStatus VirtualBus::open(const ResourceName& name, ViUInt32, std::unique_ptr<Link>* link) {
    auto it = devices_.find(name.canonical());
    if (it == devices_.end()) return VI_ERROR_RSRC_NFOUND;
    it->second->connect();
    *link = std::make_unique<VirtualLink>(it->second);
    return VI_SUCCESS;
}

std::vector<std::string> VirtualBus::resources() {
    std::vector<std::string> names;
    for (const auto& [name, device] : devices_) names.push_back(name);
    // Board, then primary address, then secondary address: the order a bus scan finds them.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        auto pa = parseResourceName(a), pb = parseResourceName(b);
        if (!pa.name || !pb.name) return a < b;
        auto key = [](const ResourceName& n) { return std::make_tuple(n.board, n.primary, n.secondary.value_or(-1)); };
        return key(*pa.name) < key(*pb.name);
    });
    return names;
}

}  // namespace ferrowynd::visa
