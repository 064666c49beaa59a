// The simulated command module: its command table, driver stores and memory, restarts and faults.
//
// Reply forms (each reply ends with a line feed):
//   *IDN?                     the scenario's idn; "LOADER" while the switch stands at Load
//   DIAG:DRIV:LIST?           name,instrument,revision,LOCATION entries joined by ";": RAM, ROM, FLASH
//   VXI:CONF:DNUM?            the number of devices, e.g. "9"
//   VXI:CONF:DLAD?            the logical addresses in scenario order, e.g. "0,8,16"
//   VXI:CONF:DLIS? n          laddr,slot,manufacturer,model,class,space,base,size,state; n is read
//                             leniently (blanks, then the leading number); no such device: no reply
//   DIAG:FROM:AVA?            Flash bytes free: size less the Flash drivers, installed or waiting
//   DIAG:FROM:SIZE?           Flash size
//   DIAG:DRAM:CRE?            "size,count" of the driver RAM now created
//   DIAG:DRAM:CRE? MAX,MAX    "dram_max,dram_max_drivers"
//   DIAG:NRAM:CRE?, DIAG:RDISK:CRE?, DIAG:FROM:CRE?   one number each
//   *SRE?                     the service request enable mask, e.g. "16"
//   *STB?                     the status byte: MAV (16) while a reply waits, MSS (64) when it meets *SRE
// Commands without a reply: DIAG:FROM:CRE n, DIAG:DRAM:CRE size,count, DIAG:BOOT (also :COLD, :WARM),
// DIAG:DRIV:INST, *SRE n (0 to 255; bit 6 is ignored), *CLS (ends a pending service request), and
// driver data (see driver_file.h). Anything else: no reply.
// Driver data is read as it arrives and never held, so a driver of any size costs the module a few
// bytes; a command longer than kMaxCommandLength is refused (see incoming_message.h).
#include "sim/mainframe.h"

#include "core/driver_image.h"
#include "sim/command_text.h"
#include "sim/incoming_message.h"
#include "visa/resource_name.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace ferrowynd::sim {

using visa::ViStatus;

namespace {

// The module's memory commands take room for this many Flash drivers at most.
constexpr long long kMaxFlashRoom = 1000;
constexpr double kSecondsPerDay = 86400.0;

// Driver RAM is allocated in 4-byte units, as the program sizes it.
long long roundUp4(long long n) { return (n + 3) / 4 * 4; }

std::string upperNoBlanks(std::string_view s) {
    std::string r;
    for (char c : s) {
        if (c == ' ' || c == '\t') continue;
        r.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return r;
}

StoredDriver storedFrom(const DriverConfig& d, const char* location) {
    StoredDriver s{d.name, d.instrument, d.revision, d.size, {}};
    s.entry = d.raw ? *d.raw : d.name + "," + d.instrument + "," + d.revision + "," + d.location.value_or(location);
    return s;
}

StoredDriver storedFrom(const core::DriverImageInfo& info, const char* location) {
    return StoredDriver{info.name, info.instrument, info.revision, static_cast<long long>(info.size),
                        info.name + "," + info.instrument + "," + info.revision + "," + location};
}

std::string dlisText(const DeviceConfig& d) {
    if (d.dlis) return *d.dlis;
    std::string space = d.space.empty() ? (d.deviceClass == "EXT" ? "A24" : "A16") : d.space;
    bool a16 = space == "A16";
    long long base = d.base.value_or(a16 ? 49152 + 64LL * d.laddr : 2097152);
    long long size = d.size.value_or(a16 ? 64 : 65536);
    std::string state = d.configError ? "CNFG ERROR: " + *d.configError : d.state;
    return std::to_string(d.laddr) + "," + std::to_string(d.slot) + "," + std::to_string(d.manufacturer) + "," +
           std::to_string(d.model) + "," + d.deviceClass + "," + space + "," + std::to_string(base) + "," +
           std::to_string(size) + "," + state;
}

// message: the message's first bytes; whole: that is all of it. A message too long to hold whole
// (driver data) is matched by its header only.
bool faultMatches(const FaultConfig& f, std::string_view message, bool whole) {
    if (!f.on) return false;
    if (f.header) return splitCommand(message).header == splitCommand(*f.on).header;
    return whole && withoutLineEnd(message) == withoutLineEnd(*f.on);
}

bool hasKind(const std::vector<const FaultConfig*>& hits, FaultKind kind) {
    return std::any_of(hits.begin(), hits.end(), [&](const FaultConfig* f) { return f->kind == kind; });
}

}  // namespace

struct Mainframe::Impl {
    Impl(std::optional<std::string>& pendingReply, ServiceRequestState& serviceState)
        : reply(pendingReply), service(serviceState) {}

