// The browser's right half: the filter, the paged list, its check boxes and
// the preview.
#include "window/dh_file_pane.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/renderer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "common/events.h"
#include "common/file_util.h"
#include "common/image_util.h"
#include "domain/domain_dr.h"
#include "domain/domain_face.h"
#include "domain/event_router.h"
#include "domain/preview_cache.h"
#include "window/dh_picture_dialog.h"
#include "window/helper_reason_text.h"
#include "window/dh_thumbnail_grid.h"

// Lets wx create the pane by class name at run time, which needs a default constructor besides the
// one below.
wxIMPLEMENT_DYNAMIC_CLASS(DhFilePane, wxPanel);

// A light neutral grey: dark pictures and black line drawings both stand out.
static const wxColour kPreviewBackground(224, 224, 224);

namespace {
// What the client's decoding thread hands over: packed RGB rows.
struct PreviewPicture {
    // Allocated with malloc: it ends either in DisposePreview's free or in a wxImage, which frees
    // its pixels the same way.
    unsigned char* rgb;
    int width;
    int height;
};

// Returns null when the picture gives no pixels; ShowArrivedPreview takes an answer without a
// picture as a failed preview. Otherwise the caller owns the struct and its pixels.
void* DecodePreview(const wxString& path) {
    int width = 0, height = 0;
    unsigned char* rgb = ImageUtil::GetImageRGBData(path, width, height);
    if (!rgb) return nullptr;
    return new PreviewPicture{rgb, width, height};
}

// Frees a picture that nobody will show. It reads data without a test, so data must not be null,
// and each picture may come here once at most.
void DisposePreview(void* data) {
    auto* picture = static_cast<PreviewPicture*>(data);
    std::free(picture->rgb);
    delete picture;
}

}  // namespace

// Build comes first because SetupString writes to the controls Build makes, and only SetupString
// fills the size filter. The page buttons sit in an inner panel; their command events travel up to
// this pane, where the ids tell them apart.
DhFilePane::DhFilePane(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE) {
    Build();
    SetupString();
    Bind(wxEVT_BUTTON, &DhFilePane::OnFirstList, this, kFirstId);
    Bind(wxEVT_BUTTON, &DhFilePane::OnPrevList, this, kPrevId);
    Bind(wxEVT_BUTTON, &DhFilePane::OnNextList, this, kNextId);
    Bind(wxEVT_BUTTON, &DhFilePane::OnLastList, this, kLastId);
}

// The order and filter last chosen go with the user from folder to folder, since order_ belongs to
// the pane and not to the folder.
void DhFilePane::ShowFolder(ZqDir* folder) {
    pager_.First(folder, order_);
    ShowRows();
}

// Drops every file pointer the pane holds in its rows, grid, pager and preview fields. With
// preview_wanted_ null, an answer still under way is disposed of when it comes. order_ stays, so
// the next folder opens with the filter still set in the controls.
void DhFilePane::Forget() {
    ClearRows();
    grid_->Clear();
    preview_wanted_ = nullptr;
    preview_shown_ = nullptr;
    enlarge_wanted_ = false;
    pager_.Clear();
    page_label_->SetLabel("");
}

// Page number 0 means that no folder is shown. The count follows a growing folder: 300 files make
// 3 pages, the 301st makes it 4, while the rows on show stay as they are.
void DhFilePane::RefreshPageLabel() {
    if (pager_.PageNumber() > 0)
        page_label_->SetLabel(wxString::Format(_("Page %d of %d"), pager_.PageNumber(), pager_.PageCount()));
}

void DhFilePane::ChangeLanguage() {
    SetupString();
    if (list_->GetColumnCount() > 1) {
        const wxString titles[] = {_("No."), _("Name"), _("Size"), _("Date")};
        for (int i = 0; i < 4; ++i) {
            wxListItem column;
            // With the text mask alone, SetColumn leaves the column's width and alignment as they
            // were.
            column.SetMask(wxLIST_MASK_TEXT);
            column.SetText(titles[i]);
            list_->SetColumn(i, column);
        }
        // The widths depend on the translated titles, so they are measured again.
        FitListColumns();
    }
}

// Names both the list and the grid, though ShowGrid keeps just one of them visible at a time.
std::vector<wxWindow*> DhFilePane::FocusOrder() const {
    return {name_filter_,  size_filter_, list_,        grid_,       view_toggle_,
            first_button_, prev_button_, next_button_, last_button_};
}

