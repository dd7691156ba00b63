#include "core/standin.h"

#include "core/bid_log.h"
#include "core/paths.h"

namespace tamarisk {

QString standin_line(const QString& what) {
    return QStringLiteral("ℹ%1はこの版ではまだ使えません").arg(what);
}

void Standin::unavailable() {
    if (told_) return;
    told_ = true;
    // The preview writes nothing and has its own demo data in place of the missing parts.
    if (run_mode() == RunMode::Main) log(standin_line(what_));
}

}  // namespace tamarisk
