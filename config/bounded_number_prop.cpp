/*
 * Keeps a chain of numeric rows in order while the user edits one of them. A committed text enters
 * through OnUpdateValue, which takes the word for disabled, refuses a number out of range with a
 * message, or has PropagateValue move the neighbours before the row's own value is stored. Every
 * row changed on the way reports to the grid through Changed.
 */
#include "config/bounded_number_prop.h"

#include "config/configuration_text.h"
#include "engine/params.h"

#include <cstdio>

namespace {
// One flag for the whole program: set just before a range message is shown, cleared as soon
// as it is closed.
bool range_message_shown = false;
}  // namespace

CBoundedNumberSubProp::CBoundedNumberSubProp(const char *name, int value,
                                             const char *description, int nMin, int nMax)
    : ui::GridProperty(name, ui::PropertyValue(value), description), m_nMin(nMin), m_nMax(nMax) {
    EnableSpinControl(true, m_nMin, m_nMax);
}

bool CBoundedNumberSubProp::RangeMessageShown() { return range_message_shown; }

std::string CBoundedNumberSubProp::FormatProperty() const {
    if (GetNumber() == disabled_length) return config::disabled_word;
    return ui::GridProperty::FormatProperty();
}

bool CBoundedNumberSubProp::OnUpdateValue(const std::string &text) {
    // An unchanged text is accepted before the range is looked at, so nothing is stored and no
    // neighbour moves, even if the starting value lies outside the bounds.
    if (text == FormatProperty()) return true;

    // Seven letters are compared, so "disable" and "disabled" both match, in lower case only. A
    // row without an upper neighbour goes on to be read as a number.
    if (text.compare(0, 7, "disable") == 0 && m_pUpper != nullptr) {
        SetNumber(disabled_length);
        PropagateValue(disabled_length, both_sides);
        Changed();
        return true;
    }

    int number = ui::read_decimal(text);
    if (number < m_nMin || number > m_nMax) {
        // A commit that arrives while the message is still open returns true without storing
        // anything, so a second message is not stacked on the first.
        if (range_message_shown) return true;
        char message[128];
        std::snprintf(message, sizeof message,
                      m_pUpper != nullptr ? config::range_or_disabled_text : config::range_text,
                      m_nMin, m_nMax);
        range_message_shown = true;
        ui::message_box(m_pWndList != nullptr ? m_pWndList->GetDialog() : nullptr, message,
                        config::dialog_caption, ui::mb_ok | ui::mb_icon_error);
        range_message_shown = false;
        return false;
    }

    PropagateValue(number, both_sides);
    bool stored = TextToVar(text);
    Changed();
    return stored;
}

void CBoundedNumberSubProp::PropagateValue(int value, unsigned directions) {
    // The recursion keeps to one direction, so a moved neighbour never pushes back. With 24, 11,
    // 8, 7, changing 11 to 5 lowers 7 and then 8 to 5; changing 8 to 12 raises 11 to 12 and stops
    // at 24.
    if ((directions & upper_side) != 0 && m_pUpper != nullptr && value > m_pUpper->GetNumber()) {
        m_pUpper->PropagateValue(value, upper_side);
        // The head of a chain is never disabled.
        if (m_pUpper->m_pUpper != nullptr || value != disabled_length) m_pUpper->SetNumber(value);
        m_pUpper->Changed();
    }
    if ((directions & lower_side) != 0 && m_pLower != nullptr && value < m_pLower->GetNumber()) {
        // Below a head, a disabled member keeps the rest of the chain as it is.
        if (m_pUpper == nullptr && m_pLower->GetNumber() == disabled_length) return;
        m_pLower->PropagateValue(value, lower_side);
        m_pLower->SetNumber(value);
        m_pLower->Changed();
    }
}

std::string CBoundedNumberSubProp::SpinText(const std::string &text, int delta) const {
    if (m_pUpper != nullptr) {
        if (text.compare(0, 7, "disable") == 0)
            return delta < 0 ? std::to_string(m_nMax) : std::string(config::disabled_word);
        if (delta > 0 && ui::read_decimal(text) >= m_nMax) return config::disabled_word;
    }
    return ui::GridProperty::SpinText(text, delta);
}

void CBoundedNumberSubProp::SetNumber(int value) { SetValue(ui::PropertyValue(value)); }

void CBoundedNumberSubProp::Changed() {
    if (m_pWndList != nullptr) m_pWndList->OnPropertyChanged(this);
}
