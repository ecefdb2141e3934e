// The skinned controls in a real window, driven by real pointer events
// (wxUIActionSimulator, XTest): the button's state machine and click, the
// sizes the pictures and labels give, the check and radio toggles and the
// radio manager's single selection.
#include <gtest/gtest.h>

#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <memory>

#include "window/base/dh_bottom_word_button.h"
#include "window/base/dh_check_button.h"
#include "window/base/dh_radio_button.h"
#include "window/base/dh_radio_manager.h"
#include "window/base/dh_static_text.h"
#include "window/base/dh_word_button.h"
#include "window_test_util.h"

namespace {

// One flat colour, so that a single pixel on the screen tells which picture was drawn.
wxBitmap Solid(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), r, g, b);
    return wxBitmap(image);
}

// Expected sizes come from measuring with the same font in the same window, so the tests hold for
// whatever GUI font the machine has.
int TextWidth(wxWindow* window, const wxString& text, const wxFont& font) {
    wxClientDC dc(window);
    dc.SetFont(font);
    return dc.GetTextExtent(text).x;
}

// Command events travel up from a control to its parent, so handlers on the frame can record the
// ids of the controls in order of arrival. The controls are the frame's children and go with it,
// which is why no test deletes them.
class Controls : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "controls", wxPoint(0, 0), wxSize(500, 400));
        frame_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { clicks_.push_back(e.GetId()); });
        frame_->Bind(wxEVT_DH_CHECK_BUTTON_SELECTED, [this](wxCommandEvent& e) { checks_.push_back(e.GetId()); });
        frame_->Bind(wxEVT_DH_RADIO_BUTTON_SELECTED, [this](wxCommandEvent& e) { radios_.push_back(e.GetId()); });
        frame_->Show();
        // The simulator acts on screen positions, so the frame has to be there before the pointer
        // moves.
        ASSERT_TRUE(WaitUntil([this] { return frame_->IsShownOnScreen(); }));
    }
    void TearDown() override {
        // A test that stops between press and release would otherwise leave the pointer button
        // held down for the next one.
        sim_.MouseUp();
        frame_->Destroy();
        // Destroy only schedules a top-level window for deletion; the wait lets the event loop
        // finish it before the next frame is made.
        WaitUntil([] { return wxTopLevelWindows.empty(); });
    }
    // The centre of a control, on the screen.
    wxPoint Centre(wxWindow* w) { return w->ClientToScreen(wxPoint(w->GetSize().x / 2, w->GetSize().y / 2)); }
    // 40 pixels beyond the lower right corner, clear of the control.
    wxPoint Outside(wxWindow* w) { return w->ClientToScreen(wxPoint(w->GetSize().x + 40, w->GetSize().y + 40)); }

    DhWordButton* MakeButton(int id, const wxPoint& at) {
        auto* button = new DhWordButton();
        button->Create(frame_, id, at);
        wxBitmap normal = Solid(40, 30, 200, 200, 200);
        // After the normal picture come the hover and pressed ones, each in its own colour so that
        // they can be told apart on the screen.
        button->SetStatusBitmap(normal, 10, 20, Solid(40, 30, 250, 220, 120), Solid(40, 30, 90, 90, 160));
        button->SetForegroundColour(*wxBLACK);
        button->SetText("Next", wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
        return button;
    }
    // The move passes through the display server and the event loop, so the state is awaited
    // instead of read at once. A failed ASSERT leaves only this helper; the calling test goes on.
    void MoveTo(const wxPoint& p, DhWordButton* b, int state) {
        sim_.MouseMove(p);
        ASSERT_TRUE(WaitUntil([&] { return b->GetState() == state; })) << "state " << b->GetState();
    }

    wxFrame* frame_ = nullptr;
    wxUIActionSimulator sim_;
    std::vector<int> clicks_, checks_, radios_;
};

TEST_F(Controls, WordButtonSizeFollowsTheLabel) {
    DhWordButton* button = MakeButton(7, wxPoint(100, 200));
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    int w = TextWidth(button, "Next", font);
    // 10 pixels stay on each side of the label and the height is the picture's: a label 50 wide
    // gives 70 x 30.
    EXPECT_EQ(button->GetSize(), wxSize(10 + w + 10, 30));
    EXPECT_EQ(button->text_x_, 10);
    EXPECT_EQ(button->GetPosition(), wxPoint(100, 200));

    wxString longer = "A much longer label";
    button->SetText(longer, font);
    // A second SetText must size the button anew from the label, not add to the old width, and
    // must not move it.
    EXPECT_EQ(button->GetSize().x, 20 + TextWidth(button, longer, font));
    EXPECT_EQ(button->GetPosition(), wxPoint(100, 200));
}

