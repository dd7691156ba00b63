/*
 * Keeps the lamp's state, message and cause, and draws them on the view. Events change the state,
 * while label and color reach the view in _andon_tick(); _andon_ack() calls it too, so a click
 * shows at once. An alert outranks a warning: _andon_warn() and _andon_dom_ok() leave it standing.
 */
#include "pane_host/andon.h"

#include "core/errors.h"
#include "core/text.h"

namespace tamarisk {

namespace {
const char LABEL_OK[] = "🟢 入札 正常";
const char COLOR_OK[] = "#15803D";
const char LABEL_WARN[] = "🟡 入札 ";
const char COLOR_WARN[] = "#a07800";
const char LABEL_ALERT_ON[] = "🔴 入札 異常（クリックで確認）";
const char COLOR_ALERT_ON[] = "#DC2626";
const char LABEL_ALERT_OFF[] = "⭕ 入札 異常（クリックで確認）";
const char COLOR_ALERT_OFF[] = "#ff6b6b";
const char MASCOT_SIGH[] = "うぅ…失敗…";
}  // namespace

void Andon::_andon_alert(const QString& msg, const QString& cause) {
    state_ = State::Alert;
    msg_ = msg;
    cause_ = cause;
    blink_ = false;
    // The state is already stored, so a view set later still shows the alert at its next tick.
    if (!view_) return;
    // Each effect on its own: a failing bell must not keep the title from changing.
    auto guarded = [](const char* tag, const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            quiet(QString::fromLatin1(tag), error_from_current());
        }
    };
    guarded("_andon_alert:title", [&] { view_->set_alert_title(cut_chars(msg, 28)); });
    guarded("_andon_alert:bell", [&] { view_->bell(); });
    guarded("_andon_alert:mog", [&] { view_->mascot_say(QString::fromUtf8(MASCOT_SIGH)); });
}

void Andon::_andon_warn(const QString& msg) {
    if (state_ == State::Alert) return;
    state_ = State::Warn;
    msg_ = msg;
}

void Andon::back_to_ok() {
    state_ = State::Ok;
    msg_.clear();
    cause_.clear();
    if (view_) view_->set_alert_title({});
}

void Andon::_andon_ack() {
    // The count restarts as well, so a new warning needs three fresh failures.
    dom_fails_ = 0;
    back_to_ok();
    _andon_tick();
}

bool Andon::_andon_clear(const QString& cause) {
    // An alert raised without a cause cannot be cleared here and stays until the click.
    if (state_ != State::Alert || cause.isEmpty() || cause_ != cause) return false;
    back_to_ok();
    return true;
}

void Andon::_andon_dom_fail(const QString& what) {
    ++dom_fails_;
    // Each failure from the third on rewrites the message with the new count.
    if (dom_fails_ >= DOM_FAILS_WARN)
        _andon_warn(QStringLiteral("読取失敗%1回(%2)＝ヤフオク仕様変更の疑い").arg(dom_fails_).arg(what));
}

void Andon::_andon_dom_ok() {
    dom_fails_ = 0;
    // Ends an amber warning whichever call raised it.
    if (state_ == State::Warn) back_to_ok();
}

QString Andon::label_text() const {
    switch (state_) {
        case State::Ok:
            return QString::fromUtf8(LABEL_OK);
        case State::Warn:
            return QString::fromUtf8(LABEL_WARN) + cut_chars(msg_, 26);
        case State::Alert:
            return QString::fromUtf8(blink_ ? LABEL_ALERT_OFF : LABEL_ALERT_ON);
    }
    return {};
}

QString Andon::label_color() const {
    switch (state_) {
        case State::Ok:
            return QString::fromLatin1(COLOR_OK);
        case State::Warn:
            return QString::fromLatin1(COLOR_WARN);
        case State::Alert:
            return QString::fromLatin1(blink_ ? COLOR_ALERT_OFF : COLOR_ALERT_ON);
    }
    return {};
}

void Andon::_andon_tick() {
    if (state_ != State::Alert) blink_ = false;
    if (view_) view_->show_lamp(label_text(), label_color());
    // Flipped after drawing, so a new alert shows 🔴 first, then ⭕ one tick later.
    if (state_ == State::Alert) blink_ = !blink_;
}

}  // namespace tamarisk
