/*
 * Appends one JSON line per event and swallows every exception, so a failing trail cannot stop its
 * caller.
 */
#include "web_pane/protocol/pane_diag.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cmath>

#include "core/clock.h"
#include "core/json_store.h"

namespace tamarisk::pane {

void append_diag(const QString& data_folder, const QString& ev, double t0, const Json& extra) {
    try {
        const QString path = data_folder + "/webdiag.txt";
        QByteArray p = QFile::encodeName(path);
        struct stat st {};
        // The size is tested before the append, so the last record may pass the limit; the next
        // call then drops the whole trail.
        if (::stat(p.constData(), &st) == 0 && st.st_size > DIAG_MAX_BYTES) ::unlink(p.constData());
        double now = time_source().wall();
        Json rec = Json::object();
        rec["pid"] = int64_t(::getpid());
        rec["at"] = fmt_jst(now, "MM/dd HH:mm:ss").toStdString();
        rec["ev"] = ev.toStdString();
        rec["el"] = std::round((now - t0) * 10.0) / 10.0;
        // Extra keys come last, so one named "el" or "pid" replaces the standard value.
        if (extra.is_object())
            for (auto it = extra.begin(); it != extra.end(); ++it) rec[it.key()] = it.value();
        append_file(path, dump_compact(rec) + "\n");
    } catch (...) {
    }
}

}  // namespace tamarisk::pane
