#pragma once
// The program's version, as the build names it (project() in the top CMakeLists).
namespace tamarisk {

inline constexpr char APP_VERSION[] = TAMARISK_VERSION;

}  // namespace tamarisk
