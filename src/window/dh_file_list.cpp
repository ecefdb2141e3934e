// The browser's right pane: the paged list, its check boxes and the preview.
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>
#include <wx/renderer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "common/events.h"
#include "common/file_util.h"
#include "common/image_util.h"
#include "domain/domain_dr.h"
#include "domain/event_router.h"
#include "domain/preview_cache.h"
#include "domain/domain_face.h"
#include "window/dh_picture_dialog.h"
#include "window/dh_splitter_window.h"

wxIMPLEMENT_DYNAMIC_CLASS(DhListCtrl, wxListCtrl);

// ------------------------------------------------------------------ paging

void FilePager::FillFrom(ZqFile* first) {
    rows_.clear();
    for (ZqFile* file = first; file && static_cast<int>(rows_.size()) < kPageSize;
         file = file->next_file.load(std::memory_order_acquire))
        rows_.push_back(file);
}

std::vector<ZqFile*> OrderedFiles(ZqDir* folder, const FileOrder& order) {
    std::vector<ZqFile*> files;
    if (!folder) return files;
    // Names are compared in UTF-8 with ASCII letters folded: no conversion per
    // comparison, so a folder of a million finds sorts in well under a second.
    auto folded = [](const std::string& text) {
        std::string lower = text;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return lower;
    };
    std::string piece = folded(std::string(order.name_contains.utf8_str()));
    std::vector<std::string> names;  // folded, beside files, for the name order
    for (ZqFile* file = folder->first_file.load(std::memory_order_acquire); file;
         file = file->next_file.load(std::memory_order_acquire)) {
        if (file->size < order.min_size) continue;
        std::string name = piece.empty() && order.key != FileOrder::kName ? std::string() : folded(file->name.utf8());
        if (!piece.empty() && name.find(piece) == std::string::npos) continue;
        files.push_back(file);
        if (order.key == FileOrder::kName) names.push_back(std::move(name));
    }
    if (order.key == FileOrder::kName) {
        std::vector<size_t> at(files.size());
        for (size_t i = 0; i < at.size(); ++i) at[i] = i;
        std::stable_sort(at.begin(), at.end(), [&names](size_t a, size_t b) { return names[a] < names[b]; });
        std::vector<ZqFile*> sorted;
        sorted.reserve(files.size());
        for (size_t i : at) sorted.push_back(files[i]);
        files.swap(sorted);
    }
    // The date is the file system's (carved finds have none and keep the order
    // they were found in, which is the order of their finding day too).
    auto less = [&order](const ZqFile* a, const ZqFile* b) {
        if (order.key == FileOrder::kSize) return a->size < b->size;
        return a->modified_time < b->modified_time;
    };
    // Stable: files that compare equal keep the order they were found in.
    if (order.key == FileOrder::kSize || order.key == FileOrder::kDate)
        std::stable_sort(files.begin(), files.end(), less);
    if (order.descending) std::reverse(files.begin(), files.end());
    return files;
}

const std::vector<ZqFile*>& FilePager::First(ZqDir* folder, const FileOrder& order) {
    folder_ = folder;
    order_ = order;
    page_ = 1;
    view_.clear();
    if (!order.IsFound()) {
        view_ = OrderedFiles(folder, order);
        ShowView(0);
        return rows_;
    }
    FillFrom(folder ? folder->first_file.load(std::memory_order_acquire) : nullptr);
    return rows_;
}

