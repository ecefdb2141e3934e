#include "window/dh_recovery_partition_window.h"

#include <wx/dc.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/wrapsizer.h>

#include <algorithm>

#include "common/app_paths.h"
#include "common/events.h"
#include "common/file_util.h"
#include "common/image_util.h"
#include "domain/client_states.h"
#include "domain/domain_dr.h"
#include "domain/domain_face.h"
#include "window/base/dh_disk_radio_button.h"
#include "window/base/dh_hyperlink_ctrl.h"
#include "window/base/dh_radio_manager.h"
#include "window/base/dh_word_button.h"
#include "window/dh_event_router.h"
#include "window/dh_page_util.h"
#include "window/helper_reason_text.h"

wxIMPLEMENT_DYNAMIC_CLASS(DhRecoveryPartitionWindow, DhWizardPage);

wxBEGIN_EVENT_TABLE(DhRecoveryPartitionWindow, DhWizardPage)
    EVT_BUTTON(DhRecoveryPartitionWindow::kBackId, DhRecoveryPartitionWindow::OnBack)
    EVT_BUTTON(DhRecoveryPartitionWindow::kScanId, DhRecoveryPartitionWindow::OnScan)
    EVT_HYPERLINK(DhRecoveryPartitionWindow::kImportId, DhRecoveryPartitionWindow::OnAddImageFile)
wxEND_EVENT_TABLE()

DhRecoveryPartitionWindow::DhRecoveryPartitionWindow() : query_(new RecoveryQueryObject()) {}

DhRecoveryPartitionWindow::~DhRecoveryPartitionWindow() {
    // Events still queued for this page, or for pages of this query, find nobody.
    StopRoutingTo(this);
    if (EventRouter* router = EventRouter::Get()) router->Forget(query_);
    delete radio_manager_;
    FreeImageDevices();
    delete query_;
}

bool DhRecoveryPartitionWindow::BuildPage() {
    frame_colour_ = DomainFace::Colour("/face/partition-window/paint-color/client-rect-line");
    Bind(wxEVT_GET_DEVICE_LIST, &DhRecoveryPartitionWindow::OnGetDeviceList, this);
    Bind(wxEVT_ADD_DEVICE_PARTITION, &DhRecoveryPartitionWindow::OnAddDevicePartition, this);
    Bind(wxEVT_HELPER_LOST, &DhRecoveryPartitionWindow::OnHelperLost, this);
    LayoutControlButton();
    SetupString();
    return true;
}

void DhRecoveryPartitionWindow::LayoutControlButton() {
    back_ = CreateBottomButton(kBackId);
    scan_ = CreateBottomButton(kScanId);
    scan_->Bind(wxEVT_SIZE, &DhRecoveryPartitionWindow::DoControlScanLayout, this);
    import_link_ = new DhHyperLinkCtrl(this, kImportId, " ", "", wxDefaultPosition, wxDefaultSize,
                                       wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT | wxBORDER_NONE);
    wxColour link = DomainFace::Colour("/face/partition-window/hyperlink/textcolour");
    import_link_->SetNormalColour(link);
    import_link_->SetVisitedColour(link);
    import_link_->SetBg(background_);
    import_link_->Move(page_width_ - 10 - import_link_->GetSize().x,
                       scan_->GetPosition().y + DomainFace::Rect("/face/partition-window/import-file").y);
}

void DhRecoveryPartitionWindow::SetupString() {
    LabelBottomButtons({{back_, _("Back"), "Back"}, {scan_, _("Scan"), "Scan"}}, PageFont(14, true));
    import_link_->SetLabel(_("If you have disk image,you can import it. >>"));
    import_link_->SetSize(import_link_->GetBestSize());
    PlaceImportLink();
}

void DhRecoveryPartitionWindow::PlaceImportLink() {
    // Right-aligned in the button row; when a long translation of Back or Scan
    // reaches it, in the gap above the row, where it covers no button.
    int row_y = scan_->GetPosition().y;
    wxSize link = import_link_->GetSize();
    int x = page_width_ - 10 - link.x;
    int y = row_y + DomainFace::Rect("/face/partition-window/import-file").y;
    if (x < scan_->GetRect().GetRight() + 10) y = row_y - link.y - 2;
    import_link_->Move(x, y);
}

