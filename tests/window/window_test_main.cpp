// Tests that need the toolkit but no display: wx initialised once, with the
// image and archive handlers the program registers at start.
#include <gtest/gtest.h>

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/image.h>
#include <wx/init.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer initializer;
    if (!initializer.IsOk()) return 1;
    wxInitAllImageHandlers();
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    return RUN_ALL_TESTS();
}
