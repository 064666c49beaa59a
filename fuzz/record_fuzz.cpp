// Fuzz target: RPC record marking. Any stream must end in a record, a clean refusal, or its end;
// never a read past the input or an allocation above the bound.
#include "net/rpc_record.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ferrowynd;
    constexpr std::size_t kBound = 4096;
    net::MemorySource source(std::span<const std::uint8_t>(data, size));
    std::vector<std::uint8_t> record;
    for (;;) {
        const rpc::RecordStatus status = rpc::readRecord(source, kBound, net::Deadline::never(), record);
        if (record.size() > kBound) std::abort();
        if (status != rpc::RecordStatus::Ok) break;
    }
    return 0;
}
