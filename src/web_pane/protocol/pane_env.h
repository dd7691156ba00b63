#pragma once
// The pane's settings travel in its environment: the browser profile folder, extra bid-button
// labels and the browser engine's flags.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace tamarisk::pane {

inline constexpr char ENV_PROFILE_DIR[] = "TAMARISK_PROFILE_DIR";
inline constexpr char ENV_BID_WORDS[] = "TAMARISK_BID_WORDS";
inline constexpr char ENV_ENGINE_FLAGS[] = "QTWEBENGINE_CHROMIUM_FLAGS";
inline constexpr qint64 DISK_CACHE_BYTES = 52428800;  // 50 MiB

// Extra bid-button labels from the JSON array text of TAMARISK_BID_WORDS: each entry with its
// spaces removed is kept when it is not empty, at most 14 characters long, contains 入札 (a label
// without it would make the pane press some other button) and none of the cancel and undo words
// (CANCEL_WORDS, UNDO_WORDS in page_read/item_facts.h). A text that is not a JSON array is
// ignored as a whole. At most 20 entries are read.
QStringList filter_bid_words(const QString& json_text);
// The same list read from this process's environment.
QStringList bid_words_from_env();

// Main side: the environment of a pane child: `base` plus the profile folder, the bid words
// (non-blank entries, at most 20, as a JSON array) and the disk-cache flag for the engine.
QProcessEnvironment pane_child_environment(const QProcessEnvironment& base, const QString& profile_dir,
                                           const QStringList& bid_words);
// The engine flags with " --disk-cache-size=52428800" appended unless already present.
QString with_disk_cache_flag(const QString& flags);

// Pane side: the profile folder (TAMARISK_PROFILE_DIR, else <profiles>/webview_profile).
QString profile_dir_from_env();

}  // namespace tamarisk::pane
