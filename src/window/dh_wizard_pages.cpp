#include "window/dh_wizard_pages.h"

#include "common/image_util.h"
#include "window/dh_page_util.h"
#include "window/dh_recovery_file_window.h"
#include "window/dh_recovery_partition_window.h"
#include "window/dh_recovery_type_window.h"

bool DhWizardPages::Create(wxWindow* panel, const wxBitmap& background, int top) {
    int width = background.GetWidth();
    // A background 600 high with top at 80 leaves a page picture 520 high.
    page_background_.reset(
        ImageUtil::GetBackgroundImageFromPositionP(background, 0, top, width, background.GetHeight() - top));
    if (!page_background_) return false;
    wxBitmap* page = page_background_.get();
    type_page_ = new DhRecoveryTypeWindow();
    partition_page_ = new DhRecoveryPartitionWindow();
    scan_page_ = new DhRecoveryFileWindow();
    if (!type_page_->Create(page, panel, kTypePageId, wxPoint(0, top), wxDefaultSize, wxBORDER_SUNKEN)) return false;
    if (!partition_page_->Create(page, panel, kPartitionPageId, wxPoint(0, top), wxDefaultSize, wxBORDER_SUNKEN))
        return false;
    partition_page_->Hide();
    if (!scan_page_->Create(page, panel, kScanPageId, wxPoint(0, top), wxDefaultSize, wxBORDER_SUNKEN)) return false;
    scan_page_->Hide();
    // Links come in pairs, one for each direction. The type and scan pages have no direct link, so
    // a change between them goes through the partition page.
    type_page_->AddObserver(partition_page_);
    partition_page_->AddObserver(type_page_);
    scan_page_->AddObserver(partition_page_);
    partition_page_->AddObserver(scan_page_);
    return true;
}

void DhWizardPages::FitTo(const wxBitmap& background, int top) {
    if (!page_background_) return;
    // In place: the pages hold this bitmap by its address.
    *page_background_ = ImageUtil::GetBackgroundImageFromPosition(background, 0, top, background.GetWidth(),
                                                                  background.GetHeight() - top);
    for (DhWizardPage* page : std::initializer_list<DhWizardPage*>{type_page_, partition_page_, scan_page_})
        if (page) page->FitBackground();
}

void DhWizardPages::ChangeLanguage() {
    if (type_page_) type_page_->ChangeLanguage();
    if (partition_page_) partition_page_->ChangeLanguage();
    if (scan_page_) scan_page_->ChangeLanguage();
}

void DhWizardPages::OpenImage(const wxString& path) {
    if (scan_page_->IsShown()) {
        ShowNotice(scan_page_, wxString::Format(_("Go back to the drive page to open %s."), path), wxICON_INFORMATION);
        return;
    }
    if (type_page_->IsShown()) type_page_->GoNext();
    partition_page_->ImportImage(path);
}

DhWizardPage* DhWizardPages::VisiblePage() const {
    for (DhWizardPage* page : std::initializer_list<DhWizardPage*>{type_page_, partition_page_, scan_page_})
        if (page && page->IsShown()) return page;
    return nullptr;
}

void DhWizardPages::HelperBack() { partition_page_->HelperBack(); }