bool FilePager::ShowView(size_t start) {
    if (start > 0 && start >= view_.size()) return false;
    view_start_ = start;
    page_ = static_cast<int>(start / kPageSize) + 1;
    size_t end = std::min(view_.size(), start + kPageSize);
    rows_.assign(view_.begin() + static_cast<std::ptrdiff_t>(start), view_.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

bool FilePager::Next() {
    if (!order_.IsFound()) return ShowView(view_start_ + kPageSize);
    ZqFile* last = PageLast();
    ZqFile* after = last ? last->next_file.load(std::memory_order_acquire) : nullptr;
    if (!after) return false;
    if (static_cast<int>(rows_.size()) < kPageSize) {
        // The folder grew while this short page was shown: complete it first.
        FillFrom(PageFirst());
        return true;
    }
    ++page_;
    FillFrom(after);
    return true;
}

bool FilePager::Previous() {
    if (!order_.IsFound()) return view_start_ > 0 && ShowView(view_start_ - kPageSize);
    ZqFile* first = PageFirst();
    if (!first || page_ <= 1 || !first->prev_file) return false;
    ZqFile* start = first->prev_file;
    for (int i = 1; i < kPageSize && start->prev_file; ++i) start = start->prev_file;
    --page_;
    FillFrom(start);
    return true;
}

void FilePager::Clear() {
    rows_.clear();
    page_ = 0;
    folder_ = nullptr;
    view_.clear();
    order_ = FileOrder();
}

int FilePager::PageCount() const {
    if (!folder_ || page_ == 0) return 0;
    uint64_t files = order_.IsFound() ? folder_->file_count.load() : view_.size();
    int pages = static_cast<int>((files + kPageSize - 1) / kPageSize);
    return std::max({pages, page_, 1});
}

bool FilePager::Last() {
    if (!folder_ || page_ == 0) return false;
    int last = PageCount();
    if (!order_.IsFound()) return last != page_ && ShowView(size_t(last - 1) * kPageSize);
    if (last == page_ && static_cast<int>(rows_.size()) == kPageSize) return false;
    // Walk to the last page's first file (the list only links forward and back).
    ZqFile* start = folder_->first_file.load(std::memory_order_acquire);
    for (uint64_t i = 0; start && i < uint64_t(last - 1) * kPageSize; ++i)
        start = start->next_file.load(std::memory_order_acquire);
    if (!start) return false;
    page_ = last;
    FillFrom(start);
    return true;
}

// ----------------------------------------------------------------- preview

// A light neutral grey: dark pictures and black line drawings both stand out.
static const wxColour kPreviewBackground(224, 224, 224);

wxRect PreviewDrawRect(const wxSize& panel, const wxSize& picture) {
    int width = picture.x, height = picture.y;
    if (width <= 0 || height <= 0) return wxRect();
    if (static_cast<float>(panel.x) < width || static_cast<float>(panel.y) < height) {
        float t = static_cast<float>(panel.x) * height / width;
        if (t < panel.y) {
            width = panel.x;
            height = static_cast<int>(t);
        } else {
            width = static_cast<int>(static_cast<float>(panel.y) * picture.x / picture.y);
            height = panel.y;
        }
        // A very long, thin picture keeps at least a line of itself.
        width = std::max(width, 1);
        height = std::max(height, 1);
    }
    return wxRect((panel.x - width) / 2, (panel.y - height) / 2, width, height);
}

bool IsPreviewPicture(const wxString& name) {
    static const wxString image_posfix = ";jpg;png;bmp;gif;";
    int dot = name.Find('.', true);
    if (dot == wxNOT_FOUND) return false;
    return image_posfix.Contains(";" + name.Mid(dot + 1) + ";");
}

namespace {
// What the client's decoding thread hands over: packed RGB rows.
struct PreviewPicture {
    unsigned char* rgb;
    int width;
    int height;
};

void* DecodePreview(const wxString& path) {
    int width = 0, height = 0;
    unsigned char* rgb = ImageUtil::GetImageRGBData(path, width, height);
    if (!rgb) return nullptr;
    return new PreviewPicture{rgb, width, height};
}

void DisposePreview(void* data) {
    auto* picture = static_cast<PreviewPicture*>(data);
    std::free(picture->rgb);
    delete picture;
}

// A native check box on a plain background, for the list or the tree.
wxBitmap CheckBoxPicture(wxWindow* window, bool checked, const wxColour& background) {
    wxSize size = wxRendererNative::Get().GetCheckBoxSize(window);
    wxBitmap bitmap(size.x, size.y, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.SetBackground(wxBrush(background));
        dc.Clear();
        wxRendererNative::Get().DrawCheckBox(window, dc, wxRect(size), checked ? int(wxCONTROL_CHECKED) : 0);
    }
    return bitmap;
}
}  // namespace

wxImageList* NewCheckBoxImages(wxWindow* window, const wxColour& background, bool masked) {
    wxSize size = wxRendererNative::Get().GetCheckBoxSize(window);
    auto* images = new wxImageList(size.x, size.y, masked);
    for (bool checked : {false, true}) {
        wxBitmap picture = CheckBoxPicture(window, checked, background);
        if (masked) picture.SetMask(new wxMask(picture, background));
        images->Add(picture);
    }
    return images;
}

// -------------------------------------------------------------- the pane

void DhSplitterWindow::BuildFilePane() {
    wxRect list_key = DomainFace::Rect("/face/file-window/list-window");
    wxRect preview_key = DomainFace::Rect("/face/file-window/preview-window");

    preview_panel_ = new wxPanel(right_pane_, wxID_ANY, wxDefaultPosition, preview_key.GetSize(),
                                 wxTAB_TRAVERSAL | wxBORDER_NONE);
    preview_panel_->SetBackgroundColour(kPreviewBackground);
    preview_panel_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    preview_panel_->Bind(wxEVT_PAINT, &DhSplitterWindow::OnPaintPreviewWindow, this);

    auto* list_panel = new wxPanel(right_pane_, wxID_ANY, wxDefaultPosition, list_key.GetSize(),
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
    int filter_height = std::max(name_filter_->GetBestSize().y, size_filter_->GetBestSize().y) + 4;

    list_ = new DhListCtrl(list_panel, kListId, wxDefaultPosition,
                           wxSize(list_key.width, list_key.height - 24 - filter_height), wxLC_REPORT | wxBORDER_NONE);
    list_->SetBackgroundColour(*wxWHITE);
    list_->Bind(wxEVT_LEFT_DOWN, &DhSplitterWindow::OnListClick, this);
    list_->Bind(wxEVT_KEY_DOWN, &DhSplitterWindow::OnListKeyDown, this);
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, &DhSplitterWindow::OnListSelected, this);
    list_->Bind(wxEVT_LIST_COL_CLICK, &DhSplitterWindow::OnListHeaderClick, this);
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &DhSplitterWindow::OnListActivated, this);
    name_filter_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ApplyFilter(); });
    size_filter_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ApplyFilter(); });
    list_sizer->Add(list_, 0);
    list_sizer->Add(paging, 0, wxEXPAND);

    list_images_.reset(NewCheckBoxImages(list_, *wxWHITE, false));
    list_->SetImageList(list_images_.get(), wxIMAGE_LIST_SMALL);
    if (list_->GetColumnCount() == 0) {
        list_->InsertColumn(0, _("No."), wxLIST_FORMAT_LEFT, 52);
        list_->InsertColumn(1, _("Name"), wxLIST_FORMAT_LEFT, 84);
        list_->InsertColumn(2, _("Size"), wxLIST_FORMAT_LEFT, 68);
        list_->InsertColumn(3, _("Date"), wxLIST_FORMAT_LEFT, 86);
    }
    FitListColumns();

    auto* pane_sizer = new wxBoxSizer(wxHORIZONTAL);
    pane_sizer->Add(list_panel, 0);
    pane_sizer->Add(preview_panel_, 0);
    right_pane_->SetSizer(pane_sizer);
}

