#include "web_pane/page_scripts.h"

#include <QFile>
#include <QHash>
#include <mutex>

// The scripts live in a static library: register its resources before the first use.
static void init_page_script_resources() {
    Q_INIT_RESOURCE(page_scripts);
}

namespace tamarisk::pane {

namespace {

// Scripts that act on one item's page share the helpers of item_page.js.
const char* const ITEM_PAGE_SCRIPTS[] = {"bid_open", "bid_fill", "bid_final", "bid_outcome",
                                         "minread",  "rejscan",  "state"};

QString read_script_file(const QString& file) {
    QFile f(":/web_pane/scripts/" + file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

bool uses_item_page(const QString& name) {
    for (const char* n : ITEM_PAGE_SCRIPTS)
        if (name == QLatin1String(n)) return true;
    return false;
}

}  // namespace

QString page_script(const QString& name) {
    static std::once_flag once;
    std::call_once(once, [] { init_page_script_resources(); });
    static std::mutex mu;
    static QHash<QString, QString> cache;
    std::lock_guard lk(mu);
    auto it = cache.find(name);
    if (it != cache.end()) return it.value();
    QString src = read_script_file(name + ".js");
    // Still one function expression: a closure that holds the helpers and returns the script.
    // The opening parenthesis stays on the line of `return`, ahead of the script's comments.
    if (!src.isEmpty() && uses_item_page(name))
        src = "(function () {\n" + read_script_file(QStringLiteral("item_page.js")) + "\nreturn (\n" + src +
              "\n);\n})()";
    cache.insert(name, src);
    return src;
}

QString script_call(const QString& name, const Json& args) {
    QString src = page_script(name);
    if (src.isEmpty()) return QStringLiteral("null");
    return "(" + src + ")(" + QString::fromUtf8(dump_compact(args)) + ")";
}

}  // namespace tamarisk::pane
