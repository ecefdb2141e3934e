#include "window/main_frame.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/filefn.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>
#include <wx/dcbuffer.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/app_paths.h"
#include "common/file_util.h"
#include "common/image_util.h"
#include "common/product_paths.h"
#include "common/string_util.h"
#include "common/system_log.h"
#include "domain/domain_dr.h"
#include "domain/domain_face.h"
#include "domain/domain_language.h"
#include "domain/domain_option.h"
#include "domain/event_router.h"
#include "window/about_dialog.h"
#include "window/dh_event_router.h"
#include "window/dh_page_util.h"
#include "window/dh_thumbnail_grid.h"
#include "window/dh_toolbar.h"
#include "window/dh_wizard_page.h"
#include "window/base/dh_word_button.h"

const std::vector<wxString>& MainFrameFaceKeys() {
    static const std::vector<wxString> keys = {
        "/face/toolwindow",
        "/face/toolwindow/logo",
        "/face/toolwindow/titletext",
        "/face/toolwindow/titlefont",
        "/face/toolwindow/textcolour",
        "/face/toolwindow/home-button",
        "/face/toolwindow/home-button/textcolour",
        "/face/toolwindow/home-button/textsize",
        "/face/background/stretch",
    };
    return keys;
}

// An empty newest is handled before any comparison. With running 1.2.0, a newest of 1.3.0 gives
// kNewer, while 1.2.0 or 1.1.0 gives kLatest.
UpdateReport MakeUpdateReport(const wxString& running, const wxString& newest, const wxString& name) {
    if (newest.empty()) return {UpdateReport::kFailed, _("Update failed!Please check if the network is available.")};
    if (StringUtil::CompareVersions(running, newest) < 0)
        return {UpdateReport::kNewer,
                "A new version of " + name + "(" + newest + ") is available. Click Yes to open download page."};
    return {UpdateReport::kLatest, "This version of " + name + "(" + running + ") is the latest version."};
}

// ---------------------------------------------------------------- MainFrame

wxIMPLEMENT_DYNAMIC_CLASS(MainFrame, wxFrame);

// OnClose is virtual, so this entry also reaches the override in a derived frame, and the derived
// table needs no entry of its own.
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_CLOSE(MainFrame::OnClose)
wxEND_EVENT_TABLE()

bool MainFrame::Create(wxWindowID id, const wxString& title) { return CreateWithSize(id, title, wxDefaultSize); }

bool MainFrame::CreateWithSize(wxWindowID id, const wxString& title, const wxSize& size) {
    long style = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER |
                 wxCLIP_CHILDREN;
    if (!wxFrame::Create(nullptr, id, title, wxDefaultPosition, size, style)) return false;
    Bind(wxEVT_CHECK_FOR_UPDATE, &MainFrame::OnCheckForUpdate, this);
    RouteToWindow(EventRouter::Receiver::kMainFrame, this, nullptr);
    SetAppIcon();
    return true;
}

void MainFrame::SetAppIcon() {
    wxBitmap picture = ImageUtil::GetBitmapResource("application/application.png");
    // A picture that cannot be loaded leaves the frame with the default icon and does not make
    // Create fail.
    if (!picture.IsOk()) return;
    wxIcon icon;
    icon.CopyFromBitmap(picture);
    SetIcon(icon);
}

void MainFrame::OnCheckForUpdate(wxThreadEvent& event) {
    wxString name = GetWholeProductAlias();
    // The event's string carries the newest version, or is empty when the check failed.
    UpdateReport report = MakeUpdateReport(GetProductVersion(), event.GetString(), name);
    if (report.kind == UpdateReport::kNewer) {
        wxMessageDialog dialog(this, report.text, name, wxYES_NO | wxCENTRE);
        if (dialog.ShowModal() == wxID_YES && kOption && !kOption->HomePage().empty())
            wxLaunchDefaultBrowser(kOption->HomePage());
    } else {
        wxMessageBox(report.text, name, wxOK | wxCENTRE, this);
    }
}

void MainFrame::OnClose(wxCloseEvent&) {
    // Runs while the window and its children still exist. Destroy comes afterwards, and for a
    // frame it defers the actual deletion.
    ShutDown();
    Destroy();
    // The program is this window: end the loop even if the toolkit keeps a
    // hidden top-level window of its own.
    wxTheApp->ExitMainLoop();
}

