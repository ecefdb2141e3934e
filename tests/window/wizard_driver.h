// Drives the real main frame, with its three wizard pages, against the real
// helper on a private socket, with real pointer events (XTest). Used by the
// wizard tests and by the screenshot run (PICTAVO_SHOT_DIR names the folder
// the pictures go to; unset, none are taken).
#pragma once

#include <gtest/gtest.h>

#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "screen_picture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/app_paths.h"
#include "common/product_paths.h"
#include "domain/domain_dr.h"
#include "domain/domain_face.h"
#include "domain/domain_language.h"
#include "helper_process.h"
#include <wx/button.h>
#include <wx/stattext.h>

#include "window/base/dh_check_button.h"
#include "window/base/dh_disk_radio_button.h"
#include "window/base/dh_static_text.h"
#include "window/base/dh_hyperlink_ctrl.h"
#include "window/base/dh_radio_manager.h"
#include "window/base/dh_word_button.h"
#include "window/dh_event_router.h"
#include "window/dh_page_util.h"
#include "window/dh_picture_dialog.h"
#include "window/dh_recovery_file_dialog.h"
#include "window/dh_recovery_file_window.h"
#include "window/dh_recovery_partition_window.h"
#include "window/dh_recovery_type_window.h"
#include "window/dh_splitter_window.h"
#include "window/main_frame.h"
#include "window_test_util.h"

#ifndef PICTAVO_SOURCE_DIR
#define PICTAVO_SOURCE_DIR "."
#endif

// Sees the next input event of a type (the left button's release, a key's
// release) that match accepts, whichever window takes it, and notes once its
// handlers are done (from the next turn of the loop).
class InputWatch : public wxEventFilter {
public:
    explicit InputWatch(wxEventType type, std::function<bool(wxEvent&)> match = {})
        : type_(type), match_(std::move(match)) {
        wxEvtHandler::AddFilter(this);
    }
    ~InputWatch() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == type_ && !seen_->target && (!match_ || match_(event))) {
            seen_->target = wxDynamicCast(event.GetEventObject(), wxWindow);
            // Shared, so a late call finds it even after the watch is gone.
            wxTheApp->CallAfter([seen = seen_] { seen->handled = true; });
        }
        return Event_Skip;
    }
    void Reset() { seen_ = std::make_shared<Seen>(); }
    bool Handled() const { return seen_->handled; }
    bool IsIn(wxWindow* window) const {
        for (wxWindow* w = seen_->target; w; w = w->GetParent())
            if (w == window) return true;
        return false;
    }

private:
    struct Seen {
        wxWindow* target = nullptr;
        bool handled = false;
    };
    wxEventType type_;
    std::function<bool(wxEvent&)> match_;
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

// Answers the program's questions (message dialogs) at once, as a person
// would, and keeps what they asked; other modal dialogs run as they are.
class AnswerQuestions : public wxModalDialogHook {
public:
    int answer = wxID_YES;
    std::vector<wxString> asked;
    // Runs while the question is up, before the answer (a person who takes
    // their time); it serves the loop itself and must be bounded.
    std::function<void()> before_answer;

protected:
    int Enter(wxDialog* dialog) override {
        auto* question = dynamic_cast<wxMessageDialog*>(dialog);
        if (!question) return wxID_NONE;
        asked.push_back(question->GetMessage());
        if (before_answer) before_answer();
        return answer;
    }
    void Exit(wxDialog*) override {}
};

