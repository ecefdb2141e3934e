#include "window/dh_thumbnail_grid.h"

#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/renderer.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "common/events.h"
#include "common/image_util.h"
#include "domain/domain_dr.h"
#include "domain/event_router.h"
#include "domain/preview_cache.h"
#include "domain/zq_dir.h"
#include "window/dh_event_router.h"
#include "window/dh_file_list.h"

// ------------------------------------------------------------------ layout

int ThumbnailLayout::At(const wxPoint& point) const {
    if (point.x < 0 || point.y < 0 || point.x >= columns * kCellWidth) return -1;
    int index = point.y / kCellHeight * columns + point.x / kCellWidth;
    return index < count ? index : -1;
}

int ThumbnailLayout::Move(int current, int key, int page_rows) const {
    if (count == 0) return -1;
    if (current < 0 || current >= count) return 0;
    int to = current;
    switch (key) {
    case WXK_LEFT: to = current - 1; break;
    case WXK_RIGHT: to = current + 1; break;
    case WXK_UP: to = current - columns; break;
    case WXK_DOWN: to = current + columns; break;
    case WXK_PAGEUP: to = current - columns * std::max(1, page_rows); break;
    case WXK_PAGEDOWN: to = current + columns * std::max(1, page_rows); break;
    case WXK_HOME: return 0;
    case WXK_END: return count - 1;
    default: return current;
    }
    if (key == WXK_PAGEUP && to < 0) return current % columns;
    if (key == WXK_PAGEDOWN && to >= count) {
        // The same column in the last row that has it, else the last cell.
        int last_row_start = (count - 1) / columns * columns;
        int same = last_row_start + current % columns;
        return same < count ? same : count - 1;
    }
    return to >= 0 && to < count ? to : current;
}

// ------------------------------------------------------------- thumbnails

void* DecodeThumbnail(const wxString& path) {
    int width = 0, height = 0;
    unsigned char* rgb = ImageUtil::GetImageRGBData(path, width, height);
    if (!rgb) return nullptr;
    wxImage image(width, height, rgb, false);  // takes the pixels
    wxRect fit = PreviewDrawRect(wxSize(ThumbnailLayout::kPicture, ThumbnailLayout::kPicture), image.GetSize());
    if (fit.GetSize() != image.GetSize()) image.Rescale(fit.width, fit.height, wxIMAGE_QUALITY_HIGH);
    size_t bytes = size_t(image.GetWidth()) * size_t(image.GetHeight()) * 3;
    auto* small = static_cast<unsigned char*>(std::malloc(bytes));
    if (!small) return nullptr;
    std::memcpy(small, image.GetData(), bytes);
    return new ThumbnailPicture{small, image.GetWidth(), image.GetHeight()};
}

void DisposeThumbnail(void* data) {
    auto* picture = static_cast<ThumbnailPicture*>(data);
    std::free(picture->rgb);
    delete picture;
}

// ------------------------------------------------------------------- grid

wxIMPLEMENT_ABSTRACT_CLASS(DhThumbnailGrid, wxScrolledWindow);

namespace {
const wxColour kGridBackground(*wxWHITE);
const wxColour kChosenBackground(214, 234, 228);
const wxColour kPictureGround(236, 236, 236);
}  // namespace

DhThumbnailGrid::DhThumbnailGrid(wxWindow* parent, wxWindowID id, Actions actions)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxWANTS_CHARS | wxBORDER_NONE),
      actions_(std::move(actions)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(kGridBackground);
    SetScrollRate(0, 16);
    std::unique_ptr<wxImageList> boxes(NewCheckBoxImages(this, kGridBackground, false));
    unchecked_ = boxes->GetBitmap(0);
    checked_ = boxes->GetBitmap(1);
    Bind(wxEVT_PAINT, &DhThumbnailGrid::OnPaint, this);
    Bind(wxEVT_SIZE, &DhThumbnailGrid::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &DhThumbnailGrid::OnLeftDown, this);
    Bind(wxEVT_LEFT_DCLICK, &DhThumbnailGrid::OnDoubleClick, this);
    Bind(wxEVT_KEY_DOWN, &DhThumbnailGrid::OnKeyDown, this);
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) { Refresh(false); event.Skip(); });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) { Refresh(false); event.Skip(); });
    Bind(wxEVT_PREVIEW_THUMBNAIL, &DhThumbnailGrid::OnThumbnail, this);
}

DhThumbnailGrid::~DhThumbnailGrid() { StopRoutingTo(this); }

