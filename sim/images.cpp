// The image host: real JPEG/PNG photos (600×450) and thumbnails (300×300), drawn once per
// auction and picture number so that decoding and scaling are exercised for real.
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <map>

#include "pages.h"

namespace sim {

namespace {

// The seed's bytes are mixed into one number that sets both hues, so the same key gives the same
// picture after a cache clear or a restart. The second hue uses the number shifted by 9 bits, so
// background and shape vary separately.
std::string draw(const std::string& seed, int w, int h, const char* format) {
    uint32_t hash = 2166136261u;
    for (unsigned char ch : seed) hash = (hash ^ ch) * 16777619u;
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor::fromHsv(static_cast<int>(hash % 360), 90, 230));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv(static_cast<int>((hash >> 9) % 360), 160, 120));
    p.setPen(Qt::NoPen);
    // A guitar-ish body and neck, so a person can tell the pictures apart.
    p.drawEllipse(QRectF(w * 0.15, h * 0.35, w * 0.4, h * 0.5));
    p.drawEllipse(QRectF(w * 0.22, h * 0.15, w * 0.3, h * 0.35));
    p.setBrush(QColor(60, 40, 20));
    p.drawRect(QRectF(w * 0.5, h * 0.45, w * 0.42, h * 0.06));
    // Painting must be finished before the image is saved below.
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format, 85);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::mutex g_cache_mu;
std::map<std::string, std::string> g_cache;

std::string cached(const std::string& key, int w, int h, const char* format) {
    // The lock is held while drawing too, so two requests for the same new picture draw it once
    // and the second gets the stored bytes. The cost is that other pictures wait meanwhile.
    std::lock_guard lk(g_cache_mu);
    auto it = g_cache.find(key);
    if (it != g_cache.end()) return it->second;
    std::string bytes = draw(key, w, h, format);
    // The size is tested before the insert, so the map reaches 2001 entries at most; the next new
    // key empties it and starts again at one. Callers hold copies, so clearing takes nothing from
    // them.
    if (g_cache.size() > 2000) g_cache.clear();
    g_cache[key] = bytes;
    return bytes;
}

}  // namespace

bool handle_image_host(Ctx& c) {
    const std::string prefix = "/images.auctions.sim/";
    const std::string& p = c.req.path;
    if (!starts_with(p, prefix) || (c.req.method != "GET" && c.req.method != "HEAD")) return false;
    std::string rest = p.substr(prefix.size());
    std::string bytes, type;
    // The length test lets the suffix compare start at a valid position and also rejects a name
    // that is nothing but ".png".
    bool png = rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".png") == 0;
    bool jpg = rest.size() > 4 && (rest.compare(rest.size() - 4, 4, ".jpg") == 0 ||
                                   (rest.size() > 5 && rest.compare(rest.size() - 5, 5, ".jpeg") == 0));
    if (!png && !jpg) return false;
    const char* format = png ? "PNG" : "JPEG";
    type = png ? "image/png" : "image/jpeg";
    // The whole rest of the path is the cache key, folder and extension included, so a photo and
    // its thumbnail are separate entries and also differ in colour.
    if (starts_with(rest, "image/"))
        bytes = cached(rest, 600, 450, format);
    else if (starts_with(rest, "thumb/"))
        bytes = cached(rest, 300, 300, format);
    else
        return false;
    // The damage is done to the copy, after the cache, so turning the knob off brings the good
    // picture back. The result is 220 bytes: the first 20 are real, so the file signature and
    // content type still look right, and decoding has to fail later.
    if (knob_bool(c.w.site_knobs, "image_corrupt", false))
        bytes = bytes.substr(0, 20) + std::string(200, 'x');
    c.res.status = 200;
    c.res.set_header("Cache-Control", "max-age=60");
    c.res.set_content(bytes, type);
    return true;
}

}  // namespace sim
