/*
 * Downloads pictures and turns their bytes into scaled images. The two fetch functions first
 * refuse preview, a closed gate and unusable addresses, then pass the downloaded body to the
 * matching decode function, which never enlarges a picture. Exceptions end in the fetch functions
 * as no image, so a caller has one failure case to handle.
 */
#include "site/item_images.h"

#include <QBuffer>
#include <QImageReader>
#include <mutex>

#include "core/http.h"
#include "core/paths.h"
#include "core/preview_block.h"
#include "site/item_page.h"
#include "site/request_gate.h"

namespace tamarisk {

namespace {

// Decodes with a bounded allocation: a small file may still declare a huge picture.
std::optional<QImage> decode(const QByteArray& bytes) {
    static std::once_flag once;
    std::call_once(once, [] {
        // Process-wide in Qt; we lower it to a size no photograph of an item page reaches.
        QImageReader::setAllocationLimit(IMAGE_ALLOC_LIMIT_MB);
    });
    if (bytes.isEmpty()) return std::nullopt;
    QBuffer buf;
    buf.setData(bytes);
    if (!buf.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buf);
    reader.setDecideFormatFromContent(true);
    // Read from the picture's header before any pixels are decoded, so an oversized one is refused
    // cheaply. Some formats give no size here; for those the allocation limit set above still
    // holds.
    QSize sz = reader.size();
    if (sz.isValid()) {
        if (sz.width() > IMAGE_MAX_EDGE || sz.height() > IMAGE_MAX_EDGE) return std::nullopt;
        // Four bytes a pixel: 4096×4096 is exactly 64 MiB and passes, while 5000×4000 needs
        // 80,000,000 bytes and is refused although both edges are within bounds.
        if (qint64(sz.width()) * sz.height() * 4 > qint64(IMAGE_ALLOC_LIMIT_MB) * 1024 * 1024)
            return std::nullopt;
    }
    QImage img = reader.read();
    if (img.isNull() || img.width() <= 0 || img.height() <= 0) return std::nullopt;
    return img.convertToFormat(QImage::Format_RGB32);
}

std::optional<QByteArray> download(const QString& url, double timeout) {
    if (!is_http_url(url)) return std::nullopt;
    HttpRequest req;
    req.url = url;
    req.timeout_s = timeout;
    req.max_bytes = IMAGE_MAX_BYTES;
    HttpResponse r = http_request(req);
    if (!r.ok) return std::nullopt;
    return r.body;
}

}  // namespace

std::optional<QImage> decode_image_to_width(const QByteArray& bytes, int maxw) {
    if (maxw <= 0) return std::nullopt;
    auto img = decode(bytes);
    if (!img) return std::nullopt;
    if (img->width() > maxw) {
        // 4000×3000 at maxw 300 gives a height of 225. A very flat picture such as 5000×10 at maxw
        // 100 would round down to 0, hence the minimum of 1.
        int h = std::max(1, int(qint64(img->height()) * maxw / img->width()));
        return img->scaled(maxw, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return img;
}

std::optional<QImage> decode_image_to_box(const QByteArray& bytes, int box) {
    if (box <= 0) return std::nullopt;
    auto img = decode(bytes);
    if (!img) return std::nullopt;
    const qint64 w = img->width(), h = img->height();
    if (w <= box && h <= box) return img;
    // The longer edge becomes the box; the other keeps the proportion, rounded to nearest.
    const int nw = w >= h ? box : int(std::max<qint64>(1, (w * box + h / 2) / h));
    // Adding half the divisor rounds to nearest: 1000×667 in a box of 100 gives (66700 + 500) /
    // 1000 = 67, where plain division would give 66.
    const int nh = w >= h ? int(std::max<qint64>(1, (h * box + w / 2) / w)) : box;
    return img->scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QImage> fetch_image(const QString& url, int maxw) {
    try {
        if (is_preview()) {
            _preview_block(QStringLiteral("fetch_image"));
            return std::nullopt;
        }
        if (!_yahoo_ok(false) || url.isEmpty()) return std::nullopt;
        auto bytes = download(url, 20.0);
        return bytes ? decode_image_to_width(*bytes, maxw) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QImage> fetch_thumb(const QString& url) {
    try {
        if (is_preview()) {
            _preview_block(QStringLiteral("fetch_thumb"));
            return std::nullopt;
        }
        if (!_yahoo_ok(false) || url.isEmpty() || url.startsWith(QStringLiteral("data:")))
            return std::nullopt;
        // An address without a scheme would not pass as an http address in download(), so it gets
        // https first.
        QString u = url.startsWith(QStringLiteral("//")) ? QStringLiteral("https:") + url : url;
        auto bytes = download(u, 15.0);
        return bytes ? decode_image_to_box(*bytes, THUMB) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tamarisk
