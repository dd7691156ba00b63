// The JSON stores as read from disk: the text parsed, then every store's normalisation run on
// it (a snipe record and a list of them, the accounts book, the window state) and written back.
#include <cstddef>
#include <cstdint>

#include "accounts/account_book.h"
#include "snipe/snipe_record.h"
#include "ui/ui_state.h"

using namespace tamarisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = parse_json(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!doc) return 0;
    (void)dump_store(*doc);
    (void)dump_compact(*doc);

    if (auto s = Snipe::from_json(*doc)) (void)dump_store(s->json());
    if (doc->is_array())
        for (const Json& el : *doc)
            if (auto s = Snipe::from_json(el)) (void)dump_compact(s->json());

    (void)dump_store(normalize_accounts(*doc));

    Json ui = *doc;
    (void)migrate_uistate(ui);
    (void)initial_geometry(ui, 900);
    (void)parse_geometry(jstr(ui, "main_geom"));
    return 0;
}
