#pragma once
// The modal questions and boxes the window asks the user. This class shows the real boxes;
// tests answer them instead of a user by overriding it.
#include <QString>
#include <optional>

class QDialog;
class QWidget;

namespace tamarisk {

class Prompts {
public:
    virtual ~Prompts() = default;
    // A one-line input box, pre-filled with `initial`; nullopt when cancelled.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                            const QString& initial = {});
    // A yes/no question; true = yes.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text);
    virtual void info(QWidget* parent, const QString& title, const QString& text);
    virtual void warn(QWidget* parent, const QString& title, const QString& text);
    // Runs a dialog modally.
    virtual void run_dialog(QDialog& dialog);
};

// The real boxes (one for the process; it has no state).
Prompts& real_prompts();

}  // namespace tamarisk
