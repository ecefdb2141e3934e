// The real main frame, toolbar and about dialog in a real window, connected to
// the real helper on a private socket: the frame's size, a live language
// switch and its persistence, the about dialog's layout, and the close.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/settings.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "common/app_paths.h"
#include "common/event_inbox.h"
#include "common/file_util.h"
#include "common/image_util.h"
#include "common/product_paths.h"
#include "domain/domain_dr.h"
#include "domain/domain_face.h"
#include "domain/domain_option.h"
#include "helper_process.h"
#include "local_web_server.h"
#include "window/about_dialog.h"
#include "window/base/dh_bottom_word_button.h"
#include "window/base/dh_check_button.h"
#include "window/base/dh_hyperlink_ctrl.h"
#include "window/base/dh_static_text.h"
#include "window/base/dh_word_button.h"
#include "window/dh_recovery_file_dialog.h"
#include "window/dh_recovery_file_window.h"
#include "window/dh_recovery_partition_window.h"
#include "window/dh_recovery_type_window.h"
#include "window/dh_splitter_window.h"
#include "window/dh_event_router.h"
#include "window/dh_toolbar.h"
#include "window/main_frame.h"
#include "window_test_util.h"

namespace {

// Answers every modal dialog at once with the given answer and keeps its text.
class AnswerDialogs : public wxModalDialogHook {
public:
    explicit AnswerDialogs(int answer) : answer_(answer) { Register(); }
    ~AnswerDialogs() override { Unregister(); }
    std::vector<wxString> texts;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* message = dynamic_cast<wxMessageDialog*>(dialog)) texts.push_back(message->GetMessage());
        return answer_;
    }
    void Exit(wxDialog*) override {}

private:
    int answer_;
};

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(StartWithHome(&helper_, &home_, &error)) << error;
        socket_ = std::make_unique<ScopedEnv>("PICTAVO_SOCKET", helper_.socket_path().c_str());
        data_ = std::make_unique<ScopedEnv>("PICTAVO_DATA_DIR", PICTAVO_STAGED_DATA);
        xdg_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", home_.c_str());
        kAppSupportDir = DefaultAppSupportDir();
        ASSERT_TRUE(FileUtil::MkdirAll(kAppSupportDir.utf8_string(), 0700));
        kAppTempDir = wxString::FromUTF8(FileUtil::MakePrivateDir(helper_.work_dir(), "pictavo"));
        temp_ = kAppTempDir.utf8_string();
        kOption = new DomainOption(GetProductOptionFile());
        kOption->Init();
        DomainFace::Clear();
        ASSERT_EQ(DomainFace::LoadFace(AppUtil::getInstallDirectory() + "/Themes/face.xml"), 0);
    }
    void TearDown() override {
        CloseFrame();
        delete kOption;
        kOption = nullptr;
    }
    MainFrameDATARECOVERY* OpenFrame() {
        frame_ = new MainFrameDATARECOVERY();
        EXPECT_TRUE(frame_->Create(MainFrameDATARECOVERY::kFrameId, GetProductAlias()));
        wxTheApp->SetTopWindow(frame_);
        frame_->Show();
        frame_->ConnectHelper();
        EXPECT_TRUE(WaitUntil([this] { return frame_->IsShownOnScreen(); }));
        return frame_;
    }
    void CloseFrame() {
        if (!frame_) return;
        frame_->Close(true);
        frame_ = nullptr;
        WaitUntil([] { return wxTopLevelWindows.empty(); });
    }
    void Menu(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame_->GetEventHandler()->ProcessEvent(event);
    }

    // The application's router: the frame's client posts to it, and it outlives the client.
    DhEventRouter router_;
    HelperProcess helper_;
    std::string home_, temp_;
    std::unique_ptr<ScopedEnv> socket_, data_, xdg_;
    MainFrameDATARECOVERY* frame_ = nullptr;
};