void DhRecoveryPartitionWindow::DoControlScanLayout(wxSizeEvent& event) {
    int y = scan_->GetPosition().y;
    back_->Move(30, y);
    scan_->Move(30 + back_->GetSize().x + 10, y);
    if (import_link_) PlaceImportLink();
    event.Skip();
}

void DhRecoveryPartitionWindow::PaintPage(wxDC& dc) {
    int w = page_width_;
    wxColour erase = DomainFace::Colour("/face/partition-window/paint-color/erase-line");
    dc.SetPen(wxPen(erase, 1, wxPENSTYLE_SOLID));
    dc.DrawLine(1, 33, 1, 33);
    dc.DrawLine(w - 1, 33, w - 1, 33);
    dc.SetPen(wxPen(frame_colour_, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(1, 1, w - 2, page_height_ - 32 - scan_->GetSize().y);
    dc.SetBrush(wxBrush(erase, wxBRUSHSTYLE_SOLID));
    dc.SetPen(wxPen(DomainFace::Colour("/face/partition-window/paint-color/drive-partition/light-rect")));
    dc.DrawRectangle(21, 11, w - 42, 28);
    wxColour deep = DomainFace::Colour("/face/partition-window/paint-color/drive-partition/deep-rect");
    dc.SetPen(wxPen(deep));
    dc.SetBrush(wxBrush(deep, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(22, 12, 200, 26);
    dc.SetFont(PageFont(13, false));
    dc.SetPen(*wxWHITE_PEN);
    dc.SetTextForeground(*wxWHITE);
    dc.DrawText(_("Drivers/Partitions"), 51, 15);
}

void DhRecoveryPartitionWindow::AcceptMessage(CjxSubject* subject, void* message) {
    if (!subject) return;
    if (subject->message_code == 1) {
        query_->file_type_selection = message ? *static_cast<int*>(message) : 0;
        RouteToWindow(EventRouter::Receiver::kPartitionPage, this, query_);
        // A list still shown from an earlier visit goes before a new one is asked for.
        AskForList();
        Show();
    } else if (subject->message_code == 4) {
        if (list_is_stale_) AskForList();
        Show();
    }
}

void DhRecoveryPartitionWindow::OnGetDeviceList(wxThreadEvent& event) {
    if (!waiting_for_list_) {
        // Nobody asked for this list any more (Back came first): the client
        // layer frees it together with the helper's copy. A list on show stays.
        if (!radio_manager_ && query_->device_list && DomainDr::dr_) DomainDr::dr_->FreeDevicePartition(query_);
        return;
    }
    waiting_for_list_ = false;
    if (event.GetInt() == kDeviceListUnreadable) {
        ShowNotice(this, _("The helper's answer could not be read."), wxICON_WARNING);
        return;
    }
    delete radio_manager_;
    DestroyDeviceArea();
    radio_manager_ = new DhRadioManager();
    LayoutPartitionButton();
    // Images imported on an earlier visit come back with the new list.
    for (const wxString& path : imported_paths_) RequestImage(path);
}

void DhRecoveryPartitionWindow::LayoutPartitionButton() {
    ZqDir* root = query_->device_list;
    if (!root) return;
    MakeDeviceArea();
    next_button_id_ = kFirstPartitionId;
    AppendDevices(root->first_child.load(std::memory_order_acquire));
    // Nothing is chosen for the user: a wrong guess would scan the system disk.
    SelectWanted();
    FocusListWhenWaiting();
}

void DhRecoveryPartitionWindow::SelectWanted() {
    if (!radio_manager_ || wanted_path_.empty() || radio_manager_->GetActivedRadio()) return;
    for (DhDiskRadioButton* button : PartitionButtons()) {
        if (!button->GetPartition() || button->GetPartition()->path != wanted_path_) continue;
        button->SetValue(true);
        radio_manager_->Pack();
        button->Refresh();
        ScrollIntoView(button);
        return;
    }
}

void DhRecoveryPartitionWindow::ScrollIntoView(wxWindow* button) {
    if (!device_area_) return;
    int unit_x = 0, unit_y = 0;
    device_area_->GetScrollPixelsPerUnit(&unit_x, &unit_y);
    if (unit_y <= 0) return;
    wxRect shown(device_area_->CalcUnscrolledPosition(wxPoint(0, 0)), device_area_->GetClientSize());
    wxRect at(device_area_->CalcUnscrolledPosition(button->GetPosition()), button->GetSize());
    if (at.y < shown.y) device_area_->Scroll(-1, at.y / unit_y);
    else if (at.GetBottom() > shown.GetBottom())
        device_area_->Scroll(-1, (at.GetBottom() - shown.height + unit_y) / unit_y);
}

void DhRecoveryPartitionWindow::LayoutPage() {
    FitBottomRow({back_, scan_});
    PlaceImportLink();
    if (!device_area_) return;
    device_area_->SetSize(page_width_ - 42, scan_->GetPosition().y - 70);
    FitDeviceArea();
}

void DhRecoveryPartitionWindow::MakeDeviceArea() {
    device_area_ = new wxScrolledWindow(this, wxID_ANY, wxPoint(24, 48),
                                        wxSize(page_width_ - 42, scan_->GetPosition().y - 70), wxVSCROLL);
    device_area_->SetSizer(new wxBoxSizer(wxVERTICAL));
    device_area_->SetBackgroundColour(*wxWHITE);
}

// Adds one block to the area and refits it. The helper's list and each imported image come through
// here, so the area must exist and the manager be set.
void DhRecoveryPartitionWindow::AppendDevices(ZqDir* first_device) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    ProcessOthersMode(first_device, sizer);
    device_area_->GetSizer()->Add(sizer, 0, wxALL | wxEXPAND, 5);
    FitDeviceArea();
}

void DhRecoveryPartitionWindow::FitDeviceArea() {
    wxSizer* sizer = device_area_->GetSizer();
    // The buttons wrap to the area's width: it scrolls up and down only.
    device_area_->SetScrollRate(0, 10);
    sizer->FitInside(device_area_);
    sizer->Layout();
    device_area_->SetVirtualSize(device_area_->GetClientSize().x, sizer->GetMinSize().y);
}

void DhRecoveryPartitionWindow::ProcessOthersMode(ZqDir* first_device, wxSizer* sizer) {
    static const wxBitmap disk = ImageUtil::GetBitmapResource("image/base/disk.png");
    wxFont title_font(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, "Arial",
                      wxFONTENCODING_ISO8859_1);
    wxColour selected_brush = DomainFace::Colour("/face/partition-window/disk-radio-button/selected-brush");
    wxColour selected_pen = DomainFace::Colour("/face/partition-window/disk-radio-button/selected-pen");
    wxColour used = DomainFace::Colour("/face/partition-window/disk-radio-button/used-pen");
    for (ZqDir* device = first_device; device; device = device->next_brother.load(std::memory_order_acquire)) {
        if (!IsSupportFixedDisk() && !device->removable) continue;
        auto* row = new wxWrapSizer(wxHORIZONTAL);
        auto* title = new wxStaticText(device_area_, wxID_ANY, device->name);
        title->SetFont(title_font);
        title->SetBackgroundColour(*wxWHITE);
        ZqDir* partition = device->first_child.load(std::memory_order_acquire);
        bool has_partitions = partition != nullptr;
        for (; partition; partition = partition->next_brother.load(std::memory_order_acquire)) {
            int id = next_button_id_++;
            wxSize size(disk.GetWidth() + 230, disk.GetHeight() + 30);
            auto* button = new DhDiskRadioButton();
            button->Create(device_area_, id, disk, disk, wxDefaultPosition, size, wxBORDER_NONE);
            Bind(wxEVT_DH_RADIO_BUTTON_SELECTED, &DhRecoveryPartitionWindow::OnPartitionClick, this, id);
            button->SetImageTextDistance(10);
            button->SetText(partition->name, kRadioTextRight);
            bool usage_known = partition->IsMounted();
            wxString details = PartitionDetails(*partition);
            button->SetDetails(details, usage_known);
            button->SetToolTip(partition->name + "\n" + details);
            button->SetName(partition->name + ", " + details);
            uint64_t free_size = std::min(partition->free_size, partition->size);
            button->SetUsedSpace(partition->size - free_size);
            button->SetTotalSpace(partition->size);
            button->SetPartition(partition);
            button->SetColours(selected_brush, selected_pen, used);
            button->SetBackgroundColour(*wxWHITE);
            // The label may ask for more; every partition button has this one size.
            button->SetSize(size);
            button->SetMinSize(size);
            button->SetMaxSize(size);
            row->Add(button, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
            radio_manager_->AddRadio(button);
        }
        sizer->Add(title, 0, wxEXPAND | (has_partitions ? 0 : wxBOTTOM), has_partitions ? 0 : 60);
        sizer->Add(row, 0, wxEXPAND);
    }
}

wxString PartitionDetails(const ZqDir& partition) {
    // An image's entry names the image itself as its folder; the helper knows
    // no file-system type for it.
    bool image = partition.dir == partition.path && !partition.path.empty() && !partition.path.StartsWith("/dev/");
    wxString type = partition.fs_type;
    if (type.empty() || type == "UNKNOW") type = image ? _("Disk image") : _("Unknown file system");
    wxString size = partition.size > 0 ? FileUtil::ZLGetFormatSizeFromBytes(partition.size) : _("size unknown");
    wxString text = type + wxString(L" \u00b7 ") + size;
    if (partition.IsMounted() && partition.size > 0)
        text += ", " + wxString::Format(_("%s free"), FileUtil::ZLGetFormatSizeFromBytes(
                                                        std::min(partition.free_size, partition.size)));
    return text;
}

wxWindow* DhRecoveryPartitionWindow::InitialFocus() const {
    if (radio_manager_ && radio_manager_->GetActivedRadio()) return radio_manager_->GetActivedRadio();
    std::vector<DhDiskRadioButton*> buttons = PartitionButtons();
    return buttons.empty() ? static_cast<wxWindow*>(scan_) : buttons.front();
}

void DhRecoveryPartitionWindow::FocusListWhenWaiting() {
    // The list came while the keyboard waited on Scan: it goes to the list.
    if (wxWindow::FindFocus() == scan_ && InitialFocus() != scan_) InitialFocus()->SetFocus();
}

std::vector<wxWindow*> DhRecoveryPartitionWindow::FocusOrder() const {
    std::vector<wxWindow*> order;
    for (DhDiskRadioButton* button : PartitionButtons()) order.push_back(button);
    order.insert(order.end(), {import_link_, back_, scan_});
    return order;
}

// The downcast holds because the radios added to this manager are created as DhDiskRadioButton.
// Without a manager the result is empty.
std::vector<DhDiskRadioButton*> DhRecoveryPartitionWindow::PartitionButtons() const {
    std::vector<DhDiskRadioButton*> buttons;
    if (!radio_manager_) return buttons;
    for (int i = 0; i < radio_manager_->GetCount(); ++i)
        buttons.push_back(static_cast<DhDiskRadioButton*>(radio_manager_->GetRadio(i)));
    return buttons;
}

void DhRecoveryPartitionWindow::OnAddImageFile(wxHyperlinkEvent&) {
    wxString path = ChooseImageFile(this, _("Open disk image file"));
    if (!path.empty()) ImportImage(path);
}

void DhRecoveryPartitionWindow::ImportImage(const wxString& path) {
    // The image the user just named is the one to scan.
    wanted_path_ = path;
    if (radio_manager_) {
        if (DhRadioButton* selected = radio_manager_->GetActivedRadio()) {
            selected->InternalSetValue(false);
            selected->Refresh();
            radio_manager_->ClearSelection();
        }
        // Imported already: selected again, not imported twice.
        SelectWanted();
        if (radio_manager_->GetActivedRadio()) return;
    }
    if (RequestImage(path) &&
        std::find(imported_paths_.begin(), imported_paths_.end(), path) == imported_paths_.end())
        imported_paths_.push_back(path);
}

bool DhRecoveryPartitionWindow::RequestImage(const wxString& path) {
    if (!DomainDr::dr_) return false;
    wxString error;
    if (DomainDr::dr_->AddDeviceAndPartition(query_, path, &error) == 0) {
        // The helper answers imports in order: the answer names no path.
        requested_paths_.push_back(path);
        return true;
    }
    ShowNotice(this, error, wxICON_WARNING);
    return false;
}

wxString ImageRefusalText(const wxString& why) {
    const wxString known = HelperReasonText(why);
    return known.empty() ? why : known;
}

void DhRecoveryPartitionWindow::OnAddDevicePartition(wxThreadEvent& event) {
    if (event.GetInt() == kImageRefused) {
        // Nothing to import: forgotten, so Back and Next do not ask again.
        wxString path = requested_paths_.empty() ? wxString() : requested_paths_.front();
        if (!requested_paths_.empty()) requested_paths_.pop_front();
        imported_paths_.erase(std::remove(imported_paths_.begin(), imported_paths_.end(), path), imported_paths_.end());
        if (wanted_path_ == path) wanted_path_.clear();
        ShowNotice(this, wxString::Format(_("The disk image %s cannot be used: %s."), path,
                                          ImageRefusalText(event.GetString())),
                   wxICON_WARNING);
        return;
    }
    if (!requested_paths_.empty()) requested_paths_.pop_front();
    auto* device = static_cast<ZqDir*>(EventClientData(event));
    if (!device) {
        ShowNotice(this, _("The helper's answer could not be read."), wxICON_WARNING);
        return;
    }
    image_devices_.push_back(device);
    // An image may arrive before any device list (or after one without a root):
    // it then gets an area of its own.
    if (!radio_manager_) radio_manager_ = new DhRadioManager();
    if (!device_area_) MakeDeviceArea();
    AppendDevices(device);
    SelectWanted();
    FocusListWhenWaiting();
    device_area_->Refresh();
}

void DhRecoveryPartitionWindow::OnScan(wxCommandEvent&) {
    if (!radio_manager_ || !DomainDr::dr_ || DomainDr::dr_->IsHelperLost()) return;
    auto* selected = static_cast<DhDiskRadioButton*>(radio_manager_->GetActivedRadio());
    if (!selected || !selected->GetPartition()) return;
    query_->partition = selected->GetPartition();
    wanted_path_ = selected->GetPartition()->path;
    Hide();
    message_code = 3;
    Notify(query_);
}

// Destroying the area takes its child buttons with it. The pointer is reset because callers test
// it to decide whether an area has to be made.
void DhRecoveryPartitionWindow::DestroyDeviceArea() {
    if (!device_area_) return;
    device_area_->Destroy();
    device_area_ = nullptr;
}

void DhRecoveryPartitionWindow::FreeImageDevices() {
    for (ZqDir* device : image_devices_) delete device;
    image_devices_.clear();
}

void DhRecoveryPartitionWindow::OnBack(wxCommandEvent&) {
    // The choice is kept for the next visit (the list is asked for anew).
    if (radio_manager_)
        if (auto* selected = static_cast<DhDiskRadioButton*>(radio_manager_->GetActivedRadio()))
            if (selected->GetPartition()) wanted_path_ = selected->GetPartition()->path;
    delete radio_manager_;
    radio_manager_ = nullptr;
    DestroyDeviceArea();
    waiting_for_list_ = false;
    // The client layer tells the helper to free its tree and destroys the list.
    if (DomainDr::dr_) DomainDr::dr_->FreeDevicePartition(query_);
    query_->partition = nullptr;
    FreeImageDevices();
    Hide();
    message_code = 2;
    Notify(nullptr);
}

void DhRecoveryPartitionWindow::HelperBack() {
    scan_->Enable(true);
    import_link_->Enable(true);
    requested_paths_.clear();
    // The list on show is the lost helper's: the new one knows none of it.
    // Asked for again now if the page is shown, else when it comes back.
    list_is_stale_ = true;
    if (IsShown()) AskForList();
}

void DhRecoveryPartitionWindow::AskForList() {
    list_is_stale_ = false;
    delete radio_manager_;
    radio_manager_ = nullptr;
    DestroyDeviceArea();
    FreeImageDevices();
    if (query_->device_list && DomainDr::dr_) DomainDr::dr_->FreeDevicePartition(query_);
    query_->partition = nullptr;
    waiting_for_list_ = true;
    if (DomainDr::dr_ && !DomainDr::dr_->IsHelperLost()) {
        DomainDr::dr_->FindDevicePartition(query_);
    } else {
        // No list will come from a lost helper: say so (with Reconnect), not an empty page.
        waiting_for_list_ = false;
        TellHelperLost(this, true);
    }
}

// Scan and import need the helper and are disabled; Back is left enabled, so the user can still
// leave the page.
void DhRecoveryPartitionWindow::OnHelperLost(wxThreadEvent&) {
    waiting_for_list_ = false;
    scan_->Enable(false);
    import_link_->Enable(false);
    TellHelperLost(this);
}
