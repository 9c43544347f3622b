// A private X server for display tests. Started on first use, on a display
// number the server picks itself, and stopped when the test program ends.
#pragma once

#include <string>

namespace ktr_test {

// The DISPLAY value (":N") of the running private server; starts it if needed.
// Empty when Xvfb cannot be started.
const std::string& xvfb_display();
// Another private server whose screen is width x height (the usual one is
// 1280 x 720), started on first use and stopped at exit. Empty on failure.
const std::string& xvfb_display_sized(int width, int height);
// Stops the private server (also done at exit).
void xvfb_stop();
// "DISPLAY=:N" plus the environment a display test's child needs.
std::string xvfb_display_env();

}  // namespace ktr_test
