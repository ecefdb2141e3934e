// How the desktop program's event loop keeps up while a scan reports a great
// many found files: the real main frame and wizard pages against the real
// helper, scanning an image of many small pictures, with a 10 ms timer whose
// longest gap between ticks is printed (with the files found and the scan's
// time). A figure to compare runs by, not a pass/fail check.
//   wizard_responsiveness_bench IMAGE   (under a display: tests/window/run-under-xvfb.sh)
#include <wx/app.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/hyperlink.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/product_paths.h"
#include "domain/domain_dr.h"
#include "domain/domain_face.h"
#include "helper_process.h"
#include "window/dh_event_router.h"
#include "window/base/dh_disk_radio_button.h"
#include "window/dh_page_util.h"
#include "window/dh_recovery_file_window.h"
#include "window/dh_recovery_partition_window.h"
#include "window/dh_recovery_type_window.h"
#include "window/main_frame.h"

namespace {
using Clock = std::chrono::steady_clock;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Serves the loop until done() or the limit.
template <typename F>
bool Serve(F done, int seconds) {
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        wxTheApp->Yield(true);
        wxMilliSleep(2);
    }
    return true;
}

uint64_t CountFiles(ZqDir* partition) {
    uint64_t count = 0;
    for (ZqDir* folder = partition->first_child.load(); folder; folder = folder->next_brother.load())
        for (ZqFile* file = folder->first_file.load(); file; file = file->next_file.load()) ++count;
    return count;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    std::string image = argv[1];
    wxApp::SetInstance(new BenchApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
    wxInitAllImageHandlers();
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    setenv("PICTAVO_DATA_DIR", PICTAVO_STAGED_DATA, 1);
    if (DomainFace::LoadFace(wxString(PICTAVO_STAGED_DATA) + "/Themes/face.xml") != 0) return 1;

    // The application's router: the frame's client posts to it.
    DhEventRouter router;
    HelperProcess helper;
    HelperOptions options;
    options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}};
    std::string error;
    if (!helper.Start(options, &error)) {
        std::fprintf(stderr, "helper: %s\n", error.c_str());
        return 1;
    }
    setenv("PICTAVO_SOCKET", helper.socket_path().c_str(), 1);
    kAppTempDir = wxString::FromUTF8(helper.work_dir() + "/temp");
    wxMkdir(kAppTempDir);
    SetPathChooserHooks([&](const wxString&) { return wxString::FromUTF8(image); }, nullptr);

    auto* frame = new MainFrameDATARECOVERY();
    if (!frame->Create(MainFrameDATARECOVERY::kFrameId, "Pictavo")) return 1;
    frame->Show();
    frame->ConnectHelper();
    DhRecoveryTypeWindow* type_page = frame->Pages().TypePage();
    DhRecoveryPartitionWindow* drive_page = frame->Pages().PartitionPage();

    wxCommandEvent next(wxEVT_BUTTON, DhRecoveryTypeWindow::kNextId);
    type_page->GetEventHandler()->ProcessEvent(next);
    if (!Serve([&] { return !drive_page->IsWaitingForList(); }, 60)) return 1;
    size_t before = drive_page->PartitionButtons().size();
    wxHyperlinkEvent link(drive_page, DhRecoveryPartitionWindow::kImportId, "");
    drive_page->GetEventHandler()->ProcessEvent(link);
    if (!Serve([&] { return drive_page->PartitionButtons().size() > before; }, 60)) return 1;
    drive_page->PartitionButtons().back()->SetValue(true);

    // The longest gap between ticks of a 10 ms timer while the scan runs.
    long longest_ms = 0;
    auto last_tick = Clock::now();
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        auto now = Clock::now();
        longest_ms = std::max<long>(longest_ms,
                                    std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick).count());
        last_tick = now;
    });
    auto start = Clock::now();
    ticker.Start(10);
    last_tick = Clock::now();
    wxCommandEvent scan(wxEVT_BUTTON, DhRecoveryPartitionWindow::kScanId);
    drive_page->GetEventHandler()->ProcessEvent(scan);
    bool ended = Serve([] { return gOperateFileStatus == ScanState::kFinished; }, 1800);
    ticker.Stop();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t files = drive_page->Query()->partition ? CountFiles(drive_page->Query()->partition) : 0;
    std::printf("found files %llu, scan %.1f s, longest gap between 10 ms timer ticks %ld ms%s\n",
                static_cast<unsigned long long>(files), seconds, longest_ms, ended ? "" : " (scan did not end)");
    frame->Close(true);
    Serve([] { return wxTopLevelWindows.empty(); }, 30);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return ended ? 0 : 1;
}
