// Raw socket links. A socket carries no END: a write sends its bytes as they are, and a read ends at a
// line feed (or the enabled termination character), when the buffer is full, or at the time-out.
#include "visa/socket_transport.h"

#include "net/tcp_socket.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace ferrowynd::visa {
namespace {

ViStatus statusOf(net::IoResult r) {
    // Closed maps to VI_ERROR_CONN_LOST, and Error maps to VI_ERROR_IO, as does any value outside
    // the switch.
    switch (r) {
        case net::IoResult::Ok: return VI_SUCCESS;
        case net::IoResult::Timeout: return VI_ERROR_TMO;
        case net::IoResult::Closed: return VI_ERROR_CONN_LOST;
        case net::IoResult::Error: break;
    }
    return VI_ERROR_IO;
}

class SocketLink final : public Link {
public:
    explicit SocketLink(net::Socket socket) : socket_(std::move(socket)) {}

    ViStatus write(std::span<const ViByte> data, const LinkSettings& settings, ViUInt32* written) override {
        *written = 0;
        const net::IoResult r = socket_.sendAll(data, net::Deadline::forVisaTimeout(settings.timeoutMs));
        // written stays 0 unless the whole span was sent before the deadline; a partial send
        // reports 0.
        if (r == net::IoResult::Ok) *written = static_cast<ViUInt32>(data.size());
        return statusOf(r);
    }

    ViStatus read(std::span<ViByte> buf, const LinkSettings& settings, ViUInt32* got) override {
        *got = 0;
        // One deadline covers the whole read, so further chunks do not extend the time-out.
        const net::Deadline deadline = net::Deadline::forVisaTimeout(settings.timeoutMs);
        std::size_t filled = 0;
        for (;;) {
            // Bytes past the end of a message wait in pending_ for the next read.
            const std::size_t room = buf.size() - filled;
            // Only as many pending bytes as fit are scanned. With a 4-byte buffer and pending
            // "abcdef\n", four bytes are taken and VI_SUCCESS_MAX_CNT is returned; "ef\n" waits
            // for the next read.
            const std::size_t scan = std::min(room, pending_.size());
            for (std::size_t i = 0; i < scan; ++i) {
                const auto c = static_cast<ViByte>(pending_[i]);
                const bool term = settings.termCharEnabled && c == settings.termChar;
                // A line feed always ends the read, even when another termination character is
                // enabled. When the enabled character is '\n' itself, VI_SUCCESS_TERM_CHAR is
                // returned.
                if (term || c == '\n') {
                    take(buf, filled, i + 1);
                    *got = static_cast<ViUInt32>(filled);
                    return term ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
                }
            }
            take(buf, filled, scan);
            *got = static_cast<ViUInt32>(filled);
            // A full buffer returns at once without waiting on the socket.
            if (filled == buf.size()) return VI_SUCCESS_MAX_CNT;
            std::uint8_t chunk[4096];
            std::size_t n = 0;
            const net::IoResult r = socket_.readSome(chunk, sizeof chunk, n, deadline);
            // On a time-out or a closed socket, the bytes already copied stay in buf and are
            // counted in *got.
            if (r != net::IoResult::Ok) return statusOf(r);
            pending_.append(reinterpret_cast<const char*>(chunk), n);
        }
    }

private:
    void take(std::span<ViByte> buf, std::size_t& filled, std::size_t count) {
        if (count == 0) return;
        // Moves count bytes from the front of pending_ to buf at offset filled; the caller keeps
        // count within the buffer's remaining room.
        std::memcpy(buf.data() + filled, pending_.data(), count);
        pending_.erase(0, count);
        filled += count;
    }

    net::Socket socket_;
    std::string pending_;
};

}  // namespace

bool SocketTransport::handles(const ResourceName& name) const { return name.kind == ResourceName::Kind::TcpipSocket; }

// openTimeoutMs is not used; the connect waits at most the connectTimeoutMs_ given to the
// constructor.
ViStatus SocketTransport::open(const ResourceName& name, ViUInt32, std::unique_ptr<Link>* link) {
    if (!name.port) return VI_ERROR_INV_RSRC_NAME;
    net::Socket socket;
    const net::IoResult r = net::Socket::connect(name.host, static_cast<std::uint16_t>(*name.port),
                                                 net::Deadline::afterMs(connectTimeoutMs_), socket, nullptr);
    if (r == net::IoResult::Timeout) return VI_ERROR_TMO;
    // Any connect failure other than a time-out is reported as resource not found.
    if (r != net::IoResult::Ok) return VI_ERROR_RSRC_NFOUND;
    *link = std::make_unique<SocketLink>(std::move(socket));
    return VI_SUCCESS;
}

}  // namespace ferrowynd::visa