void DhSplitterWindow::FitListColumns() {
    // Number, size and date take what their widest value or title needs (the
    // number after its check box); the name gets the rest, so nothing is cut
    // in any language.
    wxClientDC dc(list_);
    dc.SetFont(list_->GetFont());
    auto wide = [&](std::initializer_list<wxString> texts) {
        int width = 0;
        for (const wxString& text : texts) width = std::max(width, dc.GetTextExtent(text).x);
        return width + 12;
    };
    int check = wxRendererNative::Get().GetCheckBoxSize(list_).x + 6;
    int number = std::max(check + wide({" 100"}), wide({_("No.")}));
    int size = wide({_("Size"), "1023.9 KB"});
    int date = wide({_("Date"), "2027-12-31"});
    int total = list_->GetClientSize().x > 0 ? list_->GetClientSize().x : list_->GetSize().x;
    int name = std::max(60, total - number - size - date - 4);
    list_->SetColumnWidth(0, number);
    list_->SetColumnWidth(1, name);
    list_->SetColumnWidth(2, size);
    list_->SetColumnWidth(3, date);
}

wxString FitFileName(const wxString& name, wxDC& dc, int width) {
    // Cut in the middle, so the extension stays in sight.
    if (dc.GetTextExtent(name).x <= width) return name;
    return wxControl::Ellipsize(name, dc, wxELLIPSIZE_MIDDLE, width);
}

namespace {
// The smallest sizes the filter offers.
const uint64_t kMinSizes[] = {0, 10u << 10, 100u << 10, 1u << 20, 10u << 20};
}  // namespace

void DhSplitterWindow::OnListHeaderClick(wxListEvent& event) {
    static const FileOrder::Key keys[] = {FileOrder::kFound, FileOrder::kName, FileOrder::kSize, FileOrder::kDate};
    int column = event.GetColumn();
    if (column < 0 || column > 3) return;
    // The same header again turns the order round.
    order_.descending = order_.key == keys[column] ? !order_.descending : false;
    order_.key = keys[column];
    ApplyOrder();
}

