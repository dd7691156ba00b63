#pragma once
// The memo editor: one small window at a time for the user's note on one item (300
// characters, kept in memos.json on this computer only).
#include <QDialog>
#include <QPointer>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tamarisk {

class MemoBook;
class Prompts;

class MemoWindow : public QDialog {
    Q_OBJECT
public:
    MemoWindow(const QString& aid, const QString& title, const QString& memo, QWidget* parent = nullptr);

    const QString& aid() const { return aid_; }
    // The text as a save would store it.
    QString typed() const;
    QPlainTextEdit* editor() const { return edit_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* erase_button() const { return erase_; }
    QPushButton* cancel_button() const { return cancel_; }

signals:
    // "保存" or Ctrl+Enter (the text is in typed()); "メモを消す" empties the text first.
    void save_requested();

protected:
    bool eventFilter(QObject* obj, QEvent* e) override;

private:
    QString aid_;
    QPlainTextEdit* edit_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* erase_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

struct MemoLinks {
    QWidget* parent = nullptr;  // the main window
    MemoBook& memos;
    Prompts& prompts;
    std::function<QStringList()> selected_ids;
    // The item's title: the watch row's, else the snipe record's ("" when neither knows it).
    std::function<QString(const QString&)> title_of;
    std::function<void(const QString&)> status;  // the status line
    std::function<void()> rebuild;               // the table
};

class MemoUi {
public:
    explicit MemoUi(MemoLinks links);
    ~MemoUi();

    // `_edit_memo`: the memo window for the item (the first selected row when aid is empty).
    // Returns the window, or nullptr when none is open for it.
    MemoWindow* _edit_memo(const QString& aid = {});
    // `_memo_text`.
    QString _memo_text(const QString& aid) const;
    MemoWindow* window() const { return win_; }

private:
    void save(MemoWindow* w, const QString& title);

    MemoLinks links_;
    QPointer<MemoWindow> win_;
};

}  // namespace tamarisk