    MainframeConfig config;
    std::function<double()> clock;

    bool switchLoad = false;
    std::vector<StoredDriver> ram, rom, flash, pendingFlash;
    long long flashRoom = 0;
    long long dramSize = 0;
    long long dramCount = 0;
    std::optional<std::pair<long long, long long>> pendingDram;  // created at the next restart
    IncomingMessage input;                                       // the message being received
    std::optional<std::string>& reply;                           // ready to be read (the device's)
    ServiceRequestState& service;                                // the device's
    bool connectionLost = false;
    bool deaf = false;
    double deafFrom = 0;
    double deafSeconds = 0;
    long long writes = 0;
    std::vector<long long> occurrences;  // per fault: how often its command came
    std::map<std::string, std::size_t> repliesUsed;
    std::string note;
    bool changed = false;  // something the front panel shows changed during this call

    std::mutex callbackMutex;  // held while the callback runs, so clearing it waits for a running one
    std::function<void()> onChange;

    double now() const { return clock ? clock() : 0.0; }

    // The clock may be seconds since midnight: a deaf time that spans midnight still ends.
    bool deafAt(double t) const {
        if (!deaf) return false;
        double elapsed = t - deafFrom;
        if (elapsed < 0) elapsed += kSecondsPerDay;
        return elapsed < deafSeconds;
    }

    void startDeaf(double seconds) {
        deaf = seconds > 0;
        deafFrom = now();
        deafSeconds = seconds;
        changed = true;
    }

    void setNote(std::string text) {
        note = std::move(text);
        changed = true;
    }

    long long flashFree() const {
        long long used = 0;
        for (const auto& d : flash) used += d.size;
        for (const auto& d : pendingFlash) used += d.size;
        return config.memory.flashSize - used;
    }

    std::string driverList() const {
        std::string out;
        for (const auto* store : {&ram, &rom, &flash}) {
            for (const auto& d : *store) {
                if (!out.empty()) out += ';';
                out += d.entry;
            }
        }
        return out;
    }

    // What a restart does: the RAM created by DIAG:DRAM:CRE comes into being (its drivers are gone),
    // Flash images that were never installed are lost, the module forgets the message and reply it
    // held, and it answers nothing until restart_seconds have passed. RAM drivers survive otherwise:
    // the RAM is non-volatile.
    void restart() {
        if (pendingDram) {
            dramSize = pendingDram->first;
            dramCount = pendingDram->second;
            ram.clear();
            pendingDram.reset();
        }
        pendingFlash.clear();
        input.clear();
        reply.reset();
        service = {};
        startDeaf(config.restartSeconds);
    }

    void createFlash(std::string_view params) {
        auto n = leadingInteger(params);
        if (!n || *n < 0 || *n > kMaxFlashRoom) {
            setNote("DIAG:FROM:CRE ignored: no driver count from 0 to " + std::to_string(kMaxFlashRoom));
            return;
        }
        // Laying out the Flash anew takes effect at once and erases the Flash drivers; the module
        // does it in either switch position.
        flashRoom = *n;
        flash.clear();
        pendingFlash.clear();
        setNote("Flash room made for " + std::to_string(*n) + " drivers; Flash drivers erased");
    }

    void createDram(std::string_view params) {
        auto pair = integerPair(params);
        if (!pair || pair->first < 0 || pair->second < 0 || pair->first > config.memory.dramMax ||
            pair->second > config.memory.dramMaxDrivers) {
            setNote("DIAG:DRAM:CRE ignored: needs size,count within " + std::to_string(config.memory.dramMax) + "," +
                    std::to_string(config.memory.dramMaxDrivers));
            return;
        }
        pendingDram = pair;
        setNote("Driver RAM of " + std::to_string(pair->first) + " bytes for " + std::to_string(pair->second) +
                " drivers at the next restart");
    }

    void install() {
        for (auto& d : pendingFlash) {
            auto same =
                std::find_if(flash.begin(), flash.end(), [&](const StoredDriver& f) { return f.name == d.name; });
            if (same != flash.end())
                *same = std::move(d);
            else
                flash.push_back(std::move(d));
        }
        std::size_t n = pendingFlash.size();
        pendingFlash.clear();
        setNote("Installed " + std::to_string(n) + " Flash drivers");
    }