// ---------------------------------------------------- MainFrameDATARECOVERY

wxIMPLEMENT_DYNAMIC_CLASS(MainFrameDATARECOVERY, MainFrame);

// Language entries are missing from this table because their ids are known only at run time;
// Create binds them.
wxBEGIN_EVENT_TABLE(MainFrameDATARECOVERY, MainFrame)
    EVT_MENU(kMenuHelp, MainFrameDATARECOVERY::OnMenuItemClick)
    EVT_MENU(kMenuSupport, MainFrameDATARECOVERY::OnMenuItemClick)
    EVT_MENU(kMenuCheckUpdate, MainFrameDATARECOVERY::OnMenuItemClick)
    EVT_MENU(wxID_EXIT, MainFrameDATARECOVERY::OnMenuItemClick)
    EVT_MENU(wxID_ABOUT, MainFrameDATARECOVERY::OnMenuItemClick)
wxEND_EVENT_TABLE()

MainFrameDATARECOVERY::~MainFrameDATARECOVERY() = default;

bool MainFrameDATARECOVERY::Create(wxWindowID id, const wxString&) {
    current_language_ = DomainLanguage::GetDefaultLanguage();
    SelectLanguage(current_language_);

    background_ = ImageUtil::GetBitmapResource("image/base/bg.png");
    if (!background_.IsOk()) return false;
    wxSize size = background_.GetSize();
    if (!CreateWithSize(id, GetWholeProductAlias(), size)) return false;
    size_t count = 0;
    const LanguageEntry* languages = DomainLanguage::Entries(&count);
    for (size_t i = 0; i < count; ++i) Bind(wxEVT_MENU, &MainFrameDATARECOVERY::OnLanguage, this, languages[i].number);
    Bind(wxEVT_SELECT_LANGUAGE, &MainFrameDATARECOVERY::OnSelectLanguage, this);
    Bind(wxEVT_CHAR_HOOK, &MainFrameDATARECOVERY::OnCharHook, this);
    SetupMenu();

    panel_ = new wxPanel(this, wxID_ANY, wxPoint(0, 0), size, wxBORDER_NONE | wxTAB_TRAVERSAL);
    panel_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    panel_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(panel_);
        dc.DrawBitmap(grown_background_, 0, 0, false);
    });

    // A disk image dropped on the window is imported, as with the link.
    class ImageDropTarget : public wxFileDropTarget {
    public:
        explicit ImageDropTarget(MainFrameDATARECOVERY* frame) : frame_(frame) {}
        bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& files) override {
            if (files.size() != 1 || !wxFileExists(files[0])) return false;
            wxString path = files[0];
            MainFrameDATARECOVERY* frame = frame_;
            // After the drop has been answered.
            frame->CallAfter([frame, path] { frame->BringUp(path); });
            return true;
        }

    private:
        MainFrameDATARECOVERY* frame_;
    };
    panel_->SetDropTarget(new ImageDropTarget(this));

    int band = DomainFace::Rect("/face/toolwindow").height;
    toolbar_ = new DhToolbar();
    toolbar_->Create(ImageUtil::GetBackgroundImageFromPositionP(background_, 0, 0, size.x, band), panel_,
                     kToolbarId, wxPoint(0, 0));
    page_area_ = wxRect(0, band, size.x, size.y - band);
    if (!pages_.Create(panel_, background_, band)) return false;

    // The background is the smallest the window may be; larger, it grows.
    grown_background_ = background_;
    normal_size_ = size;
    SetClientSize(size);
    SetMinClientSize(size);
    Bind(wxEVT_SIZE, &MainFrameDATARECOVERY::OnFrameSize, this);
    RestoreGeometry();
    CentreOnScreen(wxBOTH);
    return true;
}

wxString MainFrameDATARECOVERY::GeometryFile() {
    return kAppSupportDir.empty() ? wxString() : kAppSupportDir + "/window.cfg";
}

