#pragma once
namespace tamarisk::test {
// A private Xvfb is running and DISPLAY points at it.
extern bool g_have_display;
}  // namespace tamarisk::test
