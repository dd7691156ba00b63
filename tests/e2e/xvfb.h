#pragma once
namespace tamarisk::test {
// A private Xvfb is running and DISPLAY points at it (set by the e2e main()).
extern bool g_xvfb;
}  // namespace tamarisk::test