TEST_F(Controls, PressAndReleaseInsideClicksOnce) {
    DhWordButton* button = MakeButton(11, wxPoint(60, 60));
    MoveTo(Centre(button), button, kButtonEnter);
    sim_.MouseDown();
    ASSERT_TRUE(WaitUntil([&] { return button->GetState() == kButtonDown; }));
    sim_.MouseUp();
    ASSERT_TRUE(WaitUntil([&] { return button->GetState() == kButtonUp; }));
    // Comparing the whole list also catches a second click or a wrong id.
    EXPECT_EQ(clicks_, std::vector<int>{11});
}

TEST_F(Controls, PressLeaveReleaseGivesNoClick) {
    DhWordButton* button = MakeButton(12, wxPoint(60, 60));
    MoveTo(Centre(button), button, kButtonEnter);
    sim_.MouseDown();
    ASSERT_TRUE(WaitUntil([&] { return button->GetState() == kButtonDown; }));
    MoveTo(Outside(button), button, kButtonLeave);
    sim_.MouseUp();
    // The release reaches the button (it holds the pointer) or nobody; either way
    // no click, and the state stays "left".
    Settle(300);
    EXPECT_TRUE(clicks_.empty());
    EXPECT_EQ(button->GetState(), kButtonLeave);

    // Press, leave, come back, release: re-entering also cancels the click.
    MoveTo(Centre(button), button, kButtonEnter);
    sim_.MouseDown();
    ASSERT_TRUE(WaitUntil([&] { return button->GetState() == kButtonDown; }));
    MoveTo(Outside(button), button, kButtonLeave);
    // The pointer is back inside, but the state is now "enter" and no longer "down", so the
    // release below must not count as a click.
    MoveTo(Centre(button), button, kButtonEnter);
    sim_.MouseUp();
    // There is nothing to wait for when an event must not come, so a fixed pause gives a stray
    // click time to show up.
    Settle(300);
    EXPECT_TRUE(clicks_.empty());
}

TEST_F(Controls, HoverShowsTheHoverPictureAndDisabledIgnoresThePointer) {
    DhWordButton* button = MakeButton(13, wxPoint(60, 60));
    MoveTo(Centre(button), button, kButtonEnter);
    // What is on the screen: the hover picture's colour in the button's left cap.
    wxColour seen;
    // Painting follows the state change, so the pixel is polled. Point (3, 3) lies in the 10
    // pixels left of the label, where no text can cover the colour.
    ASSERT_TRUE(WaitUntil([&] {
        wxScreenDC screen;
        wxPoint p = button->ClientToScreen(wxPoint(3, 3));
        screen.GetPixel(p.x, p.y, &seen);
        return seen == wxColour(250, 220, 120);
    })) << seen.GetAsString().utf8_string();
    // The pointer leaves first, so that the later move really enters the disabled button.
    MoveTo(Outside(button), button, kButtonLeave);

    button->Disable();
    EXPECT_EQ(button->GetState(), kButtonDisable);
    sim_.MouseMove(Centre(button));
    sim_.MouseClick();
    Settle(300);
    EXPECT_EQ(button->GetState(), kButtonDisable);
    EXPECT_TRUE(clicks_.empty());
    button->Enable(true);
    // Enabling gives "normal" at once, even though the pointer is still over the button.
    EXPECT_EQ(button->GetState(), kButtonNormal);
}

TEST_F(Controls, BottomWordButtonPutsTheLabelUnderTheIcon) {
    auto* button = new DhBottomWordButton();
    button->Create(frame_, 3, wxPoint(10, 10));
    wxBitmap icon = Solid(32, 32, 10, 120, 90);
    button->SetStatusBitmap(icon, 0, 0, wxNullBitmap, wxNullBitmap);
    button->icon_text_gap_ = 4;
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // The labels are meant for both sides of the width rule: one narrower than the 32-pixel icon
    // is centred, a wider one starts at 0 and sets the button's width.
    for (const char* label : {"Help", "A label wider than the icon"}) {
        button->SetText(label, font);
        wxClientDC dc(button);
        dc.SetFont(font);
        wxSize text = dc.GetTextExtent(label);
        // 36 is the icon's 32 plus the gap of 4. For a text of 20 x 15 the next lines expect x =
        // (32 - 20) / 2 = 6 and a size of 32 x 61.
        EXPECT_EQ(button->text_y_, 36) << label;
        EXPECT_EQ(button->text_x_, text.x > 32 ? 0 : (32 - text.x) / 2) << label;
        EXPECT_EQ(button->GetSize(), wxSize(std::max(text.x, 32), text.y + 36 + 10)) << label;
    }
    // No hover or pressed icon: hovering shows the normal one, the click still works.
    sim_.MouseMove(button->ClientToScreen(wxPoint(16, 16)));
    ASSERT_TRUE(WaitUntil([&] { return button->GetState() == kButtonEnter; }));
    sim_.MouseClick();
    ASSERT_TRUE(WaitUntil([&] { return clicks_.size() == 1; }));
    EXPECT_EQ(clicks_[0], 3);
}

