#pragma once
// Page scripts are fixed .js files built into the program. Each file is one function expression
// taking one argument; the only values that reach a page are passed as that argument, a JSON
// literal made from validated values. No page-derived text is ever spliced into a script. The
// scripts that act on one item's page get the fixed helpers of item_page.js in a closure.
#include <QString>

#include "core/json.h"

namespace tamarisk::pane {

// The source of scripts/<name>.js, with its helpers ("" if there is no such script).
QString page_script(const QString& name);
// "(<source>)(<args as JSON>)", ready to evaluate.
QString script_call(const QString& name, const Json& args = Json::object());

}  // namespace tamarisk::pane
