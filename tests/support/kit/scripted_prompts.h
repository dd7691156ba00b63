#pragma once
// The window's questions answered by the test: queued answers, everything asked recorded as
// "title/text".
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "ui/prompts.h"

namespace tamarisk::test {

struct ScriptedPrompts : Prompts {
    std::deque<std::optional<QString>> answers;  // for ask_text; none left = cancelled
    std::deque<bool> confirms;                   // for confirm; none left = no
    QStringList infos, warns, asked;
    QStringList prefilled;                       // what each ask_text showed in its field
    std::function<void(QDialog&)> dialog;  // runs a dialog instead of the user
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString& label,
                                    const QString& initial = {}) override {
        asked << title + "/" + label;
        prefilled << initial;
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    bool confirm(QWidget*, const QString& title, const QString& text) override {
        asked << title + "/" + text;
        const bool a = !confirms.empty() && confirms.front();
        if (!confirms.empty()) confirms.pop_front();
        return a;
    }
    void info(QWidget*, const QString& title, const QString& text) override { infos << title + "/" + text; }
    void warn(QWidget*, const QString& title, const QString& text) override { warns << title + "/" + text; }
    void run_dialog(QDialog& d) override {
        if (dialog) dialog(d);
    }
};

}  // namespace tamarisk::test
