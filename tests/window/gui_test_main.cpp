// Tests in a real window: the toolkit started on the display the test runs on
// (run-under-xvfb.sh gives each test process its own), with the handlers the
// program registers at start. Every test runs under the watchdog: one still
// running at its limit (a modal loop nobody ends, a click that missed) prints
// the windows on screen with their texts, saves a picture of the screen, ends
// the open modal loops and fails; one that does not end even then ends the
// program.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "screen_picture.h"
#include "test_watchdog.h"

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Where the picture of a stuck test goes: PICTAVO_STUCK_DIR, else the
// current folder (ctest runs a test in its build folder).
std::string StuckPicturePath(const std::string& test, const char* when) {
    const char* dir = std::getenv("PICTAVO_STUCK_DIR");
    std::string name = test;
    for (char& c : name)
        if (c == '/') c = '_';
    return std::string(dir && *dir ? dir : ".") + "/stuck-" + name + "-" + when + "-" + std::to_string(getpid()) +
           ".png";
}

std::string ClassName(wxWindow* window) { return wxString(window->GetClassInfo()->GetClassName()).utf8_string(); }

void PrintTexts(wxWindow* window, int depth) {
    for (wxWindow* child : window->GetChildren()) {
        wxString text = child->GetLabel();
        if (!text.empty())
            std::fprintf(stderr, "%*s%s%s: \"%s\"\n", depth * 2, "", ClassName(child).c_str(),
                         child->IsShown() ? "" : " (hidden)", text.utf8_str().data());
        PrintTexts(child, depth + 1);
    }
}

// On the GUI thread, from inside whatever loop it is running.
void ReportStuck(const std::string& test) {
    std::fprintf(stderr, "*** open windows of %s:\n", test.c_str());
    for (wxWindow* top : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(top, wxDialog);
        std::fprintf(stderr, "  %s \"%s\"%s%s%s\n", ClassName(top).c_str(),
                     top->GetLabel().utf8_str().data(), top->IsShown() ? " shown" : " hidden",
                     dialog && dialog->IsModal() ? " modal" : "", top->IsBeingDeleted() ? " being deleted" : "");
        PrintTexts(top, 2);
    }
    std::string picture = StuckPicturePath(test, "limit");
    bool saved = SaveScreenPicture(picture);
    std::fprintf(stderr, "*** the screen: %s\n", saved ? picture.c_str() : "(could not be read)");
    std::fflush(stderr);
    ADD_FAILURE() << test << " was still running at its limit; its windows and a picture of the screen are above";
    // The modal loops end, so the test's own code runs on and fails its checks.
    for (wxWindow* top : wxTopLevelWindows)
        if (auto* dialog = wxDynamicCast(top, wxDialog); dialog && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
}
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    wxApp::SetInstance(new TestApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
    wxInitAllImageHandlers();
    wxFileSystem::AddHandler(new wxArchiveFSHandler);

    TestWatchdogOptions watchdog;
    watchdog.limit = std::chrono::seconds(150);
    watchdog.on_stuck = [](const std::string& test) {
        // Runs in the next turn of whichever loop the GUI thread is in.
        wxTheApp->CallAfter([test] { ReportStuck(test); });
        wxWakeUpIdle();
    };
    watchdog.on_give_up = [](const std::string& test) {
        // The GUI thread does not answer: only the display can still be read.
        std::string picture = StuckPicturePath(test, "end");
        std::fprintf(stderr, "*** the screen: %s\n",
                     SaveScreenPicture(picture) ? picture.c_str() : "(could not be read)");
    };
    InstallTestWatchdog(watchdog);

    int status = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