void DhThumbnailGrid::ShowFiles(const std::vector<ZqFile*>& files, RecoveryQueryObject* query) {
    ZqFile* current = current_ >= 0 && current_ < int(files_.size()) ? files_[size_t(current_)] : nullptr;
    files_ = files;
    thumbnails_.assign(files_.size(), wxBitmap());
    cells_by_copy_.clear();
    query_ = query;
    asked_ = false;
    current_ = -1;
    SetCurrent(current);
    // Thumbnails of this scan's current page only.
    if (query_) RouteToWindow(EventRouter::Receiver::kThumbnails, this, query_);
    Scroll(0, 0);
    FitVirtualSize();
    Refresh(false);
    if (IsShown()) AskThumbnails();
}

void DhThumbnailGrid::Clear() { ShowFiles({}, nullptr); }

bool DhThumbnailGrid::Show(bool show) {
    bool changed = wxScrolledWindow::Show(show);
    if (show && !asked_) AskThumbnails();
    return changed;
}

void DhThumbnailGrid::AskThumbnails() {
    asked_ = true;
    std::vector<ZqFile*> pictures;
    cells_by_copy_.clear();
    for (size_t i = 0; i < files_.size(); ++i) {
        if (!IsPreviewPicture(files_[i]->name)) continue;
        pictures.push_back(files_[i]);
        cells_by_copy_[PreviewCopyName(*files_[i])].push_back(i);
    }
    if (pictures.empty() || !query_ || !DomainDr::dr_) return;
    DomainDr::dr_->SetThumbnailDecoder(DecodeThumbnail, DisposeThumbnail);
    // A thumbnail that reaches the router after the grid went is freed there.
    if (EventRouter* router = EventRouter::Get()) router->SetDisposer(wxEVT_PREVIEW_THUMBNAIL, DisposeThumbnail);
    DomainDr::dr_->PreviewThumbnails(query_, pictures);
}

void DhThumbnailGrid::OnThumbnail(wxThreadEvent& event) {
    auto* picture = static_cast<ThumbnailPicture*>(EventClientData(event));
    // The router passes only the current scan's; the copy's name tells the cell
    // (more than one when files share a copy).
    auto cells = picture ? cells_by_copy_.find(PreviewEventCopyName(event.GetString())) : cells_by_copy_.end();
    if (cells != cells_by_copy_.end()) {
        wxImage image(picture->width, picture->height, picture->rgb, false);
        picture->rgb = nullptr;  // the image has the pixels now
        for (size_t i : cells->second) {
            if (i >= thumbnails_.size()) continue;
            thumbnails_[i] = wxBitmap(image);
            RefreshRect(CellRect(int(i)), false);
        }
    }
    if (picture) DisposeThumbnail(picture);
}

int DhThumbnailGrid::ThumbnailsShown() const {
    int shown = 0;
    for (const wxBitmap& thumbnail : thumbnails_) shown += thumbnail.IsOk() ? 1 : 0;
    return shown;
}

bool DhThumbnailGrid::HasThumbnail(int index) const {
    return index >= 0 && index < int(thumbnails_.size()) && thumbnails_[size_t(index)].IsOk();
}

wxRect DhThumbnailGrid::CellRect(int index) const {
    wxRect cell = Layout().Cell(index);
    cell.SetPosition(CalcScrolledPosition(cell.GetPosition()));
    return cell;
}

void DhThumbnailGrid::SetCurrent(ZqFile* file) {
    int index = -1;
    for (size_t i = 0; file && i < files_.size(); ++i)
        if (files_[i] == file) index = int(i);
    if (index == current_) return;
    current_ = index;
    if (current_ < 0) return;
    // Scrolled into view.
    wxRect cell = Layout().Cell(current_);
    int unit_x = 0, unit_y = 0;
    GetScrollPixelsPerUnit(&unit_x, &unit_y);
    wxPoint top = CalcUnscrolledPosition(wxPoint(0, 0));
    if (unit_y > 0 && cell.y < top.y) Scroll(-1, cell.y / unit_y);
    else if (unit_y > 0 && cell.GetBottom() > top.y + GetClientSize().y)
        Scroll(-1, (cell.GetBottom() - GetClientSize().y + unit_y) / unit_y);
    Refresh(false);
}

void DhThumbnailGrid::FitVirtualSize() {
    ThumbnailLayout layout = Layout();
    SetVirtualSize(GetClientSize().x, layout.Rows() * ThumbnailLayout::kCellHeight);
}

void DhThumbnailGrid::OnSize(wxSizeEvent& event) {
    FitVirtualSize();
    Refresh(false);
    event.Skip();
}

void DhThumbnailGrid::ChooseCell(int index) {
    if (index < 0 || index >= int(files_.size())) return;
    SetCurrent(files_[size_t(index)]);
    if (actions_.choose) actions_.choose(files_[size_t(index)]);
}

void DhThumbnailGrid::TickCell(int index) {
    if (index < 0 || index >= int(files_.size())) return;
    ZqFile* file = files_[size_t(index)];
    bool checked = file->selected.load() == 0;
    file->selected.store(checked ? 1 : 0);
    if (actions_.tick) actions_.tick(file, checked);
    RefreshRect(CellRect(index), false);
}

