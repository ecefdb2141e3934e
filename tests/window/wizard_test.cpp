// The whole wizard in a real window against the real helper, driven by real
// pointer events: from the type page to files recovered byte for byte.
#include <wx/dcclient.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/settings.h>
#include <wx/tglbtn.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "wire/scan_mask.h"
#include "window/dh_picture_dialog.h"
#include "window/dh_thumbnail_grid.h"
#include "failing_disk.h"
#include "paced_movie_copy.h"
#include "wizard_driver.h"

namespace {
// substr throws when the offset lies past the end, so that case returns an empty string and shows
// up as a failed comparison instead of an exception. A size that runs over the end is cut to the
// bytes there are.
std::string Slice(const std::string& bytes, uint64_t offset, uint64_t size) {
    if (offset > bytes.size()) return {};
    return bytes.substr(offset, size);
}

// The type folders under root (the Folders view beside them left out).
std::vector<wxString> TreeFolders(DhFolderTree* tree, const wxTreeItemId& root) {
    std::vector<wxString> names;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree->GetFirstChild(root, cookie); item.IsOk(); item = tree->GetNextChild(root, cookie))
        if (item != tree->FoldersItem())
            names.push_back(tree->GetItemText(item).BeforeLast(' '));  // "png (2)" is the png folder
    return names;
}

// The counterpart of TreeFolders on the data side: it follows the sibling links from the first
// child, so the two lists can be compared for order as well as content.
std::vector<wxString> PartitionFolders(ZqDir* partition) {
    std::vector<wxString> names;
    for (ZqDir* folder = partition->first_child.load(); folder; folder = folder->next_brother.load())
        names.push_back(folder->name);
    return names;
}
}  // namespace

using Wizard = WizardDriver;

TEST_F(Wizard, FromTheTypePageToEveryCheckedFileRecoveredByteForByte) {
    std::string image = MakeSampleCard();
    std::string bytes = ReadFile(image);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(TypePage()->IsShown());
    EXPECT_FALSE(DrivePage()->IsShown());
    EXPECT_EQ(TypePage()->GetPosition(), wxPoint(0, frame_->PageArea().y));
    Shot("wizard-type");

    ToDrivePage();
    EXPECT_FALSE(TypePage()->IsShown());
    EXPECT_EQ(DrivePage()->Query()->file_type_selection, 0);
    DhDiskRadioButton* card = ImportImage(image);
    ASSERT_NE(card, nullptr);
    Shot("wizard-drive");

    StartScan(card);
    EXPECT_EQ(ScanPage()->PercentText()->GetLabel().empty(), false);
    ASSERT_TRUE(WaitScanEnd());
    EXPECT_EQ(ScanPage()->PercentText()->GetLabel(), "100%");
    EXPECT_EQ(ScanPage()->Gauge()->GetValue(), 100);
    EXPECT_FALSE(ScanPage()->PauseButton()->IsEnabled());
    EXPECT_FALSE(ScanPage()->StopButton()->IsEnabled());
    Settle(300);

    // Type folders in the order their first file arrived.
    ZqDir* partition = DrivePage()->Query()->partition;
    ASSERT_NE(partition, nullptr);
    std::vector<wxString> folders = TreeFolders(Browser()->Tree(), Browser()->RootItem());
    EXPECT_EQ(folders, PartitionFolders(partition));
    for (const char* kind : {"jpg", "png", "gif", "bmp", "wav", "avi", "pdf"})
        EXPECT_TRUE(Browser()->FolderItem(kind).IsOk()) << kind;

    // The root opens with its expand button.
    ClickAt(Browser()->Tree(), TreePart(Browser()->RootItem(), wxTREE_HITTEST_ONITEMBUTTON));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->Tree()->IsExpanded(Browser()->RootItem()); }));
    // Tick the jpg folder: its files are selected, the root follows.
    wxTreeItemId jpg = Browser()->FolderItem("jpg");
    ClickAt(Browser()->Tree(), TreeStateIcon(jpg));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->Tree()->GetItemState(jpg) == 1; }));
    EXPECT_EQ(Browser()->Tree()->GetItemState(Browser()->RootItem()), 1);

    // One png file: its row's check box checks the folder too.
    wxTreeItemId png = Browser()->FolderItem("png");
    ClickAt(Browser()->Tree(), TreeLabel(png));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->List()->GetItemCount() > 0; }));
    EXPECT_EQ(Browser()->PageLabel()->GetLabel(), wxString::Format(wxGetTranslation("Page %d of %d"), 1, 1));
    EXPECT_EQ(Browser()->Tree()->GetItemText(png), wxString::Format("png (%llu)",
              (unsigned long long)DrivePage()->Query()->partition->dir_map["png"]->file_count.load()));
    ClickAt(Browser()->List(), ListRow(0, 10));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->IsListItemChecked(0); }));
    EXPECT_EQ(Browser()->Tree()->GetItemState(png), 1);

    // A picture previewed: the jpg folder's first row, off its check box.
    ClickAt(Browser()->Tree(), TreeLabel(jpg));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->List()->GetItemCount() > 0; }));
    EXPECT_TRUE(Browser()->IsListItemChecked(0));
    ClickAt(Browser()->List(), ListRow(0, 80));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->HasPreviewPicture(); }));
    Shot("wizard-scan-finished");

    std::map<wxString, std::vector<ZqFile*>> wanted;
    for (ZqDir* folder = partition->first_child.load(); folder; folder = folder->next_brother.load())
        for (ZqFile* file = folder->first_file.load(); file; file = file->next_file.load())
            if (folder->check_state && file->selected) wanted[folder->name].push_back(file);
    ASSERT_EQ(wanted.size(), 2u);
    ASSERT_EQ(wanted["png"].size(), 1u);

    output_folder_ = Work("out");
    ASSERT_TRUE(wxMkdir(wxString::FromUTF8(output_folder_)));
    // The helper is held still while the dialog is first seen: it must wait
    // with its gauge and Stop, not end, while no answer has come.
    SetPathChooserHooks(nullptr, [&](const wxString&) {
        kill(helper_.pid(), SIGSTOP);
        return wxString::FromUTF8(output_folder_);
    });
    wxString end_text;
    bool seen_running = false;
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog) return false;
        if (!seen_running) {
            seen_running = true;
            EXPECT_FALSE(dialog->IsEnded());
            EXPECT_TRUE(dialog->StopButton()->IsShown());
            EXPECT_FALSE(dialog->CloseButton()->IsShown());
            Shot("wizard-recovery");
            kill(helper_.pid(), SIGCONT);
            return false;
        }
        if (!dialog->IsEnded()) return false;
        end_text = dialog->MessageText();
        Shot("wizard-recovery-end");
        PressClose(dialog);
        return true;
    });
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(WaitUntil([&] { return !modal_step_ && !OpenRecoveryDialog(); }, std::chrono::seconds(120)));
    EXPECT_EQ(end_text, wxGetTranslation("Recovery finish."));

    size_t expected = 0;
    for (auto& [folder, files] : wanted) {
        for (ZqFile* file : files) {
            ++expected;
            // A carved find goes to <out>/<type>/, a file the card's file system lists
            // to <out>/<partition>/<its folders>/ under its own name.
            std::string target = file->state == kPodFileCarved
                                     ? output_folder_ + "/" + folder.utf8_string() + "/" + file->DiskName()
                                     : file->path.utf8();
            EXPECT_EQ(target.rfind(output_folder_ + "/", 0), 0u) << target;
            EXPECT_EQ(ReadFile(target), Slice(bytes, file->offset, file->size)) << target;
        }
    }
    // The checked files and the report, nothing else.
    wxArrayString written;
    wxDir::GetAllFiles(wxString::FromUTF8(output_folder_), &written);
    EXPECT_EQ(written.size(), expected + 1);
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(output_folder_ + "/recovery-report.csv")));
}

