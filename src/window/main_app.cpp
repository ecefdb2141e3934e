#include "window/main_app.h"

#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/app_paths.h"
#include "common/file_util.h"
#include "common/image_util.h"
#include "common/product_paths.h"
#include "common/system_log.h"
#include "domain/domain_face.h"
#include "domain/domain_language.h"
#include "domain/domain_option.h"
#include "window/main_frame.h"
#include "window/running_instance.h"

wxIMPLEMENT_APP(MainApp);

namespace {
const char* const kRequiredPictures[] = {
    "application/application.png", "image/base/bg.png", "image/toolbar/home-normal.png",
    "image/toolbar/help-normal.png",
};
// The lock and socket of the one running instance: let go of before the
// toolkit is torn down.
RunningInstance* running_instance = nullptr;

void ReleaseRunningInstance() {
    delete running_instance;
    running_instance = nullptr;
}
}  // namespace

// The frame passes "Language" instead of "Themes" here and selects again in its own Create, so
// this choice lasts only until then.
void MainApp::SelectLanguage(int language) { DomainLanguage::SelectLanguage(language, "Themes"); }

bool MainApp::OnInit() {
    router_ = std::make_unique<DhEventRouter>();
    SelectLanguage(DomainLanguage::kEnglish);
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    wxInitAllImageHandlers();

    // The helper serves one client at a time: a second start brings the running
    // window to the front (handing it the image it was given) and ends.
    wxString image = argc > 1 ? wxFileName(argv[1]).GetAbsolutePath() : wxString();
    wxString instance_folder = InstanceFolder();
    running_instance = new RunningInstance();
    // Ending with exit(1) after a failed start also lets go of the lock and
    // the socket (OnExit lets go first on the ordinary way out, while the
    // toolkit still runs).
    std::atexit(ReleaseRunningInstance);
    if (!running_instance->Claim(instance_folder, [](const wxString& path) {
            if (auto* frame = wxDynamicCast(wxTheApp->GetTopWindow(), MainFrameDATARECOVERY)) frame->BringUp(path);
        })) {
        if (!RunningInstance::HandOver(instance_folder, image))
            wxMessageBox(_("Pictavo is already running."), GetWholeProductAlias(), wxOK | wxICON_INFORMATION);
        return false;
    }
    if (!InitAppConfig()) FailStart("cannot create a private temporary folder");

    kOption = new DomainOption(GetProductOptionFile());
    kOption->Init();

    wxString face = AppUtil::getInstallDirectory() + "/Themes/face.xml";
    if (DomainFace::LoadFace(face) != 0) FailStart("cannot read the face file " + face);
    std::vector<wxString> missing = DomainFace::MissingKeys(MainFrameFaceKeys());
    if (!missing.empty()) FailStart("the face file " + face + " lacks " + wxJoin(wxArrayString(missing.size(), missing.data()), ' '));
    for (const char* picture : kRequiredPictures)
        if (!ImageUtil::GetBitmapResource(picture).IsOk())
            FailStart("the theme archive " + ImageUtil::ThemeEntryLocation(picture) + " cannot be read");

    // A session that ends, or a kill, closes the window the ordinary way (the
    // handler runs from the event loop), so the temporary folder goes as well.
    // An open dialog of ours is ended first, so its modal loop does not hold the
    // close back.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        SetSignalHandler(signal, [](int) {
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* dialog = wxDynamicCast(window, wxDialog); dialog && dialog->IsModal())
                    dialog->EndModal(wxID_CANCEL);
            wxTheApp->CallAfter([] {
                if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close(true);
            });
        });

    auto* frame = new MainFrameDATARECOVERY();
    if (!frame->Create(MainFrameDATARECOVERY::kFrameId, GetProductAlias())) FailStart("cannot create the main window");
    SetTopWindow(frame);
    frame->Show();
    frame->ConnectHelper();
    if (!image.empty()) frame->BringUp(image);
    return true;
}

wxString MainApp::InstanceFolder() {
    // The user's runtime folder, else the program's own data folder: never the
    // home folder itself.
    wxString runtime = wxString::FromUTF8(PrivateTempRoot());
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg && runtime == wxString::FromUTF8(xdg)) return runtime;
    wxString folder = DefaultAppSupportDir();
    FileUtil::MkdirAll(folder.utf8_string(), 0700);
    return folder;
}

// Only the temporary folder decides the result; an empty support folder path is passed over.
bool MainApp::InitAppConfig() {
    SystemLog("Programming is fun!");
    SystemLog("bundleID %s", kProductIdentifier);
    kAppSupportDir = DefaultAppSupportDir();
    if (!kAppSupportDir.empty()) FileUtil::MkdirAll(kAppSupportDir.utf8_string(), 0700);
    // Private: preview copies of found files are the user's own.
    std::string temp = FileUtil::MakePrivateDir(PrivateTempRoot(), "pictavo");
    kAppTempDir = wxString::FromUTF8(temp);
    return !temp.empty();
}

// std::exit bypasses OnExit, so the temporary folder is removed here, if it was made at all.
void MainApp::FailStart(const wxString& why) {
    SystemLog("Pictavo cannot start: %s", why.utf8_str().data());
    wxMessageBox(_("Pictavo cannot start because its installed data is missing or damaged. Please install it again.") +
                     "\n\n" + why,
                 GetWholeProductAlias(), wxOK | wxICON_ERROR);
    if (!kAppTempDir.empty()) FileUtil::RemoveTree(kAppTempDir.utf8_string());
    std::exit(1);
}

int MainApp::OnExit() {
    ReleaseRunningInstance();
    delete kOption;
    kOption = nullptr;
    if (!kAppTempDir.empty()) FileUtil::RemoveTree(kAppTempDir.utf8_string());
    return 0;
}
