#pragma once
#include <QString>
#include <utility>

#include "core/json.h"

namespace tamarisk::pane {

// (state, message) of a question-page reading: "ok" when a question form is offered, "login",
// "blocked" (with the page's own words), "ended", or "unknown" (with the page's own words).
std::pair<QString, QString> _classify_qcheck(const Json& reading);

}  // namespace tamarisk::pane