TEST_F(Wizard, BackDuringAScanThenANewScanSeesOnlyItsOwnEvents) {
    std::string image = MakeSampleCard();
    ToDrivePage();
    DhDiskRadioButton* card = ImportImage(image);
    ASSERT_NE(card, nullptr);
    StartScan(card);
    ASSERT_TRUE(BackToDrivePage());
    EXPECT_FALSE(ScanPage()->IsShown());
    EXPECT_EQ(Browser()->Tree()->GetCount(), 0u);
    EXPECT_EQ(ScanPage()->PercentText()->GetLabel(), "1%");
    EXPECT_EQ(DrivePage()->Query()->partition->first_child.load(), nullptr);

    // The same list and selection again; the second scan starts from nothing.
    StartScan(card);
    ASSERT_TRUE(WaitScanEnd());
    Settle(300);
    std::vector<wxString> folders = TreeFolders(Browser()->Tree(), Browser()->RootItem());
    EXPECT_EQ(folders, PartitionFolders(DrivePage()->Query()->partition));
    std::set<wxString> distinct(folders.begin(), folders.end());
    EXPECT_EQ(distinct.size(), folders.size());
    EXPECT_EQ(ScanPage()->PercentText()->GetLabel(), "100%");
}

TEST_F(Wizard, BackAndNextBuildTheDeviceListAnew) {
    ToDrivePage();
    DhDiskRadioButton* card = ImportImage(MakeSampleCard());
    ASSERT_NE(card, nullptr);
    Click(DrivePage()->BackButton());
    ASSERT_TRUE(WaitUntil([this] { return TypePage()->IsShown(); }));
    EXPECT_EQ(DrivePage()->DeviceArea(), nullptr);
    EXPECT_EQ(DrivePage()->RadioManager(), nullptr);
    EXPECT_EQ(DrivePage()->Query()->device_list, nullptr);

    // Photo and Document: mask 5 reaches the query.
    Click(TypePage()->CheckButton(DhRecoveryTypeWindow::kAllId));
    Click(TypePage()->CheckButton(DhRecoveryTypeWindow::kPhotoId));
    Click(TypePage()->CheckButton(DhRecoveryTypeWindow::kDocumentId));
    ToDrivePage();
    EXPECT_EQ(DrivePage()->Query()->file_type_selection, 5);
    // The imported image comes back with the new list, still the one chosen,
    // and it is the only one chosen.
    wxString image = wxString::FromUTF8(image_to_import_);
    ASSERT_TRUE(WaitUntil([&] {
        for (DhDiskRadioButton* button : DrivePage()->PartitionButtons())
            if (button->GetPartition()->path == image) return true;
        return false;
    }));
    int chosen = 0;
    for (DhDiskRadioButton* button : DrivePage()->PartitionButtons()) {
        chosen += button->GetValue() ? 1 : 0;
        EXPECT_EQ(button->GetValue(), button->GetPartition()->path == image) << button->GetPartition()->path;
    }
    EXPECT_EQ(chosen, 1);
}

// The deep-scan box under the kind cards: its bit goes with the kinds, and the scan
// then finds a photo that starts off the sectors, which the scan without it passes by.
TEST_F(Wizard, TheDeepScanBoxFindsAPhotoOffTheSectors) {
    const std::string photo = ReadFile(std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample/photo.jpg");
    ASSERT_FALSE(photo.empty());
    std::string bytes(512 * 1024, '\0');
    const uint64_t odd = 128 * 1024 + 77;
    bytes.replace(odd, photo.size(), photo);
    const std::string image = Work("embedded.img");
    std::ofstream(image, std::ios::binary) << bytes;

    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep scan" : "block starts");
        if (deep) Click(TypePage()->DeepScanButton());
        EXPECT_EQ(TypePage()->DeepScanButton()->GetValue(), deep);
        ToDrivePage();
        EXPECT_EQ(DrivePage()->Query()->file_type_selection, deep ? static_cast<int>(kScanDeep) : 0);
        StartScan(ImportImage(image));
        ASSERT_TRUE(WaitScanEnd());
        Settle(200);
        ZqDir* partition = DrivePage()->Query()->partition;
        bool found = false;
        auto jpg = partition->dir_map.find("jpg");
        if (jpg != partition->dir_map.end())
            for (ZqFile* file = jpg->second->first_file.load(); file; file = file->next_file.load())
                found |= file->offset == odd && file->size == photo.size();
        EXPECT_EQ(found, deep);
        ASSERT_TRUE(BackToDrivePage());
        Click(DrivePage()->BackButton());
        ASSERT_TRUE(WaitUntil([this] { return TypePage()->IsShown(); }));
    }
}

// Recover with nothing to copy says so at once: no folder is asked for and no
// recovery dialog opens, however fast or slow the machine is.
TEST_F(Wizard, RecoverWithNothingTickedSaysNothingSelectedBeforeAnyFolderIsAsked) {
    ASSERT_TRUE(ScanImage(MakeSampleCard()));
    ASSERT_TRUE(TreeShown());
    int asked = 0;
    SetPathChooserHooks(nullptr, [&](const wxString&) {
        ++asked;
        return wxString::FromUTF8(Work("out"));
    });
    struct Case {
        const char* what;
        std::function<void()> tick;
    } cases[] = {
        {"nothing ticked", [] {}},
        // The folder's tick goes, the root's stays: no file is selected.
        {"a folder ticked, then unticked",
         [&] {
             ClickAt(Browser()->Tree(), TreePart(Browser()->RootItem(), wxTREE_HITTEST_ONITEMBUTTON));
             ASSERT_TRUE(WaitUntil([&] { return Browser()->Tree()->IsExpanded(Browser()->RootItem()); }));
             wxTreeItemId jpg = Browser()->FolderItem("jpg");
             ClickAt(Browser()->Tree(), TreeStateIcon(jpg));
             ASSERT_TRUE(WaitUntil([&] { return Browser()->Tree()->GetItemState(jpg) == 1; }));
             ClickAt(Browser()->Tree(), TreeStateIcon(jpg));
             ASSERT_TRUE(WaitUntil([&] { return Browser()->Tree()->GetItemState(jpg) == 0; }));
             EXPECT_EQ(Browser()->Tree()->GetItemState(Browser()->RootItem()), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.tick();
        Click(ScanPage()->RecoverButton());
        EXPECT_TRUE(WaitUntil([] { return NoticeTexts().Contains(wxGetTranslation("Nothing selected.")); }));
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(OpenRecoveryDialog(), nullptr);
        EXPECT_FALSE(wxDirExists(wxString::FromUTF8(Work("out"))));
        for (wxWindow* top : wxTopLevelWindows)
            if (dynamic_cast<DhNoticeDialog*>(top)) top->Destroy();
        ASSERT_TRUE(WaitUntil([] { return NoticeTexts().empty(); }));
    }
}

TEST_F(Wizard, AnOutputFolderThatCannotTakeTheFilesIsRefusedBeforeAnythingIsMade) {
    std::string image = MakeSampleCard();
    ASSERT_TRUE(ScanImage(image));
    ASSERT_TRUE(TreeShown());
    // Everything ticked, so a folder is asked for.
    ClickAt(Browser()->Tree(), TreeStateIcon(Browser()->RootItem()));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->Tree()->GetItemState(Browser()->RootItem()) == 1; }));
    // A plain file where the folder should be, and (as root, where mounts
    // work) the scanned card's own file system and a read-only one; each is
    // told with its own first sentence.
    struct Refused {
        std::string folder;
        const char* text;
    };
    std::vector<Refused> refused = {{Work("plain-file"), "%s is not a folder."}};
    { std::ofstream(refused[0].folder) << "x"; }
    std::string mount_point = Work("mnt"), read_only = Work("ro");
    wxMkdir(wxString::FromUTF8(mount_point));
    wxMkdir(wxString::FromUTF8(read_only));
    bool mounted = geteuid() == 0 &&
                   std::system(("mount -o loop,ro '" + image + "' '" + mount_point + "' 2>/dev/null").c_str()) == 0;
    bool read_only_mounted =
        geteuid() == 0 && std::system(("mount -t tmpfs -o ro tmpfs '" + read_only + "' 2>/dev/null").c_str()) == 0;
    if (mounted)
        refused.push_back({mount_point, "%s lies on the disk or image being scanned: recovered files would overwrite "
                                        "what is still to be found. Choose a folder on another disk."});
    if (read_only_mounted)
        refused.push_back({read_only, "%s is on a read-only file system. Choose another folder."});
    for (const Refused& c : refused) {
        output_folder_ = c.folder;
        Click(ScanPage()->RecoverButton());
        wxString text = wxString::Format(wxGetTranslation(c.text), wxString::FromUTF8(c.folder));
        EXPECT_TRUE(WaitUntil([&] { return NoticeTexts().Contains(text); })) << c.folder << ": " << NoticeTexts();
        EXPECT_EQ(OpenRecoveryDialog(), nullptr) << c.folder;
        for (wxWindow* top : wxTopLevelWindows)
            if (dynamic_cast<DhNoticeDialog*>(top)) top->Destroy();
        Settle(100);
    }
    if (mounted) std::system(("umount '" + mount_point + "'").c_str());
    if (read_only_mounted) std::system(("umount '" + read_only + "'").c_str());
}

