// Puts the built-in transports together.
#include "visa/builtin_transports.h"

#include "visa/gpib_transport.h"
#include "visa/socket_transport.h"
#include "visa/vxi11_client.h"

namespace ferrowynd::visa {

std::unique_ptr<BuiltinVisa> makeBuiltinVisa(const std::string& gpibLibraryPath) {
    auto visa = std::make_unique<BuiltinVisa>();
    // Order counts: viOpen gives a name to the first transport whose handles() accepts it, and
    // viFindRsrc keeps only the first report of a name.
    visa->addTransport(std::make_shared<Vxi11Transport>());
    visa->addTransport(std::make_shared<SocketTransport>());
    // The library is not loaded here; GpibTransport loads it on its first open, search or problem
    // query.
    visa->addTransport(std::make_shared<GpibTransport>(gpibLibraryPath));
    return visa;
}

}  // namespace ferrowynd::visa