TEST_F(Frame, ClientAreaIsTheBackgroundAndTheToolbarFillsTheBand) {
    OpenFrame();
    ASSERT_NE(DomainDr::dr_, nullptr);
    wxBitmap bg = ImageUtil::GetBitmapResource("image/base/bg.png");
    ASSERT_TRUE(bg.IsOk());
    EXPECT_EQ(frame_->GetClientSize(), bg.GetSize());
    // Larger, not smaller.
    EXPECT_TRUE(frame_->HasFlag(wxRESIZE_BORDER));
    EXPECT_TRUE(frame_->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_EQ(frame_->GetMinClientSize(), bg.GetSize());
    int band = DomainFace::Rect("/face/toolwindow").height;
    DhToolbar* toolbar = frame_->Toolbar();
    EXPECT_EQ(toolbar->GetId(), 2003);
    EXPECT_EQ(toolbar->GetRect(), wxRect(0, 0, bg.GetWidth(), band));
    EXPECT_EQ(frame_->PageArea(), wxRect(0, band, bg.GetWidth(), bg.GetHeight() - band));
    EXPECT_EQ(frame_->GetTitle(), GetWholeProductAlias());

    // The buttons' row is right-aligned, 2 pixels from the edge, without overlap.
    wxRect home = toolbar->HomeButton()->GetRect(), help = toolbar->HelpButton()->GetRect();
    EXPECT_EQ(help.GetRight() + 1, bg.GetWidth() - 2);
    EXPECT_EQ(home.GetRight() + 1 + 8, help.x);  // a small gap between the two
    EXPECT_EQ(home.y, DomainFace::Rect("/face/toolwindow/home-button").y);

    // Help menu: Help, Language, Support, Check for Update, Quit, About (last);
    // only Quit has a shortcut.
    wxMenu* menu = frame_->GetMenuBar()->GetMenu(0);
    for (int id : {int(MainFrameDATARECOVERY::kMenuHelp), int(MainFrameDATARECOVERY::kMenuSupport),
                   int(MainFrameDATARECOVERY::kMenuCheckUpdate)})
        EXPECT_EQ(menu->FindItem(id)->GetAccel(), nullptr) << id;
    wxMenuItemList& items = menu->GetMenuItems();
    EXPECT_EQ(items.GetLast()->GetData()->GetId(), wxID_ABOUT);
    EXPECT_EQ(items.GetLast()->GetData()->GetItemLabelText(), "About " + GetProductAlias());
    EXPECT_NE(menu->FindItem(wxID_EXIT), nullptr);
    EXPECT_TRUE(menu->FindItem(58)->IsChecked());
}

// The toolbar's buttons cut their background from the toolbar's picture at
// their own place: on the screen, a transparent part of a button (the space
// below its label) shows exactly the main background's pixel there.
TEST_F(Frame, ToolbarButtonsShowTheBackgroundUnderTheirTransparentParts) {
    OpenFrame();
    wxImage bg = frame_->Background().ConvertToImage();
    for (DhBottomWordButton* button : {frame_->Toolbar()->HomeButton(), frame_->Toolbar()->HelpButton()}) {
        wxRect r = button->GetRect();  // in the toolbar, which sits at (0, 0) of the page panel
        wxPoint spot(2, r.height - 3);
        wxColour expected(bg.GetRed(r.x + spot.x, r.y + spot.y), bg.GetGreen(r.x + spot.x, r.y + spot.y),
                          bg.GetBlue(r.x + spot.x, r.y + spot.y));
        wxColour seen;
        // The pointer over it repaints it at once; the first paint of a new
        // window is not always on the screen yet when this test's loop looks.
        wxUIActionSimulator sim;
        sim.MouseMove(button->ClientToScreen(wxPoint(r.width / 2, 10)));
        ASSERT_TRUE(WaitUntil([&] { return button->GetState() == kButtonEnter; }));
        EXPECT_TRUE(WaitUntil([&] {
            wxScreenDC screen;
            wxPoint p = button->ClientToScreen(spot);
            screen.GetPixel(p.x, p.y, &seen);
            return seen == expected;
        })) << seen.GetAsString().utf8_string() << " vs " << expected.GetAsString().utf8_string();
    }
}

// The window made larger than the skin: the background grows by repeating
// the skin's plain column and row (every other pixel is the skin's own), the
// toolbar's buttons stay at the right edge, every page takes the new size with
// its buttons at the bottom, and the found-files list, tree and preview grow.
// Smaller than the skin it does not go. The next start comes back at that size.
TEST_F(Frame, ALargerWindowGrowsThePagesAndComesBackAtTheNextStart) {
    OpenFrame();
    wxBitmap skin_bitmap = ImageUtil::GetBitmapResource("image/base/bg.png");
    wxImage skin = skin_bitmap.ConvertToImage();
    wxSize smallest = skin_bitmap.GetSize();
    const DhSplitterWindow* browser = frame_->Pages().ScanPage()->Browser();
    const wxSize list_before = browser->List()->GetSize();
    const wxSize preview_before = browser->PreviewPanel()->GetSize();
    const int tree_before = browser->Tree()->GetSize().x;
    const wxSize larger(smallest.x + 300, smallest.y + 200);
    int band = DomainFace::Rect("/face/toolwindow").height;
    wxPoint stretch = DomainFace::Rect("/face/background/stretch").GetPosition();

    auto check_larger = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(WaitUntil([&] { return frame_->GetClientSize() == larger; })) << frame_->GetClientSize().x;
        // This frame's (the one before a restart is gone).
        browser = frame_->Pages().ScanPage()->Browser();
        ASSERT_EQ(frame_->Background().GetSize(), larger);
        wxImage grown = frame_->Background().ConvertToImage();
        struct Spot {
            wxPoint at;    // in the grown background
            wxPoint from;  // in the skin's
        } spots[] = {
            {{5, 5}, {5, 5}},                                               // before the column and row
            {{larger.x - 5, 5}, {smallest.x - 5, 5}},                       // after the column
            {{5, larger.y - 5}, {5, smallest.y - 5}},                       // after the row: the waves
            {{larger.x - 40, larger.y - 30}, {smallest.x - 40, smallest.y - 30}},
            {{stretch.x + 150, 20}, {stretch.x, 20}},                       // the repeated column
            {{20, stretch.y + 100}, {20, stretch.y}},                       // the repeated row
        };
        for (const Spot& spot : spots)
            EXPECT_EQ(wxColour(grown.GetRed(spot.at.x, spot.at.y), grown.GetGreen(spot.at.x, spot.at.y),
                               grown.GetBlue(spot.at.x, spot.at.y)),
                      wxColour(skin.GetRed(spot.from.x, spot.from.y), skin.GetGreen(spot.from.x, spot.from.y),
                               skin.GetBlue(spot.from.x, spot.from.y)))
                << spot.at.x << "," << spot.at.y;
        DhToolbar* toolbar = frame_->Toolbar();
        EXPECT_EQ(toolbar->GetRect(), wxRect(0, 0, larger.x, band));
        EXPECT_EQ(toolbar->HelpButton()->GetRect().GetRight() + 1, larger.x - 2);
        EXPECT_EQ(frame_->PageArea(), wxRect(0, band, larger.x, larger.y - band));
        const DhWizardPages& pages = frame_->Pages();
        for (wxWindow* page : std::initializer_list<wxWindow*>{pages.TypePage(), pages.PartitionPage(), pages.ScanPage()})
            EXPECT_EQ(page->GetSize(), wxSize(larger.x, larger.y - band)) << page->GetClassInfo()->GetClassName();
        // The bottom rows follow the lower edge.
        EXPECT_EQ(pages.TypePage()->NextButton()->GetRect().GetBottom() + 1 + 10, larger.y - band);
        EXPECT_EQ(pages.PartitionPage()->ScanButton()->GetRect().GetBottom() + 1 + 10, larger.y - band);
        EXPECT_EQ(pages.ScanPage()->RecoverButton()->GetRect().GetBottom() + 1 + 10, larger.y - band);
        EXPECT_EQ(pages.ScanPage()->StopButton()->GetRect().GetRight() + 1 + 10, larger.x);
        // The cards stay centred under the centred tip line.
        wxRect all = pages.TypePage()->CheckButton(DhRecoveryTypeWindow::kAllId)->GetRect();
        wxRect document = pages.TypePage()->CheckButton(DhRecoveryTypeWindow::kDocumentId)->GetRect();
        EXPECT_NEAR(all.x, larger.x - 1 - document.GetRight(), 30);
        // Width and height go to the list, the preview and the tree.
        EXPECT_GE(browser->List()->GetSize().x, list_before.x + 120);
        EXPECT_EQ(browser->List()->GetSize().y, list_before.y + 200);
        EXPECT_GE(browser->PreviewPanel()->GetSize().x, preview_before.x + 40);
        EXPECT_GE(browser->Tree()->GetSize().x, tree_before + 50);
        // The name column takes the list's new width.
        int columns = 0;
        for (int i = 0; i < browser->List()->GetColumnCount(); ++i) columns += browser->List()->GetColumnWidth(i);
        EXPECT_GE(columns, browser->List()->GetClientSize().x - 30);
        // The real window is there: the pointer over Help at its new place lights it.
        DhBottomWordButton* help = toolbar->HelpButton();
        wxUIActionSimulator sim;
        sim.MouseMove(help->ClientToScreen(wxPoint(help->GetSize().x / 2, 10)));
        EXPECT_TRUE(WaitUntil([&] { return help->GetState() == kButtonEnter; }));
        sim.MouseMove(frame_->ClientToScreen(wxPoint(larger.x / 2, larger.y / 2)));
        EXPECT_TRUE(WaitUntil([&] { return help->GetState() != kButtonEnter; }));
    };

    frame_->SetClientSize(larger);
    check_larger("made larger");
    // Smaller than the skin: no. Every size the frame takes on the way (to
    // the smallest, then back) is at least the skin's.
    wxSize least = larger;
    auto note = [&](wxSizeEvent& event) {
        event.Skip();
        least.x = std::min(least.x, frame_->GetClientSize().x);
        least.y = std::min(least.y, frame_->GetClientSize().y);
    };
    frame_->Bind(wxEVT_SIZE, note);
    frame_->SetClientSize(smallest.x - 100, smallest.y - 100);
    ASSERT_TRUE(WaitUntil([&] { return frame_->GetClientSize() == smallest; })) << frame_->GetClientSize().x;
    EXPECT_EQ(frame_->Background().GetSize(), smallest);
    frame_->SetClientSize(larger);
    ASSERT_TRUE(WaitUntil([&] { return frame_->GetClientSize() == larger; }));
    frame_->Unbind(wxEVT_SIZE, note);
    EXPECT_EQ(least, smallest);

    CloseFrame();
    WindowGeometry kept;
    ASSERT_TRUE(LoadWindowGeometry(MainFrameDATARECOVERY::GeometryFile(), &kept));
    EXPECT_EQ(wxSize(kept.width, kept.height), larger);
    EXPECT_FALSE(kept.maximised);
    OpenFrame();
    check_larger("after a restart");

    // A size kept from a larger screen comes back cut to this one's.
    CloseFrame();
    ASSERT_TRUE(SaveWindowGeometry(MainFrameDATARECOVERY::GeometryFile(), {5000, 4000, false}));
    OpenFrame();
    wxRect screen = wxDisplay(0u).GetClientArea();
    ASSERT_TRUE(WaitUntil([&] { return frame_->GetClientSize() == screen.GetSize(); }))
        << frame_->GetClientSize().x << " x " << frame_->GetClientSize().y;
    EXPECT_EQ(frame_->Background().GetSize(), screen.GetSize());
}