// A card at the start of a large sparse image: the scan runs long enough to be
// paused, resumed and stopped while it reads the empty rest.
class LongScan : public WizardDriver {
protected:
    std::string MakeLongImage() {
        std::string image = MakeSampleCard();
        EXPECT_EQ(truncate(image.c_str(), off_t(48) << 30), 0);
        return image;
    }
    void StartLongScan() {
        ToDrivePage();
        StartScan(ImportImage(MakeLongImage()));
        ASSERT_TRUE(WaitUntil([] { return gOperateFileStatus == ScanState::kScanning; }));
    }
};

TEST_F(LongScan, PauseResumeAndStopInTheMiddle) {
    StartLongScan();
    ASSERT_TRUE(WaitUntil([this] { return Browser()->FolderItem("jpg").IsOk(); }));
    ClickAt(Browser()->Tree(), TreePart(Browser()->RootItem(), wxTREE_HITTEST_ONITEMBUTTON));
    ClickAt(Browser()->Tree(), TreeLabel(Browser()->FolderItem("jpg")));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->List()->GetItemCount() > 0; }));
    Shot("wizard-scan-running");
    wxButton* pause = ScanPage()->PauseButton();
    Click(pause);
    ASSERT_TRUE(WaitUntil([&] { return gOperateFileStatus == ScanState::kPaused; }));
    EXPECT_EQ(pause->GetLabel(), wxGetTranslation("Resume"));
    // While paused the percentage stands still.
    wxString paused_at = ScanPage()->PercentText()->GetLabel();
    Settle(500);
    EXPECT_EQ(ScanPage()->PercentText()->GetLabel(), paused_at);
    Click(pause);
    ASSERT_TRUE(WaitUntil([&] { return gOperateFileStatus == ScanState::kScanning; }));
    EXPECT_EQ(pause->GetLabel(), wxGetTranslation("Pause"));

    Click(ScanPage()->StopButton());
    EXPECT_FALSE(ScanPage()->StopButton()->IsEnabled());
    EXPECT_FALSE(pause->IsEnabled());
    wxString stopped_at = ScanPage()->PercentText()->GetLabel();
    ASSERT_TRUE(WaitScanEnd());
    ASSERT_TRUE(TreeShown());
    EXPECT_EQ(ScanPage()->PercentText()->GetLabel(), stopped_at);
    EXPECT_NE(stopped_at, "100%");
}

TEST_F(LongScan, PausedThenBackThenANewScanReadsPause) {
    StartLongScan();
    Click(ScanPage()->PauseButton());
    ASSERT_TRUE(WaitUntil([&] { return gOperateFileStatus == ScanState::kPaused; }));
    ASSERT_TRUE(BackToDrivePage());
    StartScan(DrivePage()->PartitionButtons().back());
    EXPECT_EQ(ScanPage()->PauseButton()->GetLabel(), wxGetTranslation("Pause"));
    EXPECT_TRUE(ScanPage()->PauseButton()->IsEnabled());
    Click(ScanPage()->StopButton());
    ASSERT_TRUE(WaitScanEnd());
}

TEST_F(LongScan, TheHelperKilledMidScanIsToldAndTheWindowStillCloses) {
    StartLongScan();
    helper_.Kill();
    EXPECT_TRUE(WaitUntil([] {
        return NoticeTexts().Contains(
            wxGetTranslation("Pictavo cannot reach its helper service, which reads the disks for it."));
    }));
    // The notice and the buttons are updated separately, so the buttons get a wait of their own.
    EXPECT_TRUE(WaitUntil([this] { return !ScanPage()->StopButton()->IsEnabled(); }));
    EXPECT_FALSE(ScanPage()->PauseButton()->IsEnabled());
    // Back needs no helper answer to leave the page.
    Click(ScanPage()->BackButton());
    EXPECT_TRUE(WaitUntil([this] { return DrivePage()->IsShown(); }));
    frame_->Close(true);
    // Close(true) cannot be vetoed and the frame deletes itself later, so the pointer is cleared
    // to keep TearDown from closing it a second time.
    frame_ = nullptr;
    // The notice was not dismissed above, so it too has to disappear before the list of top-level
    // windows is empty.
    EXPECT_TRUE(WaitUntil([] { return wxTopLevelWindows.empty(); }));
}

// The helper lost in the middle of a scan: what was found stays; Reconnect in
// the notice reaches a new helper, and a new scan runs to its end.
TEST_F(LongScan, ReconnectAfterTheHelperIsLostAndScanAgain) {
    StartLongScan();
    ASSERT_TRUE(WaitUntil([this] { return Browser()->FolderItem("jpg").IsOk(); }));
    helper_.Kill();
    ASSERT_TRUE(WaitUntil([] {
        return NoticeTexts().Contains(wxGetTranslation("What was found stays on the screen. Reconnect to start a new scan."));
    }));
    EXPECT_TRUE(WaitUntil([this] { return !ScanPage()->StopButton()->IsEnabled(); }));
    EXPECT_TRUE(Browser()->FolderItem("jpg").IsOk());
    // An early end, not a finished scan.
    EXPECT_TRUE(ScanPage()->ScanEndedEarly());
    EXPECT_NE(ScanPage()->PercentText()->GetLabel(), "100%");
    EXPECT_TRUE(ScanPage()->StatusText()->GetLabel().StartsWith("The scan ended early")) << ScanPage()->StatusText()->GetLabel();
    Shot("wizard-reconnect");

    HelperProcess second;
    HelperOptions options;
    options.environment = {{"PICTAVO_AUTHORIZATION", "environment"}};
    std::string error;
    ASSERT_TRUE(second.Start(options, &error)) << error;
    setenv("PICTAVO_SOCKET", second.socket_path().c_str(), 1);
    std::vector<wxWindow*> reconnect;
    for (wxWindow* top : wxTopLevelWindows)
        if (auto* box = dynamic_cast<DhNoticeDialog*>(top)) reconnect.push_back(box->FindWindow(DhNoticeDialog::kActionId));
    ASSERT_EQ(reconnect.size(), 1u);
    Click(reconnect[0]);
    ASSERT_TRUE(WaitUntil([] { return DomainDr::dr_ && !DomainDr::dr_->IsHelperLost(); }));
    // The old results are still there to look at.
    EXPECT_TRUE(Browser()->FolderItem("jpg").IsOk());
    EXPECT_TRUE(ScanPage()->IsShown());

    Click(ScanPage()->BackButton());
    ASSERT_TRUE(WaitUntil([this] { return DrivePage()->IsShown() && !DrivePage()->IsWaitingForList(); }));
    EXPECT_FALSE(questions_.asked.empty());
    // A card of its own (the long image is card.img too, and comes back with the list).
    std::string card = Work("fresh.img");
    ASSERT_EQ(std::system((std::string(PICTAVO_SOURCE_DIR) + "/scripts/make_sample_card.sh '" + card + "' >/dev/null").c_str()), 0);
    ImportImage(card);
    DhDiskRadioButton* fresh = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (DhDiskRadioButton* button : DrivePage()->PartitionButtons())
            if (button->GetPartition()->path == wxString::FromUTF8(card)) fresh = button;
        return fresh != nullptr;
    }));
    StartScan(fresh);
    ASSERT_TRUE(WaitScanEnd());
    EXPECT_FALSE(ScanPage()->ScanReadNothing()) << ScanPage()->StatusText()->GetLabel();
    EXPECT_TRUE(Browser()->FolderItem("jpg").IsOk());
    frame_->Close(true);
    frame_ = nullptr;
    EXPECT_TRUE(WaitUntil([] { return wxTopLevelWindows.empty(); }));
}

