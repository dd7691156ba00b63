#pragma once
// Where every process of the program keeps its files. All processes (main window, pane,
// guardian) must compute the same folders, so the rule lives here and nowhere else.
#include <QString>

namespace tamarisk {

enum class RunMode { Main, WebPane, Guard, Preview };

// Chosen once from the command line before anything else runs.
void set_run_mode(RunMode mode);
RunMode run_mode();
bool is_preview();

// $LOCALAPPDATA when set and non-empty, else $XDG_DATA_HOME when absolute, else ~/.local/share.
QString local_base();
// base/Tamarisk (base/Tamarisk_preview in preview). Created 0700 on first use; failure ignored.
QString data_dir();
// base/Tamarisk of the main window as the environment names it now, creating nothing (for --help).
QString main_data_dir_uncreated();
// base/Tamarisk in every mode: clock.json, yahoo_cooldown.txt and preview_blocked.log live here.
QString shared_dir();
// base/Corrie: the browser profiles.
QString profiles_dir();
// data_dir() + "/" + name
QString data_path(const QString& name);
QString shared_path(const QString& name);

// Creates a folder (and parents) with mode 0700. Returns false on failure.
bool ensure_private_dir(const QString& path);

// Sets umask 077 so every file we create is private to the user.
void apply_private_umask();

// Tests compute the folders again after changing the environment.
void reset_paths_for_tests();

}  // namespace tamarisk
