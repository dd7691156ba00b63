// The endpoint override file (TAMARISK_ENDPOINTS) merged over the defaults.
#include <cstddef>
#include <cstdint>

#include "core/endpoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)tamarisk::endpoints_from_json(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