TEST_F(Wizard, TheHelperKilledAsARecoveryStartsEndsTheDialog) {
    std::string out = ScanTheCardAndTickEverything();
    ASSERT_FALSE(out.empty());
    SetPathChooserHooks(nullptr, [&](const wxString&) {
        helper_.Kill();
        return wxString::FromUTF8(out);
    });
    bool ended = false;
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsEnded()) return false;
        ended = true;
        // The scan page's notice of the lost helper may lie over the Close button.
        bool covered = false;
        for (wxWindow* top : wxTopLevelWindows)
            if (dynamic_cast<DhNoticeDialog*>(top) && !top->IsBeingDeleted()) {
                top->Destroy();
                covered = true;
            }
        if (covered) return false;
        PressClose(dialog);
        return true;
    });
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(WaitUntil([&] { return !modal_step_ && !OpenRecoveryDialog(); }, std::chrono::seconds(120)));
    EXPECT_TRUE(ended);
}

// A helper held still (alive, silent) does not end the batch; a Stop it never
// answers ends it within its bound, and says so.
TEST_F(Wizard, AnUnansweredStopEndsTheRecoveryAndSaysSo) {
    std::string out = ScanTheCardAndTickEverything();
    ASSERT_FALSE(out.empty());
    SetPathChooserHooks(nullptr, [&](const wxString&) {
        kill(helper_.pid(), SIGSTOP);
        return wxString::FromUTF8(out);
    });
    wxString end_text;
    bool stop_pressed = false;
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsShownOnScreen()) return false;
        if (!stop_pressed) {
            EXPECT_FALSE(dialog->IsEnded());
            sim_.MouseMove(dialog->StopButton()->GetScreenRect().GetPosition() + wxPoint(8, 8));
            sim_.MouseClick();
            stop_pressed = true;
            return false;
        }
        if (!dialog->IsEnded()) return false;
        end_text = dialog->MessageText();
        PressClose(dialog);
        return true;
    });
    Click(ScanPage()->RecoverButton());
    bool closed = WaitUntil([&] { return !modal_step_ && !OpenRecoveryDialog(); }, std::chrono::seconds(90));
    kill(helper_.pid(), SIGCONT);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(end_text.StartsWith(wxGetTranslation("The helper has not answered the stop; the recovery is given up.")))
        << end_text;
}

// Ctrl+Q while files come back (the helper held still, so the batch runs on):
// the dialog asks, then the program ends, the recovery stopped.
TEST_F(Wizard, CtrlQDuringARecoveryAsksThenQuits) {
    std::string out = ScanTheCardAndTickEverything();
    ASSERT_FALSE(out.empty());
    SetPathChooserHooks(nullptr, [&](const wxString&) {
        kill(helper_.pid(), SIGSTOP);
        return wxString::FromUTF8(out);
    });
    bool pressed = false;
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsShownOnScreen() || dialog->IsEnded()) return false;
        // The keys go where the pointer is (no window manager).
        sim_.MouseMove(dialog->GetScreenPosition() + wxPoint(10, 10));
        sim_.Char('q', wxMOD_CONTROL);
        pressed = true;
        return true;
    });
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(WaitUntil([&] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(60)));
    frame_ = nullptr;
    kill(helper_.pid(), SIGCONT);
    EXPECT_TRUE(pressed);
    ASSERT_EQ(questions_.asked.size(), 1u);
    EXPECT_EQ(questions_.asked[0], wxGetTranslation("Files are being recovered. Stop the recovery and quit?"));
}

// One large movie copied at the helper's test pace (8 MiB/s, 6 s): the dialog's bar
// moves within it before any file is answered, the time left is told, and a
// batch whose helper is copying is told of silence only after a second without
// a word from it (the dialog's quiet limit cut to 1 s here).
using LargeCopy = PacedMovieCopy;

// How long the batch has been silent: the time since the window's loop last
// handled one of its words (wxEVT_WRITE_FILE_TASK, which the router hands to the
// dialog at once). Silence may be told only once it has lasted the dialog's
// quiet limit: a loop that stalls under load makes such a silence, a dialog that
// calls a copying helper silent does without one.
class Silence : public wxEventFilter {
public:
    Silence() { wxEvtHandler::AddFilter(this); }
    ~Silence() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_WRITE_FILE_TASK) Word();
        return Event_Skip;
    }
    void Word() { last_ = std::chrono::steady_clock::now(); }
    std::chrono::milliseconds Lasted() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_);
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

TEST_F(LargeCopy, TheBarMovesWithinTheFileAndTheBatchRunsToItsEnd) {
    ScanTheMovieAndTickEverything();
    ASSERT_FALSE(HasFatalFailure());
    RecoveryQueryObject* query = DrivePage()->Query();
    const wxString quiet = wxGetTranslation("No answer from the helper for %s: a large file may still be copying.")
                               .BeforeFirst('%');
    const wxString left = wxGetTranslation("About %s left").BeforeFirst('%');
    std::set<int> values_before_any_answer;
    bool told_quiet = false, told_left = false;
    std::chrono::milliseconds silence_when_told{0};
    wxString end_text;
    Silence silence;
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsShownOnScreen()) return false;
        dialog->SetQuietLimitMs(1000);
        if (!dialog->IsEnded()) {
            if (query->recovered + query->failed + query->skipped == 0 && dialog->Gauge()->GetValue() > 0)
                values_before_any_answer.insert(dialog->Gauge()->GetValue());
            if (!told_quiet && dialog->ProgressText().Contains(quiet)) {
                told_quiet = true;
                silence_when_told = silence.Lasted();
            }
            if (!told_left && dialog->ProgressText().Contains(left)) {
                told_left = true;
                Shot("wizard-recovery-large");
            }
            return false;
        }
        end_text = dialog->MessageText();
        PressClose(dialog);
        return true;
    });
    silence.Word();  // from before the dialog's start, which counts as a word
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(WaitUntil([&] { return !modal_step_ && !OpenRecoveryDialog(); }, std::chrono::seconds(120)));
    EXPECT_GE(values_before_any_answer.size(), 3u) << "the bar did not move within the file";
    EXPECT_TRUE(told_left) << "no time left was told";
    // The dialog counts by its own clock in whole milliseconds: a little slack.
    if (told_quiet) {
        EXPECT_GE(silence_when_told.count(), 1000 - 20)
            << "a helper that was copying was called silent " << silence_when_told.count() << " ms after its last word";
    }
    EXPECT_EQ(end_text, wxGetTranslation("Recovery finish."));
    EXPECT_EQ(query->recovered.load(), query->total.load());
    EXPECT_EQ(ReadFile(MovieTarget()).size(), LargeMovieSize(kMedia));
}

