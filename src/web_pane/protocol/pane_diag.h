#pragma once
// webdiag.txt, the pane's start-up trail: one JSON object a line, read by the main process for
// its health summary.
#include <QString>

#include "core/json.h"

namespace tamarisk::pane {

// Trail events the host recognises.
inline constexpr char EV_MAIN_START[] = "子:main開始";
inline constexpr char EV_LOOP_START[] = "子:ブラウザループ開始";
inline constexpr char EV_LOOP_END[] = "子:ブラウザループ終了";
inline constexpr char EV_LOOP_FAIL[] = "子:ブラウザループ失敗";
inline constexpr char EV_WATCH_START[] = "監視ループ開始";
inline constexpr char EV_SHOWN[] = "窓が出た(shown)";
inline constexpr char EV_LOADED[] = "JSに答えられる(loaded)";
inline constexpr char EV_NOT_SHOWN[] = "窓が20秒たっても出ない→子を退場（親が作り直す）";
inline constexpr char EV_FETCH_RELEASED[] = "裏窓の詰まりを解放";
inline constexpr char EV_PAGE_TURN_UNLOADED[] = "裏窓:ページ送り後にloadedが戻らない";
inline constexpr char EV_LOAD_UNLOADED[] = "裏窓:load_url後にloadedが戻らない";
inline constexpr char EV_STALE_QUIT[] = "古いquitを無視（起動前の終了指示）";
inline constexpr char EV_QUIT[] = "quitを受けて窓を閉じる";
inline constexpr char EV_RELOAD_REFUSED[] = "更新ボタン：表窓が使用中so見送り";
inline constexpr char EV_ENGINE_GONE[] = "ブラウザ本体が落ちた→子を退場（親が作り直す）";
inline constexpr int DIAG_MAX_BYTES = 32768;

// One trail record: pid, at (MM/DD HH:MM:SS, Japan time of the computer clock), ev, el (seconds
// since t0, one decimal), then the extra keys. Deletes the file first when it is larger than
// 32768 bytes. Never fails.
void append_diag(const QString& data_folder, const QString& ev, double t0,
                 const Json& extra = Json::object());

}  // namespace tamarisk::pane
