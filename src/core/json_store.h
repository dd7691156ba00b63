#pragma once
// State files: saved whole and atomically with one backup generation, read back with
// fallbacks so a crash in the middle of a save never loses a store.
#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <optional>

#include "core/json.h"

namespace tamarisk {

// path, then path.bak; the first that exists and parses, else def. When def is a list or a
// map, a file holding another kind of value counts as not parsing (def = null takes any).
Json _load_json(const QString& path, const Json& def);
// .tmp + fsync, old file to .bak, rename. Nothing in preview. Failures go to quiet
// ("_save_json:0" for the .bak step, "_save_json:1" for the save). Returns success. A file
// that cannot be read as the kind of value saved is replaced without becoming the .bak.
// A store that could not be saved is also told to the user once, as a ⚠ bid-log line (main
// window only), and again only after one of its saves succeeded in between.
bool _save_json(const QString& path, const Json& obj);
// The bid-log line for a store that could not be saved ("snipes.json" …).
QString save_failed_line(const QString& file_name);

// Tests: the write(2) that _save_json uses for its temporary file (nullptr: the real one), to
// make a save fail part-way. Not owned; the normal path only pays one relaxed atomic load.
using StoreWriteFn = ssize_t (*)(int fd, const void* buf, size_t n);
void set_store_write_for_tests(StoreWriteFn fn);
// Tests: forget which stores were told as unsaved.
void reset_save_failures_for_tests();

// A single-record file written to a temporary sibling and renamed over the target, so a
// reader never sees half a file. No backup. Works in every mode (callers decide).
bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// Whole file, or nullopt when missing or unreadable (errno in *err when given).
std::optional<QByteArray> read_file(const QString& path, int* err = nullptr);
// Modification time in epoch seconds (with its fraction), or nullopt (errno in *err when given).
std::optional<double> file_mtime(const QString& path, int* err = nullptr);
// Appends bytes with one write() on an O_APPEND descriptor.
bool append_file(const QString& path, const QByteArray& bytes);
// Appends one JSON object as a line of a JSON Lines file, written whole and flushed to disk. A
// torn last line left by a crash during an earlier append is cut off first, so every line of
// the file stays one whole object. Not for files another process appends to at the same time.
bool append_json_line(const QString& path, const Json& obj);

}  // namespace tamarisk
