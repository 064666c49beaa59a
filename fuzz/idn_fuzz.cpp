// Fuzz target: the "*IDN?" reply as identification reads it, in the reply buffer it fills (a shorter
// reply leaves the tail of the one before). A model is named only when its name is in the buffer.
#include "session/identify.h"
#include "session/session.h"
#include "support/fuzz_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrowynd;
    using session::IdnKind;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string buffer(1054, '\0');
    // Two replies into one buffer, as a repeated question after the Load-switch prompt reads them.
    const std::size_t cut = input.find(fuzz::kRecordSep);
    session::placeReply(buffer, input.substr(0, cut));
    if (cut != std::string_view::npos) session::placeReply(buffer, input.substr(cut + 1));

    const session::IdnResult id = session::classifyIdn(buffer);
    const bool loader = buffer.find("LOADER") != std::string::npos;
    switch (id.kind) {
        case IdnKind::Model:
            fuzz::check(buffer.find("Q" + std::to_string(id.moduleType)) != std::string::npos,
                        "a model is named only when the buffer holds its name");
            break;
        case IdnKind::Loader: fuzz::check(loader && id.moduleType == 6706, "LOADER is a Q6706 in loader mode"); break;
        case IdnKind::Unknown:
            fuzz::check(!loader && id.moduleType == 0, "an unknown reply leaves no module type");
            for (const char* name : {"Q6705", "Q6706", "Q6626", "Q6620", "Q6621"})
                fuzz::check(buffer.find(name) == std::string::npos, "a known name is never unknown");
            break;
    }
    return 0;
}