namespace {
// The list's pictures after its two check boxes: the marks of a deleted file
// and of a partly overwritten one, apart in shape as well as colour.
enum { kDeletedMark = 2, kOverwrittenMark = 3 };

// Expects the two check boxes to be in images already: the marks take their size from picture 0
// and are appended after picture 1. The loop's order must match kDeletedMark and kOverwrittenMark,
// as the list asks for them by index.
void AddStateMarks(wxImageList* images) {
    int width = 0, height = 0;
    images->GetSize(0, width, height);
    for (int32_t state : {kPodFileDeleted, kPodFilePartlyOverwritten}) {
        wxBitmap bitmap(width, height, 24);
        {
            // The inner block ends the DC before the bitmap is used, because a bitmap must not be
            // selected into a DC when it is added to an image list.
            wxMemoryDC dc(bitmap);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            // Leaves a margin of one pixel: in a 16 by 16 picture the mark is 14 pixels wide and
            // starts at 1, 1.
            int side = std::min(width, height) - 2;
            DrawStateMark(dc, state, wxRect((width - side) / 2, (height - side) / 2, side, side));
        }
        images->Add(bitmap);
    }
}
}  // namespace

// A file whose bytes may not all be its own (partly overwritten, or a find that
// another find lies inside) takes the warning mark; a deleted one the cross.
static int ImageOfState(const ZqFile* file) {
    // Tested first, so a deleted file that is also possibly damaged shows the warning mark;
    // FileStateText then names both conditions.
    if (file->state == kPodFilePartlyOverwritten || file->possibly_damaged) return kOverwrittenMark;
    if (file->state == kPodFileDeleted) return kDeletedMark;
    // The list control reads -1 as no picture.
    return -1;
}

// An empty result means there is nothing to tell, and OnListMotion then removes the tooltip. A
// partly overwritten file gets the same words whether or not possibly_damaged is set.
wxString FileStateText(const ZqFile* file) {
    switch (file->state) {
        case kPodFileDeleted: return file->possibly_damaged ? _("Deleted, possibly damaged") : _("Deleted");
        case kPodFilePartlyOverwritten: return _("Deleted, partly overwritten");
        default: return file->possibly_damaged ? _("Possibly damaged") : wxString();
    }
}

