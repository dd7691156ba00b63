#pragma once
// memos.json: the user's own note for an item, kept on this computer only. An object mapping
// auction id to {text, at, title}; an older file may hold a plain string as the text.
#include <QString>

#include "core/json.h"

namespace tamarisk {

extern const char* const MEMOS_FILE;  // "memos.json"

constexpr int MEMO_MAX_CHARS = 300;
constexpr int MEMO_TITLE_MAX_CHARS = 80;

class MemoBook {
public:
    // dir: the folder of memos.json ("" = the data folder).
    explicit MemoBook(QString dir = {});

    // memos.json, else its .bak, else empty.
    void load();
    bool save();

    // The memo of an item ("" when none).
    QString text(const QString& aid) const;
    // Stores the text trimmed and cut to 300 characters with the synced time and the title;
    // an empty text removes the memo. Ids that are not auction ids are refused (false).
    // Does not save.
    bool set(const QString& aid, const QString& text, const QString& title);
    void remove(const QString& aid);

    const Json& json() const { return memos_; }
    // Puts back what json() gave earlier (a save that failed is undone in memory).
    void restore(Json memos) { memos_ = memos.is_object() ? std::move(memos) : Json::object(); }
    QString path() const;

private:
    QString dir_;
    Json memos_ = Json::object();
};

// What a save would store: trimmed, cut to 300 characters.
QString clean_memo(const QString& text);

}  // namespace tamarisk