void MainFrameDATARECOVERY::RestoreGeometry() {
    WindowGeometry geometry;
    if (GeometryFile().empty() || !LoadWindowGeometry(GeometryFile(), &geometry)) return;
    wxSize smallest = background_.GetSize();
    // A size kept from a larger screen than this one is cut to it.
    int display = wxDisplay::GetFromWindow(this);
    wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea();
    int width = std::min(geometry.width, screen.width), height = std::min(geometry.height, screen.height);
    SetClientSize(std::max(width, smallest.x), std::max(height, smallest.y));
    FitContents();
    if (geometry.maximised) Maximize(true);
}

void MainFrameDATARECOVERY::OnFrameSize(wxSizeEvent& event) {
    event.Skip();
    if (!IsMaximized() && !IsIconized()) normal_size_ = GetClientSize();
    FitContents();
}

void MainFrameDATARECOVERY::FitContents() {
    if (!panel_ || !toolbar_) return;
    wxSize smallest = background_.GetSize();
    wxSize client = GetClientSize();
    wxSize size(std::max(client.x, smallest.x), std::max(client.y, smallest.y));
    if (size == grown_background_.GetSize()) return;
    // Only the plain column and row the skin names are repeated (no picture is
    // scaled): edges and curves stay sharp.
    wxPoint stretch = DomainFace::Rect("/face/background/stretch").GetPosition();
    grown_background_ = ImageUtil::GrowBackground(background_, size, stretch.x, stretch.y);
    panel_->SetSize(size);
    int band = DomainFace::Rect("/face/toolwindow").height;
    toolbar_->SetBand(ImageUtil::GetBackgroundImageFromPositionP(grown_background_, 0, 0, size.x, band));
    page_area_ = wxRect(0, band, size.x, size.y - band);
    pages_.FitTo(grown_background_, band);
    panel_->Refresh(false);
}

void MainFrameDATARECOVERY::ConnectHelper() {
    if (DomainDr::dr_) return;
    SetReconnectAction([this] { Reconnect(); });
    for (;;) {
        std::string error;
        if (Connect(&error)) return;
        // The line is in the system log already; the user needs to know what
        // to do, and may try again once the helper is there.
        DomainDr::Options options = DomainDr::Options::FromEnvironment();
        wxString text = _("Pictavo cannot reach its helper service, which reads the disks for it.") + "\n\n";
        if (options.development)
            text += wxString::FromUTF8(error) + "\n\n" +
                    "Development socket " + wxString::FromUTF8(options.socket_path) +
                    ": start the helper there (scripts/run-desktop.sh does), then Retry.";
        else
            text += _("If Pictavo was just installed, try again in a moment. Otherwise install it again, or ask "
                      "your administrator to start its helper service.");
        wxMessageDialog ask(this, text, GetWholeProductAlias(), wxYES_NO | wxNO_DEFAULT | wxICON_ERROR | wxCENTRE);
        ask.SetYesNoLabels(_("&Retry"), _("&Quit"));
        if (ask.ShowModal() == wxID_YES) continue;
        if (!kAppTempDir.empty()) FileUtil::RemoveTree(kAppTempDir.utf8_string());
        std::exit(1);
    }
}

bool MainFrameDATARECOVERY::Connect(std::string* error) {
    DomainDr::Options options = DomainDr::Options::FromEnvironment();
    options.events = EventRouter::Get();
    DomainDr::dr_ = DomainDr::Create(options, error);
    return DomainDr::dr_ != nullptr;
}

void MainFrameDATARECOVERY::Reconnect() {
    // The lost connection goes; what was found stays with the pages (the
    // client tree belongs to the query, not to the connection).
    if (DomainDr::dr_ && !DomainDr::dr_->IsHelperLost()) return;
    delete DomainDr::dr_;
    DomainDr::dr_ = nullptr;
    std::string error;
    if (!Connect(&error)) {
        ShowNotice(this, _("The helper service still cannot be reached.") + "\n" + wxString::FromUTF8(error),
                   wxICON_ERROR);
        ResetHelperLostNotice();
        return;
    }
    ResetHelperLostNotice();
    pages_.HelperBack();
}