// Creates the controls and joins list, grid and preview. The list is the hub: choosing or opening
// a thumbnail goes through its row, so both views share one preview path.
void DhFilePane::Build() {
    wxRect list_key = DomainFace::Rect("/face/file-window/list-window");
    wxRect preview_key = DomainFace::Rect("/face/file-window/preview-window");

    preview_panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, preview_key.GetSize(),
                                 wxTAB_TRAVERSAL | wxBORDER_NONE);
    preview_panel_->SetBackgroundColour(kPreviewBackground);
    // wxAutoBufferedPaintDC needs this style. The system no longer erases the background, so
    // OnPaintPreview has to cover the whole panel itself.
    preview_panel_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    preview_panel_->Bind(wxEVT_PAINT, &DhFilePane::OnPaintPreview, this);

    auto* list_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, list_key.GetSize(),
                                   wxTAB_TRAVERSAL | wxBORDER_NONE);
    list_panel->SetBackgroundColour(*wxWHITE);
    auto* list_sizer = new wxBoxSizer(wxVERTICAL);
    list_panel->SetSizer(list_sizer);

    auto* paging = new wxBoxSizer(wxHORIZONTAL);
    page_label_ = new wxStaticText(list_panel, wxID_ANY, "");
    page_label_->SetForegroundColour(*wxBLUE);
    first_button_ = new wxButton(list_panel, kFirstId, "|<", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxBU_EXACTFIT);
    prev_button_ = new wxButton(list_panel, kPrevId, "<", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxBU_EXACTFIT);
    next_button_ = new wxButton(list_panel, kNextId, ">", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxBU_EXACTFIT);
    last_button_ = new wxButton(list_panel, kLastId, ">|", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxBU_EXACTFIT);
    paging->AddSpacer(6);
    paging->Add(page_label_, 0, wxALIGN_CENTER_VERTICAL);
    paging->AddStretchSpacer();
    // The page as rows or as thumbnails.
    view_toggle_ = new wxToggleButton(list_panel, kViewToggleId, _("Thumbnails"), wxDefaultPosition, wxDefaultSize,
                                      wxBU_EXACTFIT | wxBORDER_NONE);
    view_toggle_->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent& event) { ShowGrid(event.IsChecked()); });
    paging->Add(view_toggle_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    for (wxButton* button : {first_button_, prev_button_, next_button_, last_button_}) {
        paging->Add(button, 0);
        paging->AddSpacer(4);
    }

    // Above the list: a piece of the name and a smallest size narrow it down.
    auto* filter = new wxBoxSizer(wxHORIZONTAL);
    name_filter_ = new wxTextCtrl(list_panel, kNameFilterId, "", wxDefaultPosition, wxDefaultSize);
    name_filter_->SetHint(_("Name contains"));
    size_filter_ = new wxChoice(list_panel, kSizeFilterId);
    filter->Add(name_filter_, 1, wxEXPAND | wxRIGHT, 4);
    filter->Add(size_filter_, 0);
    list_sizer->Add(filter, 0, wxEXPAND | wxALL, 2);
    // The added 4 is the sizer's border of 2 above and 2 below the filter row. Both heights are
    // taken off the list's starting size below.
    int filter_height = std::max(name_filter_->GetBestSize().y, size_filter_->GetBestSize().y) + 4;
    int paging_height = std::max(24, view_toggle_->GetBestSize().y);

    list_ = new DhListCtrl(list_panel, kListId, wxDefaultPosition,
                           wxSize(list_key.width, list_key.height - paging_height - filter_height),
                           wxLC_REPORT | wxBORDER_NONE);
    list_->SetBackgroundColour(*wxWHITE);
    list_->Bind(wxEVT_LEFT_DOWN, &DhFilePane::OnListClick, this);
    list_->Bind(wxEVT_KEY_DOWN, &DhFilePane::OnListKeyDown, this);
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, &DhFilePane::OnListSelected, this);
    list_->Bind(wxEVT_LIST_COL_CLICK, &DhFilePane::OnListHeaderClick, this);
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &DhFilePane::OnListActivated, this);
    name_filter_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ApplyFilter(); });
    size_filter_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ApplyFilter(); });
    list_sizer->Add(list_, 1, wxEXPAND);
    // The actions capture this; the grid is a child window of the pane and is destroyed with it.
    DhThumbnailGrid::Actions grid_actions;
    grid_actions.tick = [this](ZqFile* file, bool checked) { OnGridTick(file, checked); };
    // A file that is not on the page gives row -1, which ChooseRow ignores.
    grid_actions.choose = [this](ZqFile* file) { ChooseRow(RowOf(file)); };
    grid_actions.open = [this](ZqFile* file) {
        long row = RowOf(file);
        if (row < 0) return;
        PreviewRow(row);
        // Set after PreviewRow, which clears the flag when it starts a new preview. If the picture
        // is not there yet, ShowArrivedPreview opens it later.
        enlarge_wanted_ = preview_wanted_ != nullptr;
        if (enlarge_wanted_ && HasPreviewPicture() && preview_shown_ == preview_wanted_) ShowLarge();
    };
    grid_ = new DhThumbnailGrid(list_panel, kGridId, std::move(grid_actions));
    // List and grid have the same share in the sizer, and a hidden window takes no room, so the
    // one on show fills the space.
    grid_->Hide();
    list_sizer->Add(grid_, 1, wxEXPAND);
    list_sizer->Add(paging, 0, wxEXPAND);

    // The pane keeps ownership, as SetImageList does not take it. The order fixes the indexes used
    // throughout: 0 unchecked, 1 checked, then the two marks.
    list_images_.reset(NewCheckBoxImages(list_, *wxWHITE, false));
    AddStateMarks(list_images_.get());
    list_->Bind(wxEVT_MOTION, &DhFilePane::OnListMotion, this);
    list_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Columns before names: RefitNames cuts each name to the width the name column has just
        // been given.
        FitListColumns();
        RefitNames();
        // Lets the list do its own layout for the new size as well.
        event.Skip();
    });
    list_->SetImageList(list_images_.get(), wxIMAGE_LIST_SMALL);
    if (list_->GetColumnCount() == 0) {
        list_->InsertColumn(0, _("No."), wxLIST_FORMAT_LEFT, 52);
        list_->InsertColumn(1, _("Name"), wxLIST_FORMAT_LEFT, 84);
        list_->InsertColumn(2, _("Size"), wxLIST_FORMAT_LEFT, 68);
        list_->InsertColumn(3, _("Date"), wxLIST_FORMAT_LEFT, 86);
    }
    FitListColumns();

    auto* pane_sizer = new wxBoxSizer(wxHORIZONTAL);
    // The list takes the room first, so the names have it; in a larger
    // window the preview grows too, in the skin's proportion.
    pane_sizer->Add(list_panel, list_key.width, wxEXPAND);
    // The design widths serve as proportions, so extra room is shared between list and preview in
    // the ratio of the two widths.
    pane_sizer->Add(preview_panel_, preview_key.width, wxEXPAND);
    SetSizer(pane_sizer);
}

