// The found-files list's rules: paging, order and filter, where a preview is
// drawn, the check box pictures and names cut to fit.
#include "window/dh_file_list.h"

#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/renderer.h>

#include <algorithm>

#include "domain/zq_dir.h"

wxIMPLEMENT_DYNAMIC_CLASS(DhListCtrl, wxListCtrl);

// ------------------------------------------------------------------ paging

void FilePager::FillFrom(ZqFile* first) {
    rows_.clear();
    for (ZqFile* file = first; file && static_cast<int>(rows_.size()) < kPageSize;
         file = NextFileIn(folder_, file))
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
    for (ZqFile* file = folder->first_file.load(std::memory_order_acquire); file; file = NextFileIn(folder, file)) {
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
    ZqFile* after = last ? NextFileIn(folder_, last) : nullptr;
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
    if (!first || page_ <= 1 || !PreviousFileIn(folder_, first)) return false;
    ZqFile* start = PreviousFileIn(folder_, first);
    for (int i = 1; i < kPageSize && PreviousFileIn(folder_, start); ++i) start = PreviousFileIn(folder_, start);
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
        start = NextFileIn(folder_, start);
    if (!start) return false;
    page_ = last;
    FillFrom(start);
    return true;
}

// ----------------------------------------------------------------- preview

wxRect PreviewDrawRect(const wxSize& panel, const wxSize& picture) {
    int width = picture.x, height = picture.y;
    // An empty picture gets an empty rectangle, which also keeps the divisions below from dividing
    // by zero.
    if (width <= 0 || height <= 0) return wxRect();
    if (static_cast<float>(panel.x) < width || static_cast<float>(panel.y) < height) {
        // t is the height the picture would have at the panel's full width. For a 200 by 100
        // panel, a 400 by 100 picture gives 50, which fits, so it becomes 200 by 50 at (0, 25). A
        // 400 by 300 picture gives 150, too high, so the height is set to 100 and the width
        // becomes 133, at x 33.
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
    // The search runs from the end, so only the last extension of a name with several dots counts.
    int dot = name.Find('.', true);
    if (dot == wxNOT_FOUND) return false;
    // The semicolons on both sides force a whole match: "pn" is not found although "png" is
    // listed, and a name ending in a dot gives ";;", which is not in the list.
    return image_posfix.Contains(";" + name.Mid(dot + 1) + ";");
}

namespace {
// A native check box on a plain background, for the list or the tree.
wxBitmap CheckBoxPicture(wxWindow* window, bool checked, const wxColour& background) {
    wxSize size = wxRendererNative::Get().GetCheckBoxSize(window);
    wxBitmap bitmap(size.x, size.y, 24);
    {
        // The inner block ends the memory DC, and so releases the bitmap, before the bitmap is
        // returned and used elsewhere.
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
    // The caller owns the list.
    auto* images = new wxImageList(size.x, size.y, masked);
    for (bool checked : {false, true}) {
        wxBitmap picture = CheckBoxPicture(window, checked, background);
        // Each pixel of exactly the background colour turns transparent, so a colour that also
        // occurs inside the check box would leave holes in it. The bitmap owns the mask.
        if (masked) picture.SetMask(new wxMask(picture, background));
        images->Add(picture);
    }
    return images;
}

void DrawStateMark(wxDC& dc, int32_t state, const wxRect& rect) {
    const int x = rect.x, y = rect.y, side = std::min(rect.width, rect.height);
    dc.SetPen(*wxTRANSPARENT_PEN);
    if (state == kPodFileDeleted) {
        dc.SetBrush(wxBrush(wxColour(200, 40, 40)));
        dc.DrawEllipse(x, y, side, side);
        dc.SetPen(wxPen(*wxWHITE, 2));
        const int in = side / 4;
        dc.DrawLine(x + in, y + in, x + side - in, y + side - in);
        dc.DrawLine(x + side - in, y + in, x + in, y + side - in);
    } else if (state == kPodFilePartlyOverwritten) {
        dc.SetBrush(wxBrush(wxColour(225, 130, 0)));
        const wxPoint corners[] = {{x + side / 2, y}, {x + side, y + side}, {x, y + side}};
        dc.DrawPolygon(3, corners);
        dc.SetPen(wxPen(*wxWHITE, 2));
        dc.DrawLine(x + side / 2, y + side / 3, x + side / 2, y + side * 3 / 4);
    }
}

wxString FitFileName(const wxString& name, wxDC& dc, int width) {
    // Cut in the middle, so the extension stays in sight.
    if (dc.GetTextExtent(name).x <= width) return name;
    return wxControl::Ellipsize(name, dc, wxELLIPSIZE_MIDDLE, width);
}

