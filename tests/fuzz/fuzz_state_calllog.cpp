// Fuzz target for the call log reader: any bytes must decode to a list or to nothing,
// without a crash or a stall, and whatever decodes must survive a re-encode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CallLogArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto records = CallLogArchive::decode(bytes);
    if (records) {
        auto again = CallLogArchive::decode(CallLogArchive::encode(*records));
        if (!again || *again != *records) std::abort();
    }
    return 0;
}
