// The about dialog: the icon, the product's name and version, the legal line, a
// link to the home page and an Ok button. AboutDialogBase runs a fixed series of
// hooks; AboutDialog keeps the content hooks and leaves the rest empty, so it is
// an ordinary dialog with a caption.
#pragma once

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dialog.h>

#include <vector>

class AboutDialogBase : public wxDialog {
public:
    enum { kOkId = wxID_OK };

    AboutDialogBase() = default;
    ~AboutDialogBase() override;
    // Takes ownership of background (may be null).
    virtual bool Create(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxString& title,
                        const wxPoint& position, const wxSize& size, long style);

    wxButton* OkButton() const { return ok_button_; }
    // The controls CreateControl placed, in order: icon, name, legal line, link.
    const std::vector<wxWindow*>& ContentControls() const { return content_; }

protected:
    virtual void OnPaint(wxPaintEvent& event);
    virtual void PaintTitle(wxDC&) {}
    virtual void PaintBg(wxDC& dc);
    virtual void CreateOkButton();
    virtual void CreateControl();
    virtual void CreateTitleControl() {}
    virtual void OnLeftDown(wxMouseEvent&) {}
    virtual void OnMouseMove(wxMouseEvent&) {}
    virtual void OnLeftUp(wxMouseEvent&) {}
    virtual void SetShapeRegion(int, int) {}
    void OnCloseWindow(wxCommandEvent& event);
    void OnCloseBox(wxCloseEvent& event);
    void OnLeftDownEvent(wxMouseEvent& event) { OnLeftDown(event); }
    void OnMouseMoveEvent(wxMouseEvent& event) { OnMouseMove(event); }
    void OnLeftUpEvent(wxMouseEvent& event) { OnLeftUp(event); }

    wxBitmap* icon_ = nullptr;
    wxBitmap* background_ = nullptr;
    wxButton* ok_button_ = nullptr;
    std::vector<wxWindow*> content_;

private:
    wxDECLARE_DYNAMIC_CLASS(AboutDialogBase);
    wxDECLARE_EVENT_TABLE();
};

class AboutDialog : public AboutDialogBase {
public:
    bool Create(wxBitmap* background, wxWindow* parent, wxWindowID id, const wxString& title,
                const wxPoint& position, const wxSize& size, long style) override {
        return AboutDialogBase::Create(background, parent, id, title, position, size, style);
    }

protected:
    void CreateTitleControl() override {}
    void PaintTitle(wxDC&) override {}
    void PaintBg(wxDC&) override {}
    void OnLeftDown(wxMouseEvent&) override {}
    void OnMouseMove(wxMouseEvent&) override {}
    void OnLeftUp(wxMouseEvent&) override {}
    void SetShapeRegion(int, int) override {}
};
