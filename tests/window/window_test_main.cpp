// Tests that need the toolkit but no display: wx initialised once, with the
// image and archive handlers the program registers at start; every test under
// the watchdog (the program tests wait up to three minutes for a window).
#include <gtest/gtest.h>

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/image.h>
#include <wx/init.h>

#include "test_watchdog.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    TestWatchdogOptions watchdog;
    watchdog.limit = std::chrono::seconds(240);
    InstallTestWatchdog(watchdog);
    wxInitializer initializer;
    if (!initializer.IsOk()) return 1;
    wxInitAllImageHandlers();
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    return RUN_ALL_TESTS();
}
