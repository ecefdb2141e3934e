#include "window/base/dh_radio_manager.h"

#include "window/base/dh_radio_button.h"

DhRadioManager* DhRadioManager::AddRadio(DhRadioButton* button) {
    buttons_.push_back(button);
    // The index equals the position in buttons_, which the lookups rely on.
    button->SetRadioIndex(count_++);
    button->SetRadioManager(this);
    return this;
}

void DhRadioManager::AcceptStatusChange(int index) {
    if (index < 0 || index >= count_) return;
    if (current_index_ >= 0) {
        DhRadioButton* previous = buttons_[static_cast<size_t>(current_index_)];
        previous->InternalSetValue(false);
        previous->Refresh(true);
    }
    // Also a group that starts with nothing selected keeps one selected.
    current_index_ = index;
    DhRadioButton* selected = buttons_[static_cast<size_t>(index)];
    selected->InternalSetValue(true);
    active_index_ = index;
    selected->Refresh(true);
}

void DhRadioManager::Pack() {
    for (int i = 0; i < count_; ++i) {
        if (buttons_[static_cast<size_t>(i)]->GetValue()) {
            active_index_ = current_index_ = i;
            return;
        }
    }
}

void DhRadioManager::ClearSelection() { active_index_ = current_index_ = -1; }

DhRadioButton* DhRadioManager::GetActivedRadio() const {
    if (active_index_ < 0 || active_index_ >= count_) return nullptr;
    return buttons_[static_cast<size_t>(active_index_)];
}

void DhRadioManager::Show(bool show) {
    for (DhRadioButton* button : buttons_) button->Show(show);
}

// The first button speaks for the group, since Show treats them alike.
bool DhRadioManager::IsShown() const { return !buttons_.empty() && buttons_.front()->IsShown(); }
