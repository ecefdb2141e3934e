// The Folders view against the real helper: a FAT32 card image made by the
// real tools, a folder with pictures in subfolders deleted from it, imported
// and scanned through the wizard with real pointer events; its files appear
// by name in their deleted folders, and a recovery writes them into those
// folders without overwriting what is there.
#include "wizard_driver.h"

#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <fstream>

#include "window/dh_file_pane.h"
#include "window/dh_folder_tree.h"

namespace {

const std::string kSamples = std::string(PICTAVO_SOURCE_DIR) + "/scripts/sample";

// Where each sample goes on the card, and whether its folder is deleted after.
struct CardFile {
    const char* sample;
    const char* path;  // on the card
    bool deleted;
};
const CardFile kCard[] = {
    {"photo.jpg", "Holiday/sunset-at-the-beach.jpg", true},
    {"photo2.jpg", "Holiday/Beach/morning-swim.jpg", true},
    {"chart.png", "Holiday/Beach/tide-chart.png", true},
    {"notes.pdf", "Notes/kept-notes.pdf", false},
};

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The card: FAT32 (one sector a cluster, so a small image holds enough of
// them), the folders and files above, then "Holiday" deleted with mtools.
bool MakeCard(const std::string& image) {
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    if (Run("truncate -s 40M '" + image + "'") || Run("PATH=$PATH:/usr/sbin:/sbin mkfs.vfat -F 32 -s 1 -n CARD '" + image + "'"))
        return false;
    if (Run("mmd -i '" + image + "' ::/Holiday ::/Holiday/Beach ::/Notes")) return false;
    for (const CardFile& file : kCard)
        if (Run("mcopy -i '" + image + "' '" + kSamples + "/" + file.sample + "' '::/" + file.path + "'")) return false;
    return Run("mdeltree -i '" + image + "' ::/Holiday") == 0;
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

using FoldersView = WizardDriver;

TEST_F(FoldersView, ADeletedFoldersFilesShowByNameAndAreRecoveredIntoTheirFolders) {
    const std::string image = Work("card-fat32.img");
    ASSERT_TRUE(MakeCard(image));
    ASSERT_TRUE(ScanImage(image));
    DhFolderTree* tree = Browser()->Tree();
    ASSERT_TRUE(WaitUntil([&] { return tree->OriginalFolderItem("Holiday/Beach").IsOk(); }))
        << "no Folders view with the deleted folder";

    // Open the root, the Folders view and the deleted folder with their buttons.
    for (const wxTreeItemId& item : {tree->GetRootItem(), tree->FoldersItem(), tree->OriginalFolderItem("Holiday")}) {
        ClickAt(tree, TreePart(item, wxTREE_HITTEST_ONITEMBUTTON));
        ASSERT_TRUE(WaitUntil([&] { return tree->IsExpanded(item); })) << tree->GetItemText(item);
    }
    // Counts as the type folders have them; the deleted folders marked.
    struct Shown {
        const char* path;
        wxString label;
        int image;
    };
    const Shown shown[] = {
        {"", wxGetTranslation("Folders") + " (4)", DhFolderTree::kFolderImage},
        {"Holiday", "Holiday (3)", DhFolderTree::kDeletedFolderImage},
        {"Holiday/Beach", "Beach (2)", DhFolderTree::kDeletedFolderImage},
        {"Notes", "Notes (1)", DhFolderTree::kFolderImage},
    };
    for (const Shown& folder : shown) {
        wxTreeItemId item = tree->OriginalFolderItem(folder.path);
        EXPECT_EQ(tree->GetItemText(item), folder.label) << folder.path;
        EXPECT_EQ(tree->GetItemImage(item), folder.image) << folder.path;
    }
    wxTreeItemIdValue cookie;
    EXPECT_EQ(tree->GetFirstChild(tree->GetRootItem(), cookie), tree->FoldersItem()) << "the Folders view comes first";

    // The deleted subfolder's files by their own names, whole in the Name
    // column, each with the deleted mark and the date the card gave it.
    ClickAt(tree, TreeLabel(tree->OriginalFolderItem("Holiday/Beach")));
    DhListCtrl* list = Browser()->List();
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemCount() == 2; }));
    // A deleted picture previews from its runs on the card.
    ClickAt(list, ListRow(0, 150));
    ASSERT_TRUE(WaitUntil([&] { return Browser()->HasPreviewPicture(); }));
    // The picture without a tooltip: the pointer rests on the preview.
    sim_.MouseMove(Browser()->PreviewPanel()->GetScreenRect().GetPosition() + wxPoint(20, 20));
    Shot("folders-view");
    for (long row = 0; row < 2; ++row) {
        auto* file = reinterpret_cast<ZqFile*>(list->GetItemData(row));
        const CardFile& wanted = kCard[row + 1];
        EXPECT_EQ(file->name.utf8(), NameOf(wanted.path));
        EXPECT_EQ(list->GetItemText(row, 1), wxString::FromUTF8(NameOf(wanted.path))) << "the name is cut";
        wxListItem cell;
        cell.SetId(row);
        cell.SetColumn(1);
        cell.SetMask(wxLIST_MASK_IMAGE);
        ASSERT_TRUE(list->GetItem(cell));
        EXPECT_EQ(cell.GetImage(), 2) << "no deleted mark on " << wanted.path;
        EXPECT_EQ(FileStateText(file), wxGetTranslation("Deleted"));
        EXPECT_NE(file->modified_time, 0);
        EXPECT_EQ(list->GetItemText(row, 3), static_cast<wxString>(ZqDate::OfTime(file->modified_time)));
    }