void DhFilePane::FitListColumns() {
    // Number, size and date take what their widest value or title needs (the
    // number after its check box); the name gets the rest, so nothing is cut
    // in any language.
    wxClientDC dc(list_);
    // Text must be measured in the font the list draws with, or the widths would not match.
    dc.SetFont(list_->GetFont());
    auto wide = [&](std::initializer_list<wxString> texts) {
        int width = 0;
        for (const wxString& text : texts) width = std::max(width, dc.GetTextExtent(text).x);
        return width + 8;
    };
    int check = wxRendererNative::Get().GetCheckBoxSize(list_).x + 6;
    // 100 is the highest row number, as a page holds at most 100 files and numbering restarts on
    // each page. The leading space is the one InsertFile writes.
    int number = std::max(check + wide({" 100"}), wide({_("No.")}));
    int size = wide({_("Size"), "1023.9 KB"});
    int date = wide({_("Date"), "2027-12-31"});
    // The client width can still be 0 before the first layout; the window's full width stands in
    // for it then.
    int total = list_->GetClientSize().x > 0 ? list_->GetClientSize().x : list_->GetSize().x;
    // With a total of 400 and columns of 52, 68 and 86 the name gets 400 - 206 - 4 = 190. With a
    // total of 250 only 40 would be left, so it gets 60 and the columns together exceed the list.
    int name = std::max(60, total - number - size - date - 4);
    list_->SetColumnWidth(0, number);
    list_->SetColumnWidth(1, name);
    list_->SetColumnWidth(2, size);
    list_->SetColumnWidth(3, date);
}

namespace {
// The smallest sizes the filter offers.
const uint64_t kMinSizes[] = {0, 10u << 10, 100u << 10, 1u << 20, 10u << 20};
}  // namespace

// The column number is the index into keys, so keys must follow the order in which Build inserts
// the columns. Clicking Size, Size, Name gives sizes rising, sizes falling, then names rising.
void DhFilePane::OnListHeaderClick(wxListEvent& event) {
    static const FileOrder::Key keys[] = {FileOrder::kFound, FileOrder::kName, FileOrder::kSize, FileOrder::kDate};
    int column = event.GetColumn();
    // A click beside the columns reports -1, which must not reach the array.
    if (column < 0 || column > 3) return;
    // The same header again turns the order round.
    order_.descending = order_.key == keys[column] ? !order_.descending : false;
    // Replaced only now, because the line above compares the clicked column with the former key.
    order_.key = keys[column];
    ApplyOrder();
}

// Either control triggers this, and both are read each time, so order_ matches what they show.
void DhFilePane::ApplyFilter() {
    order_.name_contains = name_filter_->GetValue();
    int size = size_filter_->GetSelection();
    // The choice's entries stand in the order of kMinSizes: entry 2 gives 100 << 10 = 102400
    // bytes. No selection (-1) means no smallest size.
    order_.min_size = size >= 0 && size < int(std::size(kMinSizes)) ? kMinSizes[size] : 0;
    ApplyOrder();
}

void DhFilePane::ApplyOrder() {
    // Without a folder the new order just stays in order_, and ShowFolder uses it later.
    if (!pager_.Folder()) return;
    // A sort or filter goes through the whole folder here on the GUI thread, which can take a
    // noticeable time.
    wxBusyCursor busy;
    // Starts again at page 1, since a page position in the old order means nothing in the new one.
    pager_.First(pager_.Folder(), order_);
    ShowRows();
}