// Ctrl+Q, or the main window's close box (which the toolkit ignores while the
// dialog is modal), in the middle of the movie: the dialog asks, the helper
// stops the copy, no part of the file is left, the report says which files were
// not written, and the program ends.
// The helper holds the copy 8 MiB into the movie until the stop comes, so the
// quit always lands in the middle of the file.
class QuitDuringACopy : public LargeCopy, public testing::WithParamInterface<const char*> {
protected:
    std::vector<std::pair<std::string, std::string>> HelperEnvironment() const override {
        auto environment = LargeCopy::HelperEnvironment();
        environment.emplace_back("PICTAVO_TEST_COPY_HOLD", std::to_string(8u << 20));
        return environment;
    }
};

TEST_P(QuitDuringACopy, StopsTheCopyCleanlyAndQuits) {
    ScanTheMovieAndTickEverything();
    ASSERT_FALSE(HasFatalFailure());
    RecoveryQueryObject* query = DrivePage()->Query();
    const std::string how = GetParam();
    bool asked_to_quit = false;
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsShownOnScreen() || dialog->IsEnded()) return false;
        if (query->bytes_in_flight == 0) return false;  // not yet in the middle of a file
        if (how == "close box") {
            PressFramesCloseBox();
        } else {
            // The keys go where the pointer is (no window manager).
            sim_.MouseMove(dialog->GetScreenPosition() + wxPoint(10, 10));
            sim_.Char('q', wxMOD_CONTROL);
        }
        asked_to_quit = true;
        return true;
    });
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(WaitUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(60)));
    frame_ = nullptr;
    EXPECT_TRUE(asked_to_quit);
    ASSERT_EQ(questions_.asked.size(), 1u);
    EXPECT_EQ(questions_.asked[0], wxGetTranslation("Files are being recovered. Stop the recovery and quit?"));
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(MovieTarget()))) << "part of the movie was left";
    const std::string report = ReadFile(output_folder_ + "/recovery-report.csv");
    EXPECT_NE(report.find(",mp4,skipped\n"), std::string::npos) << report;
    EXPECT_EQ(report.find(",recovered\n"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitDuringACopy, testing::Values("Ctrl+Q", "close box"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "CtrlQ" : "CloseBox");
                         });

// The sample card on a loop device: the catalogue lists it and the wizard
// scans the device itself.
TEST_F(Wizard, ALoopDeviceOfTheCatalogueIsScannedLikeAnImage) {
    if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    std::string image = MakeSampleCard();
    FILE* attach = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
    char line[128] = {};
    bool attached = attach && fgets(line, sizeof line, attach);
    if (attach) pclose(attach);
    std::string device(line);
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (!attached || device.empty()) GTEST_SKIP() << "no loop device could be attached";
    struct Detach {
        std::string device;
        ~Detach() { std::system(("losetup -d '" + device + "'").c_str()); }
    } detach{device};

    ToDrivePage();
    DhDiskRadioButton* loop = nullptr;
    for (DhDiskRadioButton* button : DrivePage()->PartitionButtons())
        if (button->GetPartition()->path == wxString::FromUTF8(device)) loop = button;
    ASSERT_NE(loop, nullptr) << device << " is not listed";
    StartScan(loop);
    ASSERT_TRUE(WaitScanEnd());
    ASSERT_TRUE(TreeShown());
    ZqDir* partition = DrivePage()->Query()->partition;
    EXPECT_EQ(TreeFolders(Browser()->Tree(), Browser()->RootItem()), PartitionFolders(partition));
    std::string bytes = ReadFile(image);
    ASSERT_TRUE(Browser()->FolderItem("jpg").IsOk());
    for (ZqFile* file = partition->dir_map["jpg"]->first_file.load(); file; file = file->next_file.load())
        EXPECT_EQ(Slice(bytes, file->offset, 3), "\xff\xd8\xff") << file->offset;
}

// 250 small pictures, one per 512-byte block: the list pages through them with
// its own buttons, 100 rows a page, numbered from 1 on every page.
TEST_F(Wizard, TheListPagesThroughAFolderOfTwoHundredFiftyPictures) {
    ASSERT_TRUE(ScanPicturesAndChooseTheirFolder(250).IsOk());

    struct Step {
        wxButton* button;
        wxString label;
        int rows;
        uint64_t first_offset;
    };
    wxButton* next = Browser()->NextButton();
    wxButton* previous = Browser()->PrevButton();
    wxButton* first = Browser()->FirstButton();
    wxButton* last = Browser()->LastButton();
    const Step steps[] = {
        {previous, "Page 1 of 3", 100, 0},       // nothing before page 1
        {next, "Page 2 of 3", 100, 100 * 512},   {next, "Page 3 of 3", 50, 200 * 512},
        {next, "Page 3 of 3", 50, 200 * 512},    // nothing after the last page
        {previous, "Page 2 of 3", 100, 100 * 512},
        {first, "Page 1 of 3", 100, 0},          {last, "Page 3 of 3", 50, 200 * 512},
        {last, "Page 3 of 3", 50, 200 * 512},    {first, "Page 1 of 3", 100, 0},
    };
    for (const Step& step : steps) {
        Click(step.button);
        Settle(100);
        DhListCtrl* list = Browser()->List();
        EXPECT_EQ(Browser()->PageLabel()->GetLabel(), step.label);
        ASSERT_EQ(list->GetItemCount(), step.rows) << "page " << step.label;
        EXPECT_EQ(list->GetItemText(0, 0), " 1");
        EXPECT_EQ(list->GetItemText(step.rows - 1, 0), wxString::Format(" %d", step.rows));
        EXPECT_EQ(reinterpret_cast<ZqFile*>(list->GetItemData(0))->offset, step.first_offset) << "page " << step.label;
    }

    // A click on the Name header sorts the folder by name (page 1 of the
    // sorted whole), a second click turns it round; typing in the filter
    // keeps the names that hold the text.
    DhListCtrl* list = Browser()->List();
    wxRect header;
    list->GetItemRect(0, header);
    auto name_of = [&](long row) { return static_cast<wxString>(reinterpret_cast<ZqFile*>(list->GetItemData(row))->name); };
    int name_x = list->GetColumnWidth(0) + list->GetColumnWidth(1) / 2;
    ClickAt(list, wxPoint(name_x, header.y - header.height / 2 - 2));
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemCount() == 100 && name_of(0) < name_of(99); }));
    for (long row = 1; row < 100; ++row) EXPECT_LE(name_of(row - 1), name_of(row)) << row;
    EXPECT_EQ(Browser()->PageLabel()->GetLabel(), "Page 1 of 3");
    // Past the double-click time, so the second press is a click of its own.
    int double_click = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
    Settle((double_click > 0 ? double_click : 500) + 100);
    ClickAt(list, wxPoint(name_x, header.y - header.height / 2 - 2));
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemCount() == 100 && name_of(0) > name_of(99); }));
    // A piece of one of the names: every file that holds it, and only those.
    wxString piece = name_of(5).BeforeLast('.').Right(3);
    ZqDir* folder = DrivePage()->Query()->partition->dir_map["png"];
    long holding = 0;
    for (ZqFile* file = folder->first_file.load(); file; file = file->next_file.load())
        holding += static_cast<wxString>(file->name).Contains(piece) ? 1 : 0;
    ASSERT_GT(holding, 0);
    Click(Browser()->NameFilter());
    sim_.Text(piece.utf8_string().c_str());
    ASSERT_TRUE(WaitUntil([&] { return Browser()->NameFilter()->GetValue() == piece; }));
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemCount() == std::min(holding, 100L); })) << piece;
    for (long row = 0; row < list->GetItemCount(); ++row) EXPECT_TRUE(name_of(row).Contains(piece)) << name_of(row);
}

