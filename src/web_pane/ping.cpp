// The ping answer: proves that the front window still evaluates scripts. It does not check
// readiness first, so a window that does not answer takes up to 20 s and then fails, which is
// the symptom the main process looks for.
#include "core/text.h"
#include "web_pane/jobs.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::pane {

void _ping(PaneCore& c, const QString& token) {
    Json ans = Json::object();
    ans["token"] = token.toStdString();
    QString failure;
    try {
        WebWin* w = c.front;
        if (!w) throw std::runtime_error("no front window");
        WebResult r = w->eval(QStringLiteral("1+1"));
        if (!r.ok) {
            failure = r.err;
        } else {
            bool num = false;
            double v = r.value.toDouble(&num);
            if (!num || v != 2.0) {
                failure =
                    "JSブリッジ異常: " + (r.value.isValid() ? r.value.toString() : QStringLiteral("None"));
            } else {
                WebResult u = w->url();
                if (!u.ok) {
                    failure = u.err;
                } else {
                    ItemState st = _read_state(*w);
                    ans["ok"] = true;
                    ans["url"] = u.text().toStdString();
                    ans["price"] = st.price;
                }
            }
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        ans = Json::object();
        ans["token"] = token.toStdString();
        ans["ok"] = false;
        ans["err"] = cut_chars(failure, 120).toStdString();
    }
    QString err;
    if (!write_record(c.path(WEBPING), dump_compact(ans), &err)) pane_quiet(c, "_ping:write", err);
    if (!failure.isEmpty()) pane_quiet(c, "_ping", web_error(failure));
}

}  // namespace tamarisk::pane
