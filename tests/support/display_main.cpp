// main() of test programs that need a display: tests run against a private
// Xvfb that starts on first use (listing the tests starts nothing).
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    unsetenv("DISPLAY");  // never draw on the developer's own screen
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
