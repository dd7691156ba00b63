/*
 * Keeps one optional extension behind a mutex; its reporter is set before the pointer is
 * published, and the shared_ptr handed out keeps a replaced extension alive while in use.
 */
#include "site/market_ext.h"

#include <mutex>

#include "core/errors.h"

namespace tamarisk {

namespace {
std::mutex g_mu;
std::shared_ptr<MarketPriceExtension> g_ext;
}  // namespace

void install_market_extension(std::shared_ptr<MarketPriceExtension> ext) {
    if (ext) ext->set_quiet_reporter([](const QString& tag, const QString& text) { quiet(tag, text); });
    std::lock_guard lk(g_mu);
    g_ext = std::move(ext);
}

std::shared_ptr<MarketPriceExtension> market_extension() {
    std::lock_guard lk(g_mu);
    return g_ext;
}

}  // namespace tamarisk