// 1,000 small pictures, one per 512-byte block: the grid shows the page's
// pictures as thumbnails (copies the helper makes, decoded off the GUI
// thread), pages with the list's pager, shares its ticks with the list, goes
// by the keyboard, and a double click shows a picture large.
TEST_F(Wizard, TheThumbnailGridShowsEachPageOfAThousandPictures) {
    wxTreeItemId png = ScanPicturesAndChooseTheirFolder(1000);
    ASSERT_TRUE(png.IsOk());
    EXPECT_EQ(Browser()->PageLabel()->GetLabel(), "Page 1 of 10");

    DhThumbnailGrid* grid = Browser()->Grid();
    EXPECT_FALSE(grid->IsShown());
    Click(Browser()->ViewToggle());
    ASSERT_TRUE(WaitUntil([&] { return grid->IsShownOnScreen() && !Browser()->List()->IsShown(); }));
    EXPECT_TRUE(Browser()->ViewToggle()->GetValue());
    EXPECT_EQ(Browser()->ViewToggle()->GetName(), "Thumbnails");

    // Each page: its files in the list's order, and every one's thumbnail.
    struct Step {
        wxButton* button;  // null: the page already on show
        wxString label;
        uint64_t first_offset;
    };
    const Step steps[] = {
        {nullptr, "Page 1 of 10", 0},
        {Browser()->NextButton(), "Page 2 of 10", 100 * 512},
        {Browser()->LastButton(), "Page 10 of 10", 900 * 512},
        {Browser()->PrevButton(), "Page 9 of 10", 800 * 512},
        {Browser()->FirstButton(), "Page 1 of 10", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label.utf8_string());
        if (step.button) Click(step.button);
        ASSERT_TRUE(WaitUntil([&] { return !grid->Files().empty() && grid->Files().front()->offset == step.first_offset; }));
        EXPECT_EQ(Browser()->PageLabel()->GetLabel(), step.label);
        EXPECT_EQ(grid->Files(), Browser()->Pager().Rows());
        ASSERT_EQ(grid->Files().size(), 100u);
        EXPECT_TRUE(WaitUntil([&] { return grid->ThumbnailsShown() == 100; }, std::chrono::seconds(60)))
            << grid->ThumbnailsShown() << " of 100 thumbnails";
    }

    // A tick in the grid is the list's, the folder's and the partition's.
    ZqFile* third = grid->Files()[3];
    ClickAt(grid, grid->CellRect(3).GetPosition() + wxPoint(10, 10));
    EXPECT_EQ(third->selected.load(), 1);
    EXPECT_TRUE(Browser()->IsListItemChecked(3));
    EXPECT_EQ(Browser()->Tree()->GetItemState(png), 1);
    EXPECT_EQ(Browser()->Tree()->GetItemState(Browser()->RootItem()), 1);
    EXPECT_TRUE(DrivePage()->Query()->partition->HasSelectedFile());
    // A click beside the box chooses the picture (the list's selection) and
    // previews it; the tick stays.
    ClickAt(grid, grid->CellRect(5).GetPosition() + wxPoint(48, 60));
    EXPECT_EQ(grid->Current(), 5);
    EXPECT_EQ(Browser()->List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 5);
    EXPECT_TRUE(WaitUntil([&] { return Browser()->HasPreviewPicture(); }));
    EXPECT_EQ(grid->Files()[5]->selected.load(), 0);

    // The keyboard: arrows move, Space ticks, Enter shows the picture large.
    GiveKeyboardToFrame();
    ClickAt(grid, grid->CellRect(0).GetPosition() + wxPoint(48, 60));
    ASSERT_EQ(grid->Current(), 0);
    Key(WXK_RIGHT);
    EXPECT_EQ(grid->Current(), 1);
    Key(WXK_DOWN);
    int columns = grid->Layout().columns;
    EXPECT_EQ(grid->Current(), 1 + columns);
    Key(WXK_SPACE);
    EXPECT_EQ(grid->Files()[size_t(1 + columns)]->selected.load(), 1);
    Key(WXK_RETURN);
    ASSERT_TRUE(WaitUntil([&] { return LargePicture() != nullptr; }));
    Click(LargePicture()->FindWindow(wxID_CLOSE));
    ASSERT_TRUE(WaitUntil([&] { return LargePicture() == nullptr; }));
    // A double click opens one too.
    sim_.MouseMove(grid->ClientToScreen(grid->CellRect(2).GetPosition() + wxPoint(48, 50)));
    Settle(60);
    sim_.MouseDblClick();
    ASSERT_TRUE(WaitUntil([&] { return LargePicture() != nullptr; }));
    EXPECT_EQ(grid->Current(), 2);
    Click(LargePicture()->FindWindow(wxID_CLOSE));
    ASSERT_TRUE(WaitUntil([&] { return LargePicture() == nullptr; }));

    // Back to the rows by the keyboard (Tab to the toggle, Space): the ticks
    // made in the grid are there; a tick in the list shows in the grid.
    Click(grid);
    for (int i = 0; i < 20 && Focused() != Browser()->ViewToggle(); ++i) Key(WXK_TAB);
    ASSERT_EQ(Focused(), Browser()->ViewToggle());
    Key(WXK_SPACE);
    ASSERT_TRUE(WaitUntil([&] { return Browser()->List()->IsShownOnScreen() && !grid->IsShown(); }));
    EXPECT_FALSE(Browser()->ViewToggle()->GetValue());
    EXPECT_TRUE(Browser()->IsListItemChecked(3));
    EXPECT_TRUE(Browser()->IsListItemChecked(1 + columns));
    ClickAt(Browser()->List(), ListRow(7, 12));
    EXPECT_EQ(grid->Files()[7]->selected.load(), 1);
    Shot("wizard-thumbnails-list");
    Click(Browser()->ViewToggle());
    ASSERT_TRUE(WaitUntil([&] { return grid->IsShownOnScreen(); }));
    EXPECT_TRUE(WaitUntil([&] { return grid->ThumbnailsShown() == 100; }, std::chrono::seconds(60)));
    Shot("wizard-thumbnails");
}

// In a larger window the found files have more room: the list shows more
// rows, the preview is larger, and both keep working.
TEST_F(Wizard, ALargerWindowShowsMoreOfTheFoundFiles) {
    ToDrivePage();
    StartScan(ImportImage(MakeSampleCard()));
    ASSERT_TRUE(WaitScanEnd());
    ASSERT_TRUE(TreeShown());
    ClickAt(Browser()->Tree(), TreePart(Browser()->RootItem(), wxTREE_HITTEST_ONITEMBUTTON));
    ClickAt(Browser()->Tree(), TreeLabel(Browser()->FolderItem("jpg")));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->List()->GetItemCount() > 0; }));
    int rows_before = Browser()->List()->GetCountPerPage();
    wxSize preview_before = Browser()->PreviewPanel()->GetSize();

    // As large as the screenshots' screen takes, with the frame's title bar.
    const wxSize larger(1000, 700);
    frame_->SetClientSize(larger);
    ASSERT_TRUE(WaitUntil([&] { return frame_->GetClientSize() == larger; }));
    Settle(200);
    EXPECT_GE(Browser()->List()->GetCountPerPage(), rows_before + 5);
    EXPECT_GT(Browser()->PreviewPanel()->GetSize().x, preview_before.x + 30);
    EXPECT_GT(Browser()->PreviewPanel()->GetSize().y, preview_before.y + 100);
    ClickAt(Browser()->List(), ListRow(0, 80));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->HasPreviewPicture(); }));
    ClickAt(Browser()->List(), ListRow(0, 12));
    EXPECT_TRUE(Browser()->IsListItemChecked(0));
    Shot("wizard-larger");
}

