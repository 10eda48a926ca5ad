// The dialog's property grid: the grid control, with the width of its name column settable
// (the dialog gives the names half the grid).
#pragma once

#include "ui/property_grid.h"

class MyPropertyGrid : public ui::PropertyGridCtrl {
public:
    void SetLeftColumnWidth(int width) {
        m_nLeftColumnWidth = width;
        AdjustLayout();
    }
    int GetLeftColumnWidth() const { return m_nLeftColumnWidth; }
};
