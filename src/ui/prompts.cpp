/*
 * Shows the modal boxes through which the program asks or tells the user something. A call that
 * shows a box blocks until the box is closed, but the event loop goes on running meanwhile, so
 * timers and queued work can act before the caller continues.
 */
#include "ui/prompts.h"

#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace tamarisk {

std::optional<QString> Prompts::ask_text(QWidget* parent, const QString& title, const QString& label,
                                         const QString& initial) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    // Cancel gives nullopt, while an empty entry that was accepted comes back as an empty string.
    if (!ok) return std::nullopt;
    return text;
}

bool Prompts::confirm(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // Escape or closing the box counts as No, so only the Yes button confirms.
    return box.exec() == QMessageBox::Yes;
}

namespace {

// The texts carry names the user typed and addresses from outside: shown as written, never as
// markup.
void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void Prompts::info(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Information, title, text);
}

void Prompts::warn(QWidget* parent, const QString& title, const QString& text) {
    show_box(parent, QMessageBox::Warning, title, text);
}

void Prompts::run_dialog(QDialog& dialog) {
    dialog.exec();
}

Prompts& real_prompts() {
    static Prompts p;
    return p;
}

}  // namespace tamarisk
