#pragma once
// An optional owner extension that adds a market-price column after the price column. No
// extension ships with the program: market_extension() is null unless one is installed, and
// then the column appears only while it says it is available.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tamarisk {

// How an extension reports its own failures: the program's quiet reporter.
using QuietReporter = std::function<void(const QString& tag, const QString& text)>;

class MarketPriceExtension {
public:
    virtual ~MarketPriceExtension() = default;
    virtual bool available() const = 0;
    virtual QString HEAD() const = 0;  // column heading
    virtual int WIDTH() const = 0;     // column width in pixels
    // Cell text, or nullopt while not yet computed.
    virtual std::optional<QString> cached_text(const QString& title) const = 0;
    // Sort key, or nullopt while not yet computed (such rows sort last).
    virtual std::optional<double> sort_value(const QString& title) const = 0;
    // Slow: computes and caches the values, titles without a value included.
    virtual void warm(const QStringList& titles) = 0;
    virtual void set_quiet_reporter(QuietReporter report) = 0;
};

// Installs an extension and hands it the quiet reporter; nullptr removes it.
void install_market_extension(std::shared_ptr<MarketPriceExtension> ext);
std::shared_ptr<MarketPriceExtension> market_extension();

}  // namespace tamarisk
