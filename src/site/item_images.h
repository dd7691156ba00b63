#pragma once
// Pictures for the table and the detail preview. They come from the site's image servers,
// not its item pages, so they skip the gate's spacing but still stop during a cool-down.
// Every failure gives no image.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

namespace tamarisk {

constexpr qint64 IMAGE_MAX_BYTES = 10 * 1024 * 1024;  // larger downloads are refused
constexpr int IMAGE_ALLOC_LIMIT_MB = 64;              // decoder allocation limit
constexpr int IMAGE_MAX_EDGE = 10000;                 // pixel edge a decoded picture may have

std::optional<QImage> fetch_image(const QString& url, int maxw);
std::optional<QImage> fetch_thumb(const QString& url);

// The decoding half (pure): scaled to at most maxw wide, or fitted into a box×box square.
std::optional<QImage> decode_image_to_width(const QByteArray& bytes, int maxw);
std::optional<QImage> decode_image_to_box(const QByteArray& bytes, int box);

}  // namespace tamarisk
