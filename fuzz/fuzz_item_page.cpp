// The item-page reader on any page text: the page facts, the end-time and bid-count read and
// the page data block.
#include <cstddef>
#include <cstdint>

#include "site/item_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)tamarisk::parse_item_page(html);
    (void)tamarisk::parse_endbids(html);
    (void)tamarisk::parse_next_data(html);
    (void)tamarisk::parse_next_json(html);
    return 0;
}