    // Ticking the deleted folder selects its files and ticks their type folders.
    wxTreeItemId holiday = tree->OriginalFolderItem("Holiday");
    ClickAt(tree, TreeStateIcon(holiday));
    ASSERT_TRUE(WaitUntil([&] { return tree->GetItemState(holiday) == 1; }));
    for (const char* type : {"jpg", "png"}) EXPECT_EQ(tree->GetItemState(Browser()->FolderItem(type)), 1) << type;
    EXPECT_EQ(tree->GetItemState(tree->GetRootItem()), 1);
    EXPECT_EQ(tree->GetItemState(Browser()->FolderItem("pdf")), 0);
    // The rows on show follow (those of the folder the click chose).
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemCount() > 0; }));
    for (long row = 0; row < list->GetItemCount(); ++row) EXPECT_TRUE(Browser()->IsListItemChecked(row)) << row;

    // A file already where one goes is kept; the recovered one takes " (1)".
    output_folder_ = Work("out");
    const std::string card_folder = output_folder_ + "/" + DrivePage()->Query()->partition->name.utf8_string();
    ASSERT_TRUE(wxFileName::Mkdir(wxString::FromUTF8(card_folder + "/Holiday"), 0755, wxPATH_MKDIR_FULL));
    std::ofstream(card_folder + "/Holiday/sunset-at-the-beach.jpg") << "the user's own file";
    wxString end_text;
    WhileModal([&] {
        DhRecoveryFileDialog* dialog = OpenRecoveryDialog();
        if (!dialog || !dialog->IsEnded()) return false;
        end_text = dialog->MessageText();
        PressClose(dialog);
        return true;
    });
    Click(ScanPage()->RecoverButton());
    ASSERT_TRUE(WaitUntil([&] { return !modal_step_ && !OpenRecoveryDialog(); }, std::chrono::seconds(120)));
    EXPECT_EQ(end_text, wxGetTranslation("Recovery finish."));

    // Each into its original folder under the partition's, byte for byte.
    struct Written {
        std::string path;  // under the partition's folder
        std::string bytes;
    };
    const Written written[] = {
        {"Holiday/sunset-at-the-beach.jpg", "the user's own file"},
        {"Holiday/sunset-at-the-beach (1).jpg", ReadFile(kSamples + "/photo.jpg")},
        {"Holiday/Beach/morning-swim.jpg", ReadFile(kSamples + "/photo2.jpg")},
        {"Holiday/Beach/tide-chart.png", ReadFile(kSamples + "/chart.png")},
    };
    for (const Written& file : written) EXPECT_EQ(ReadFile(card_folder + "/" + file.path), file.bytes) << file.path;
    // Those and the report, nothing else (the live file was not ticked).
    wxArrayString all;
    wxDir::GetAllFiles(wxString::FromUTF8(output_folder_), &all);
    EXPECT_EQ(all.size(), std::size(written) + 1) << wxJoin(all, '\n');
    EXPECT_TRUE(wxFileExists(wxString::FromUTF8(output_folder_ + "/recovery-report.csv")));

    // For the README: the recovered folder as the desktop's file chooser shows it.
    if (const char* dir = std::getenv("PICTAVO_SHOT_DIR"); dir && *dir) {
        wxFileDialog chooser(frame_, "Recovered", wxString::FromUTF8(card_folder + "/Holiday"), "", "*",
                             wxFD_OPEN);
        wxTimer later;
        later.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // Without a window manager it opens in the top left corner at its
            // own size: its path bar and first rows.
            std::string path = std::string(dir) + "/folders-recovered-en.png";
            EXPECT_TRUE(SaveScreenPicture(path, wxRect(0, 0, std::min(1096, wxGetDisplaySize().x), 190)));
            chooser.EndModal(wxID_CANCEL);
        });
        later.StartOnce(1500);  // the chooser reads the folder in the background
        chooser.ShowModal();
    }
}
