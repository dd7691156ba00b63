#include "web_pane/page_scripts.h"

#include <QFile>
#include <QHash>
#include <mutex>

// The scripts live in a static library: register its resources before the first use.
static void init_page_script_resources() {
    Q_INIT_RESOURCE(page_scripts);
}

namespace tamarisk::pane {

QString page_script(const QString& name) {
    static std::once_flag once;
    std::call_once(once, [] { init_page_script_resources(); });
    static std::mutex mu;
    static QHash<QString, QString> cache;
    std::lock_guard lk(mu);
    auto it = cache.find(name);
    if (it != cache.end()) return it.value();
    QFile f(":/web_pane/scripts/" + name + ".js");
    QString src = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    cache.insert(name, src);
    return src;
}

QString script_call(const QString& name, const Json& args) {
    QString src = page_script(name);
    if (src.isEmpty()) return QStringLiteral("null");
    return "(" + src + ")(" + QString::fromUtf8(dump_compact(args)) + ")";
}

}  // namespace tamarisk::pane
