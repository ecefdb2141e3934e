// The wizard's first page: which kinds of files to look for, and whether to look
// at every byte. Next hands the scan mask (bit 1 photos, 2 media, 4 documents; 0
// every type; plus the deep-scan bit) to the drive page with message code 1;
// code 2 (the drive page's Back) shows it again.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

#include <utility>
#include <vector>

#include "window/dh_wizard_page.h"

class DhCheckButton;
class DhWordButton;

// The mask Next sends: 0 when All is checked or nothing is.
int RecoveryTypeMask(bool all, bool photo, bool document, bool media);

class DhRecoveryTypeWindow : public DhWizardPage {
public:
    enum { kAllId = 1, kPhotoId = 2, kDocumentId = 3, kMediaId = 4, kNextId = 5, kDeepId = 6 };

    DhRecoveryTypeWindow() = default;
    void AcceptMessage(CjxSubject* subject, void* message) override;
    void SetupString() override;

    std::vector<wxWindow*> FocusOrder() const override;
    DhWordButton* DefaultButton() const override { return next_; }

    DhCheckButton* CheckButton(int id) const;
    // What Next does: hands the mask on and hides the page.
    void GoNext();
    DhWordButton* NextButton() const { return next_; }
    DhCheckButton* DeepScanButton() const { return deep_; }

protected:
    bool BuildPage() override;
    void PaintPage(wxDC& dc) override;
    // The cards and the deep-scan box stay centred, Next at the bottom.
    void LayoutPage() override;

private:
    void CutCardBackgrounds();
    void OnNext(wxCommandEvent& event);
    void DoControlNextLayout(wxSizeEvent& event);
    void OnKindToggled(wxCommandEvent& event);
    void SetShownValue(DhCheckButton* button, bool value);

    DhCheckButton* all_ = nullptr;
    DhCheckButton* photo_ = nullptr;
    DhCheckButton* document_ = nullptr;
    DhCheckButton* media_ = nullptr;
    DhCheckButton* deep_ = nullptr;  // also files that do not start on a sector
    DhWordButton* next_ = nullptr;
    // Each card and its place on the page at the skin's own width.
    std::vector<std::pair<DhCheckButton*, wxPoint>> cards_;
    wxPoint deep_at_;

    wxDECLARE_DYNAMIC_CLASS(DhRecoveryTypeWindow);
    wxDECLARE_EVENT_TABLE();
};