    // A driver that does not fit where its header sends it is refused whole: the store keeps what it
    // held, and a driver of the same name is replaced only when the new one fits.
    void storeDriver(const core::DriverMessage& d) {
        if (!d.ok) {
            setNote("Driver data refused: " + d.problem);
            return;
        }
        const std::string& name = d.info.name;
        if (std::find(config.loseDrivers.begin(), config.loseDrivers.end(), name) != config.loseDrivers.end()) {
            setNote(name + " lost: the scenario's lose_drivers");
            return;
        }
        auto sameName = [&](const StoredDriver& s) { return s.name == name; };
        long long size = d.info.size;
        if (d.store == core::DriverStore::Ram) {
            if (switchLoad) {
                setNote(name + " refused: the loader takes Flash images only (switch at Load)");
                return;
            }
            long long used = 0, count = 0;
            for (const auto& s : ram) {
                if (sameName(s)) continue;
                used += roundUp4(s.size);
                ++count;
            }
            if (count + 1 > dramCount) {
                setNote(name + " refused: driver RAM was created for " + std::to_string(dramCount) + " drivers");
                return;
            }
            if (used + roundUp4(size) > dramSize) {
                setNote(name + " refused: " + std::to_string(dramSize - used) + " bytes of driver RAM free, " +
                        std::to_string(roundUp4(size)) + " needed");
                return;
            }
            auto it = std::find_if(ram.begin(), ram.end(), sameName);
            if (it != ram.end())
                *it = storedFrom(d.info, "RAM");
            else
                ram.push_back(storedFrom(d.info, "RAM"));
            setNote(name + " " + d.info.revision + " stored in RAM");
            return;
        }
        if (!switchLoad) {
            setNote(name + " refused: Flash images need the switch at Load");
            return;
        }
        long long count = 0, free = flashFree();
        for (const auto* store : {&flash, &pendingFlash}) {
            for (const auto& s : *store) {
                if (sameName(s))
                    free += s.size;
                else
                    ++count;
            }
        }
        if (count + 1 > flashRoom) {
            setNote(name + " refused: Flash room was made for " + std::to_string(flashRoom) + " drivers");
            return;
        }
        if (size > free) {
            setNote(name + " refused: " + std::to_string(free) + " bytes of Flash free, " + std::to_string(size) +
                    " needed");
            return;
        }
        pendingFlash.erase(std::remove_if(pendingFlash.begin(), pendingFlash.end(), sameName), pendingFlash.end());
        pendingFlash.push_back(storedFrom(d.info, "FLASH"));
        setNote(name + " " + d.info.revision + " loaded into Flash; DIAG:DRIV:INST installs it");
    }

    // The module's own answer to the complete message in input (nullopt: no reply).
    std::optional<std::string> execute() {
        core::DriverMessage driver = input.driverMessage();
        if (driver.isDriverData) {
            storeDriver(driver);
            return std::nullopt;
        }
        if (input.cut()) {
            setNote("Command refused: " + std::to_string(input.size()) + " bytes, more than the " +
                    std::to_string(kMaxCommandLength) + " a command may have");
            return std::nullopt;
        }
        CommandParts c = splitCommand(input.text());
        const std::string& h = c.header;
        auto line = [](std::string_view text) {
            std::string r;
            r.reserve(text.size() + 1);
            r.append(text);
            r.push_back('\n');
            return r;
        };
        auto number = [&](long long n) { return line(std::to_string(n)); };
        if (h == "*IDN?") return line(switchLoad ? std::string_view("LOADER") : std::string_view(config.idn));
        if (h == "DIAG:DRIV:LIST?") return line(driverList());
        if (h == "VXI:CONF:DNUM?") return number(static_cast<long long>(config.devices.size()));
        if (h == "VXI:CONF:DLAD?") {
            std::string list;
            for (const auto& d : config.devices) list += (list.empty() ? "" : ",") + std::to_string(d.laddr);
            return line(list);
        }
        if (h == "VXI:CONF:DLIS?") {
            auto laddr = leadingInteger(c.params);
            if (!laddr) return std::nullopt;
            for (const auto& d : config.devices)
                if (d.laddr == *laddr) return line(dlisText(d));
            return std::nullopt;
        }
        if (h == "DIAG:FROM:AVA?") return number(flashFree());
        if (h == "DIAG:FROM:SIZE?") return number(config.memory.flashSize);
        if (h == "DIAG:DRAM:CRE?") {
            std::string p = upperNoBlanks(c.params);
            if (p.empty()) return line(std::to_string(dramSize) + "," + std::to_string(dramCount));
            if (p == "MAX,MAX")
                return line(std::to_string(config.memory.dramMax) + "," + std::to_string(config.memory.dramMaxDrivers));
            return std::nullopt;
        }
        if (h == "*SRE?") return number(service.enable);
        // What the status byte is as the command comes: the reply it replaces is gone already.
        if (h == "*STB?") return number(statusByteWithSummary(reply.has_value(), service));
        if (h == "*SRE") {
            if (auto mask = leadingInteger(c.params); mask && *mask >= 0 && *mask <= 255)
                service.enable = static_cast<std::uint8_t>(*mask & ~visa::Link::kStatusRqs);
            return std::nullopt;
        }
        if (h == "*CLS") {
            service.requesting = false;
            return std::nullopt;
        }
        if (h == "DIAG:NRAM:CRE?") return number(config.memory.nram);
        if (h == "DIAG:RDISK:CRE?") return number(config.memory.rdisk);
        if (h == "DIAG:FROM:CRE?") return number(flashRoom);
        if (h == "DIAG:FROM:CRE")
            createFlash(c.params);
        else if (h == "DIAG:DRAM:CRE")
            createDram(c.params);
        else if (h == "DIAG:BOOT" || h == "DIAG:BOOT:COLD" || h == "DIAG:BOOT:WARM")
            restart();
        else if (h == "DIAG:DRIV:INST")
            install();
        return std::nullopt;
    }

