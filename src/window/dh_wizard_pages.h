// The three wizard pages in the main frame: stacked at one place below the
// toolbar, the type page visible first, wired once so they switch among
// themselves (type -> drive: code 1; drive -> type: 2; drive -> scan: 3;
// scan -> drive: 4) without the frame's help.
#pragma once

#include <wx/bitmap.h>

#include <memory>

class DhRecoveryFileWindow;
class DhRecoveryPartitionWindow;
class DhRecoveryTypeWindow;
class wxWindow;

class DhWizardPages {
public:
    enum { kTypePageId = 2004, kPartitionPageId = 2005, kScanPageId = 2006 };

    // Cuts the page background (0, top) to the end out of background and
    // creates the pages on panel.
    bool Create(wxWindow* panel, const wxBitmap& background, int top);
    // The window was resized: the page background is cut anew from background
    // (the main background at the window's size) and every page fits it.
    void FitTo(const wxBitmap& background, int top);
    // Relabels the pages in this order, visible or not.
    void ChangeLanguage();
    // Imports a disk image and selects it on the drive page, going there from
    // the type page; during a scan the user is told to go back first.
    void OpenImage(const wxString& path);
    // A new helper connection: the drive page works again.
    void HelperBack();

    // The page on show (null while none is).
    class DhWizardPage* VisiblePage() const;

    DhRecoveryTypeWindow* TypePage() const { return type_page_; }
    DhRecoveryPartitionWindow* PartitionPage() const { return partition_page_; }
    DhRecoveryFileWindow* ScanPage() const { return scan_page_; }

private:
    // Shared by the pages, none of which owns it.
    std::unique_ptr<wxBitmap> page_background_;
    DhRecoveryTypeWindow* type_page_ = nullptr;
    DhRecoveryPartitionWindow* partition_page_ = nullptr;
    DhRecoveryFileWindow* scan_page_ = nullptr;
};
