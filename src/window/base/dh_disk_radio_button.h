// A partition's button on the drive page: the radio button's picture and label
// with a bar of the partition's used space underneath.
#pragma once

#include <cstdint>

#include "window/base/dh_radio_button.h"

struct ZqDir;

// Width in pixels of the filled part of a 180-pixel bar: used / total of 180,
// and 178 when that is above 178 or not a number in 0..178 (a size of 0 too),
// so a bar is never empty for a disk whose size is unknown.
int DiskUsageFillWidth(float used, float total);

class DhDiskRadioButton : public DhRadioButton {
public:
    DhDiskRadioButton() = default;
    void SetUsedSpace(uint64_t bytes) { used_ = static_cast<float>(bytes); }
    void SetTotalSpace(uint64_t bytes) { total_ = static_cast<float>(bytes); }
    // The partition the button stands for (not owned).
    void SetPartition(ZqDir* partition) { partition_ = partition; }
    ZqDir* GetPartition() const { return partition_; }
    // Colours of the selection and of the bar (from the skin).
    void SetColours(const wxColour& selected_brush, const wxColour& selected_pen, const wxColour& used);
    // The line under the name (type and sizes), and whether the used space is
    // known (an image's is not: it shows no bar).
    void SetDetails(const wxString& details, bool usage_known) {
        details_ = details;
        usage_known_ = usage_known;
    }
    const wxString& GetDetails() const { return details_; }

protected:
    void OnPaint(wxPaintEvent& event) override;

private:
    ZqDir* partition_ = nullptr;
    float used_ = 0;
    float total_ = 100.0f;
    wxString details_;
    bool usage_known_ = true;
    wxColour selected_brush_{222, 242, 236}, selected_pen_{46, 139, 117}, used_colour_{46, 139, 117};

    wxDECLARE_DYNAMIC_CLASS(DhDiskRadioButton);
};
