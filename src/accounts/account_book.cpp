/*
 * Reads and writes the list of account slots and deletes the browser profile of a slot. Both
 * loading and saving pass through normalize_accounts, so the readers below can count on a main
 * slot and a current id that exists. Deletion works on the disk alone and leaves accounts.json as
 * it is; new_slot_id therefore looks at the folders as well as the list. The tree walk reports
 * failure through its result and an optional error text, while the label and current-slot readers
 * catch exceptions and fall back to main's values.
 */
#include "accounts/account_book.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json_store.h"
#include "core/text.h"

namespace tamarisk {

const char* const ACCOUNTS_FILE = "accounts.json";
// slot_profile_dir compares with its own literal "main", so the two must change together or the
// main slot would get another folder.
const char* const MAIN_SLOT = "main";
const char* const MAIN_SLOT_LABEL = "ヤフオクID";

namespace {

// A field as text: strings as they are, numbers and booleans written out, anything else absent.
QString text_of(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    if (it == obj.end()) return {};
    if (it->is_string()) return json_qstr(*it);
    if (it->is_number() || it->is_boolean()) return QString::fromStdString(it->dump());
    return {};
}

Json slot_record(const QString& label, const QString& fp, const QString& used) {
    Json s = Json::object();
    s["label"] = to_json(cut_chars(label, SLOT_LABEL_MAX_CHARS));
    s["fp"] = to_json(cut_chars(fp, SLOT_FP_MAX_CHARS));
    s["used"] = to_json(cut_chars(used, SLOT_USED_MAX_CHARS));
    return s;
}

// Removes `name` in the folder `parent_fd` with everything below it. Folders are opened relative
// to their parent and never through a link, so a link swapped in during the walk cannot lead it
// out of the profile.
bool remove_tree_at(int parent_fd, const char* name, int depth, QString* error) {
    struct stat st {};
    if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        if (error)
            *error = QStringLiteral("stat %1: %2")
                         .arg(QFile::decodeName(name), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        // For a link this removes the link itself. Losing a race to another deleter (ENOENT) still
        // leaves the wanted result.
        if (::unlinkat(parent_fd, name, 0) == 0 || errno == ENOENT) return true;
        if (error)
            *error = QStringLiteral("unlink %1: %2")
                         .arg(QFile::decodeName(name), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Each level keeps a descriptor open and a stack frame in use, so the depth is bounded. The
    // profile folder is depth 0; a folder at 129 is refused.
    if (depth > 128) {
        if (error) *error = QStringLiteral("too deep: %1").arg(QFile::decodeName(name));
        return false;
    }
    // O_NOFOLLOW repeats the check made by fstatat, because the name may have become a link since
    // then.
    const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("open %1: %2")
                         .arg(QFile::decodeName(name), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // On success the stream owns fd and closedir closes it; only the failure path closes fd by
    // hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        if (error) *error = QStringLiteral("opendir %1").arg(QFile::decodeName(name));
        return false;
    }
    // The names are collected first, because deleting entries while readdir is still running may
    // change what it returns.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    bool ok = true;
    // The recursive call stands left of && so that it runs even after a failure: as much as
    // possible is deleted, and error holds the last failure. The stream must stay open until the
    // loop ends, since dirfd(dir) is the parent for each entry.
    for (const std::string& n : names) ok = remove_tree_at(::dirfd(dir), n.c_str(), depth + 1, error) && ok;
    ::closedir(dir);
    // Something is left inside, so rmdir would fail and replace the more useful error.
    if (!ok) return false;
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    if (error)
        *error = QStringLiteral("rmdir %1: %2")
                     .arg(QFile::decodeName(name), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

}  // namespace

Json normalize_accounts(const Json& value) {
    Json slot_map = Json::object();
    if (value.is_object()) {
        auto in = value.find("slots");
        if (in != value.end() && in->is_object()) {
            for (auto it = in->begin(); it != in->end(); ++it) {
                const QString id = clean_slot_id(QString::fromStdString(it.key()));
                if (id.isEmpty()) continue;
                // Both cases yield a temporary, a copy in the first, which the const reference
                // keeps alive for this pass. A non-object entry still becomes a slot, labelled
                // with its id.
                const Json& v = it.value().is_object() ? it.value() : Json::object();
                QString label = text_of(v, "label");
                if (label.isEmpty()) label = id;
                // Keys that clean to the same id share one entry: "a b" and "ab" both end up as
                // "ab", and the later one stays.
                slot_map[id.toStdString()] = slot_record(label, text_of(v, "fp"), text_of(v, "used"));
            }
        }
    }
    // At most MAX_SLOTS: "main" and the first others in file order. A slot left out is only
    // left out of the list; its profile folder stays where it is.
    const int others_kept = MAX_SLOTS - 1;
    // One place is held for "main" even while it is missing: with MAX_SLOTS 6 and eight other
    // slots, five stay and "main" is added below. "main" itself never raises the count, as &&
    // stops before the increment.
    int others = 0;
    for (auto it = slot_map.begin(); it != slot_map.end();) {
        if (it.key() != MAIN_SLOT && ++others > others_kept)
            it = slot_map.erase(it);
        else
            ++it;
    }
    QString current = QString::fromLatin1(MAIN_SLOT);
    if (value.is_object()) {
        const QString asked = clean_slot_id(text_of(value, "current"));
        // Checked after the trimming, so a slot that was just dropped cannot be current. The
        // default "main" needs no check, as it is added next if absent.
        if (!asked.isEmpty() && slot_map.contains(asked.toStdString())) current = asked;
    }
    if (!slot_map.contains(MAIN_SLOT))
        slot_map[MAIN_SLOT] = slot_record(QString::fromUtf8(MAIN_SLOT_LABEL), {}, {});
    Json out = Json::object();
    out["current"] = to_json(current);
    out["slots"] = std::move(slot_map);
    return out;
}

// With "main" and "id2" in the map and a leftover folder for id3, the result is "id4"; without
// profiles it would be "id3".
QString new_slot_id(const Json& slot_map, const Accounts* profiles) {
    for (int n = 2;; ++n) {
        const std::string id = "id" + std::to_string(n);
        if (slot_map.is_object() && slot_map.contains(id)) continue;
        const QString slot = QString::fromStdString(id);
        if (profiles) {
            // Anything under that name counts, a link included: it may be left over from a
            // deletion that was refused or has not finished.
            const QByteArray dir = QFile::encodeName(profiles->account_profile_dir(slot));
            struct stat st {};
            if (::lstat(dir.constData(), &st) == 0) continue;
        }
        return slot;
    }
}

bool remove_slot_profile(const Accounts& accounts, const QString& slot, QString* error) {
    const QString dir = accounts.account_profile_dir(slot);
    const QString main_dir = accounts.account_profile_dir(QString::fromLatin1(MAIN_SLOT));
    // Comparing folders rather than ids also catches ids that clean to nothing: ".." maps to the
    // main folder and is refused here.
    if (dir == main_dir) {
        if (error) *error = QStringLiteral("the main profile is never deleted");
        return false;
    }
    const QFileInfo info(dir);
    const QByteArray root = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    // The check and the walk both start from this descriptor, so they act on the same profiles
    // folder even if its path is renamed meanwhile.
    const int root_fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        if (errno == ENOENT) return true;  // no profiles at all
        if (error)
            *error = QStringLiteral("open %1: %2")
                         .arg(info.absolutePath(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    bool ok = true;
    // The top entry is checked here because remove_tree_at would unlink a file or link of that
    // name, while this function must leave it alone.
    if (::fstatat(root_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ok = errno == ENOENT;
        if (!ok && error)
            *error = QStringLiteral("stat %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISDIR(st.st_mode)) {
        // Not a folder of ours (a link or a file put there by hand): left as it is.
        ok = false;
        if (error) *error = QStringLiteral("not a folder: %1").arg(dir);
    } else {
        ok = remove_tree_at(root_fd, name.constData(), 0, error);
    }
    ::close(root_fd);
    return ok;
}

QString AccountBook::file() const {
    return (data_dir_.isEmpty() ? data_dir() : data_dir_) + "/" + QString::fromLatin1(ACCOUNTS_FILE);
}

Json AccountBook::_load_accounts() {
    return normalize_accounts(_load_json(file(), Json::object()));
}

// Slots beyond MAX_SLOTS are dropped before writing, so the file may hold fewer than the caller
// passed.
bool AccountBook::_save_accounts(const Json& record) {
    return _save_json(file(), normalize_accounts(record));
}

QString AccountBook::_current_slot() {
    try {
        return jstr(_load_accounts(), "current", QString::fromLatin1(MAIN_SLOT));
    } catch (...) {
        quiet("_current_slot", error_from_current());
        return QString::fromLatin1(MAIN_SLOT);
    }
}

QString AccountBook::_slot_label(const QString& slot) {
    try {
        const Json rec = _load_accounts();
        // The current id and the label come from one read, so they belong together. A given slot
        // is looked up as it stands, without cleaning.
        const QString id = slot.isEmpty() ? jstr(rec, "current") : slot;
        const Json& slot_map = rec.at("slots");
        auto it = slot_map.find(id.toStdString());
        if (it == slot_map.end()) return id;
        const QString label = jstr(*it, "label");
        return label.isEmpty() ? id : label;
    } catch (...) {
        quiet("_slot_label", error_from_current());
        return QString::fromUtf8(MAIN_SLOT_LABEL);
    }
}

}  // namespace tamarisk
