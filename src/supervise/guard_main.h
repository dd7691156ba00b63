#pragma once
// `tamarisk --guard <pid>`: the guardian of the main process <pid> (see guardian.h). Opens no
// display. Exits with 0 whatever happened; what it did is in guard.json and errors.log.
namespace tamarisk {

int guard_main(int argc, char** argv);

}  // namespace tamarisk
