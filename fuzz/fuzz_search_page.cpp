// The search-result readers: the older result markup, the page title and a drop's text.
#include <cstddef>
#include <cstdint>

#include "site/search_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)tamarisk::parse_items(text);
    (void)tamarisk::page_title_of(text);
    (void)tamarisk::parse_drop(text);
    return 0;
}
