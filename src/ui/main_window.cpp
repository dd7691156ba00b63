#include "ui/main_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

namespace tamarisk {

const char* const APP_TITLE = "オークション自動入札ソフト タマリスク";

void ClickLabel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit left_clicked();
    if (e->button() == Qt::RightButton) emit right_clicked();
    QLabel::mousePressEvent(e);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("main_window"));
    setWindowTitle(QString::fromUtf8(APP_TITLE));
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("main_split"));
    list_area_ = new QWidget(splitter_);
    list_area_->setObjectName(QStringLiteral("list_area"));
    list_area_->setLayout(new QVBoxLayout());
    list_area_->layout()->setContentsMargins(0, 0, 0, 0);
    pane_host_ = new QWidget(splitter_);
    pane_host_->setObjectName(QStringLiteral("web_host"));
    pane_host_->setLayout(new QVBoxLayout());
    pane_host_->layout()->setContentsMargins(0, 0, 0, 0);
    splitter_->addWidget(list_area_);
    splitter_->addWidget(pane_host_);
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 2);
    setCentralWidget(splitter_);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setTextFormat(Qt::PlainText);  // status texts carry item titles
    clock_ = new ClickLabel(this);
    clock_->setObjectName(QStringLiteral("clock_label"));
    clock_->setTextFormat(Qt::PlainText);
    clock_->setCursor(Qt::PointingHandCursor);
    clock_->setToolTip(QStringLiteral("クリックで再同期・右クリックで時計の直し方"));
    andon_ = new ClickLabel(QStringLiteral("🟢 正常"), this);
    andon_->setObjectName(QStringLiteral("andon_lamp"));
    andon_->setTextFormat(Qt::PlainText);
    andon_->setCursor(Qt::PointingHandCursor);
    QFont lamp_font = andon_->font();
    lamp_font.setPointSize(9);
    lamp_font.setBold(true);
    andon_->setFont(lamp_font);
    andon_->setStyleSheet(QStringLiteral("color: #15803D;"));
    statusBar()->addWidget(status_, 1);
    statusBar()->addPermanentWidget(andon_);
    statusBar()->addPermanentWidget(clock_);
}

void MainWindow::set_status(const QString& text) {
    status_->setText(text);
}

void MainWindow::set_clock_label(const QString& text, const QString& color) {
    clock_->setText(text);
    clock_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

QString MainWindow::geometry_text() const {
    QRect r = normalGeometry();
    if (!r.isValid()) r = geometry();
    auto signed_pos = [](int v) { return QStringLiteral("+%1").arg(v); };  // "+-8" for a negative place
    return QStringLiteral("%1x%2%3%4")
        .arg(r.width())
        .arg(r.height())
        .arg(signed_pos(r.x()), signed_pos(r.y()));
}

void MainWindow::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    emit geometry_changed();
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    emit geometry_changed();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (closing_) {
        e->accept();
        return;
    }
    e->ignore();
    emit close_requested();
}

}  // namespace tamarisk
