#pragma once
// `tamarisk --web-pane`: the browser pane process. Call before any Qt application object
// exists: the browser engine's settings must be in place first.
namespace tamarisk::pane {
int web_pane_main(int argc, char** argv);
}
