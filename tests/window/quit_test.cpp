// Quitting while files come back: the answer to "Stop the recovery and quit?"
// holds whatever the batch does meanwhile, a helper that never answers the stop
// still leaves the output folder honest, and the main window's close box is
// seen at every moment of the recovery. One large movie is copied at the
// helper's test pace (8 MiB/s, about 6 s), so there is time to ask in the middle.
#include <signal.h>
#include <sys/types.h>

#include <wx/app.h>

#include "paced_movie_copy.h"

namespace {

class QuitWhileRecovering : public PacedMovieCopy {
protected:
    // The open dialog once the helper is in the middle of the movie, else null.
    DhRecoveryFileDialog* DialogInTheMiddleOfTheMovie() {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsShownOnScreen() || dialog->IsEnded()) return nullptr;
        return DrivePage()->Query()->bytes_in_flight > 0 ? dialog : nullptr;
    }
    // Real Ctrl+Q on the dialog (the keys go where the pointer is: no window manager).
    void PressCtrlQ(DhRecoveryFileDialog* dialog) {
        sim_.MouseMove(dialog->GetScreenPosition() + wxPoint(10, 10));
        sim_.Char('q', wxMOD_CONTROL);
    }
    bool ProgramEnded() { return WaitUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(60)); }
};

// No, answered after the batch has ended behind the question: the program
// stays and the dialog shows the batch's end until Close.
TEST_F(QuitWhileRecovering, NoKeepsTheProgramWhenTheBatchEndsWhileAsking) {
    ScanTheMovieAndTickEverything();
    ASSERT_FALSE(HasFatalFailure());
    questions_.answer = wxID_NO;
    bool ended_while_asking = false;
    questions_.before_answer = [&] {
        ended_while_asking = WaitUntil(
            [] {
                DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
                return !dialog || dialog->IsEnded();
            },
            std::chrono::seconds(60));
    };
    bool pressed = false;
    wxString end_text;
    WhileModal([&] {
        if (!pressed) {
            if (DhRecoveryFileDialog* dialog = DialogInTheMiddleOfTheMovie()) {
                PressCtrlQ(dialog);
                pressed = true;
            }
            return false;
        }
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsEnded() || questions_.asked.empty()) return false;
        end_text = dialog->MessageText();
        PressClose(dialog);
        return true;
    });
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(WaitUntil([&] { return wxTopLevelWindows.empty() || (!modal_step_ && !OpenRecoveryDialog()); },
                          std::chrono::seconds(120)));
    const bool quit = wxTopLevelWindows.empty();
    if (quit) frame_ = nullptr;
    ASSERT_EQ(questions_.asked.size(), 1u);
    EXPECT_TRUE(ended_while_asking) << "the batch did not end while the question was up";
    EXPECT_FALSE(quit) << "the program quit although the answer was No";
    EXPECT_EQ(end_text, wxGetTranslation("Recovery finish."));
    EXPECT_EQ(ReadFile(MovieTarget()).size(), LargeMovieSize(kMedia));
}

// The helper stops dead in the middle of the movie (as on a disk that hangs)
// and never answers the stop that quitting sends: after the bound the batch is
// ended here all the same, so the half-copied movie goes, the report says it
// was not written, and the program ends.
TEST_F(QuitWhileRecovering, AnUnansweredStopEndsTheBatchCleanlyBeforeQuitting) {
    ScanTheMovieAndTickEverything();
    ASSERT_FALSE(HasFatalFailure());
    // The helper goes on again once the test is over, whatever fails.
    struct Resume {
        pid_t pid = -1;
        ~Resume() {
            if (pid > 0) kill(pid, SIGCONT);
        }
    } resume;
    bool part_written = false;
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = DialogInTheMiddleOfTheMovie();
        if (!dialog) return false;
        dialog->SetStopAnswerMs(1500);
        if (kill(helper_.pid(), SIGSTOP) != 0) {
            ADD_FAILURE() << "the helper could not be stopped";
            return true;
        }
        resume.pid = helper_.pid();
        part_written = wxFileExists(wxString::FromUTF8(MovieTarget()));
        PressCtrlQ(dialog);
        return true;
    });
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(ProgramEnded());
    frame_ = nullptr;
    EXPECT_TRUE(part_written) << "the helper had not started writing the movie";
    ASSERT_EQ(questions_.asked.size(), 1u);
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(MovieTarget()))) << "part of the movie was left";
    const std::string report = ReadFile(output_folder_ + "/recovery-report.csv");
    EXPECT_NE(report.find(",mp4,skipped\n"), std::string::npos) << report;
    EXPECT_EQ(report.find(",recovered\n"), std::string::npos) << report;
}

// The toolkit puts its own event dispatch back after every yield; the close
// box pressed right after one still asks.
TEST_F(QuitWhileRecovering, TheCloseBoxRightAfterAYieldAsks) {
    ScanTheMovieAndTickEverything();
    ASSERT_FALSE(HasFatalFailure());
    bool pressed = false;
    WhileModal([&] {
        if (!DialogInTheMiddleOfTheMovie()) return false;
        wxTheApp->Yield(true);
        PressFramesCloseBox();
        pressed = true;
        return true;
    });
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(WaitUntil([&] { return !questions_.asked.empty() || (pressed && !OpenRecoveryDialog()); },
                          std::chrono::seconds(60)));
    ASSERT_EQ(questions_.asked.size(), 1u) << "the close box was not seen";
    ASSERT_TRUE(ProgramEnded());
    frame_ = nullptr;
}

}  // namespace