TEST_F(Wizard, APictureIsPreviewedAndAnythingElseClearsThePreview) {
    ASSERT_TRUE(ScanImage(MakeSampleCard()));
    ASSERT_TRUE(TreeShown());
    ClickAt(Browser()->Tree(), TreePart(Browser()->RootItem(), wxTREE_HITTEST_ONITEMBUTTON));
    auto open_folder = [&](const char* name) {
        ClickAt(Browser()->Tree(), TreeLabel(Browser()->FolderItem(name)));
        return WaitUntil([&] { return Browser()->List()->GetItemCount() > 0; });
    };
    ASSERT_TRUE(open_folder("png"));
    ClickAt(Browser()->List(), ListRow(0, 80));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->HasPreviewPicture(); }));
    // The copy lives in the client layer's private folder of this scan.
    std::string folder = DomainDr::dr_->PreviewFolder();
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A click on the check-box column toggles the row and asks for nothing.
    ClickAt(Browser()->List(), ListRow(0, 24));
    EXPECT_TRUE(Browser()->IsListItemChecked(0));
    EXPECT_TRUE(Browser()->HasPreviewPicture());
    // A double click on the picture's row shows it large; Close takes it away.
    sim_.MouseMove(Browser()->List()->ClientToScreen(ListRow(0, 80)));
    Settle(60);
    sim_.MouseDblClick();
    ASSERT_TRUE(WaitUntil([&] { return LargePicture() != nullptr; }));
    EXPECT_GT(LargePicture()->ShownSize().x, 0);
    Click(LargePicture()->FindWindow(wxID_CLOSE));
    ASSERT_TRUE(WaitUntil([&] { return LargePicture() == nullptr; }));

    ASSERT_TRUE(open_folder("wav"));
    ClickAt(Browser()->List(), ListRow(0, 80));
    EXPECT_TRUE(WaitUntil([&] { return !Browser()->HasPreviewPicture(); }));
}

// A picture previewed, then recovered (its file's path is now the recovered
// copy's), is previewed again from the copy already made.
TEST_F(Wizard, APictureRecoveredIsStillPreviewed) {
    std::string out = ScanTheCardAndTickEverything();
    ASSERT_FALSE(out.empty());
    ClickAt(Browser()->Tree(), TreePart(Browser()->RootItem(), wxTREE_HITTEST_ONITEMBUTTON));
    auto open_folder = [&](const char* name) {
        ClickAt(Browser()->Tree(), TreeLabel(Browser()->FolderItem(name)));
        return WaitUntil([&] { return Browser()->List()->GetItemCount() > 0; });
    };
    ASSERT_TRUE(open_folder("png"));
    ClickAt(Browser()->List(), ListRow(0, 80));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->HasPreviewPicture(); }));

    SetPathChooserHooks(nullptr, [&](const wxString&) { return wxString::FromUTF8(out); });
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsEnded()) return false;
        PressClose(dialog);
        return true;
    });
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(WaitUntil([&] { return !modal_step_ && !OpenRecoveryDialog(); }, std::chrono::seconds(120)));
    ZqFile* png = DrivePage()->Query()->partition->dir_map["png"]->first_file.load();
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(png->path.utf8().rfind(out + "/", 0), 0u) << png->path.utf8();

    ASSERT_TRUE(open_folder("wav"));
    ClickAt(Browser()->List(), ListRow(0, 80));
    ASSERT_TRUE(WaitUntil([&] { return !Browser()->HasPreviewPicture(); }));
    ASSERT_TRUE(open_folder("png"));
    ClickAt(Browser()->List(), ListRow(0, 80));
    EXPECT_TRUE(WaitUntil([&] { return Browser()->HasPreviewPicture(); }, std::chrono::seconds(30)))
        << "the recovered picture's preview never came";
}

// An image device event without a device (the client posts one when the
// helper's record cannot be used): the page says so and goes on working.
TEST_F(Wizard, AnImageDeviceEventWithoutADeviceIsToldAndHarmless) {
    ToDrivePage();
    size_t before = DrivePage()->PartitionButtons().size();
    DrivePage()->GetEventHandler()->QueueEvent(NewTaskEvent(wxEVT_ADD_DEVICE_PARTITION, 0, 0, nullptr, ""));
    EXPECT_TRUE(WaitUntil(
        [] { return NoticeTexts().Contains(wxGetTranslation("The helper's answer could not be read.")); }));
    EXPECT_EQ(DrivePage()->PartitionButtons().size(), before);
    // Its Ok takes the notice away.
    std::vector<wxWindow*> oks;
    for (wxWindow* top : wxTopLevelWindows)
        if (auto* box = dynamic_cast<DhNoticeDialog*>(top)) oks.push_back(box->FindWindow(wxID_OK));
    for (wxWindow* ok : oks) Click(ok);
    ASSERT_TRUE(WaitUntil([] { return NoticeTexts().empty(); }));
    for (wxWindow* top : wxTopLevelWindows)
        if (dynamic_cast<DhNoticeDialog*>(top)) top->Destroy();
    Settle(100);
    EXPECT_NE(ImportImage(MakeSampleCard()), nullptr);
}

// The drive page chooses nothing for the user (Scan then does nothing); an
// imported image is chosen and scrolled into view; a start with an image
// (or a later start handing one over) goes to the drive page with it chosen.
TEST_F(Wizard, OnlyWhatTheUserNamedIsChosenOnTheDrivePage) {
    ToDrivePage();
    for (DhDiskRadioButton* button : DrivePage()->PartitionButtons())
        EXPECT_FALSE(button->GetValue()) << button->GetPartition()->path;
    Click(DrivePage()->ScanButton());
    Settle(200);
    EXPECT_TRUE(DrivePage()->IsShown());
    EXPECT_FALSE(ScanPage()->IsShown());

    DhDiskRadioButton* card = ImportImage(MakeSampleCard());
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return card->GetValue(); }));
    wxScrolledWindow* area = DrivePage()->DeviceArea();
    EXPECT_TRUE(wxRect(area->GetClientSize()).Contains(card->GetRect())) << "scrolled into view";

    // Back to the type page; the image named at start (or by a second start)
    // brings the wizard to the drive page with that image chosen.
    Click(DrivePage()->BackButton());
    ASSERT_TRUE(WaitUntil([this] { return TypePage()->IsShown(); }));
    std::string second = Work("second.img");
    ASSERT_EQ(std::system(("cp '" + image_to_import_ + "' '" + second + "'").c_str()), 0);
    frame_->BringUp(wxString::FromUTF8(second));
    DhDiskRadioButton* chosen = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (DhDiskRadioButton* button : DrivePage()->PartitionButtons())
            if (button->GetValue()) chosen = button;
        return DrivePage()->IsShown() && chosen;
    }));
    EXPECT_EQ(chosen->GetPartition()->path, wxString::FromUTF8(second));
    EXPECT_FALSE(TypePage()->IsShown());
}

