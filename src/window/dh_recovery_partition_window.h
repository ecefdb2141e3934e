// The wizard's second page: the helper's devices, one bold title per device
// and one DhDiskRadioButton per partition in a scrolled area, and a link to
// add a disk-image file as a further device. It owns the query that the scan
// page, the browser and the recovery dialog share.
//   in:  code 1 (type page's Next, message = the type mask), code 4 (scan page's Back)
//   out: code 2 (Back, null), code 3 (Scan, message = the query)
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/hyperlink.h>

#include <deque>
#include <vector>

#include "window/dh_wizard_page.h"

class DhDiskRadioButton;
class DhHyperLinkCtrl;
class DhRadioManager;
class DhWordButton;
class wxScrolledWindow;
class wxSizer;
class wxThreadEvent;
struct RecoveryQueryObject;
struct ZqDir;

// The line under a partition's name: its type and size, and what is free on
// a mounted one ("VFAT · 3.0 GB, 1.2 GB free"; "Disk image · 64.0 MB").
wxString PartitionDetails(const ZqDir& partition);

// Why the helper refused an image, in the user's language where the reason is
// one it is known to give.
wxString ImageRefusalText(const wxString& why);

class DhRecoveryPartitionWindow : public DhWizardPage {
public:
    enum { kBackId = 1, kScanId = 2, kImportId = 3, kFirstPartitionId = 20 };

    DhRecoveryPartitionWindow();
    ~DhRecoveryPartitionWindow() override;
    void AcceptMessage(CjxSubject* subject, void* message) override;
    void SetupString() override;

    std::vector<wxWindow*> FocusOrder() const override;
    DhWordButton* DefaultButton() const override { return scan_; }
    // Back loses nothing here: the list is asked for again, images come back.
    DhWordButton* EscapeButton() const override { return back_; }
    // The chosen partition, else the first, else Scan until the list is in.
    wxWindow* InitialFocus() const override;

    RecoveryQueryObject* Query() const { return query_; }
    DhRadioManager* RadioManager() const { return radio_manager_; }
    wxScrolledWindow* DeviceArea() const { return device_area_; }
    DhWordButton* BackButton() const { return back_; }
    DhWordButton* ScanButton() const { return scan_; }
    DhHyperLinkCtrl* ImportLink() const { return import_link_; }
    // Every partition button shown, in layout order.
    std::vector<DhDiskRadioButton*> PartitionButtons() const;
    // True between the request for a device list and its arrival.
    bool IsWaitingForList() const { return waiting_for_list_; }
    // Adds a disk image as a device (once) and selects it when it is listed;
    // it stays on the page across Back and Next.
    void ImportImage(const wxString& path);
    // A new helper connection: Scan and the import link work again; a list on
    // show is the lost helper's, so the next visit asks anew.
    void HelperBack();

protected:
    bool BuildPage() override;
    void PaintPage(wxDC& dc) override;
    // The button row at the bottom, the device list filling what is above it.
    void LayoutPage() override;

private:
    void LayoutControlButton();
    void PlaceImportLink();
    void LayoutPartitionButton();
    void ProcessOthersMode(ZqDir* first_device, wxSizer* sizer);
    void MakeDeviceArea();
    void AppendDevices(ZqDir* first_device);
    void FitDeviceArea();
    void DestroyDeviceArea();
    void FreeImageDevices();
    bool RequestImage(const wxString& path);
    // Selects the partition the user chose last (or imported), if it is shown.
    void SelectWanted();
    void ScrollIntoView(wxWindow* button);
    void FocusListWhenWaiting();
    void AskForList();

    void OnBack(wxCommandEvent& event);
    void OnScan(wxCommandEvent& event);
    void OnAddImageFile(wxHyperlinkEvent& event);
    void OnGetDeviceList(wxThreadEvent& event);
    void OnAddDevicePartition(wxThreadEvent& event);
    void OnHelperLost(wxThreadEvent& event);
    void OnPartitionClick(wxCommandEvent&) {}
    void DoControlScanLayout(wxSizeEvent& event);

    wxColour frame_colour_;
    DhWordButton* back_ = nullptr;
    DhWordButton* scan_ = nullptr;
    DhHyperLinkCtrl* import_link_ = nullptr;
    DhRadioManager* radio_manager_ = nullptr;
    wxScrolledWindow* device_area_ = nullptr;
    std::vector<ZqDir*> image_devices_;
    RecoveryQueryObject* query_ = nullptr;
    // Partition button ids run on across image devices, so each stays unique.
    int next_button_id_ = kFirstPartitionId;
    bool waiting_for_list_ = false;
    bool list_is_stale_ = false;
    std::vector<wxString> imported_paths_;
    std::deque<wxString> requested_paths_;  // imports not answered yet, oldest first
    wxString wanted_path_;

    wxDECLARE_DYNAMIC_CLASS(DhRecoveryPartitionWindow);
    wxDECLARE_EVENT_TABLE();
};
