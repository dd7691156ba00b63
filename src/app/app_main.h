#pragma once
// Mode dispatch: one executable, four roles chosen by the command line.
namespace tamarisk {
int app_main(int argc, char** argv);
}