    // The complete message in input: a fixed reply of the scenario, or the module's own answer; then the
    // faults. The message is gone afterwards.
    void process(const std::vector<const FaultConfig*>& hits) {
        std::optional<std::string> answer;
        bool fixed = false;
        // Most scenarios give no fixed reply: then no command is copied to look one up.
        if (!config.replies.empty() && !input.cut()) {
            std::string key(withoutLineEnd(input.text()));
            if (auto it = config.replies.find(key); it != config.replies.end()) {
                const FixedReplies& given = it->second;
                std::size_t& used = repliesUsed[key];
                if (given.everyTime || used < given.replies.size()) {
                    // A fixed reply stands in for the module: the command is not otherwise acted on.
                    answer = given.everyTime ? given.replies.front() : given.replies[used++];
                    fixed = true;
                }
            }
        }
        if (!fixed) answer = execute();
        input.clear();
        bool goDeaf = false;
        double deafFor = 0;
        for (const FaultConfig* f : hits) {
            if (f->kind == FaultKind::Timeout) {
                answer.reset();
            } else if (f->kind == FaultKind::Garbage) {
                answer = f->reply;
            } else if (f->kind == FaultKind::Truncate) {
                if (answer && answer->size() > static_cast<std::size_t>(f->keep))
                    answer->resize(static_cast<std::size_t>(f->keep));
            } else if (f->kind == FaultKind::Deaf) {
                goDeaf = true;
                deafFor = std::max(deafFor, f->seconds);
            }
        }
        reply = std::move(answer);
        if (goDeaf) {
            // Deaf as during a restart: the reply, if any, is lost.
            reply.reset();
            startDeaf(deafFor);
        }
    }

