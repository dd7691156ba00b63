#pragma once
// The keyboard shortcut sheet (F1, "?"): one window tied to the main window, raised again when
// asked for again, closed by its button, Esc or F1. It only lists the keys; the list's keys are
// bound where the list handles them.
#include <QObject>
#include <QPointer>
#include <functional>

class QDialog;
class QWidget;

namespace tamarisk {

extern const char* const SHORTCUTS_TITLE;  // "キーボードのショートカット"

class ShortcutHelp : public QObject {
    Q_OBJECT
public:
    // log: a line for the activity log.
    ShortcutHelp(QWidget* win, std::function<void(const QString&)> log, QObject* parent = nullptr);
    ~ShortcutHelp() override;

    void _show_shortcuts_help();
    // The sheet while it is open (nullptr otherwise).
    QDialog* sheet() const { return sheet_; }
    // Tests: building the sheet fails with this error.
    void set_build_fault(std::function<void()> fault) { fault_ = std::move(fault); }

private:
    QDialog* build();
    void place();

    QPointer<QWidget> win_;
    std::function<void(const QString&)> log_;
    std::function<void()> fault_;
    QPointer<QDialog> sheet_;
};

}  // namespace tamarisk
