#pragma once
// The "スマホ連携" window: issues a pairing code, shows it as a QR code and as six digits, and
// watches the relay until a phone has bound itself to this PC. Every relay call runs on a
// worker; an answer that comes back after the window was closed is dropped (a pairing token in
// such an answer is never stored).
#include <QDialog>
#include <QPointer>
#include <optional>

#include "service/remote.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace tamarisk {

class Prompts;

constexpr int PAIR_WATCH_MS = 2000;
constexpr int PAIR_WATCH_TRIES = 300;
constexpr int PAIR_CLOSE_MS = 2600;

// A QR code drawn module by module as plain rectangles, without smoothing, at the largest whole
// number of pixels per module that fits: crisp at any screen scale.
class QrView : public QWidget {
public:
    explicit QrView(QWidget* parent = nullptr);
    void set_modules(std::optional<QrModules> m);
    bool has_code() const { return m_.has_value(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<QrModules> m_;
};

class PairDialog : public QDialog {
public:
    PairDialog(QWidget* parent, Prompts& prompts, bool preview);
    ~PairDialog() override;

    // Asks whether this PC is paired, then shows the state or issues a code.
    void start();
    bool is_open() const { return open_; }

    // For tests.
    QLabel* heading() const { return heading_; }
    QLabel* qr_text() const { return qr_text_; }
    QrView* qr_view() const { return qr_; }
    QLabel* code_line() const { return code_; }
    QLabel* small_text() const { return small_; }
    QLabel* state_line() const { return state_; }
    QPushButton* unpair_button() const { return unpair_; }
    QPushButton* repair_button() const { return repair_; }
    QPushButton* close_button() const { return close_; }
    int watch_tries() const { return tries_; }
    QString pairing_url() const { return url_; }

protected:
    void done(int r) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void show_paired_state();
    void issue_code();
    void code_answer(const PairStartAnswer& a);
    void watch(int gen);
    void show_qr_text(const QString& text, int point_size = 0);
    // From a worker: runs fn on the event loop if the window still exists, is still open and no
    // newer code was issued since gen.
    static void on_loop(QPointer<PairDialog> self, int gen, std::function<void(PairDialog&)> fn);

    Prompts& prompts_;
    bool preview_;
    bool open_ = true;
    int gen_ = 0;
    int tries_ = 0;
    QString url_;
    QLabel* heading_;
    QLabel* qr_text_;
    QrView* qr_;
    QLabel* code_;
    QLabel* small_;
    QLabel* state_;
    QPushButton* unpair_;
    QPushButton* repair_ = nullptr;
    QPushButton* close_;
    QHBoxLayout* buttons_;
};

// `_remote_unpair`: forgets the token at once, tells the relay on a worker (a failure is
// reported quietly) and says so over parent.
void _remote_unpair(QWidget* parent, Prompts& prompts, bool preview);

}  // namespace tamarisk
