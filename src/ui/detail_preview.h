#pragma once
// The right-hand side when no embedded browser can run: the selected item's description and
// photographs, read from the site on a worker. Only the last selection is shown; a read for an
// earlier one is dropped as soon as another row is selected.
#include <QImage>
#include <QScrollArea>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "site/item_page.h"

class QVBoxLayout;

namespace tamarisk {

class DetailPreview : public QScrollArea {
    Q_OBJECT
public:
    struct Reads {
        std::function<ItemDetail(const QString&)> detail;                    // default: fetch_detail (urgent)
        std::function<std::optional<QImage>(const QString&, int)> image;  // default: fetch_image
        std::function<void(std::function<void()>)> worker;                // default: the worker pool
    };

    explicit DetailPreview(QWidget* parent = nullptr);
    void set_reads(Reads r);

    // "読み込み中…", then the item's details once they are read.
    void show_item(const QString& aid);
    // The texts shown now (for tests).
    QStringList texts() const;
    int photo_count() const;

protected:
    void wheelEvent(QWheelEvent* e) override;

private:
    void clear();
    void render(const ItemDetail& d, const QList<QImage>& photos, int token);
    int text_width() const;

    QWidget* inner_;
    QVBoxLayout* layout_;
    Reads reads_;
    std::shared_ptr<std::atomic<int>> token_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tamarisk
