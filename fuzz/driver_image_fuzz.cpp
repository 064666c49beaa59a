// Fuzz target: a driver message as the simulated module receives it and as the console's folder scan
// reads a driver file: load command, definite-length block, image. The block read as it streams, in
// pieces of any size (the input's first byte seeds them), reads as the whole message does; an image
// that is taken has valid fields and is made again byte for byte from them.
#include "core/driver_image.h"
#include "support/fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrowynd;
    if (size == 0) return 0;
    unsigned piece = data[0] % 64 + 1;
    const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
    const core::DriverMessage whole = core::parseDriverMessage(message);

    const std::size_t hash = message.find('#');
    const std::optional<core::DriverStore> store = core::loadCommandStore(message.substr(0, hash));
    fuzz::check(whole.isDriverData == store.has_value(), "driver data is what a load command starts");
    if (!store || hash == std::string_view::npos) return 0;
    core::DriverBlockReader reader(*store);
    for (std::string_view rest = message.substr(hash + 1); !rest.empty();) {
        const std::size_t n = std::min<std::size_t>(piece, rest.size());
        reader.add(rest.substr(0, n));
        rest.remove_prefix(n);
        piece = piece * 7 % 61 + 1;
    }
    const core::DriverMessage streamed = reader.result();
    fuzz::check(streamed.ok == whole.ok && streamed.problem == whole.problem && streamed.store == whole.store,
                "a block read in pieces reads as the whole message");
    if (!whole.ok) {
        fuzz::check(!whole.problem.empty(), "a refused block says why");
        return 0;
    }
    fuzz::check(streamed.info.name == whole.info.name && streamed.info.instrument == whole.info.instrument &&
                    streamed.info.revision == whole.info.revision && streamed.info.size == whole.info.size,
                "a block read in pieces gives the same image fields");
    fuzz::check(core::driverImageProblem(whole.info).empty(), "a taken image has valid fields");
    const std::string image = core::makeDriverImage(whole.info);
    const std::size_t start = hash + 1;  // the count digit
    const std::size_t digits = static_cast<std::size_t>(message[start] - '0');
    fuzz::check(message.substr(start + 1 + digits, image.size()) == image, "a taken image is made again byte for byte");
    return 0;
}
