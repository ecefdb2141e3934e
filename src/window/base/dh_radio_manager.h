// Keeps one DhRadioButton of a group selected. Not a window; the buttons belong
// to their parent, and deleting the manager leaves them alone.
#pragma once

#include <cstddef>
#include <vector>

class DhRadioButton;

class DhRadioManager {
public:
    DhRadioManager() = default;

    // Appends button, gives it the next index and this manager.
    DhRadioManager* AddRadio(DhRadioButton* button);
    // Selects button index and clears the one selected before.
    void AcceptStatusChange(int index);
    // After the initial SetValue(true): the first selected button becomes the
    // one the next selection clears.
    void Pack();
    // Forgets the selection (the owner clears the button's value).
    void ClearSelection();
    DhRadioButton* GetActivedRadio() const;
    DhRadioButton* GetRadio(int index) const { return buttons_.at(static_cast<size_t>(index)); }
    DhRadioButton* GetFirstRadio() const { return buttons_.empty() ? nullptr : buttons_.front(); }
    DhRadioButton* GetLastRadio() const { return buttons_.empty() ? nullptr : buttons_.back(); }
    int GetCount() const { return count_; }
    void Show(bool show);
    bool IsShown() const;

private:
    int active_index_ = -1;
    int current_index_ = -1;
    std::vector<DhRadioButton*> buttons_;
    int count_ = 0;
};
