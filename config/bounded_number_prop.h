// The grid row of every numeric option: whole numbers within fixed bounds, the word
// "disabled" where the option can be switched off, and a chain of neighbours whose values may
// not increase from its head to its tail.
#pragma once

#include "ui/property_grid.h"

class CBoundedNumberSubProp : public ui::GridProperty {
public:
    // Directions of PropagateValue.
    enum Direction : unsigned { upper_side = 1, lower_side = 2, both_sides = 3 };

    CBoundedNumberSubProp(const char *name, int value, const char *description, int nMin,
                          int nMax);

    std::string FormatProperty() const override;
    bool OnUpdateValue(const std::string &text) override;
    // Moves the neighbours that `value` would put out of order.
    void PropagateValue(int value, unsigned directions);

    // The spin control steps the editor's text only (the commit takes it when the edit ends).
    // Where "disabled" is accepted it stands above every number: up from the largest number
    // gives "disabled", down from "disabled" the largest number, up from it stays.
    std::string SpinText(const std::string &text, int delta) const override;

    int GetNumber() const { return GetValue().integer; }
    bool AcceptsDisabled() const { return m_pUpper != nullptr; }

    int m_nMin;
    int m_nMax;
    CBoundedNumberSubProp *m_pUpper = nullptr;  // toward the head; not owned
    CBoundedNumberSubProp *m_pLower = nullptr;  // toward the tail; not owned

    // Whether a range message of any bounded number row is on screen.
    static bool RangeMessageShown();

private:
    void SetNumber(int value);
    void Changed();
};

namespace config {
constexpr const char *disabled_word = "disabled";
constexpr const char *range_text = "Must be an integer between %d and %d";
constexpr const char *range_or_disabled_text =
    "Must be an integer between %d and %d or the word \"disabled\"";
}  // namespace config
