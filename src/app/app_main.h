#pragma once
// Mode dispatch: one executable, four roles chosen by the command line.
//   (none)        the main window: single instance, crash.log, the window and its loop
//   --web-pane    the browser pane process
//   --guard <pid> the guardian of the main process <pid>
//   --preview     the main window with demo data, in its own sandbox folder
// The words are searched anywhere among the arguments; the first of that list found wins.
// --help and --version are answered first, without a display (app/command_line.h).
#include "app/command_line.h"

namespace tamarisk {

int app_main(int argc, char** argv);

}  // namespace tamarisk
