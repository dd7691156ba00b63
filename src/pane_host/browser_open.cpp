/*
 * Narrows a list of addresses to plain web links and passes them to an external browser.
 * open_in_chrome trims and checks each entry, then tries the program found by find_chrome and
 * turns to the desktop only if that fails.
 */
#include "pane_host/browser_open.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "core/errors.h"

namespace tamarisk {

QString find_chrome() {
    for (const char* name : {"google-chrome-stable", "google-chrome", "chromium", "chromium-browser"}) {
        QString p = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!p.isEmpty()) return p;
    }
    return {};
}

bool valid_browser_url(const QString& url) {
    if (url.isEmpty() || url.size() > 2048) return false;
    // Refuses spaces and control characters before QUrl parses the text.
    for (QChar c : url)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f) return false;
    QUrl u(url, QUrl::StrictMode);
    // Text before an "@" can make a link look like it leads to a different host.
    if (!u.isValid() || u.host().isEmpty() || !u.userInfo().isEmpty()) return false;
    const QString scheme = u.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void SystemBrowser::open_in_chrome(const QStringList& urls) {
    QStringList ok;
    for (const QString& u : urls) {
        if (u.trimmed().isEmpty()) continue;
        if (valid_browser_url(u.trimmed()))
            ok << u.trimmed();
        else
            quiet("open_in_chrome:url", note(QStringLiteral("not an http(s) address")));
    }
    if (ok.isEmpty()) return;
    const QString chrome = find_chrome();
    // False means that the program could not be started, so the desktop gets the same addresses.
    if (!chrome.isEmpty() && QProcess::startDetached(chrome, ok)) return;
    for (const QString& u : ok)
        if (!QDesktopServices::openUrl(QUrl(u, QUrl::StrictMode)))
            quiet("open_in_chrome:default", note(QStringLiteral("the desktop could not open the address")));
}

}  // namespace tamarisk