TEST_F(Frame, GermanRelabelsAtOnceAndIsTheLanguageOfTheNextStart) {
    OpenFrame();
    EXPECT_EQ(frame_->CurrentLanguage(), 58);
    EXPECT_EQ(frame_->Toolbar()->HomeButton()->GetText(), "Home");
    int help_right = frame_->Toolbar()->HelpButton()->GetRect().GetRight();

    Menu(89);
    EXPECT_EQ(ReadFile(kAppSupportDir.utf8_string() + "/language.txt"), "89");
    EXPECT_EQ(frame_->CurrentLanguage(), 89);
    wxString home = frame_->Toolbar()->HomeButton()->GetText();
    EXPECT_NE(home, "Home");
    EXPECT_EQ(home, wxGetTranslation("Home"));
    EXPECT_NE(frame_->GetMenuBar()->GetMenuLabelText(0), "Help");
    EXPECT_TRUE(frame_->GetMenuBar()->GetMenu(0)->FindItem(89)->IsChecked());
    // Wider or narrower labels: the row still ends 2 pixels before the edge.
    EXPECT_LE(frame_->Toolbar()->HelpButton()->GetRect().GetRight(), help_right);

    // The language event of the client layer goes the same way.
    frame_->GetEventHandler()->ProcessEvent(*std::unique_ptr<wxThreadEvent>(new wxThreadEvent(wxEVT_SELECT_LANGUAGE, 80)));
    EXPECT_EQ(ReadFile(kAppSupportDir.utf8_string() + "/language.txt"), "80");
    Menu(89);

    // The about dialog comes up in German too.
    {
        AboutDialog about;
        ASSERT_TRUE(about.Create(nullptr, nullptr, wxID_ANY, _("About"), wxDefaultPosition, wxSize(447, 289),
                                 wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU));
        EXPECT_NE(about.GetTitle(), "About");
        EXPECT_EQ(about.OkButton()->GetLabel(), wxGetTranslation("Ok"));
        auto* legal = static_cast<wxStaticText*>(about.ContentControls()[2]);
        EXPECT_TRUE(legal->GetLabel().Contains(wxGetTranslation("All rights reserved."))) << legal->GetLabel();
        about.Destroy();
    }

    CloseFrame();
    OpenFrame();
    EXPECT_EQ(frame_->CurrentLanguage(), 89);
    EXPECT_EQ(frame_->Toolbar()->HomeButton()->GetText(), home);
    Menu(58);
    EXPECT_EQ(frame_->Toolbar()->HomeButton()->GetText(), "Home");
}