    ViStatus write(std::string_view bytes, bool end) {
        ++writes;
        if (connectionLost) return visa::VI_ERROR_CONN_LOST;
        if (deafAt(now())) return visa::VI_ERROR_TMO;

        std::vector<const FaultConfig*> hits;
        for (const auto& f : config.faults)
            if (f.write && *f.write == writes) hits.push_back(&f);
        if (end && !config.faults.empty()) {
            bool whole = false;
            std::string message = input.textWith(bytes, &whole);
            for (std::size_t i = 0; i < config.faults.size(); ++i) {
                const FaultConfig& f = config.faults[i];
                if (!faultMatches(f, message, whole)) continue;
                long long k = ++occurrences[i];
                if (k >= f.nth && (f.times == 0 || k < f.nth + f.times)) hits.push_back(&f);
            }
        }

        if (hasKind(hits, FaultKind::Error)) {
            // Not acted on: the bytes of this write are lost, and with END the whole message.
            if (end) input.clear();
            return visa::VI_ERROR_IO;
        }
        if (hasKind(hits, FaultKind::Drop)) {
            long long keep = -1;
            for (const FaultConfig* f : hits)
                if (f->kind == FaultKind::Drop && (keep < 0 || f->keep < keep)) keep = f->keep;
            std::size_t arrived = std::min(bytes.size(), static_cast<std::size_t>(keep));
            connectionLost = true;
            changed = true;
            input.add(bytes.substr(0, arrived));
            if (end && arrived == bytes.size()) process(hits);
            return visa::VI_ERROR_CONN_LOST;
        }

        input.add(bytes);
        if (!end) {
            // A write fault on a piece of a longer message: only deaf has anything to act on.
            double deafFor = 0;
            for (const FaultConfig* f : hits)
                if (f->kind == FaultKind::Deaf) deafFor = std::max(deafFor, f->seconds);
            if (deafFor > 0) startDeaf(deafFor);
            return visa::VI_SUCCESS;
        }
        reply.reset();  // a new command: a reply nobody read is gone
        process(hits);
        return visa::VI_SUCCESS;
    }
};

Mainframe::Mainframe(MainframeConfig config, std::shared_ptr<WaitPort> wait, double timeScale, Transcript* transcript)
    : ReplyDevice(visa::canonicalResourceName(config.address), transcript, wait, timeScale),
      impl_(std::make_unique<Impl>(reply_, service_)) {
    Impl& m = *impl_;
    m.clock = [wait] { return wait->now(); };
    m.switchLoad = config.switchLoad;
    readDelayMs_ = config.replyDelayMs;
    for (const auto& d : config.ram) m.ram.push_back(storedFrom(d, "RAM"));
    for (const auto& d : config.rom) m.rom.push_back(storedFrom(d, "ROM"));
    for (const auto& d : config.flash) m.flash.push_back(storedFrom(d, "FLASH"));
    m.flashRoom = config.memory.flashRoom;
    m.dramSize = config.memory.dramSize;
    m.dramCount = static_cast<long long>(config.ram.size());
    m.occurrences.assign(config.faults.size(), 0);
    m.config = std::move(config);
}

Mainframe::~Mainframe() = default;

void Mainframe::onConnect(bool alone) {
    // A connection lost by a fault works again in a new session; a message cut off by an earlier
    // session does not run into the new session's first command, unless another session may still
    // be sending it.
    impl_->connectionLost = false;
    if (alone) impl_->input.clear();
}

void Mainframe::onClear() { impl_->input.clear(); }

visa::ViStatus Mainframe::onWrite(std::string_view bytes, bool end) {
    impl_->changed = false;
    return impl_->write(bytes, end);
}

visa::ViStatus Mainframe::readStatus() {
    if (impl_->connectionLost) return visa::VI_ERROR_CONN_LOST;
    if (impl_->deafAt(impl_->now())) return visa::VI_ERROR_TMO;
    return visa::VI_SUCCESS;
}

bool Mainframe::takeChange() { return std::exchange(impl_->changed, false); }

void Mainframe::afterChange() { notifyChange(); }

void Mainframe::notifyChange() {
    std::lock_guard lock(impl_->callbackMutex);
    if (impl_->onChange) impl_->onChange();
}

void Mainframe::setSwitchLoad(bool load) {
    {
        std::lock_guard lock(mutex_);
        if (impl_->switchLoad == load) return;
        impl_->switchLoad = load;
    }
    notifyChange();
}

bool Mainframe::switchLoad() const {
    std::lock_guard lock(mutex_);
    return impl_->switchLoad;
}

void Mainframe::cyclePower() {
    {
        std::lock_guard lock(mutex_);
        impl_->restart();
        impl_->setNote("Power cycled");
    }
    notifyChange();
}

std::vector<StoredDriver> Mainframe::ramDrivers() const {
    std::lock_guard lock(mutex_);
    return impl_->ram;
}

std::vector<StoredDriver> Mainframe::romDrivers() const {
    std::lock_guard lock(mutex_);
    return impl_->rom;
}

std::vector<StoredDriver> Mainframe::flashDrivers() const {
    std::lock_guard lock(mutex_);
    return impl_->flash;
}

std::vector<StoredDriver> Mainframe::pendingFlashDrivers() const {
    std::lock_guard lock(mutex_);
    return impl_->pendingFlash;
}

std::string Mainframe::driverListReply() const {
    std::lock_guard lock(mutex_);
    return impl_->driverList() + "\n";
}

std::string Mainframe::lastNote() const {
    std::lock_guard lock(mutex_);
    return impl_->note;
}

bool Mainframe::deafNow() const {
    std::lock_guard lock(mutex_);
    return impl_->deafAt(impl_->now());
}

void Mainframe::setOnChange(std::function<void()> callback) {
    std::lock_guard lock(impl_->callbackMutex);
    impl_->onChange = std::move(callback);
}

}  // namespace ferrowynd::sim