class WizardDriver : public testing::Test {
protected:
    virtual std::vector<std::pair<std::string, std::string>> HelperEnvironment() const {
        return {{"PICTAVO_AUTHORIZATION", "environment"}};
    }
    void SetUp() override {
        questions_.Register();  // first: TearDown unregisters it whatever fails below
        // A failed check of the toolkit fails the test instead of waiting on a dialog.
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                              const wxString& msg) {
            ADD_FAILURE() << "toolkit assertion " << cond << " " << msg << " in " << func << " at " << file << ":"
                          << line;
        });
        if (BuiltHelperPath().empty()) GTEST_SKIP() << "PictavoHelper is not built";
        setenv("PICTAVO_DATA_DIR", PICTAVO_STAGED_DATA, 1);
        ASSERT_EQ(DomainFace::LoadFace(wxString(PICTAVO_STAGED_DATA) + "/Themes/face.xml"), 0);
        HelperOptions options;
        options.environment = HelperEnvironment();
        std::string error;
        ASSERT_TRUE(helper_.Start(options, &error)) << error;
        setenv("PICTAVO_SOCKET", helper_.socket_path().c_str(), 1);
        kAppTempDir = wxString::FromUTF8(Work("temp"));
        wxMkdir(kAppTempDir);
        // The language file is this test's own: tests side by side must not
        // switch each other's language.
        kAppSupportDir = wxString::FromUTF8(Work("support"));
        wxMkdir(kAppSupportDir);
        ResetHelperLostNotice();
        SetPathChooserHooks([this](const wxString&) { return wxString::FromUTF8(image_to_import_); },
                            [this](const wxString&) { return wxString::FromUTF8(output_folder_); });
        frame_ = new MainFrameDATARECOVERY();
        ASSERT_TRUE(frame_->Create(MainFrameDATARECOVERY::kFrameId, "Pictavo"));
        frame_->Move(0, 0);
        frame_->Show();
        ASSERT_TRUE(WaitUntil([this] { return frame_->IsShownOnScreen(); }));
        frame_->ConnectHelper();
        ASSERT_NE(DomainDr::dr_, nullptr);
        // The screenshot run photographs the wizard in other languages too.
        if (const char* language = std::getenv("PICTAVO_SHOT_LANGUAGE"); language && *language)
            frame_->ChangeLanguageTo(std::atoi(language));
        Settle(300);
    }
    void TearDown() override {
        questions_.Unregister();
        sim_.MouseUp();
        SetPathChooserHooks(nullptr, nullptr);
        if (frame_) frame_->Close(true);
        WaitUntil([] { return wxTopLevelWindows.empty(); });
        unsetenv("PICTAVO_SOCKET");
    }

    std::string Work(const std::string& name) const { return helper_.work_dir() + "/" + name; }
    // The sample card (pictures, media, documents on a reformatted FAT image).
    std::string MakeSampleCard() {
        std::string image = Work("card.img");
        std::string command = std::string(PICTAVO_SOURCE_DIR) + "/scripts/make_sample_card.sh '" + image + "' >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return image;
    }

    DhRecoveryTypeWindow* TypePage() { return frame_->Pages().TypePage(); }
    DhRecoveryPartitionWindow* DrivePage() { return frame_->Pages().PartitionPage(); }
    DhRecoveryFileWindow* ScanPage() { return frame_->Pages().ScanPage(); }
    DhSplitterWindow* Browser() { return ScanPage()->Browser(); }

    // No window manager runs: the X focus goes to the frame as one would give
    // it, so that key events (XTest) reach it.
    void GiveKeyboardToFrame() {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        Window found = FrameXWindow(display);
        ASSERT_NE(found, 0u) << "no X window for the frame";
        XSetInputFocus(display, found, RevertToParent, CurrentTime);
        XCloseDisplay(display);
        ASSERT_TRUE(WaitUntil([this] { return frame_->IsActive(); })) << "the frame did not get the keyboard";
    }
    // What a window manager sends when the frame's close box is pressed
    // (WM_DELETE_WINDOW), from a connection of its own.
    void PressFramesCloseBox() {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        Window frame = FrameXWindow(display);
        ASSERT_NE(frame, 0u) << "no X window for the frame";
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = frame;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, frame, False, NoEventMask, &event);
        XCloseDisplay(display);
    }
    // The frame's X window: the topmost child of the root where the frame is.
    Window FrameXWindow(Display* display) {
        wxRect want = frame_->GetScreenRect();
        Window root = DefaultRootWindow(display), parent, *children = nullptr, found = 0;
        unsigned int count = 0;
        XQueryTree(display, root, &root, &parent, &children, &count);
        for (unsigned int i = count; i-- > 0 && !found;) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
                wxRect(a.x, a.y, a.width, a.height).Contains(wxRect(want.GetPosition(), frame_->GetClientSize())))
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    }
    // A real key press and release (XTest), with modifiers. Returns once the
    // last release (the key's, or a modifier's) has been handled.
    void Key(int key, int modifiers = wxMOD_NONE) {
        int last = modifiers & wxMOD_SHIFT     ? WXK_SHIFT
                   : modifiers & wxMOD_ALT     ? WXK_ALT
                   : modifiers & wxMOD_CONTROL ? WXK_CONTROL
                                               : key;
        InputWatch watch(wxEVT_KEY_UP, [last](wxEvent& event) {
            int code = static_cast<wxKeyEvent&>(event).GetKeyCode();
            return code == last || (last < 128 && code == wxToupper(last));
        });
        sim_.Char(key, modifiers);
        EXPECT_TRUE(WaitUntil([&] { return watch.Handled(); }, std::chrono::seconds(20)))
            << "the key's release never arrived";
    }
    wxWindow* Focused() const { return wxWindow::FindFocus(); }

    // A real press and release at a point of window (its client coordinates).
    // Returns once the release has reached window (or one of its children) and
    // every handler of it has run: a click that came before the window was on
    // screen and reached another one is made again.
    void ClickAt(wxWindow* window, const wxPoint& at) {
        InputWatch watch(wxEVT_LEFT_UP);
        for (int attempt = 0; attempt < 3; ++attempt) {
            sim_.MouseMove(window->ClientToScreen(at));
            Settle(60);
            watch.Reset();
            sim_.MouseClick();
            ASSERT_TRUE(WaitUntil([&] { return watch.Handled(); }, std::chrono::seconds(20)))
                << "the pointer's release never arrived";
            if (watch.IsIn(window)) return;
            Settle(200);  // not mapped yet: the release went elsewhere
        }
        ADD_FAILURE() << "the click never reached the window";
    }
    void Click(wxWindow* window) { ClickAt(window, wxPoint(window->GetSize().x / 2, window->GetSize().y / 2)); }

    // Type page -> drive page with its list shown.
    void ToDrivePage() {
        Click(TypePage()->NextButton());
        ASSERT_TRUE(WaitUntil([this] { return DrivePage()->IsShown() && !DrivePage()->IsWaitingForList(); }));
    }
    // Imports image through the link; returns its partition's button.
    DhDiskRadioButton* ImportImage(const std::string& image) {
        image_to_import_ = image;
        size_t before = DrivePage()->PartitionButtons().size();
        Click(DrivePage()->ImportLink());
        EXPECT_TRUE(WaitUntil([&] { return DrivePage()->PartitionButtons().size() > before; })) << NoticeTexts();
        auto buttons = DrivePage()->PartitionButtons();
        return buttons.size() > before ? buttons.back() : nullptr;
    }
    // Picks button, presses Scan and waits for the scan page.
    void StartScan(DhDiskRadioButton* button) {
        // With many disks on the machine the button lies far down the list.
        // Under load the area's scroll range can lag its layout and a scroll
        // stops short, leaving the button out of the window, where a click
        // reaches nobody: scrolled again until the whole button shows.
        wxScrolledWindow* area = DrivePage()->DeviceArea();
        auto in_view = [&] {
            return wxRect(area->GetClientSize()).Contains(wxRect(button->GetPosition(), button->GetSize()));
        };
        ASSERT_TRUE(WaitUntil([&] {
            if (in_view()) return true;
            area->Scroll(-1, area->CalcUnscrolledPosition(button->GetPosition()).y / 10);
            return false;
        })) << "the partition's button never scrolled into view";
        Settle(100);
        Click(button);
        ASSERT_TRUE(button->GetValue());
        Click(DrivePage()->ScanButton());
        ASSERT_TRUE(WaitUntil([this] { return ScanPage()->IsShown(); }));
    }
    // From the type page: image imported and scanned to its end; false when a
    // step failed.
    bool ScanImage(const std::string& image) {
        ToDrivePage();
        if (testing::Test::HasFatalFailure()) return false;
        DhDiskRadioButton* button = ImportImage(image);
        if (!button) return false;
        StartScan(button);
        return !testing::Test::HasFatalFailure() && WaitScanEnd();
    }
    // Once a scan has ended: the browser's tree on screen with its root laid out,
    // so a click on it lands where the item is drawn.
    bool TreeShown() {
        return WaitUntil([this] {
            wxRect root;
            return Browser()->Tree()->IsShownOnScreen() && Browser()->RootItem().IsOk() &&
                   Browser()->Tree()->GetBoundingRect(Browser()->RootItem(), root) && !root.IsEmpty();
        });
    }
    // Back from the scan page (asked nothing, or answered as questions_ says);
    // false when the drive page does not show.
    bool BackToDrivePage() {
        Click(ScanPage()->BackButton());
        return WaitUntil([this] { return DrivePage()->IsShown(); });
    }
    // The sample card scanned to its end and every folder ticked; returns the
    // output folder made for it (empty when a step failed).
    std::string ScanTheCardAndTickEverything() { return ScanAndTickEverything(MakeSampleCard()); }
    // The same for any image.
    std::string ScanAndTickEverything(const std::string& image) {
        if (!ScanImage(image) || !TreeShown()) return {};
        ClickAt(Browser()->Tree(), TreeStateIcon(Browser()->RootItem()));
        if (!WaitUntil([&] { return Browser()->Tree()->GetItemState(Browser()->RootItem()) == 1; })) return {};
        std::string out = Work("out");
        return wxMkdir(wxString::FromUTF8(out)) ? out : std::string();
    }
    // An image of count small pictures (the sample chart, one per 512-byte
    // block), scanned to its end, with its png folder chosen in the tree and
    // its first page listed; the folder's item (invalid when a step failed).
    wxTreeItemId ScanPicturesAndChooseTheirFolder(int count) {
        std::string picture = ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/chart.png");
        EXPECT_FALSE(picture.empty());
        EXPECT_LE(picture.size(), 512u);
        std::string image = Work("pictures.img");
        {
            std::ofstream out(image, std::ios::binary);
            picture.resize(512, '\0');
            for (int i = 0; i < count; ++i) out << picture;
        }
        if (!ScanImage(image) || !TreeShown()) return {};
        ClickAt(Browser()->Tree(), TreePart(Browser()->RootItem(), wxTREE_HITTEST_ONITEMBUTTON));
        wxTreeItemId png = Browser()->FolderItem("png");
        if (!png.IsOk()) return {};
        ClickAt(Browser()->Tree(), TreeLabel(png));
        size_t rows = std::min<size_t>(size_t(count), FilePager::kPageSize);
        if (!WaitUntil([&] { return size_t(Browser()->List()->GetItemCount()) == rows; })) return {};
        return png;
    }
    bool WaitScanEnd(std::chrono::seconds limit = std::chrono::seconds(120)) {
        return WaitUntil([] { return gOperateFileStatus == ScanState::kFinished; }, limit);
    }

    // A point of a tree item's row where the tree reports part (its check box,
    // its expand button).
    wxPoint TreePart(const wxTreeItemId& item, int part) {
        DhFolderTree* tree = Browser()->Tree();
        wxRect row;
        tree->GetBoundingRect(item, row, false);
        for (int x = 0; x < tree->GetClientSize().x; ++x) {
            int flags = 0;
            wxPoint at(x, row.y + row.height / 2);
            if (tree->HitTest(at, flags) == item && (flags & part)) return at;
        }
        ADD_FAILURE() << "no such part on the tree item";
        return wxPoint();
    }
    wxPoint TreeStateIcon(const wxTreeItemId& item) { return TreePart(item, wxTREE_HITTEST_ONITEMSTATEICON); }
    wxPoint TreeLabel(const wxTreeItemId& item) {
        wxRect text;
        Browser()->Tree()->GetBoundingRect(item, text, true);
        return wxPoint(text.x + text.width / 2, text.y + text.height / 2);
    }
    // A point on row of the list, at x.
    wxPoint ListRow(long row, int x) {
        wxRect rect;
        Browser()->List()->GetItemRect(row, rect);
        return wxPoint(x, rect.y + rect.height / 2);
    }

    // Runs step from a timer (also inside a modal loop) until it returns true,
    // which it does once it pressed the ended dialog's Close. The press is made
    // again while the dialog stays open: a click that came before the button
    // was on screen (it appears when the dialog ends) misses. modal_step_ is
    // null once no recovery dialog is open any more.
    void WhileModal(std::function<bool()> step) {
        modal_step_ = std::move(step);
        closing_ = false;
        if (!modal_timer_bound_) {
            modal_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ModalTick(); });
            modal_timer_bound_ = true;
        }
        modal_timer_.Start(50);
    }
    void ModalTick() {
        auto now = std::chrono::steady_clock::now();
        if (!closing_) {
            if (modal_step_ && modal_step_()) {
                closing_ = true;
                pressed_at_ = now;
            }
            return;
        }
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog) {
            modal_step_ = nullptr;
            modal_timer_.Stop();
            return;
        }
        if (now - pressed_at_ > std::chrono::seconds(1)) {
            PressClose(dialog);
            pressed_at_ = now;
        }
    }
    // A real press on the dialog's Close (from inside its modal loop).
    void PressClose(DhRecoveryFileDialog* dialog) {
        sim_.MouseMove(dialog->CloseButton()->GetScreenRect().GetPosition() + wxPoint(8, 8));
        sim_.MouseClick();
    }
    static DhRecoveryFileDialog* OpenRecoveryDialog() {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<DhRecoveryFileDialog*>(top); dialog && dialog->IsShown()) return dialog;
        return nullptr;
    }
    // A picture shown large (a double click, Enter), or null.
    static DhPictureDialog* LargePicture() {
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<DhPictureDialog*>(top); dialog && !dialog->IsBeingDeleted()) return dialog;
        return nullptr;
    }
    // The notice boxes on screen, their texts joined.
    static wxString NoticeTexts() {
        wxString texts;
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* box = dynamic_cast<DhNoticeDialog*>(top)) texts += box->GetMessage() + "\n";
        return texts;
    }

    // The frame (and what lies over it, such as the recovery dialog) as the X
    // server shows it, read over a connection of its own.
    // name gets the language's code: "wizard-type" in German is wizard-type-de.png.
    // window: another top-level window (a dialog) instead of the frame.
    void Shot(const std::string& name, const wxWindow* window = nullptr) {
        const char* dir = std::getenv("PICTAVO_SHOT_DIR");
        if (!dir || !*dir) return;
        static const std::map<int, std::string> codes = {{46, "zh_CN"}, {47, "zh_TW"}, {58, "en"}, {80, "fr"},
                                                         {89, "de"}, {110, "it"}, {112, "ja"}};
        auto known = codes.find(frame_->CurrentLanguage());
        std::string code = known == codes.end() ? "en" : known->second;
        Settle(600);
        std::string path = std::string(dir) + "/" + name + "-" + code + ".png";
        EXPECT_TRUE(SaveScreenPicture(path, (window ? window : frame_)->GetScreenRect())) << path;
    }

    // The application's router: the frame's client posts to it, and it outlives the client.
    DhEventRouter router_;
    AnswerQuestions questions_;
    HelperProcess helper_;
    MainFrameDATARECOVERY* frame_ = nullptr;
    wxUIActionSimulator sim_;
    std::string image_to_import_;
    std::string output_folder_;
    wxTimer modal_timer_;
    bool modal_timer_bound_ = false;
    std::function<bool()> modal_step_;
    bool closing_ = false;
    std::chrono::steady_clock::time_point pressed_at_;
};