// In every language, after switching to it from another one: the type cards
// are exactly as large as their pictures (a label once widened them, so a
// click beside a card toggled it), and no control of a page covers another.
TEST_F(Frame, EveryLanguageKeepsEachControlInItsOwnPlace) {
    OpenFrame();
    DhRecoveryTypeWindow* type = frame_->Pages().TypePage();
    DhRecoveryPartitionWindow* drive = frame_->Pages().PartitionPage();
    DhRecoveryFileWindow* scan = frame_->Pages().ScanPage();
    auto apart = [](wxWindow* a, wxWindow* b) { return !a->GetRect().Intersects(b->GetRect()); };
    for (int language : {89, 80, 110, 112, 46, 47, 58}) {
        SCOPED_TRACE(language);
        Menu(language);
        int cards[] = {DhRecoveryTypeWindow::kAllId, DhRecoveryTypeWindow::kPhotoId, DhRecoveryTypeWindow::kMediaId,
                       DhRecoveryTypeWindow::kDocumentId};
        for (int id : cards) {
            DhCheckButton* card = type->CheckButton(id);
            wxString name = wxString(id == 1 ? "all" : id == 2 ? "photo" : id == 4 ? "media" : "document");
            EXPECT_EQ(card->GetSize(), ImageUtil::GetBitmapResource("image/content/" + name + "-normal.png").GetSize())
                << name;
        }
        EXPECT_LE(type->NextButton()->GetRect().GetRight(), type->GetSize().x);
        EXPECT_TRUE(apart(drive->BackButton(), drive->ScanButton()));
        EXPECT_TRUE(apart(drive->ScanButton(), drive->ImportLink())) << drive->ScanButton()->GetText();
        EXPECT_LE(drive->ImportLink()->GetRect().GetRight(), drive->GetSize().x);
        EXPECT_GE(drive->ImportLink()->GetPosition().x, 0);
        EXPECT_TRUE(apart(scan->BackButton(), scan->RecoverButton()));
        EXPECT_TRUE(apart(scan->PauseButton(), scan->StopButton()));
        EXPECT_TRUE(apart(scan->Gauge(), scan->PercentText()));
        EXPECT_TRUE(apart(scan->PercentText(), scan->PauseButton()));
        // The recovery dialog's title is not cut.
        DhRecoveryFileDialog dialog;
        ASSERT_TRUE(dialog.Create(nullptr, wxID_ANY, _("Recovery progress dialog."), wxDefaultPosition, wxDefaultSize,
                                  wxCAPTION));
        wxClientDC dc(&dialog);
        dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold());
        EXPECT_GE(dialog.GetSize().x, dc.GetTextExtent(dialog.GetTitle()).x + 100) << dialog.GetTitle();
        // The list's titles fit their columns.
        DhListCtrl* list = scan->Browser()->List();
        wxClientDC list_dc(list);
        list_dc.SetFont(list->GetFont());
        for (int column = 0; column < 4; ++column) {
            wxListItem title;
            title.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(column, title);
            EXPECT_GE(list->GetColumnWidth(column), list_dc.GetTextExtent(title.GetText()).x + 8) << title.GetText();
        }
    }

    // A real click in the gap between All and Photo, after a language change,
    // toggles neither.
    Menu(89);
    DhCheckButton* all = type->CheckButton(DhRecoveryTypeWindow::kAllId);
    DhCheckButton* photo = type->CheckButton(DhRecoveryTypeWindow::kPhotoId);
    ASSERT_TRUE(all->GetValue());
    ASSERT_GT(photo->GetPosition().x, all->GetRect().GetRight() + 2);
    wxPoint gap((all->GetRect().GetRight() + photo->GetPosition().x) / 2, all->GetPosition().y + 40);
    wxUIActionSimulator sim;
    sim.MouseMove(type->ClientToScreen(gap));
    Settle(60);
    sim.MouseClick();
    Settle(200);
    EXPECT_TRUE(all->GetValue());
    EXPECT_FALSE(photo->GetValue());

    // A kind ticked unticks All; All ticked unticks the kinds; nothing ticked is All.
    auto press = [&](DhCheckButton* card) {
        sim.MouseMove(card->ClientToScreen(wxPoint(card->GetSize().x / 2, card->GetSize().y / 3)));
        Settle(60);
        sim.MouseClick();
        Settle(150);
    };
    press(photo);
    EXPECT_TRUE(photo->GetValue());
    EXPECT_FALSE(all->GetValue());
    press(all);
    EXPECT_TRUE(all->GetValue());
    EXPECT_FALSE(photo->GetValue());
    press(photo);
    press(photo);
    EXPECT_TRUE(all->GetValue());
    EXPECT_FALSE(photo->GetValue());
    Menu(58);
}

