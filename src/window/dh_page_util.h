// What the three wizard pages build the same way: the big skinned word button
// of their bottom row, and the one message about a lost helper.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dialog.h>
#include <wx/font.h>
#include <wx/window.h>

#include <functional>
#include <string>

#include "domain/output_folder.h"

class DhWordButton;

// A "big" skinned button (normal, hover and pressed pictures cut by the skin's
// crop key) on page at (0, y) over the page's background.
DhWordButton* CreateBigWordButton(wxWindow* page, wxWindowID id, const wxBitmap& background, int y);
// Creates page as a borderless control exactly as large as background (size and
// style given by the caller are not used), painted whole by the page itself.
bool CreatePageControl(wxControl* page, const wxBitmap& background, wxWindow* parent, wxWindowID id,
                       const wxPoint& position, const wxValidator& validator);
// Height of the big button picture: the pages' bottom row sits this much plus
// 10 pixels above their lower edge.
int BigButtonHeight();
// The default GUI font at points (bold when asked).
wxFont PageFont(int points, bool bold);
// The menu bar's title with its mnemonic marked ("&Help"; "帮助(&H)" where the
// title has no letter of its own), and the letters the menu bar so takes.
wxString MenuTitleWithMnemonic(const wxString& title, const wxString& english);
wxString MenuMnemonicLetters();

// A message that does not hold up the event loop (scan events keep arriving
// while it is open): a modeless box that destroys itself when dismissed.
class DhNoticeDialog : public wxDialog {
public:
    enum { kActionId = wxID_HIGHEST + 40 };
    // With an action: a button of its own (default) that closes the box and runs it.
    DhNoticeDialog(wxWindow* parent, const wxString& text, long icon, const wxString& action_label = wxString(),
                   std::function<void()> action = nullptr);
    const wxString& GetMessage() const { return text_; }

private:
    wxString text_;
};
void ShowNotice(wxWindow* parent, const wxString& text, long icon = wxICON_INFORMATION);
// Tells the user, once per lost connection (again: every time), that the
// helper is gone, with Reconnect; every page that hears of it calls this, so
// one message box appears, not one per page.
void TellHelperLost(wxWindow* parent, bool again = false);
// What Reconnect does (the main frame sets it).
void SetReconnectAction(std::function<void()> action);
// A new connection may be lost again and told again.
void ResetHelperLostNotice();

// How long the pages wait for the helper to acknowledge pause, resume and stop,
// or for a scan to end after Back: long enough for a loaded machine, short
// enough that a wedged helper does not freeze the window for good.
inline constexpr int kHelperAckTimeoutMs = 10000;

// The disk-image file dialog and the output folder chooser. Tests (and the
// screenshot run) answer them in place of a person through the hook; an empty
// answer is a cancel.
using PathChooserHook = std::function<wxString(const wxString& message)>;
void SetPathChooserHooks(PathChooserHook image_file, PathChooserHook output_folder);
wxString ChooseImageFile(wxWindow* parent, const wxString& message);
wxString ChooseOutputFolder(const wxString& message);
// The folder the chooser opens on: the last one recovered into (kept in
// "output-folder.txt" of the support folder), else ~/Recovered, made on first use.
wxString LastOutputFolder();
void RememberOutputFolder(const wxString& folder);
// Why a folder was refused, one sentence for each reason, in the user's language.
// reason: the check's own reason (it tells a read-only file system apart).
wxString OutputFolderRefusalText(OutputFolderVerdict verdict, const std::string& reason,
                                 const wxString& folder);
