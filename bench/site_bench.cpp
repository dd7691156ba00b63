// Site access: judging a whole scan of titles with the user's rules loaded, and reading one
// large item page.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "core/json_store.h"
#include "site/item_page.h"
#include "site/price_rules.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

QStringList make_titles(int n) {
    const char* stems[] = {"YAMAHA SG2000 1980年製",       "ヤマハ SGV800 ハードケース付",
                           "B.C.Rich Mockingbird Supreme", "Fender Japan ST62-US 美品",
                           "Greco EG-500 国産ビンテージ",  "アンティーク 椅子 木製",
                           "Ibanez RG550 ジャンク",        "Burny MG-145S シグネチャー",
                           "ESP HORIZON カスタム",         "エフェクター BOSS DS-1"};
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("%1 No.%2 送料無料").arg(QString::fromUtf8(stems[i % 10])).arg(i);
    return out;
}

// 50 user rules of the kinds a scouting tool writes: brand and model alternatives.
QByteArray user_rules(int n) {
    QStringList rules;
    for (int i = 0; i < n; ++i)
        rules
            << QStringLiteral(
                   R"({"re": "Model%1[-\\s]?X|モデル%1|\\bMK%1\\b", "model": "user %1", "ceiling": %2, "sell": %3})")
                   .arg(i)
                   .arg(10000 + i * 100)
                   .arg(20000 + i * 100);
    return ("[" + rules.join(",\n") + "]").toUtf8();
}

void BM_judge_5000_titles_50_user_rules(benchmark::State& state) {
    test::TempEnv env;
    write_file_atomic(my_rules_path(), user_rules(50));
    if (load_my_rules() != 50) state.SkipWithError("user rules not loaded");
    const QStringList titles = make_titles(5000);
    for (auto _ : state) {
        int64_t buys = 0;
        for (int i = 0; i < titles.size(); ++i) {
            Verdict v = judge(titles[i], 20000 + (i % 200) * 1000);
            buys += v.ceiling;
        }
        benchmark::DoNotOptimize(buys);
    }
    state.SetItemsProcessed(state.iterations() * titles.size());
}
BENCHMARK(BM_judge_5000_titles_50_user_rules)->Unit(benchmark::kMillisecond);

QString big_item_page() {
    // The saved sample page beside this file's folder.
    QFile f(QFileInfo(QStringLiteral(__FILE__)).absolutePath() + "/../tests/fixtures/item_running.html");
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString page = QString::fromUtf8(f.readAll());
    // Grow the page to about 300 KB with description text in front of the page data, as a
    // long listing does.
    const QString para =
        QStringLiteral("<p>状態は写真でご確認ください。発送は入金確認後二日以内です。</p>\n");
    QString pad;
    while (page.toUtf8().size() + pad.toUtf8().size() < 300 * 1024) pad += para;
    page.insert(page.indexOf(QStringLiteral("<script id=\"__NEXT_DATA__\"")), pad);
    return page;
}

void BM_parse_item_page_300kb(benchmark::State& state) {
    test::TempEnv env;
    const QString page = big_item_page();
    if (page.isEmpty()) state.SkipWithError("fixture missing");
    for (auto _ : state) {
        ItemDetail d = parse_item_page(page);
        EndBids e = parse_endbids(page);
        benchmark::DoNotOptimize(d.price);
        benchmark::DoNotOptimize(e.seller);
    }
    state.SetBytesProcessed(state.iterations() * page.toUtf8().size());
}
BENCHMARK(BM_parse_item_page_300kb)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