void MainFrameDATARECOVERY::SetupMenu() {
    // Each entry gets a letter of its own for the keyboard (Alt, then the letter).
    wxString taken;
    auto mark = [&taken](const wxString& label, const wxString& english) {
        int index = PickMnemonic(label, taken);
        if (index >= 0) {
            taken += wxTolower(label[size_t(index)]);
            return label.Left(size_t(index)) + "&" + label.Mid(size_t(index));
        }
        int in_english = PickMnemonic(english, taken);
        if (in_english < 0) return label;
        taken += wxTolower(english[size_t(in_english)]);
        return label + "(&" + wxString(english[size_t(in_english)]).Upper() + ")";
    };
    auto* help = new wxMenu();
    help->Append(kMenuHelp, mark(_("Help"), "Help"));
    auto* language = new wxMenu();
    size_t count = 0;
    const LanguageEntry* languages = DomainLanguage::Entries(&count);
    for (size_t i = 0; i < count; ++i) {
        language->AppendRadioItem(languages[i].number, wxString::FromUTF8(languages[i].label));
        if (languages[i].number == current_language_) language->Check(languages[i].number, true);
    }
    help->AppendSubMenu(language, mark(_("Language"), "Language"));
    help->AppendSeparator();
    help->Append(kMenuSupport, mark(_("Support"), "Support"));
    help->AppendSeparator();
    help->Append(kMenuCheckUpdate, mark(_("Check for Update"), "Check for Update"));
    if (kOption && kOption->IsCheckRunning()) help->Enable(kMenuCheckUpdate, false);
    help->AppendSeparator();
    // No application menu on this desktop: Quit lives here, About stays last.
    help->Append(wxID_EXIT, mark(_("Quit"), "Quit") + "\tCtrl+Q");
    help->AppendSeparator();
    help->Append(wxID_ABOUT, mark(_("About") + " " + GetProductAlias(), "About"));
    auto* bar = new wxMenuBar();
    bar->Append(help, MenuTitleWithMnemonic(_("Help"), "Help"));
    wxMenuBar* old = GetMenuBar();
    SetMenuBar(bar);
    delete old;
}

void MainFrameDATARECOVERY::BringUp(const wxString& image) {
    if (IsIconized()) Iconize(false);
    Raise();
    if (!image.empty()) pages_.OpenImage(image);
}

void MainFrameDATARECOVERY::SelectLanguage(int language) { DomainLanguage::SelectLanguage(language, "Language"); }

// An unknown number falls back to English, and that is what gets stored as the default. The
// catalogue must change before the toolbar, pages and menu are relabelled, or they would fetch the
// old texts again.
void MainFrameDATARECOVERY::ChangeLanguageTo(int language) {
    current_language_ = DomainLanguage::Find(language) ? language : DomainLanguage::kEnglish;
    DomainLanguage::SetDefaultLanguage(current_language_);
    SelectLanguage(current_language_);
    if (toolbar_) toolbar_->ChangeLanguage();
    pages_.ChangeLanguage();
    SetupMenu();
}

void MainFrameDATARECOVERY::OnCharHook(wxKeyEvent& event) {
    DhWizardPage* page = pages_.VisiblePage();
    if (!page || !IsActive()) {
        event.Skip();
        return;
    }
    int key = event.GetKeyCode();
    wxWindow* focus = FindFocus();
    if (key == WXK_TAB && !event.ControlDown() && !event.AltDown()) {
        // Tab follows the visible page (the toolkit does not enter skinned pages).
        page->MoveFocus(!event.ShiftDown());
        return;
    }
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers()) {
        // A focused button, link, tree or list takes Enter itself.
        bool own_enter = false;
        for (wxWindow* w = focus; w && w != page && !own_enter; w = w->GetParent())
            own_enter = dynamic_cast<DhWordButton*>(w) || wxDynamicCast(w, wxButton) ||
                        wxDynamicCast(w, wxToggleButton) || dynamic_cast<DhThumbnailGrid*>(w) ||
                        dynamic_cast<wxHyperlinkCtrlBase*>(w) || wxDynamicCast(w, wxTreeCtrl) ||
                        wxDynamicCast(w, wxListCtrl);
        if (!own_enter && page->DefaultButton() && page->DefaultButton()->IsEnabled()) {
            page->DefaultButton()->Press();
            return;
        }
    }
    if (key == WXK_ESCAPE && !event.HasAnyModifiers() && page->EscapeButton() &&
        page->EscapeButton()->IsEnabled()) {
        page->EscapeButton()->Press();
        return;
    }
    if (event.GetModifiers() == wxMOD_ALT && key < 128 && wxIsalpha(key) && page->PressMnemonic(wxChar(key))) return;
    event.Skip();
}

