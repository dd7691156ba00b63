// The daily error report's summary over any errors.log text.
#include <cstddef>
#include <cstdint>

#include "service/error_summary.h"

using namespace tamarisk;

// Decodes the bytes as UTF-8 and summarises them twice, once with a fixed time string and once
// with an empty one; only a crash counts as failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const ErrorSummary s = _err_summary(text, QStringLiteral("2026-01-01T00:00:00"));
    (void)error_report_body(s.items, "0");
    (void)_err_summary(text, QString());
    return 0;
}
