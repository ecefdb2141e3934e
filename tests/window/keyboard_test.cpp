// The whole wizard with the keyboard alone (XTest key events, no pointer):
// Tab order, Space, Enter for the default button, Escape for a safe Back, the
// mnemonics, from the type page to every found file recovered.
#include <wx/dir.h>

#include <algorithm>

#include "wizard_driver.h"

namespace {
size_t FilesBelow(const wxString& folder) {
    wxArrayString files;
    return wxDir::GetAllFiles(folder, &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS);
}

size_t FoundFiles(ZqDir* partition) {
    size_t count = 0;
    for (ZqDir* folder = partition->first_child.load(); folder; folder = folder->next_brother.load())
        for (ZqFile* file = folder->first_file.load(); file; file = file->next_file.load()) ++count;
    return count;
}

wxChar MnemonicOf(DhWordButton* button) {
    int at = button->GetMnemonic();
    return at < 0 ? 0 : wxChar(wxTolower(button->GetText()[size_t(at)]));
}
}  // namespace

using Keyboard = WizardDriver;

TEST_F(Keyboard, FromTheTypePageToEveryFoundFileRecovered) {
    image_to_import_ = MakeSampleCard();
    output_folder_ = Work("out");
    ASSERT_TRUE(wxMkdir(wxString::FromUTF8(output_folder_)));
    GiveKeyboardToFrame();
    // Tabs until window has the focus; false after a whole round of the page
    // on show without it. The round is the page's own: the drive page lists
    // every disk of the machine, and loop devices of tests running alongside
    // can make that list as long as they like.
    auto tab_to = [&](wxWindow* window) {
        DhWizardPage* page = frame_->Pages().VisiblePage();
        size_t round = page ? page->FocusOrder().size() + 1 : 0;
        for (size_t i = 0; i < round && Focused() != window; ++i) Key(WXK_TAB);
        return Focused() == window;
    };

    // The type page in its order, round and back.
    DhRecoveryTypeWindow* type = TypePage();
    std::vector<wxWindow*> order = {type->CheckButton(DhRecoveryTypeWindow::kAllId),
                                    type->CheckButton(DhRecoveryTypeWindow::kPhotoId),
                                    type->CheckButton(DhRecoveryTypeWindow::kMediaId),
                                    type->CheckButton(DhRecoveryTypeWindow::kDocumentId), type->DeepScanButton(),
                                    type->NextButton()};
    for (wxWindow* window : order) {
        Key(WXK_TAB);
        EXPECT_EQ(Focused(), window) << window->GetName();
    }
    Key(WXK_TAB);
    EXPECT_EQ(Focused(), order.front());
    Key(WXK_TAB, wxMOD_SHIFT);
    EXPECT_EQ(Focused(), order.back());
    // Space ticks Photo (All goes off); Enter, on a card, is Next.
    ASSERT_TRUE(tab_to(order[1]));
    Key(WXK_SPACE);
    EXPECT_TRUE(type->CheckButton(DhRecoveryTypeWindow::kPhotoId)->GetValue());
    EXPECT_FALSE(type->CheckButton(DhRecoveryTypeWindow::kAllId)->GetValue());
    Shot("keyboard-type");
    Key(WXK_RETURN);
    ASSERT_TRUE(WaitUntil([this] { return DrivePage()->IsShown() && !DrivePage()->IsWaitingForList(); }));
    EXPECT_EQ(DrivePage()->Query()->file_type_selection, 1);

    // Escape is Back here (nothing is lost), Enter Next again.
    Key(WXK_ESCAPE);
    ASSERT_TRUE(WaitUntil([this] { return TypePage()->IsShown(); }));
    Key(WXK_RETURN);
    ASSERT_TRUE(WaitUntil([this] { return DrivePage()->IsShown() && !DrivePage()->IsWaitingForList(); }));

    // The import link by Tab and Enter: the image comes and is chosen.
    ASSERT_TRUE(tab_to(DrivePage()->ImportLink()));
    Key(WXK_RETURN);
    wxString image = wxString::FromUTF8(image_to_import_);
    ASSERT_TRUE(WaitUntil([&] {
        for (DhDiskRadioButton* button : DrivePage()->PartitionButtons())
            if (button->GetValue() && button->GetPartition()->path == image) return true;
        return false;
    }));
    // Scan by its mnemonic (Alt and the underlined letter).
    wxChar scan = MnemonicOf(DrivePage()->ScanButton());
    ASSERT_NE(scan, 0);
    Key(scan, wxMOD_ALT);
    ASSERT_TRUE(WaitUntil([this] { return ScanPage()->IsShown(); }));
    ASSERT_TRUE(WaitScanEnd());
    ZqDir* partition = DrivePage()->Query()->partition;
    size_t found = FoundFiles(partition);
    ASSERT_GT(found, 0u);

    // Space on the tree's root ticks every folder; Enter on Recover recovers.
    ASSERT_TRUE(tab_to(Browser()->Tree()));
    ASSERT_TRUE(Browser()->Tree()->GetSelection() == Browser()->RootItem());
    Key(WXK_SPACE);
    EXPECT_EQ(Browser()->Tree()->GetItemState(Browser()->RootItem()), 1);
    ASSERT_TRUE(tab_to(ScanPage()->RecoverButton()));
    wxString end_text, end_progress;
    bool open_folder_shown = false;
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsEnded()) return false;
        end_text = dialog->MessageText();
        end_progress = dialog->ProgressText();
        open_folder_shown = dialog->OpenFolderButton()->IsShown();
        // Close has the keyboard once the recovery has ended.
        if (wxWindow::FindFocus() != dialog->CloseButton()) return false;
        sim_.Char(WXK_RETURN);
        return true;
    });
    Key(WXK_RETURN);
    ASSERT_TRUE(WaitUntil([] { return OpenRecoveryDialog() == nullptr; }, std::chrono::seconds(120)));
    EXPECT_EQ(end_text, wxGetTranslation("Recovery finish."));
    // Every file, and the report with one row for each.
    EXPECT_EQ(FilesBelow(wxString::FromUTF8(output_folder_)), found + 1);
    std::string report = ReadFile(output_folder_ + "/recovery-report.csv");
    EXPECT_EQ(report.rfind("name,original path,size,offset,type,outcome\n", 0), 0u) << report;
    EXPECT_EQ(size_t(std::count(report.begin(), report.end(), '\n')), found + 1) << report;
    size_t recovered = 0;
    for (size_t at = report.find(",recovered\n"); at != std::string::npos; at = report.find(",recovered\n", at + 1))
        ++recovered;
    EXPECT_EQ(recovered, found) << report;
    EXPECT_EQ(end_progress, wxString::Format("%zu of %zu files", found, found));
    EXPECT_TRUE(open_folder_shown);
    // The chooser opens there next time.
    EXPECT_EQ(LastOutputFolder(), wxString::FromUTF8(output_folder_));

    // Again into the same folder: every file is there already, the same to
    // the byte, so none is copied again ("name (1)") and the end says so.
    end_text.clear();
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsEnded()) return false;
        end_text = dialog->MessageText();
        if (wxWindow::FindFocus() != dialog->CloseButton()) return false;
        sim_.Char(WXK_RETURN);
        return true;
    });
    // The dialog took the X focus with it (no window manager gives it back).
    GiveKeyboardToFrame();
    ASSERT_TRUE(tab_to(ScanPage()->RecoverButton()));
    Key(WXK_RETURN);
    ASSERT_TRUE(WaitUntil([] { return OpenRecoveryDialog() == nullptr; }, std::chrono::seconds(120)));
    EXPECT_TRUE(end_text.Contains(wxString::Format(
        wxGetTranslation("%d were in the folder already, the same to the byte: not copied again."), int(found))))
        << end_text;
    EXPECT_EQ(FilesBelow(wxString::FromUTF8(output_folder_)), found + 1);
    // The report keeps the first batch's rows and adds this one's, all identical.
    const std::string first = report;
    report = ReadFile(output_folder_ + "/recovery-report.csv");
    ASSERT_EQ(report.rfind(first, 0), 0u) << report;
    const std::string second = report.substr(first.size());
    EXPECT_EQ(size_t(std::count(second.begin(), second.end(), '\n')), found) << report;
    size_t identical = 0;
    for (size_t at = second.find(",identical\n"); at != std::string::npos; at = second.find(",identical\n", at + 1))
        ++identical;
    EXPECT_EQ(identical, found) << report;
}