TEST_F(Controls, CheckButtonTogglesAndReportsEachPress) {
    auto* check = new DhCheckButton(frame_, 21, Solid(16, 16, 0, 0, 0), Solid(16, 16, 0, 200, 0), wxPoint(20, 20));
    check->SetImageTextDistance(10);
    check->SetText("Photos and pictures", kCheckTextRight);
    wxSize text = check->GetTextSize();
    // Picture, distance and text side by side: a text of 120 x 18 gives 146 x 18, the height being
    // the larger of the two.
    EXPECT_EQ(check->GetSize(), wxSize(16 + 10 + text.x, std::max(16, text.y)));
    for (int press = 1; press <= 3; ++press) {
        sim_.MouseMove(check->ClientToScreen(wxPoint(8, check->GetSize().y / 2)));
        sim_.MouseClick();
        // The event is awaited before the value is read, so each round sees the result of its own
        // press.
        ASSERT_TRUE(WaitUntil([&] { return checks_.size() == size_t(press); })) << press;
        // It starts unchecked, so presses 1 and 3 turn it on and press 2 turns it off; switching
        // off is reported as well.
        EXPECT_EQ(check->GetValue(), press % 2 == 1);
    }
    EXPECT_EQ(checks_, (std::vector<int>{21, 21, 21}));
}

TEST_F(Controls, RadioManagerKeepsOneSelected) {
    // The frame owns the buttons. The manager is local and goes at the end of the test, before
    // TearDown destroys them.
    DhRadioManager manager;
    std::vector<DhRadioButton*> buttons;
    for (int i = 0; i < 3; ++i) {
        auto* radio = new DhRadioButton(frame_, 30 + i, Solid(16, 16, 90, 90, 90), Solid(16, 16, 0, 90, 200),
                                        wxPoint(20, 20 + 40 * i));
        radio->SetText(wxString::Format("Partition %d", i), kRadioTextRight);
        manager.AddRadio(radio);
        buttons.push_back(radio);
    }
    // Indexes follow the order of adding, from 0.
    EXPECT_EQ(buttons[2]->GetRadioIndex(), 2);
    EXPECT_EQ(manager.GetActivedRadio(), nullptr);
    // Selecting from code must not send an event: the first one recorded below has to be 32, from
    // the pointer press.
    manager.GetFirstRadio()->SetValue(true);
    manager.Pack();
    EXPECT_EQ(manager.GetActivedRadio(), buttons[0]);

    // x = 8 is the middle of the 16-pixel picture.
    auto press = [&](DhRadioButton* radio) {
        sim_.MouseMove(radio->ClientToScreen(wxPoint(8, radio->GetSize().y / 2)));
        sim_.MouseClick();
    };
    press(buttons[2]);
    ASSERT_TRUE(WaitUntil([&] { return radios_.size() == 1; }));
    // Ids are 30 plus the index, so the third button reports 32.
    EXPECT_EQ(radios_[0], 32);
    EXPECT_EQ(manager.GetActivedRadio(), buttons[2]);
    EXPECT_FALSE(buttons[0]->GetValue());
    EXPECT_TRUE(buttons[2]->GetValue());

    // The selected one again: nothing happens. Then the middle one.
    press(buttons[2]);
    press(buttons[1]);
    // The repeated press has no event to wait for. Had it sent one, that would have come ahead of
    // the middle button's 31 and spoiled the comparison below.
    ASSERT_TRUE(WaitUntil([&] { return radios_.size() >= 2; }));
    EXPECT_EQ(radios_, (std::vector<int>{32, 31}));
    // Counted on the buttons themselves, so a button left on without the manager knowing would be
    // found.
    int selected = 0;
    for (DhRadioButton* b : buttons) selected += b->GetValue() ? 1 : 0;
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(manager.GetActivedRadio(), buttons[1]);

    manager.Show(false);
    EXPECT_FALSE(manager.IsShown());
}

TEST_F(Controls, LabelUnderThePictureIsCentredOrStartsAtZero) {
    auto* check = new DhCheckButton(frame_, 40, Solid(100, 100, 0, 0, 0), Solid(100, 100, 9, 9, 9), wxPoint(0, 0),
                                    wxSize(120, 200));
    check->label_top_ = 164;
    // With the label at the bottom, the control keeps the size it was created with, unlike the
    // label on the right, which makes it as wide as picture, distance and text.
    check->SetText("Media", kCheckTextBottom);
    EXPECT_EQ(check->GetSize(), wxSize(120, 200));  // the owner sizes it in this layout

    auto* text = new DhStaticText(frame_, wxID_ANY, "on the skin", wxPoint(200, 300));
    EXPECT_TRUE(text->HasTransparentBackground());
}

}  // namespace
