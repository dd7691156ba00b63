/*
 * Keeps the user's notes in memory as one JSON object keyed by auction id and moves it to and from
 * disk only in load and save. set and remove change memory alone, so a caller must save
 * afterwards, and can put back an earlier json() copy if that fails.
 */
#include "ui/memo_book.h"

#include "core/auction_id.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"

namespace tamarisk {

const char* const MEMOS_FILE = "memos.json";

QString clean_memo(const QString& text) {
    return cut_chars(text.trimmed(), MEMO_MAX_CHARS);
}

MemoBook::MemoBook(QString dir) : dir_(std::move(dir)) {}

QString MemoBook::path() const {
    const QString name = QString::fromUtf8(MEMOS_FILE);
    return dir_.isEmpty() ? data_path(name) : dir_ + "/" + name;
}

void MemoBook::load() {
    memos_ = _load_json(path(), Json::object());
    // The lookups and assignments below need an object, so a file holding, say, a list is treated
    // as empty.
    if (!memos_.is_object()) memos_ = Json::object();
}

bool MemoBook::save() {
    return _save_json(path(), memos_);
}

QString MemoBook::text(const QString& aid) const {
    auto it = memos_.find(aid.toStdString());
    if (it == memos_.end()) return {};
    if (it->is_string()) return json_qstr(*it);  // the older plain form
    return it->is_object() ? jstr(*it, "text") : QString();
}

bool MemoBook::set(const QString& aid_in, const QString& text, const QString& title) {
    const auto aid = valid_auction_id(aid_in);
    if (!aid) return false;
    const QString memo = clean_memo(text);
    if (memo.isEmpty()) {
        remove(*aid);
        return true;
    }
    Json m = Json::object();
    m["text"] = to_json(memo);
    m["at"] = to_json(fmt_jst(now_synced_e(), QStringLiteral("yyyy-MM-dd HH:mm")));
    m["title"] = to_json(cut_chars(title, MEMO_TITLE_MAX_CHARS));
    memos_[aid->toStdString()] = std::move(m);
    return true;
}

void MemoBook::remove(const QString& aid) {
    // Brings the id to trimmed lower case first, whereas text looks it up exactly as given.
    memos_.erase(aid.trimmed().toLower().toStdString());
}

}  // namespace tamarisk
