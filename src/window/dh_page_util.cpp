/*
 * Builds the controls, notices and path prompts that several windows share, and keeps the
 * file-level state behind them. TellHelperLost opens a modeless DhNoticeDialog and then, unless
 * asked to repeat itself, stays quiet until ResetHelperLostNotice; its Reconnect button runs
 * whatever SetReconnectAction stored. The two choosers ask a hook first and open a system dialog
 * only when none is set. The output folder makes a round trip through a small text file:
 * RememberOutputFolder writes it, and LastOutputFolder reads it to give ChooseOutputFolder its
 * starting point.
 */
#include "window/dh_page_util.h"

#include <wx/dirdlg.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/utils.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/settings.h>

#include "common/image_util.h"
#include "common/app_paths.h"
#include "common/product_paths.h"
#include "domain/domain_face.h"
#include "domain/output_folder.h"
#include "window/base/dh_word_button.h"
#include "window/dh_wizard_page.h"

namespace {
bool helper_lost_told = false;
PathChooserHook image_file_hook, output_folder_hook;
}

bool CreatePageControl(wxControl* page, const wxBitmap& background, wxWindow* parent, wxWindowID id,
                       const wxPoint& position, const wxValidator& validator) {
    // page must be constructed but not yet created. The style is set first, so the system does not
    // erase the background of the new window before the page paints it, which would flicker.
    page->SetBackgroundStyle(wxBG_STYLE_PAINT);
    return page->Create(parent, id, position, background.GetSize(), wxBORDER_NONE, validator);
}

int BigButtonHeight() {
    // Read from the picture on the first call and kept for the life of the program.
    static int height = ImageUtil::GetBitmapResource("image/base/big-normal.png").GetHeight();
    return height;
}

DhWordButton* CreateBigWordButton(wxWindow* page, wxWindowID id, const wxBitmap& background, int y) {
    auto* button = new DhWordButton();
    button->Create(page, id, wxPoint(0, y));
    wxBitmap normal = ImageUtil::GetBitmapResource("image/base/big-normal.png");
    wxRect crop = DomainFace::Rect("/face/base-button/big-button-crop");
    // The crop rectangle serves twice: x and width go with the pictures here, y becomes the text
    // offset below. Its height is not used.
    button->SetStatusBitmap(normal, crop.x, crop.width, ImageUtil::GetBitmapResource("image/base/big-current.png"),
                            ImageUtil::GetBitmapResource("image/base/big-pressed.png"));
    button->SetBackgroundMode(background, kBgModeCrop);
    button->SetForegroundColour(DomainFace::Colour("/face/base-button/big-button-crop/textcolour"));
    button->text_y_ = crop.y;
    return button;
}

wxFont PageFont(int points, bool bold) {
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (bold) font.MakeBold();
    // Zero or a negative size keeps the system font's own size.
    if (points > 0) font.SetPointSize(points);
    return font;
}

wxString MenuTitleWithMnemonic(const wxString& title, const wxString& english) {
    int index = PickMnemonic(title, "");
    // The mark goes right before the chosen letter: index 1 in "Help" would give "H&elp".
    if (index >= 0) return title.Left(size_t(index)) + "&" + title.Mid(size_t(index));
    int in_english = PickMnemonic(english, "");
    // With no usable letter in the English title either, the title stays unmarked, which is why
    // MenuMnemonicLetters must cope with finding no "&".
    if (in_english < 0) return title;
    return title + "(&" + wxString(english[size_t(in_english)]).Upper() + ")";
}

wxString MenuMnemonicLetters() {
    wxString title = MenuTitleWithMnemonic(_("Help"), "Help");
    int at = title.Find('&');
    return at == wxNOT_FOUND ? wxString() : wxString(title[size_t(at) + 1]).Lower();
}

namespace {
std::function<void()> reconnect_action;
}

void SetReconnectAction(std::function<void()> action) { reconnect_action = std::move(action); }

void TellHelperLost(wxWindow* parent, bool again) {
    // again skips this check but still sets the flag, so later plain calls stay silent.
    if (helper_lost_told && !again) return;
    helper_lost_told = true;
    wxString text = _("Pictavo cannot reach its helper service, which reads the disks for it.") + "\n\n" +
                    _("What was found stays on the screen. Reconnect to start a new scan.");
    // No one keeps the pointer, since the box destroys itself. It hangs on the top-level window,
    // not on the page, so it does not go down with a page that is destroyed. The stored action is
    // looked up when the button is pressed, so one set after the box opened still counts.
    auto* notice = new DhNoticeDialog(parent ? wxGetTopLevelParent(parent) : nullptr, text, wxICON_ERROR,
                                      _("&Reconnect"), [] {
                                          if (reconnect_action) reconnect_action();
                                      });
    notice->Show();
}

