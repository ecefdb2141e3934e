// Drives the real main frame, with its three wizard pages, against the real
// helper on a private socket, with real pointer events (XTest). Used by the
// wizard tests and by the screenshot run (PICTAVO_SHOT_DIR names the folder
// the pictures go to; unset, none are taken).
#pragma once

#include <gtest/gtest.h>

#include <wx/gauge.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib names that clash with the toolkit and the test library.
#undef Status
#undef None
#undef Bool
#undef Success

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "common/product_paths.h"
#include "domain/domain_dr.h"
#include "domain/domain_face.h"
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

class WizardDriver : public testing::Test {
protected:
    void SetUp() override {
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
        options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}};
        std::string error;
        ASSERT_TRUE(helper_.Start(options, &error)) << error;
        setenv("PICTAVO_SOCKET", helper_.socket_path().c_str(), 1);
        kAppTempDir = wxString::FromUTF8(Work("temp"));
        wxMkdir(kAppTempDir);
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
        Settle(300);
    }
    void TearDown() override {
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

    // A real press and release at a point of window (its client coordinates).
    void ClickAt(wxWindow* window, const wxPoint& at) {
        sim_.MouseMove(window->ClientToScreen(at));
        Settle(60);
        sim_.MouseClick();
        Settle(120);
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
        EXPECT_TRUE(WaitUntil([&] { return DrivePage()->PartitionButtons().size() > before; }));
        auto buttons = DrivePage()->PartitionButtons();
        return buttons.size() > before ? buttons.back() : nullptr;
    }
    // Picks button, presses Scan and waits for the scan page.
    void StartScan(DhDiskRadioButton* button) {
        wxScrolledWindow* area = DrivePage()->DeviceArea();
        area->Scroll(-1, area->CalcUnscrolledPosition(button->GetPosition()).y / 10);
        Settle(100);
        Click(button);
        ASSERT_TRUE(button->GetValue());
        Click(DrivePage()->ScanButton());
        ASSERT_TRUE(WaitUntil([this] { return ScanPage()->IsShown(); }));
    }
    bool WaitScanEnd(std::chrono::seconds limit = std::chrono::seconds(120)) {
        return WaitUntil([] { return gOperateFileStatus == ScanState::kFinished; }, limit);
    }

    // A point of a tree item's row where the tree reports part (its check box,
    // its expand button).
    wxPoint TreePart(const wxTreeItemId& item, int part) {
        DhTreeCtrl* tree = Browser()->Tree();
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

    // Runs step from a timer (also inside a modal loop) until it returns true.
    void WhileModal(std::function<bool()> step) {
        modal_step_ = std::move(step);
        modal_timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (modal_step_ && modal_step_()) {
                modal_step_ = nullptr;
                modal_timer_.Stop();
            }
        });
        modal_timer_.Start(50);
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
    // The notice boxes on screen, their texts joined.
    static wxString NoticeTexts() {
        wxString texts;
        for (wxWindow* top : wxTopLevelWindows)
            if (auto* box = dynamic_cast<DhNoticeDialog*>(top)) texts += box->GetMessage() + "\n";
        return texts;
    }

    // The frame (and what lies over it, such as the recovery dialog) as the X
    // server shows it, read over a connection of its own.
    void Shot(const std::string& name) {
        const char* dir = std::getenv("PICTAVO_SHOT_DIR");
        if (!dir || !*dir) return;
        Settle(600);
        wxRect rect = frame_->GetScreenRect();
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        XImage* image = XGetImage(display, DefaultRootWindow(display), rect.x, rect.y, rect.width, rect.height,
                                  AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        wxImage picture(rect.width, rect.height);
        for (int y = 0; y < rect.height; ++y)
            for (int x = 0; x < rect.width; ++x) {
                unsigned long p = XGetPixel(image, x, y);
                picture.SetRGB(x, y, (p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
            }
        XDestroyImage(image);
        XCloseDisplay(display);
        picture.SaveFile(wxString::FromUTF8(std::string(dir) + "/" + name + ".png"), wxBITMAP_TYPE_PNG);
    }

    // The application's router: the frame's client posts to it, and it outlives the client.
    DhEventRouter router_;
    HelperProcess helper_;
    MainFrameDATARECOVERY* frame_ = nullptr;
    wxUIActionSimulator sim_;
    std::string image_to_import_;
    std::string output_folder_;
    wxTimer modal_timer_;
    std::function<bool()> modal_step_;
};