// The deep-scan option's label is long in most languages: in each it is translated
// and stays on the page, left and right margins alike.
TEST_F(Frame, TheDeepScanLabelStaysOnThePageInEveryLanguage) {
    OpenFrame();
    DhRecoveryTypeWindow* page = frame_->Pages().TypePage();
    ASSERT_NE(page, nullptr);
    const wxString english = "Deep scan: also files that do not start on a sector; slower";
    for (int language : {58, 89, 80, 110, 112, 46, 47}) {
        SCOPED_TRACE(language);
        Menu(language);
        DhCheckButton* deep = page->DeepScanButton();
        EXPECT_EQ(deep->GetNameText(), wxGetTranslation(english));
        if (language != 58) {
            EXPECT_NE(deep->GetNameText(), english);
        }
        const wxRect at = deep->GetRect();
        EXPECT_LE(at.GetRight(), page->GetClientSize().x - at.x);
        EXPECT_GE(deep->GetSize().x, deep->GetTextSize().x + deep->GetImageTextDistance());
    }
    Menu(58);
}

TEST_F(Frame, AboutDialogLayout) {
    OpenFrame();
    AboutDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr, nullptr, wxID_ANY, _("About"), wxDefaultPosition, wxSize(447, 289),
                              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU));
    const auto& content = dialog.ContentControls();
    ASSERT_EQ(content.size(), 4u);
    EXPECT_EQ(content[0]->GetPosition(), wxPoint(183, 36));  // (447 - 80) / 2
    EXPECT_EQ(content[0]->GetSize(), wxSize(80, 80));
    int ys[] = {36, 120, 150, 190};
    for (size_t i = 0; i < content.size(); ++i) {
        EXPECT_EQ(content[i]->GetPosition().y, ys[i]) << i;
        int x = content[i]->GetPosition().x, w = content[i]->GetSize().x;
        EXPECT_LE(std::abs((447 - w) / 2 - x), 0) << i;  // centred
    }
    EXPECT_EQ(static_cast<wxStaticText*>(content[1])->GetLabel(), GetProductAlias() + " " + GetProductVersion());
    // Ok: 20 pixels from the right edge, 40 from the bottom.
    wxRect ok = dialog.OkButton()->GetRect();
    wxSize outer = dialog.GetSize();
    EXPECT_EQ(ok.GetRight() + 1, outer.x - 20);
    EXPECT_EQ(ok.GetBottom() + 1, outer.y - 40);
    EXPECT_EQ(dialog.OkButton()->GetId(), wxID_OK);

    // A real click on Ok ends the modal loop with 0.
    dialog.CallAfter([&dialog] {
        WaitUntil([&] { return dialog.IsShownOnScreen(); });
        wxUIActionSimulator sim;
        wxButton* button = dialog.OkButton();
        sim.MouseMove(button->ClientToScreen(wxPoint(button->GetSize().x / 2, button->GetSize().y / 2)));
        Settle(200);
        sim.MouseClick();
    });
    EXPECT_EQ(dialog.ShowModal(), 0);

    // Enter presses Ok (the key goes where the pointer is: no window manager).
    // A stuck dialog ends itself with -1 after 30 seconds.
    wxTimer limit;
    limit.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent&) { dialog.EndModal(-1); });
    limit.StartOnce(30000);
    dialog.CallAfter([&dialog] {
        WaitUntil([&] { return dialog.IsShownOnScreen(); });
        wxUIActionSimulator sim;
        dialog.OkButton()->SetFocus();
        sim.MouseMove(dialog.GetScreenPosition() + wxPoint(40, 200));
        Settle(300);
        sim.Char(WXK_RETURN);
    });
    EXPECT_EQ(dialog.ShowModal(), 0) << "Enter did not press Ok";
}

