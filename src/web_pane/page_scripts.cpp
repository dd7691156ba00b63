#include "web_pane/page_scripts.h"

#include <QFile>
#include <QHash>
#include <mutex>

namespace tamarisk::pane {

QString page_script(const QString& name) {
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