// Runs at construction and at each change of language, so it must keep the user's choices: the
// name filter gets a new hint only, and the size filter is refilled with its selection restored.
void DhFilePane::SetupString() {
    view_toggle_->SetLabel(_("Thumbnails"));
    view_toggle_->SetName(_("Thumbnails"));
    grid_->SetName(_("Thumbnails"));
    list_->SetName(_("Found files"));
    // The button's width changes with its translated label.
    view_toggle_->GetParent()->Layout();
    prev_button_->SetLabel("<");
    next_button_->SetLabel(">");
    name_filter_->SetHint(_("Name contains"));
    // Read before Clear, which loses the selection. A new, empty control reports -1, and this
    // turns it into entry 0, any size.
    int chosen = std::max(0, size_filter_->GetSelection());
    size_filter_->Clear();
    size_filter_->Append(_("Any size"));
    for (size_t i = 1; i < std::size(kMinSizes); ++i)
        size_filter_->Append(wxString::Format(_("At least %s"), FileUtil::ZLGetFormatSizeFromBytes(kMinSizes[i])));
    // Setting the selection from code sends no choice event, so ApplyFilter does not run and the
    // page stays.
    size_filter_->SetSelection(chosen);
}

// index is the row counted from 0, number the one shown, counted from 1 on each page. The tick is
// read from the file, so it survives turning pages.
void DhFilePane::InsertFile(long index, int number, ZqFile* file) {
    list_->InsertItem(index, wxString::Format(" %d", number), 0);
    wxClientDC dc(list_);
    dc.SetFont(list_->GetFont());
    // A deleted file's name follows its mark (the row's tooltip says it in words).
    int mark = ImageOfState(file);
    list_->SetItem(index, 1, FittedName(file, dc), mark);
    list_->SetItem(index, 2, FileUtil::ZLGetFormatSizeFromBytes(file->size));
    // When the file was made (as its file system or its own metadata says), else the day it was found.
    const ZqDate date = file->modified_time != 0 ? ZqDate::OfTime(file->modified_time) : file->found_date;
    list_->SetItem(index, 3, static_cast<wxString>(date));
    // The row carries a plain pointer to its file, which the other handlers read back. The list
    // does not own it, so the rows must be cleared before the files go.
    list_->SetItemPtrData(index, reinterpret_cast<wxUIntPtr>(file));
    if (file->selected.load()) list_->SetItemImage(index, 1);
}

wxString DhFilePane::FittedName(const ZqFile* file, wxDC& dc) const {
    // The list draws a mark with a margin of its own before the text.
    int mark_width = 0, mark_height = 0;
    // All pictures in the image list have one size, so kDeletedMark's width serves for the other
    // mark too.
    if (ImageOfState(file) >= 0) list_images_->GetSize(kDeletedMark, mark_width, mark_height);
    // In a column of 200 pixels a name without a mark gets 190; with a mark 16 wide it gets 200 -
    // 10 - 22 = 168.
    return FitFileName(file->name, dc, list_->GetColumnWidth(1) - 10 - (mark_width ? mark_width + 6 : 0));
}

void DhFilePane::RefitNames() {
    wxClientDC dc(list_);
    dc.SetFont(list_->GetFont());
    for (long i = 0; i < list_->GetItemCount(); ++i)
        if (auto* file = reinterpret_cast<ZqFile*>(list_->GetItemData(i))) {
            // Cut anew from the file's full name and not from the text on show, so a wider column
            // brings back what was cut before.
            wxString name = FittedName(file, dc);
            // Only changed names are written, which spares needless redrawing while the window is
            // being resized.
            if (list_->GetItemText(i, 1) != name) list_->SetItem(i, 1, name, ImageOfState(file));
        }
}

// Reached from the toggle button but also usable from code, hence the button is brought into line
// first; SetValue sends no event that would call this again.
void DhFilePane::ShowGrid(bool grid) {
    if (view_toggle_->GetValue() != grid) view_toggle_->SetValue(grid);
    if (grid_->IsShown() == grid) return;
    // Asked before the views change, because a hidden window cannot keep the keyboard focus.
    bool had_focus = wxWindow::FindFocus() == (grid ? static_cast<wxWindow*>(list_) : grid_);
    list_->Show(!grid);
    grid_->Show(grid);
    grid_->GetParent()->Layout();
    if (had_focus) (grid ? static_cast<wxWindow*>(grid_) : list_)->SetFocus();
}