void MainFrameDATARECOVERY::OnLanguage(wxCommandEvent& event) { ChangeLanguageTo(event.GetId()); }

// As with the menu event, the id holds the language number.
void MainFrameDATARECOVERY::OnSelectLanguage(wxThreadEvent& event) { ChangeLanguageTo(event.GetId()); }

void MainFrameDATARECOVERY::OnMenuItemClick(wxCommandEvent& event) {
    switch (event.GetId()) {
    case kMenuHelp:
        if (kOption && !kOption->HelpPage().empty()) wxLaunchDefaultBrowser(kOption->HelpPage());
        break;
    case kMenuSupport:
        if (kOption && !kOption->SupportPage().empty()) wxLaunchDefaultBrowser(kOption->SupportPage());
        break;
    case kMenuCheckUpdate: {
        // The result comes back through the application's router, like the
        // client layer's events.
        wxEvtHandler* receiver = EventRouter::Get() ? static_cast<wxEvtHandler*>(EventRouter::Get()) : this;
        if (kOption && kOption->StartCheckVersionNoForUpdate(receiver)) GetMenuBar()->Enable(kMenuCheckUpdate, false);
        break;
    }
    case wxID_EXIT: GetEventHandler()->QueueEvent(new wxCloseEvent(wxEVT_CLOSE_WINDOW, GetId())); break;
    case wxID_ABOUT: ShowAbout(); break;
    default: break;
    }
}

void MainFrameDATARECOVERY::OnCheckForUpdate(wxThreadEvent& event) {
    // Enabled before the base class shows its modal report, so the entry does not depend on how
    // the user answers.
    if (GetMenuBar()) GetMenuBar()->Enable(kMenuCheckUpdate, true);
    MainFrame::OnCheckForUpdate(event);
}

void MainFrameDATARECOVERY::ShowAbout() {
    // Events queued with QueueEvent or CallAfter are held back while the dialog is open and
    // delivered after the matching resume, so every path out of here must reach that call.
    wxTheApp->SuspendProcessingOfPendingEvents();
    AboutDialog dialog;
    dialog.Create(nullptr, nullptr, wxID_ANY, _("About"), wxDefaultPosition, wxSize(447, 289),
                  wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU);
    dialog.ShowModal();
    wxTheApp->ResumeProcessingOfPendingEvents();
}

void MainFrameDATARECOVERY::OnClose(wxCloseEvent& event) {
    ScanState scan = gOperateFileStatus;
    bool scanning = scan == ScanState::kScanning || scan == ScanState::kPaused;
    bool recovering = gRecoveryFileStatus == RecoveryState::kRecovering;
    if ((scanning || recovering) && event.CanVeto()) {
        wxString text = recovering ? _("Files are being recovered. Stop the recovery and quit?")
                                   : _("A scan is running. Stop the scan and quit?");
        wxMessageDialog dialog(this, text, GetWholeProductAlias(), wxYES_NO | wxNO_DEFAULT | wxCENTRE);
        if (dialog.ShowModal() != wxID_YES) {
            event.Veto();
            return;
        }
    }
    MainFrame::OnClose(event);
}

void MainFrameDATARECOVERY::ShutDown() {
    if (!GeometryFile().empty())
        SaveWindowGeometry(GeometryFile(), WindowGeometry{normal_size_.x, normal_size_.y, IsMaximized()});
    if (kOption) kOption->DetachUpdateTarget();
    StopRoutingTo(this);
    // Closing the connection ends any scan or copy on the helper's side; the
    // destructor joins the message threads within its time limit.
    delete DomainDr::dr_;
    DomainDr::dr_ = nullptr;
    if (!kAppTempDir.empty()) FileUtil::RemoveTree(kAppTempDir.utf8_string());
    kAppTempDir.clear();
}
