// The toolkit's threads and events need it initialised once per process.
#include <gtest/gtest.h>
#include <wx/init.h>

#include "test_watchdog.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    InstallTestWatchdog({});
    wxInitializer initializer;
    if (!initializer.IsOk()) return 1;
    return RUN_ALL_TESTS();
}
