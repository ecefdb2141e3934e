// Tests that get stuck on purpose, for the watchdog's own check
// (check-stuck-tests.sh runs them with a short limit): a modal loop nobody ends,
// and a GUI thread that blocks outright.
#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <thread>

TEST(StuckProbe, DISABLED_AModalLoopNobodyEnds) {
    wxDialog dialog(nullptr, wxID_ANY, "a dialog nobody closes");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, "Waiting for a click that never comes."), 0, wxALL, 20);
    dialog.SetSizerAndFit(sizer);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    ADD_FAILURE() << "the modal loop was ended from outside";
}

TEST(StuckProbe, DISABLED_AThreadThatNeverAnswers) {
    std::this_thread::sleep_for(std::chrono::hours(1));
}