// An image of no bytes is refused at import with the reason; a scan that
// found files sums them up; Back asks before it throws them away, and No
// keeps them.
TEST_F(Wizard, TheScanSaysWhatItReadAndBackAsksBeforeDiscarding) {
    std::string empty = Work("empty.img");
    { std::ofstream touch(empty); }
    ToDrivePage();
    image_to_import_ = empty;
    size_t before = DrivePage()->PartitionButtons().size();
    Click(DrivePage()->ImportLink());
    wxString refused = wxString::Format(wxGetTranslation("The disk image %s cannot be used: %s."),
                                        wxString::FromUTF8(empty),
                                        wxGetTranslation("it is empty: there is nothing to scan"));
    ASSERT_TRUE(WaitUntil([&] { return NoticeTexts().Contains(refused); })) << NoticeTexts();
    EXPECT_EQ(DrivePage()->PartitionButtons().size(), before);
    // Its Ok takes the notice away.
    std::vector<wxWindow*> oks;
    for (wxWindow* top : wxTopLevelWindows)
        if (auto* box = dynamic_cast<DhNoticeDialog*>(top)) oks.push_back(box->FindWindow(wxID_OK));
    for (wxWindow* ok : oks) Click(ok);
    ASSERT_TRUE(WaitUntil([] { return NoticeTexts().empty(); }));

    StartScan(ImportImage(MakeSampleCard()));
    ASSERT_TRUE(WaitScanEnd());
    EXPECT_FALSE(ScanPage()->ScanReadNothing());
    ZqDir* partition = DrivePage()->Query()->partition;
    size_t found = 0;
    for (ZqDir* folder = partition->first_child.load(); folder; folder = folder->next_brother.load())
        for (ZqFile* file = folder->first_file.load(); file; file = file->next_file.load()) ++found;
    ASSERT_GT(found, 0u);
    EXPECT_TRUE(ScanPage()->StatusText()->GetLabel().StartsWith(wxString::Format("Files found: %zu in ", found)))
        << ScanPage()->StatusText()->GetLabel();
    EXPECT_EQ(ScanPage()->PercentText()->GetLabel(), "100%");
    Shot("wizard-scan-summary");

    questions_.answer = wxID_NO;
    Click(ScanPage()->BackButton());
    ASSERT_EQ(questions_.asked.size(), 1u);
    EXPECT_TRUE(questions_.asked[0].Contains(wxString::Format("%zu", found))) << questions_.asked[0];
    EXPECT_TRUE(ScanPage()->IsShown());
    EXPECT_TRUE(Browser()->FolderItem("jpg").IsOk());
    questions_.answer = wxID_YES;
    ASSERT_TRUE(BackToDrivePage());
}

// The summary at the end of a scan fits its line in every language (the
// gauge's room is the line's then), and follows a change of language.
TEST_F(Wizard, TheScanSummaryFitsItsLineInEveryLanguage) {
    ASSERT_TRUE(ScanImage(MakeSampleCard()));
    DhStaticText* line = ScanPage()->StatusText();
    for (int language : {89, 80, 110, 112, 46, 47, 58}) {
        SCOPED_TRACE(language);
        frame_->ChangeLanguageTo(language);
        Settle(100);
        const wxString found = wxGetTranslation("Files found: %s in %s").BeforeFirst('%');
        EXPECT_TRUE(line->GetLabel().StartsWith(found)) << line->GetLabel();
        wxClientDC dc(line);
        dc.SetFont(line->GetFont());
        EXPECT_LE(dc.GetTextExtent(line->GetLabel()).x, line->GetSize().x) << line->GetLabel();
        EXPECT_LE(line->GetRect().GetRight(), ScanPage()->PercentText()->GetPosition().x);
        EXPECT_FALSE(ScanPage()->Gauge()->IsShown());
    }
}

// A disk image dropped on the window by another program (over XDND, as a file
// manager drops it) is imported and chosen on the drive page.
TEST_F(Wizard, ADiskImageDroppedOnTheWindowIsImportedAndChosen) {
    const std::string image = MakeSampleCard();
    const wxPoint at = frame_->ClientToScreen(wxPoint(frame_->GetClientSize().x / 2, frame_->GetClientSize().y / 2));
    const std::string x = std::to_string(at.x), y = std::to_string(at.y), uri = "file://" + image;
    char* argv[] = {const_cast<char*>(PICTAVO_XDND_DROP_PATH), const_cast<char*>(x.c_str()),
                    const_cast<char*>(y.c_str()), const_cast<char*>(uri.c_str()), nullptr};
    pid_t dropper = -1;
    ASSERT_EQ(posix_spawn(&dropper, argv[0], nullptr, nullptr, argv, environ), 0);
    struct Reap {
        pid_t pid;
        int status = -1;
        bool Done() { return pid < 0 || waitpid(pid, &status, WNOHANG) == pid ? (pid = -1, true) : false; }
        ~Reap() {
            if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        }
    } reap{dropper};
    DhDiskRadioButton* chosen = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (DhDiskRadioButton* button : DrivePage()->PartitionButtons())
            if (button->GetValue()) chosen = button;
        return DrivePage()->IsShown() && chosen;
    })) << NoticeTexts();
    EXPECT_EQ(chosen->GetPartition()->path, wxString::FromUTF8(image));
    ASSERT_TRUE(WaitUntil([&] { return reap.Done(); })) << "the dropping program did not end";
    EXPECT_TRUE(WIFEXITED(reap.status) && WEXITSTATUS(reap.status) == 0) << "the drop was not taken";
}

// A disk every read of which fails (a loop device over a file that answers
// EIO) and an image of no bytes each say so in the user's language: no 100 %,
// no empty result taken for an empty disk.
TEST_F(Wizard, AnUnreadableDiskAndAnEmptyImageAreToldInTheUsersLanguage) {
    FailingDisk disk(helper_.work_dir(), 8 << 20);
    if (!disk.ok()) GTEST_SKIP() << "no failing disk here: " << disk.why();
    frame_->ChangeLanguageTo(89);  // German
    ToDrivePage();

    std::string empty = Work("empty.img");
    { std::ofstream touch(empty); }
    image_to_import_ = empty;
    Click(DrivePage()->ImportLink());
    const wxString refused = wxString::Format(wxGetTranslation("The disk image %s cannot be used: %s."),
                                              wxString::FromUTF8(empty),
                                              wxGetTranslation("it is empty: there is nothing to scan"));
    EXPECT_FALSE(refused.StartsWith("The disk image")) << "not in German: " << refused;
    ASSERT_TRUE(WaitUntil([&] { return NoticeTexts().Contains(refused); })) << NoticeTexts();
    std::vector<wxWindow*> oks;
    for (wxWindow* top : wxTopLevelWindows)
        if (auto* box = dynamic_cast<DhNoticeDialog*>(top)) oks.push_back(box->FindWindow(wxID_OK));
    for (wxWindow* ok : oks) Click(ok);
    ASSERT_TRUE(WaitUntil([] { return NoticeTexts().empty(); }));

    DhDiskRadioButton* failing = nullptr;
    for (DhDiskRadioButton* button : DrivePage()->PartitionButtons())
        if (button->GetPartition()->path == wxString::FromUTF8(disk.device())) failing = button;
    ASSERT_NE(failing, nullptr) << disk.device() << " is not listed";
    StartScan(failing);
    ASSERT_TRUE(WaitScanEnd());
    const wxString told = wxString::Format(wxGetTranslation("Cannot read %s: %s. Nothing was scanned."),
                                           wxString::FromUTF8(disk.device()),
                                           wxGetTranslation("the disk reports a read error"));
    EXPECT_FALSE(told.StartsWith("Cannot read")) << "not in German: " << told;
    EXPECT_EQ(ScanPage()->StatusText()->GetLabel(), told);
    EXPECT_TRUE(ScanPage()->ScanReadNothing());
    EXPECT_LT(ScanPage()->Gauge()->GetValue(), 100);
    EXPECT_GT(disk.failed_reads(), 0);
}

