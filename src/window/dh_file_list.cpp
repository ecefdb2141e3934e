// The browser's right pane: the paged list, its check boxes and the preview.
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>
#include <wx/renderer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdlib>

#include "common/events.h"
#include "common/file_util.h"
#include "common/image_util.h"
#include "domain/domain_dr.h"
#include "domain/event_router.h"
#include "domain/domain_face.h"
#include "window/dh_splitter_window.h"

wxIMPLEMENT_DYNAMIC_CLASS(DhListCtrl, wxListCtrl);

// ------------------------------------------------------------------ paging

void FilePager::FillFrom(ZqFile* first) {
    rows_.clear();
    for (ZqFile* file = first; file && static_cast<int>(rows_.size()) < kPageSize;
         file = file->next_file.load(std::memory_order_acquire))
        rows_.push_back(file);
}

const std::vector<ZqFile*>& FilePager::First(ZqDir* folder) {
    page_ = 1;
    FillFrom(folder ? folder->first_file.load(std::memory_order_acquire) : nullptr);
    return rows_;
}

bool FilePager::Next() {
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
}

// ----------------------------------------------------------------- preview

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
    preview_panel_->SetBackgroundColour(*wxBLACK);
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
    prev_button_ = new wxButton(list_panel, kPrevId, "<", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    next_button_ = new wxButton(list_panel, kNextId, ">", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    paging->AddSpacer(6);
    paging->Add(page_label_, 0, wxALIGN_CENTER_VERTICAL);
    paging->AddStretchSpacer();
    paging->Add(prev_button_, 0);
    paging->AddSpacer(6);
    paging->Add(next_button_, 0);

    list_ = new DhListCtrl(list_panel, kListId, wxDefaultPosition, wxSize(list_key.width, list_key.height - 24),
                           wxLC_REPORT | wxBORDER_NONE);
    list_->SetBackgroundColour(*wxWHITE);
    list_->Bind(wxEVT_LEFT_DOWN, &DhSplitterWindow::OnListClick, this);
    list_sizer->Add(list_, 0);
    list_sizer->Add(paging, 0, wxEXPAND);

    list_images_.reset(NewCheckBoxImages(list_, *wxWHITE, false));
    list_->SetImageList(list_images_.get(), wxIMAGE_LIST_SMALL);
    // Widths that fit the skin's list (296 pixels), so the whole date shows.
    if (list_->GetColumnCount() == 0) {
        list_->InsertColumn(0, _("No."), wxLIST_FORMAT_LEFT, 52);
        list_->InsertColumn(1, _("Name"), wxLIST_FORMAT_LEFT, 84);
        list_->InsertColumn(2, _("Size"), wxLIST_FORMAT_LEFT, 68);
        list_->InsertColumn(3, _("Date"), wxLIST_FORMAT_LEFT, 86);
    }

    auto* pane_sizer = new wxBoxSizer(wxHORIZONTAL);
    pane_sizer->Add(list_panel, 0);
    pane_sizer->Add(preview_panel_, 0);
    right_pane_->SetSizer(pane_sizer);
}

void DhSplitterWindow::SetupString() {
    prev_button_->SetLabel("<");
    next_button_->SetLabel(">");
}

void DhSplitterWindow::InsertFile(long index, int number, ZqFile* file) {
    list_->InsertItem(index, wxString::Format(" %d", number), 0);
    list_->SetItem(index, 1, static_cast<wxString>(file->name));
    list_->SetItem(index, 2, FileUtil::ZLGetFormatSizeFromBytes(file->size));
    list_->SetItem(index, 3, static_cast<wxString>(file->found_date));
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
    page_label_->SetLabel(pager_.PageNumber() > 0 ? wxString::Format("%d", pager_.PageNumber()) : wxString());
}

void DhSplitterWindow::OnNextList(wxCommandEvent&) {
    if (pager_.Next()) ShowRows();
}

void DhSplitterWindow::OnPrevList(wxCommandEvent&) {
    if (pager_.Previous()) ShowRows();
}

void DhSplitterWindow::OnListClick(wxMouseEvent& event) {
    int flags = 0;
    long row = list_->HitTest(event.GetPosition(), flags);
    if (row == wxNOT_FOUND) return;
    auto* file = reinterpret_cast<ZqFile*>(list_->GetItemData(row));
    if (!file) return;
    if (event.GetPosition().x <= 24) {
        bool checked = !IsListItemChecked(row);
        list_->SetItemImage(row, checked ? 1 : 0);
        file->selected.store(checked ? 1 : 0);
        if (checked && tree_->GetSelection().IsOk()) SetTreeItemAndParentState(tree_->GetSelection(), 1, true);
        return;
    }
    if (row == last_clicked_row_) return;
    last_clicked_row_ = row;
    preview_wanted_ = nullptr;
    if (IsPreviewPicture(file->name) && query_ && DomainDr::dr_) {
        DomainDr::dr_->SetPreviewDecoder(DecodePreview, DisposePreview);
        // A picture that reaches the router after the browser went is freed there.
        if (EventRouter* router = EventRouter::Get()) router->SetDisposer(wxEVT_PREVIEW_SELECTED_FILE, DisposePreview);
        if (DomainDr::dr_->PreviewFile(query_, file) == 0) preview_wanted_ = file;
    }
    // Whatever showed before belongs to another file.
    if (!preview_wanted_) ClearPreview();
    event.Skip();
}

void DhSplitterWindow::ClearPreview() {
    preview_picture_.reset();
    preview_panel_->Refresh();
}

void DhSplitterWindow::OnAsyncPreivew(wxThreadEvent& event) {
    auto* picture = static_cast<PreviewPicture*>(EventClientData(event));
    // Only the answer for the file last clicked, of the current scan, is shown.
    // The router passes only the current scan's previews.
    bool wanted = query_ && preview_wanted_ &&
                  event.GetString() == static_cast<wxString>(preview_wanted_->path);
    if (!wanted) {
        if (picture) DisposePreview(picture);
        return;
    }
    if (!picture) {
        ClearPreview();
        return;
    }
    preview_picture_ = std::make_unique<wxImage>(picture->width, picture->height, picture->rgb, false);
    delete picture;
    preview_panel_->Refresh();
}

void DhSplitterWindow::OnPaintPreviewWindow(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(preview_panel_);
    wxSize size = preview_panel_->GetClientSize();
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawRectangle(0, 0, size.x, size.y);
    dc.SetTextForeground(*wxWHITE);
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
}