void DhSplitterWindow::ApplyFilter() {
    order_.name_contains = name_filter_->GetValue();
    int size = size_filter_->GetSelection();
    order_.min_size = size >= 0 && size < int(std::size(kMinSizes)) ? kMinSizes[size] : 0;
    ApplyOrder();
}

void DhSplitterWindow::ApplyOrder() {
    if (!pager_.Folder()) return;
    wxBusyCursor busy;
    pager_.First(pager_.Folder(), order_);
    ShowRows();
}

void DhSplitterWindow::SetupString() {
    prev_button_->SetLabel("<");
    next_button_->SetLabel(">");
    name_filter_->SetHint(_("Name contains"));
    int chosen = std::max(0, size_filter_->GetSelection());
    size_filter_->Clear();
    size_filter_->Append(_("Any size"));
    for (size_t i = 1; i < std::size(kMinSizes); ++i)
        size_filter_->Append(wxString::Format(_("At least %s"), FileUtil::ZLGetFormatSizeFromBytes(kMinSizes[i])));
    size_filter_->SetSelection(chosen);
}

void DhSplitterWindow::InsertFile(long index, int number, ZqFile* file) {
    list_->InsertItem(index, wxString::Format(" %d", number), 0);
    wxClientDC dc(list_);
    dc.SetFont(list_->GetFont());
    list_->SetItem(index, 1, FitFileName(file->name, dc, list_->GetColumnWidth(1) - 10));
    list_->SetItem(index, 2, FileUtil::ZLGetFormatSizeFromBytes(file->size));
    // When the file was made (as its file system or its own metadata says), else the day it was found.
    const ZqDate date = file->modified_time != 0 ? ZqDate::OfTime(file->modified_time) : file->found_date;
    list_->SetItem(index, 3, static_cast<wxString>(date));
    list_->SetItemPtrData(index, reinterpret_cast<wxUIntPtr>(file));
    if (file->selected.load()) list_->SetItemImage(index, 1);
}

void DhSplitterWindow::SetListAllItemChecked(bool checked) {
    list_->Freeze();
    for (long i = 0; i < list_->GetItemCount(); ++i) list_->SetItemImage(i, checked ? 1 : 0);
    list_->Thaw();
}

bool DhSplitterWindow::IsListItemChecked(long index) const {
    wxListItem item;
    item.SetId(index);
    item.SetColumn(0);
    item.SetMask(wxLIST_MASK_IMAGE);
    return list_->GetItem(item) && item.GetImage() == 1;
}

void DhSplitterWindow::RedrawListChecks() {
    list_->Freeze();
    for (long i = 0; i < list_->GetItemCount(); ++i) {
        auto* file = reinterpret_cast<ZqFile*>(list_->GetItemData(i));
        list_->SetItemImage(i, file && file->selected.load() ? 1 : 0);
    }
    list_->Thaw();
}

void DhSplitterWindow::ClearRows() {
    list_->DeleteAllItems();
    last_clicked_row_ = -1;
}

void DhSplitterWindow::ShowRows() {
    list_->Freeze();
    ClearRows();
    const auto& rows = pager_.Rows();
    for (size_t i = 0; i < rows.size(); ++i) InsertFile(static_cast<long>(i), static_cast<int>(i) + 1, rows[i]);
    list_->Thaw();
    page_label_->SetLabel(pager_.PageNumber() > 0
                              ? wxString::Format(_("Page %d of %d"), pager_.PageNumber(), pager_.PageCount())
                              : wxString());
    page_label_->GetParent()->Layout();
}

void DhSplitterWindow::OnNextList(wxCommandEvent&) {
    if (pager_.Next()) ShowRows();
}

void DhSplitterWindow::OnPrevList(wxCommandEvent&) {
    if (pager_.Previous()) ShowRows();
}

void DhSplitterWindow::OnFirstList(wxCommandEvent&) {
    if (pager_.PageNumber() > 1) {
        pager_.First(pager_.Folder(), pager_.Order());
        ShowRows();
    }
}

void DhSplitterWindow::OnLastList(wxCommandEvent&) {
    if (pager_.Last()) ShowRows();
}

void DhSplitterWindow::OnListClick(wxMouseEvent& event) {
    int flags = 0;
    long row = list_->HitTest(event.GetPosition(), flags);
    if (row != wxNOT_FOUND && event.GetPosition().x <= 24) {
        ToggleRow(row);
        return;
    }
    // Elsewhere on a row the click selects it, which previews it.
    event.Skip();
}