TEST_F(Frame, CloseAsksDuringAScanThenStopsAndCleansUp) {
    OpenFrame();
    ASSERT_NE(DomainDr::dr_, nullptr);
    ASSERT_TRUE(FileUtil::Exists(temp_));
    gOperateFileStatus = ScanState::kScanning;  // a scan is running
    {
        AnswerDialogs no(wxID_NO);
        frame_->Close(false);
        ASSERT_EQ(no.texts.size(), 1u);
        Settle(100);
        EXPECT_TRUE(frame_->IsShown());
        EXPECT_TRUE(FileUtil::Exists(temp_));
    }
    {
        AnswerDialogs yes(wxID_YES);
        frame_->Close(false);
        EXPECT_EQ(yes.texts.size(), 1u);
    }
    frame_ = nullptr;
    EXPECT_TRUE(WaitUntil([] { return wxTopLevelWindows.empty(); }));
    gOperateFileStatus = ScanState::kNone;
    EXPECT_EQ(DomainDr::dr_, nullptr);
    EXPECT_FALSE(FileUtil::Exists(temp_));
    EXPECT_TRUE(kAppTempDir.empty());
}

// A real scan on the helper (a long image with a picture every mebibyte):
// closing asks, then ends the scan, the connection and the threads within a
// few seconds and leaves no temporary folder.
TEST_F(Frame, CloseDuringARealScanEndsItPromptly) {
    std::ifstream in(std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/photo.jpg", std::ios::binary);
    std::string photo((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(photo.empty());
    std::string image = helper_.work_dir() + "/long.img";
    {
        std::ofstream out(image, std::ios::binary);
        for (int i = 1; i <= 250; ++i) {
            out.seekp(std::streamoff(i) << 20);
            out.write(photo.data(), std::streamsize(photo.size()));
        }
    }
    ASSERT_EQ(truncate(image.c_str(), off_t(256) << 20), 0);

    OpenFrame();
    EventInbox inbox;
    RecoveryQueryObject query;
    for (auto receiver : {EventRouter::Receiver::kPartitionPage, EventRouter::Receiver::kScanPage,
                          EventRouter::Receiver::kBrowser, EventRouter::Receiver::kRecoveryDialog})
        router_.Register(receiver, &inbox, &query);
    // The router delivers on this thread: the loop is served while waiting.
    auto next = [&](const std::function<bool(const wxThreadEvent&)>& match) {
        std::unique_ptr<wxThreadEvent> event;
        WaitUntil([&] { return (event = inbox.WaitFor(match, std::chrono::milliseconds(0))) != nullptr; },
                  std::chrono::seconds(60));
        return event;
    };
    auto of_type = [](wxEventType type) { return [type](const wxThreadEvent& e) { return e.GetEventType() == type; }; };
    DomainDr::dr_->FindDevicePartition(&query);
    ASSERT_TRUE(next(of_type(wxEVT_GET_DEVICE_LIST)));
    ASSERT_EQ(DomainDr::dr_->AddDeviceAndPartition(&query, wxString::FromUTF8(image)), 0);
    auto added = next(of_type(wxEVT_ADD_DEVICE_PARTITION));
    ASSERT_TRUE(added);
    std::unique_ptr<ZqDir> device(static_cast<ZqDir*>(EventClientData(*added)));
    ASSERT_TRUE(device && device->first_child);
    query.partition = device->first_child;
    query.file_type_selection = 1;
    DomainDr::dr_->StartScan(&query);
    ASSERT_TRUE(next([](const wxThreadEvent& e) {
        return e.GetEventType() == wxEVT_SCAN_PARTITION_TASK && e.GetInt() == 0 && EventClientData(e);
    })) << "the scan found nothing";
    ASSERT_EQ(gOperateFileStatus.load(), ScanState::kScanning);

    AnswerDialogs yes(wxID_YES);
    auto start = std::chrono::steady_clock::now();
    frame_->Close(false);
    frame_ = nullptr;
    ASSERT_TRUE(WaitUntil([] { return wxTopLevelWindows.empty(); }));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(yes.texts.size(), 1u);
    EXPECT_LT(took, std::chrono::seconds(20));  // bounded, not the whole 256 MiB scan
    EXPECT_EQ(DomainDr::dr_, nullptr);
    EXPECT_FALSE(FileUtil::Exists(temp_));
    delete query.device_list;
    query.device_list = nullptr;
    gOperateFileStatus = ScanState::kNone;
}

TEST_F(Frame, UpdateCheckMenuIsOffWhileItRunsAndTheResultIsShown) {
    OpenFrame();
    {
        AnswerDialogs ok(wxID_OK);
        Menu(MainFrameDATARECOVERY::kMenuCheckUpdate);
        // The shipped address names a host this machine cannot reach (no
        // network here): the report is the failure text, and the entry works
        // again after.
        if (kOption->IsCheckRunning()) {
            EXPECT_FALSE(frame_->GetMenuBar()->IsEnabled(MainFrameDATARECOVERY::kMenuCheckUpdate));
        }
        ASSERT_TRUE(WaitUntil([&] { return !ok.texts.empty(); }, std::chrono::seconds(DomainOption::kUpdateTimeoutSeconds + 60)));
        EXPECT_EQ(ok.texts[0], wxGetTranslation("Update failed!Please check if the network is available."));
        EXPECT_TRUE(frame_->GetMenuBar()->IsEnabled(MainFrameDATARECOVERY::kMenuCheckUpdate));
    }

    // The report of a result: a newer version asks (No opens nothing), the same
    // one says it is the latest.
    wxString name = GetWholeProductAlias();
    AnswerDialogs no(wxID_NO);
    for (const char* newest : {"9.9.9", "3.2.12"}) {
        wxThreadEvent result(wxEVT_CHECK_FOR_UPDATE);
        result.SetString(newest);
        frame_->GetEventHandler()->ProcessEvent(result);
    }
    ASSERT_EQ(no.texts.size(), 2u);
    EXPECT_EQ(no.texts[0], "A new version of " + name + "(9.9.9) is available. Click Yes to open download page.");
    EXPECT_EQ(no.texts[1], "This version of " + name + "(3.2.12) is the latest version.");
}

// The menu's check against the shipped https address, answered by a local
// server with a certificate for its host: each answer reaches the user as the
// dialog it stands for, and a hostile answer reads as a failure, never as
// "the latest version".
TEST_F(Frame, TheMenusUpdateCheckReportsWhatTheServerSaid) {
    OpenFrame();  // first: it installs the language the failure text is read in
    std::string address = kOption->UpdateAddress().utf8_string();
    ASSERT_EQ(address.rfind("https://", 0), 0u) << address;
    std::string host = address.substr(8, address.find('/', 8) - 8);
    wxString name = GetWholeProductAlias();
    std::string product = name.utf8_string();
    auto file = [&](const std::string& version) {
        return "<products><p n=\"" + product + "\" v=\"" + version + "\"/></products>";
    };
    std::string deep;
    for (int i = 0; i < 145000; ++i) deep += "<a>";
    const wxString failed = wxGetTranslation("Update failed!Please check if the network is available.");
    struct Case {
        const char* what;
        int status;
        std::string body;
        int language;  // switched to first; 0: as it is
        int answer;
        wxString text;
    } cases[] = {
        {"newer", 200, file("9.9.9"), 0, wxID_NO,
         "A new version of " + name + "(9.9.9) is available. Click Yes to open download page."},
        {"the same", 200, file(GetProductVersion().utf8_string()), 0, wxID_OK,
         "This version of " + name + "(" + GetProductVersion() + ") is the latest version."},
        {"nested 145,000 deep", 200, deep, 0, wxID_OK, failed},
        {"no version", 200, file("newest"), 0, wxID_OK, failed},
        {"a server error, in German", 500, file("9.9.9"), 89, wxID_OK,
         wxString::FromUTF8("Aktualisierung fehlgeschlagen! Bitte prüfen Sie, ob das Netzwerk verfügbar ist.")},
    };
    for (const Case& c : cases) {
        if (c.language) Menu(c.language);
        LocalWebServer server([&](const std::string&) { return WebAnswer::Reply(c.status, c.body); }, {host});
        ASSERT_EQ(server.error(), "");
        UpdateFetchSettings settings;
        settings.trusted_certificates = server.certificate_file();
        settings.connect_to = host + ":443:127.0.0.1:" + std::to_string(server.port());
        kOption->SetUpdateFetchSettings(settings);
        AnswerDialogs dialogs(c.answer);
        Menu(MainFrameDATARECOVERY::kMenuCheckUpdate);
        ASSERT_TRUE(WaitUntil([&] { return !dialogs.texts.empty(); },
                              std::chrono::seconds(DomainOption::kUpdateTimeoutSeconds + 60)))
            << c.what;
        EXPECT_EQ(dialogs.texts[0], c.text) << c.what;
        EXPECT_TRUE(WaitUntil([&] { return frame_->GetMenuBar()->IsEnabled(MainFrameDATARECOVERY::kMenuCheckUpdate); }))
            << c.what;
    }
}

}  // namespace
