#pragma once
// Opening item pages in the user's own browser for a manual bid: Google Chrome or Chromium when
// one is on PATH, else the desktop's default browser. Only well-formed http(s) addresses leave
// the program, so no text can turn into a command-line option or another kind of link.
#include <QString>
#include <QStringList>

#include "pane_host/host_seams.h"

namespace tamarisk {

// The first of google-chrome-stable, google-chrome, chromium, chromium-browser on PATH, or "".
QString find_chrome();
// An absolute http or https URL with a host and nothing that is not URL text.
bool valid_browser_url(const QString& url);

class SystemBrowser : public BrowserOpener {
public:
    // Drops empty and invalid entries; Chrome once with all URLs, else each URL by the desktop.
    void open_in_chrome(const QStringList& urls) override;
};

}  // namespace tamarisk