void DhSplitterWindow::OnListKeyDown(wxKeyEvent& event) {
    // Space ticks or unticks the row with the focus.
    long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (event.GetKeyCode() == WXK_SPACE && !event.HasAnyModifiers() && row != wxNOT_FOUND) {
        ToggleRow(row);
        return;
    }
    event.Skip();
}

void DhSplitterWindow::ToggleRow(long row) {
    auto* file = reinterpret_cast<ZqFile*>(list_->GetItemData(row));
    if (!file) return;
    bool checked = !IsListItemChecked(row);
    list_->SetItemImage(row, checked ? 1 : 0);
    file->selected.store(checked ? 1 : 0);
    if (checked && tree_->GetSelection().IsOk()) SetTreeItemAndParentState(tree_->GetSelection(), 1, true);
}

void DhSplitterWindow::OnListSelected(wxListEvent& event) {
    PreviewRow(event.GetIndex());
    event.Skip();
}

void DhSplitterWindow::OnListActivated(wxListEvent& event) {
    // A double click (or Enter) on a picture's row: the picture large, now or
    // when its preview arrives.
    PreviewRow(event.GetIndex());
    enlarge_wanted_ = preview_wanted_ != nullptr;
    if (enlarge_wanted_ && HasPreviewPicture() && preview_shown_ == preview_wanted_) ShowLarge();
}

void DhSplitterWindow::ShowLarge() {
    enlarge_wanted_ = false;
    if (!HasPreviewPicture() || !preview_shown_) return;
    (new DhPictureDialog(wxGetTopLevelParent(this), *preview_picture_, static_cast<wxString>(preview_shown_->name)))
        ->Show();
}

void DhSplitterWindow::PreviewRow(long row) {
    auto* file = row >= 0 && row < list_->GetItemCount() ? reinterpret_cast<ZqFile*>(list_->GetItemData(row)) : nullptr;
    if (!file || row == last_clicked_row_) return;
    last_clicked_row_ = row;
    preview_wanted_ = nullptr;
    enlarge_wanted_ = false;
    if (IsPreviewPicture(file->name) && query_ && DomainDr::dr_) {
        DomainDr::dr_->SetPreviewDecoder(DecodePreview, DisposePreview);
        // A picture that reaches the router after the browser went is freed there.
        if (EventRouter* router = EventRouter::Get()) router->SetDisposer(wxEVT_PREVIEW_SELECTED_FILE, DisposePreview);
        if (DomainDr::dr_->PreviewFile(query_, file) == 0) preview_wanted_ = file;
    }
    // Whatever showed before belongs to another file.
    if (!preview_wanted_) ClearPreview();
}

void DhSplitterWindow::ClearPreview() {
    preview_picture_.reset();
    preview_shown_ = nullptr;
    preview_failure_.clear();
    preview_panel_->Refresh();
}

void DhSplitterWindow::OnAsyncPreivew(wxThreadEvent& event) {
    auto* picture = static_cast<PreviewPicture*>(EventClientData(event));
    // Only the answer for the file last clicked, of the current scan, is shown.
    // The router passes only the current scan's previews.
    wxString why;
    const wxString path = PreviewEventPath(event.GetString(), &why);
    bool wanted = query_ && preview_wanted_ && path == static_cast<wxString>(preview_wanted_->path);
    if (!wanted) {
        if (picture) DisposePreview(picture);
        return;
    }
    if (!picture) {
        ClearPreview();
        preview_failure_ = why;
        return;
    }
    preview_picture_ = std::make_unique<wxImage>(picture->width, picture->height, picture->rgb, false);
    preview_shown_ = preview_wanted_;
    delete picture;
    preview_panel_->Refresh();
    if (enlarge_wanted_) ShowLarge();
}

void DhSplitterWindow::OnPaintPreviewWindow(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(preview_panel_);
    wxSize size = preview_panel_->GetClientSize();
    dc.SetPen(wxPen(kPreviewBackground));
    dc.SetBrush(wxBrush(kPreviewBackground));
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.SetTextForeground(wxColour(90, 90, 90));
    if (HasPreviewPicture()) {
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
    // The helper's own words for why it could not copy the file, under it.
    if (!preview_failure_.empty()) {
        wxSize why = dc.GetTextExtent(preview_failure_);
        dc.DrawText(preview_failure_, std::max(0, (size.x - why.x) / 2), (size.y + extent.y) / 2 + 4);
    }
}
