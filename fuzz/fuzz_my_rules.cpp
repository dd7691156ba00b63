// my_rules.json with the user's own patterns: the rules read from the bytes, then every title
// judged by them (user patterns run on every row, so they must stay within their limits).
#include <cstddef>
#include <cstdint>

#include "site/price_rules.h"

using namespace tamarisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QStringList dropped;
    auto rules = parse_my_rules(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &dropped);
    if (!rules) return 0;
    static const QString titles[] = {
        QStringLiteral("Fender Stratocaster ストラトキャスター USA 1998"),
        QStringLiteral("ジャンク ギター aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"),
        QString(),
    };
    for (const QString& t : titles) {
        (void)judge_with(*rules, t, 50'000);
        (void)judge_with(*rules, t, 0);
    }
    return 0;
}