void DhThumbnailGrid::OnLeftDown(wxMouseEvent& event) {
    SetFocus();
    wxPoint at = CalcUnscrolledPosition(event.GetPosition());
    ThumbnailLayout layout = Layout();
    int index = layout.At(at);
    if (index < 0) return;
    wxRect cell = layout.Cell(index);
    if (at.x - cell.x < ThumbnailLayout::kCheckArea && at.y - cell.y < ThumbnailLayout::kCheckArea) {
        TickCell(index);
        return;
    }
    ChooseCell(index);
}

void DhThumbnailGrid::OnDoubleClick(wxMouseEvent& event) {
    int index = Layout().At(CalcUnscrolledPosition(event.GetPosition()));
    if (index < 0) return;
    wxRect cell = Layout().Cell(index);
    wxPoint at = CalcUnscrolledPosition(event.GetPosition());
    // A quick second click on the check box is a second tick, not an opening.
    if (at.x - cell.x < ThumbnailLayout::kCheckArea && at.y - cell.y < ThumbnailLayout::kCheckArea) {
        TickCell(index);
        return;
    }
    ChooseCell(index);
    if (actions_.open) actions_.open(files_[size_t(index)]);
}

void DhThumbnailGrid::OnKeyDown(wxKeyEvent& event) {
    int key = event.GetKeyCode();
    if (event.HasAnyModifiers() || files_.empty()) {
        event.Skip();
        return;
    }
    if (key == WXK_SPACE) {
        TickCell(current_ >= 0 ? current_ : 0);
        if (current_ < 0) ChooseCell(0);
        return;
    }
    if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        if (current_ < 0) ChooseCell(0);
        if (actions_.open) actions_.open(files_[size_t(current_)]);
        return;
    }
    static const int moves[] = {WXK_LEFT, WXK_RIGHT, WXK_UP, WXK_DOWN, WXK_HOME, WXK_END, WXK_PAGEUP, WXK_PAGEDOWN};
    if (std::find(std::begin(moves), std::end(moves), key) == std::end(moves)) {
        event.Skip();
        return;
    }
    int rows = std::max(1, GetClientSize().y / ThumbnailLayout::kCellHeight);
    ChooseCell(Layout().Move(current_, key, rows));
}

void DhThumbnailGrid::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kGridBackground));
    dc.Clear();
    DoPrepareDC(dc);
    ThumbnailLayout layout = Layout();
    dc.SetFont(GetFont());
    wxRect shown(CalcUnscrolledPosition(wxPoint(0, 0)), GetClientSize());
    for (int i = 0; i < layout.count; ++i) {
        wxRect cell = layout.Cell(i);
        if (!cell.Intersects(shown)) continue;
        ZqFile* file = files_[size_t(i)];
        if (i == current_) {
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(kChosenBackground));
            dc.DrawRectangle(wxRect(cell).Deflate(2));  // a copy: Deflate changes its rectangle
        }
        // The picture's square, centred in the cell's width.
        wxRect square((cell.width - ThumbnailLayout::kPicture) / 2 + cell.x, cell.y + 6, ThumbnailLayout::kPicture,
                      ThumbnailLayout::kPicture);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(kPictureGround));
        dc.DrawRectangle(square);
        const wxBitmap& thumbnail = thumbnails_[size_t(i)];
        if (thumbnail.IsOk()) {
            wxRect at = PreviewDrawRect(square.GetSize(), thumbnail.GetSize());
            dc.DrawBitmap(thumbnail, square.x + at.x, square.y + at.y, false);
        } else {
            // Not a picture, or not in yet: its extension in the square.
            wxString name = file->name;
            int dot = name.Find('.', true);
            wxString kind = dot == wxNOT_FOUND ? wxString("?") : name.Mid(size_t(dot) + 1);
            wxSize extent = dc.GetTextExtent(kind);
            dc.SetTextForeground(wxColour(120, 120, 120));
            dc.DrawText(kind, square.x + (square.width - extent.x) / 2, square.y + (square.height - extent.y) / 2);
        }
        dc.DrawBitmap(file->selected.load() ? checked_ : unchecked_, cell.x + 3, cell.y + 3, false);
        wxString name = FitFileName(file->name, dc, cell.width - 6);
        wxSize extent = dc.GetTextExtent(name);
        dc.SetTextForeground(wxColour(40, 40, 40));
        dc.DrawText(name, cell.x + (cell.width - extent.x) / 2, square.GetBottom() + 4);
        if (i == current_ && HasFocus())
            wxRendererNative::Get().DrawFocusRect(this, dc, wxRect(cell).Deflate(1), 0);
    }
}
