/*
 * Shows one item's description and photos in a scrolling column. show_item() puts up a loading
 * line and starts a worker, which reads the details and then the photos and posts them back to
 * render(). Each selection raises a shared counter, and a read carries the value it started with;
 * once the two differ, its result is dropped. The worker holds copies of the counter and the read
 * functions, so it does not reach into the widget for them.
 */
#include "ui/detail_preview.h"

#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "core/errors.h"
#include "core/workers.h"
#include "site/item_images.h"

namespace tamarisk {

namespace {
const char* const LOADING = "読み込み中…";
const char* const NO_PHOTOS = "（写真を取得できませんでした）";
const char* const READ_FAILED = "取得失敗: ";
constexpr int DESC_CHARS = 300;
constexpr int MIN_PHOTO_WIDTH = 240;

QLabel* grey_label(const QString& text, const char* colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);  // descriptions are the seller's text
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return l;
}
}  // namespace

DetailPreview::DetailPreview(QWidget* parent) : QScrollArea(parent) {
    setObjectName(QStringLiteral("detail_preview"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // The inner widget follows the viewport's width, so the labels wrap instead of running out to
    // the right, where there is no scroll bar.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inner_ = new QWidget(this);
    inner_->setAutoFillBackground(true);
    QPalette pal = inner_->palette();
    pal.setColor(QPalette::Window, QColor(QStringLiteral("#fafafa")));
    inner_->setPalette(pal);
    layout_ = new QVBoxLayout(inner_);
    layout_->setContentsMargins(12, 12, 12, 12);
    layout_->setAlignment(Qt::AlignTop);
    setWidget(inner_);
    reads_.detail = [](const QString& aid) { return fetch_detail(aid, true); };
    reads_.image = [](const QString& url, int w) { return fetch_image(url, w); };
    reads_.worker = [](std::function<void()> fn) { run_on_worker(std::move(fn)); };
}

// Empty members leave the present function in place, so a caller can replace just one of the
// three.
void DetailPreview::set_reads(Reads r) {
    if (r.detail) reads_.detail = std::move(r.detail);
    if (r.image) reads_.image = std::move(r.image);
    if (r.worker) reads_.worker = std::move(r.worker);
}

int DetailPreview::text_width() const {
    // 24 is the left and right margin of the layout, 12 each: a viewport of 400 gives 376. The
    // lower bound keeps the width positive while the viewport is still tiny.
    return std::max(1, viewport()->width() - 24);
}

void DetailPreview::clear() {
    while (QLayoutItem* it = layout_->takeAt(0)) {
        delete it->widget();
        delete it;
    }
}

void DetailPreview::show_item(const QString& aid) {
    // If item A got token 5, selecting B makes the counter 6, and A's worker stops at its next
    // comparison.
    const int token = ++*token_;
    clear();
    layout_->addWidget(grey_label(QString::fromUtf8(LOADING), "#888", inner_));
    // Measured here because widgets belong to the GUI thread. A viewport of 600 asks for photos
    // 576 wide; one of 200 would give 176 and is raised to 240.
    const int width = std::max(MIN_PHOTO_WIDTH, viewport()->width() - 24);
    auto current = token_;
    auto reads = reads_;
    QPointer<DetailPreview> self(this);
    reads_.worker([aid, token, width, current, reads, self] {
        ItemDetail d;
        // The reason the user reads is Japanese; the transport's own text goes to errors.log.
        try {
            // A read can fail by an error in the result or by an exception. Both end with the
            // reason as the description and no images, so render() needs no failure case of its
            // own.
            d = reads.detail(aid);
            if (d.err.failed()) {
                d.desc = QString::fromUtf8(READ_FAILED) + _ja_code(QStringLiteral("ERR:") + d.err.error);
                d.images.clear();
            }
        } catch (const std::exception& e) {
            d = ItemDetail{};
            d.desc = QString::fromUtf8(READ_FAILED) + _ja_exc(error_from(e), QStringLiteral("detail"));
        }
        // Kept as QImage, which can be used off the GUI thread; render() turns them into pixmaps.
        QList<QImage> photos;
        for (const QString& url : d.images) {
            // Tested before each photo, so an outdated read loads at most the one it is already
            // on. A photo that cannot be read is skipped and the rest still appear.
            if (current->load() != token) return;  // another row was selected
            if (auto img = reads.image(url, width)) photos << *img;
        }
        if (current->load() != token || !self) return;
        post_to_loop(self.data(), [self, d, photos, token] {
            if (self) self->render(d, photos, token);
        });
    });
}

void DetailPreview::render(const ItemDetail& d, const QList<QImage>& photos, int token) {
    // Compared again here, because another item may have been selected between posting the result
    // and running this.
    if (token != token_->load()) return;
    clear();
    if (!d.desc.isEmpty()) {
        QLabel* desc = grey_label(d.desc.left(DESC_CHARS), "#444", inner_);
        desc->setMaximumWidth(text_width());
        layout_->addWidget(desc);
    }
    // Also appears under a failure message, since a failed read comes without images.
    if (photos.isEmpty()) layout_->addWidget(grey_label(QString::fromUtf8(NO_PHOTOS), "#888", inner_));
    for (const QImage& img : photos) {
        auto* l = new QLabel(inner_);
        l->setObjectName(QStringLiteral("photo"));
        l->setPixmap(QPixmap::fromImage(img));
        layout_->addWidget(l);
    }
    // Without this the new item would open at the scroll position of the previous one.
    verticalScrollBar()->setValue(0);
}

QStringList DetailPreview::texts() const {
    QStringList out;
    // Photos are QLabels too, but they carry a pixmap and no text, so the empty-text test leaves
    // them out.
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* l = qobject_cast<QLabel*>(layout_->itemAt(i)->widget()); l && !l->text().isEmpty()) out << l->text();
    return out;
}

int DetailPreview::photo_count() const {
    int n = 0;
    for (int i = 0; i < layout_->count(); ++i)
        if (auto* l = qobject_cast<QLabel*>(layout_->itemAt(i)->widget()); l && l->objectName() == "photo") ++n;
    return n;
}

void DetailPreview::wheelEvent(QWheelEvent* e) {
    // One step per notch, up for a positive delta.
    const int notches = e->angleDelta().y() / 120;
    QScrollBar* sb = verticalScrollBar();
    sb->setValue(sb->value() - notches * sb->singleStep());
    e->accept();
}

}  // namespace tamarisk