// ShowRows inserts the files in the pager's order, so a file's place in the pager's rows is its
// list row. The result is -1 for a file on another page, or while the list holds fewer rows than
// the pager.
long DhFilePane::RowOf(const ZqFile* file) const {
    const auto& rows = pager_.Rows();
    auto at = std::find(rows.begin(), rows.end(), file);
    return at == rows.end() || at - rows.begin() >= list_->GetItemCount() ? -1 : long(at - rows.begin());
}

void DhFilePane::OnGridTick(ZqFile* file, bool checked) {
    // As a tick in the list: the row shows it, and the folder and partition
    // are ticked with their first file.
    long row = RowOf(file);
    if (row >= 0) list_->SetItemImage(row, checked ? 1 : 0);
    // Told of ticks only, not of unticks, and also when the file has no row. This method leaves
    // file->selected alone.
    if (checked && row_ticked_) row_ticked_(file);
}

void DhFilePane::ChooseRow(long row) {
    // The one chosen picture is the list's one selected row (which previews it).
    if (row < 0) return;
    // Other rows are deselected first, so the selection event sent for the new row is the last one
    // and its file is previewed.
    for (long other = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); other != -1;
         other = list_->GetNextItem(other, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        if (other != row) list_->SetItemState(other, 0, wxLIST_STATE_SELECTED);
    // The state change raises the list's selection event, and OnListSelected then marks the file
    // in the grid and asks for the preview.
    list_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list_->EnsureVisible(row);
}

// Changes only the pictures of the rows on show. The files' own selected flags are not written
// here, and other pages are not reached.
void DhFilePane::SetListAllItemChecked(bool checked) {
    list_->Freeze();
    for (long i = 0; i < list_->GetItemCount(); ++i) list_->SetItemImage(i, checked ? 1 : 0);
    list_->Thaw();
}

// Reads the tick from the row's picture, where 1 is the checked box; a row that does not exist
// counts as unchecked.
bool DhFilePane::IsListItemChecked(long index) const {
    wxListItem item;
    item.SetId(index);
    item.SetColumn(0);
    item.SetMask(wxLIST_MASK_IMAGE);
    return list_->GetItem(item) && item.GetImage() == 1;
}

// Brings both views into line with the files' selected flags, for ticks that changed elsewhere
// than in the list.
void DhFilePane::RedrawChecks() {
    list_->Freeze();
    for (long i = 0; i < list_->GetItemCount(); ++i) {
        auto* file = reinterpret_cast<ZqFile*>(list_->GetItemData(i));
        list_->SetItemImage(i, file && file->selected.load() ? 1 : 0);
    }
    list_->Thaw();
    grid_->RedrawChecks();
}

void DhFilePane::ClearRows() {
    list_->DeleteAllItems();
    // Row numbers are reused by the next page. If this stayed at 3, a click on row 3 of the new
    // page would look like a repeat and PreviewRow would ignore it.
    last_clicked_row_ = -1;
}

void DhFilePane::ShowRows() {
    // Frozen so that up to 100 insertions appear as one redraw.
    list_->Freeze();
    ClearRows();
    const auto& rows = pager_.Rows();
    for (size_t i = 0; i < rows.size(); ++i) InsertFile(static_cast<long>(i), static_cast<int>(i) + 1, rows[i]);
    list_->Thaw();
    // The grid gets the very rows the list has, so RowOf can translate between the two.
    grid_->ShowFiles(rows, query_);
    page_label_->SetLabel(pager_.PageNumber() > 0
                              ? wxString::Format(_("Page %d of %d"), pager_.PageNumber(), pager_.PageCount())
                              : wxString());
    page_label_->GetParent()->Layout();
}

void DhFilePane::OnNextList(wxCommandEvent&) {
    // In the order found, true can also mean that a short page has been filled up, with the page
    // number unchanged; the rows need redrawing in that case too.
    if (pager_.Next()) ShowRows();
}

void DhFilePane::OnPrevList(wxCommandEvent&) {
    if (pager_.Previous()) ShowRows();
}

void DhFilePane::OnFirstList(wxCommandEvent&) {
    if (pager_.PageNumber() > 1) {
        // In a sorted or filtered view this takes a new snapshot, so files found since the last
        // one can appear.
        pager_.First(pager_.Folder(), pager_.Order());
        ShowRows();
    }
}

void DhFilePane::OnLastList(wxCommandEvent&) {
    // Also redraws when the page on show is already the last in the order found but not full, as
    // more files may have come.
    if (pager_.Last()) ShowRows();
}

void DhFilePane::OnListClick(wxMouseEvent& event) {
    int flags = 0;
    long row = list_->HitTest(event.GetPosition(), flags);
    // The first 24 pixels are the check box. Returning without Skip keeps the list from selecting
    // the row, so a tick does not start a preview.
    if (row != wxNOT_FOUND && event.GetPosition().x <= 24) {
        ToggleRow(row);
        return;
    }
    // Elsewhere on a row the click selects it, which previews it.
    event.Skip();
}

void DhFilePane::OnListMotion(wxMouseEvent& event) {
    int flags = 0;
    long row = list_->HitTest(event.GetPosition(), flags);
    auto* file = row != wxNOT_FOUND ? reinterpret_cast<ZqFile*>(list_->GetItemData(row)) : nullptr;
    wxString text = file ? FileStateText(file) : wxString();
    // The tooltip is touched only when its text changes, not at each small movement of the mouse.
    if (text != list_->GetToolTipText()) {
        if (text.empty()) list_->UnsetToolTip();
        else list_->SetToolTip(text);
    }
    event.Skip();
}

void DhFilePane::OnListKeyDown(wxKeyEvent& event) {
    // Space ticks or unticks the row with the focus.
    long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    // Space with a modifier key, or with no focused row, is left to the list.
    if (event.GetKeyCode() == WXK_SPACE && !event.HasAnyModifiers() && row != wxNOT_FOUND) {
        ToggleRow(row);
        return;
    }
    event.Skip();
}

// The row's picture gives the old state; picture and file->selected are then set together, so the
// tick is still there when the page is shown again.
void DhFilePane::ToggleRow(long row) {
    auto* file = reinterpret_cast<ZqFile*>(list_->GetItemData(row));
    if (!file) return;
    bool checked = !IsListItemChecked(row);
    list_->SetItemImage(row, checked ? 1 : 0);
    file->selected.store(checked ? 1 : 0);
    if (checked && row_ticked_) row_ticked_(file);
    grid_->RedrawChecks();
}

void DhFilePane::OnListSelected(wxListEvent& event) {
    // The index is checked before the row's data is read as a file pointer.
    if (event.GetIndex() >= 0 && event.GetIndex() < list_->GetItemCount())
        grid_->SetCurrent(reinterpret_cast<ZqFile*>(list_->GetItemData(event.GetIndex())));
    PreviewRow(event.GetIndex());
    event.Skip();
}

void DhFilePane::OnListActivated(wxListEvent& event) {
    // A double click (or Enter) on a picture's row: the picture large, now or
    // when its preview arrives.
    PreviewRow(event.GetIndex());
    // A double click selects the row first, so the preview may already be wanted or shown and the
    // call above then does nothing. For a file without a preview, preview_wanted_ is null and no
    // window opens.
    enlarge_wanted_ = preview_wanted_ != nullptr;
    // While a new preview is awaited the old picture stays in the panel. Comparing the two
    // pointers keeps that old picture from opening under the wrong request.
    if (enlarge_wanted_ && HasPreviewPicture() && preview_shown_ == preview_wanted_) ShowLarge();
}

void DhFilePane::ShowLarge() {
    // Cleared at once, so one activation opens one window, even if another preview arrives later.
    enlarge_wanted_ = false;
    if (!HasPreviewPicture() || !preview_shown_) return;
    (new DhPictureDialog(wxGetTopLevelParent(this), *preview_picture_, static_cast<wxString>(preview_shown_->name)))
        ->Show();
}

void DhFilePane::PreviewRow(long row) {
    auto* file = row >= 0 && row < list_->GetItemCount() ? reinterpret_cast<ZqFile*>(list_->GetItemData(row)) : nullptr;
    // A double click comes here twice for one row; the second call must not ask again, nor clear
    // preview_wanted_. The same holds for a row whose preview has failed, until another is clicked
    // or the rows are reloaded.
    if (!file || row == last_clicked_row_) return;
    last_clicked_row_ = row;
    preview_wanted_ = nullptr;
    enlarge_wanted_ = false;
    if (IsPreviewPicture(file->name) && query_ && DomainDr::dr_) {
        // Set before the request, so that its answer arrives as the PreviewPicture that
        // ShowArrivedPreview casts to.
        DomainDr::dr_->SetPreviewDecoder(DecodePreview, DisposePreview);
        // A picture that reaches the router after the browser went is freed there.
        if (EventRouter* router = EventRouter::Get()) router->SetDisposer(wxEVT_PREVIEW_SELECTED_FILE, DisposePreview);
        // Only a return of 0 makes the file the wanted one; with any other result the panel is
        // cleared below.
        if (DomainDr::dr_->PreviewFile(query_, file) == 0) preview_wanted_ = file;
    }
    // Whatever showed before belongs to another file.
    if (!preview_wanted_) ClearPreview();
}

// Translated at each call from the stored reason, so the next repaint after a change of language
// shows the new text.
wxString DhFilePane::PreviewFailureText() const { return PreviewFailureReasonText(preview_failure_); }

// Leaves preview_wanted_ alone: it clears what is shown, not what is being waited for.
void DhFilePane::ClearPreview() {
    preview_picture_.reset();
    preview_shown_ = nullptr;
    preview_failure_.clear();
    preview_panel_->Refresh();
}

// Owns the event's picture from here on, and each way out settles it: an unwanted one is disposed
// of, a missing one is a failure, a wanted one goes into preview_picture_.
void DhFilePane::ShowArrivedPreview(wxThreadEvent& event) {
    auto* picture = static_cast<PreviewPicture*>(EventClientData(event));
    // Only the answer for the file last clicked, of the current scan, is shown.
    // The router passes only the current scan's previews.
    // Told by the copy's name: the file's path is a recovery thread's to write.
    wxString why;
    PreviewEventPath(event.GetString(), &why);
    bool wanted = query_ && preview_wanted_ &&
                  PreviewEventCopyName(event.GetString()) == PreviewCopyName(*preview_wanted_);
    if (!wanted) {
        if (picture) DisposePreview(picture);
        return;
    }
    if (!picture) {
        ClearPreview();
        // Set after ClearPreview, which empties it. Refresh only queues the repaint, so the reason
        // is in place when the panel is drawn.
        preview_failure_ = why;
        return;
    }
    // The last argument, false, hands the pixels to the image, which frees them itself.
    preview_picture_ = std::make_unique<wxImage>(picture->width, picture->height, picture->rgb, false);
    preview_shown_ = preview_wanted_;
    // Only the struct is deleted; DisposePreview would free the pixels a second time.
    delete picture;
    preview_panel_->Refresh();
    if (enlarge_wanted_) ShowLarge();
}

void DhFilePane::OnPaintPreview(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(preview_panel_);
    wxSize size = preview_panel_->GetClientSize();
    // The pen has the brush's colour, so the rectangle shows no outline.
    dc.SetPen(wxPen(kPreviewBackground));
    dc.SetBrush(wxBrush(kPreviewBackground));
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.SetTextForeground(wxColour(90, 90, 90));
    if (HasPreviewPicture()) {
        // A 600 by 300 picture in a 300 by 200 panel lands at 0, 25 with a size of 300 by 150. It
        // is scaled from the full picture at each paint, so resizing the panel loses no quality.
        wxRect at = PreviewDrawRect(size, preview_picture_->GetSize());
        if (at.GetSize() != preview_picture_->GetSize())
            dc.DrawBitmap(wxBitmap(preview_picture_->Scale(at.width, at.height, wxIMAGE_QUALITY_NORMAL)), at.x, at.y,
                          true);
        else
            dc.DrawBitmap(wxBitmap(*preview_picture_), at.x, at.y, true);
        return;
    }
    wxString text = _("No preview...");
    wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, (size.x - extent.x) / 2, (size.y - extent.y) / 2);
    // Why the helper could not copy the file, under it, in the user's language.
    if (const wxString reason = PreviewFailureText(); !reason.empty()) {
        wxSize why = dc.GetTextExtent(reason);
        // A reason wider than the panel starts at the left edge, so its beginning can be read. In
        // a panel 200 high with text 16 high, the first line ends at 108 and the reason starts at
        // 112.
        dc.DrawText(reason, std::max(0, (size.x - why.x) / 2), (size.y + extent.y) / 2 + 4);
    }
}