DhNoticeDialog::DhNoticeDialog(wxWindow* parent, const wxString& text, long icon, const wxString& action_label,
                               std::function<void()> action)
    : wxDialog(parent, wxID_ANY, GetProductAlias(), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX),
      text_(text) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Error wins over warning when both bits are set; anything else shows the information picture.
    wxArtID art = icon & wxICON_ERROR ? wxART_ERROR : icon & wxICON_WARNING ? wxART_WARNING : wxART_INFORMATION;
    row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX)), 0, wxALL, 10);
    auto* label = new wxStaticText(this, wxID_ANY, text);
    // Wrapped before the sizer is fitted below, so a long text makes the box taller instead of
    // very wide.
    label->Wrap(420);
    row->Add(label, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    auto* all = new wxBoxSizer(wxVERTICAL);
    all->Add(row, 1, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    wxButton* first = nullptr;
    if (action) {
        first = new wxButton(this, kActionId, action_label);
        buttons->Add(first, 0, wxRIGHT, 6);
        // action is captured by value because the box is modeless and outlives the constructor
        // call.
        Bind(wxEVT_BUTTON, [this, action](wxCommandEvent&) {
            Destroy();
            // After the box has gone, from the event loop.
            wxTheApp->CallAfter(action);
        }, kActionId);
    }
    auto* ok = new wxButton(this, wxID_OK, _("Ok"));
    buttons->Add(ok);
    all->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 10);
    SetSizerAndFit(all);
    (first ? first : ok)->SetDefault();
    (first ? first : ok)->SetFocus();
    // Escape counts as Ok, so it dismisses the box without running the action.
    SetEscapeId(wxID_OK);
    // The stock wxDialog handling would only hide a modeless box on Ok or on its close box; these
    // two handlers free it as well.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Destroy(); }, wxID_OK);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
    CentreOnParent();
}

void ShowNotice(wxWindow* parent, const wxString& text, long icon) {
    (new DhNoticeDialog(parent ? wxGetTopLevelParent(parent) : nullptr, text, icon))->Show();
}

void SetPathChooserHooks(PathChooserHook image_file, PathChooserHook output_folder) {
    image_file_hook = std::move(image_file);
    output_folder_hook = std::move(output_folder);
}

wxString ChooseImageFile(wxWindow* parent, const wxString& message) {
    // The hook's answer is returned unchecked, so unlike the dialog it may name a file that does
    // not exist.
    if (image_file_hook) return image_file_hook(message);
    wxFileDialog dialog(parent, message, "", "", "Disk Image (*)|*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
}

wxString ChooseOutputFolder(const wxString& message) {
    if (output_folder_hook) return output_folder_hook(message);
    // Opened on a real folder (not "Recent", where Open stays disabled).
    return wxDirSelector(message, LastOutputFolder(), wxDD_DEFAULT_STYLE, wxDefaultPosition, nullptr);
}

namespace {
wxString OutputFolderFile() { return kAppSupportDir + "/output-folder.txt"; }
}  // namespace

wxString LastOutputFolder() {
    wxString last;
    wxFFile file(OutputFolderFile(), "r");
    // Trim takes off the line end that RememberOutputFolder writes; with it left on, the folder
    // test below would fail.
    if (file.IsOpened() && file.ReadAll(&last, wxConvUTF8)) last.Trim();
    // A remembered folder that has since been deleted or unmounted is passed over for the default
    // one.
    if (!last.empty() && wxDirExists(last)) return last;
    wxString recovered = wxGetHomeDir() + "/Recovered";
    if (!wxDirExists(recovered)) wxFileName::Mkdir(recovered, 0755, wxPATH_MKDIR_FULL);
    return recovered;
}

void RememberOutputFolder(const wxString& folder) {
    // With an empty support folder the path would become "/output-folder.txt", at the root of the
    // file system, so nothing is stored.
    if (kAppSupportDir.empty()) return;
    wxFFile file(OutputFolderFile(), "w");
    if (file.IsOpened()) file.Write(folder + "\n", wxConvUTF8);
}

wxString OutputFolderRefusalText(OutputFolderVerdict verdict, const std::string& reason, const wxString& folder) {
    switch (verdict) {
    case OutputFolderVerdict::kOnScannedInput:
        return wxString::Format(_("%s lies on the disk or image being scanned: recovered files would overwrite what is "
                                  "still to be found. Choose a folder on another disk."),
                                folder);
    case OutputFolderVerdict::kNotAFolder: return wxString::Format(_("%s is not a folder."), folder);
    case OutputFolderVerdict::kPermissionDenied:
        // The match is on the exact wording of the check's reason. If that wording changes, the
        // user gets the general permission text below instead.
        if (reason == "its file system is read-only")
            return wxString::Format(_("%s is on a read-only file system. Choose another folder."), folder);
        return wxString::Format(_("You may not write to %s. Choose another folder."), folder);
    case OutputFolderVerdict::kInputUnknown:
        return _("The disk or image being scanned cannot be examined, so no output folder can be checked against it.");
    case OutputFolderVerdict::kAllowed: break;
    }
    // Only an allowed folder is meant to get here: the empty text means there is no refusal to
    // show.
    return wxString();
}

void ResetHelperLostNotice() { helper_lost_told = false; }
