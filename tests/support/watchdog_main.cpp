// The main of the helper's and the support's tests: each test under the watchdog.
#include <gtest/gtest.h>

#include "test_watchdog.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    InstallTestWatchdog({});
    return RUN_ALL_TESTS();
}
