#include "shell_fixture.h"

#include <cstdint>
#include <ostream>

namespace {

using ui::headless::DialogDriver;
using ui::headless::record;

class CommonDlgTest : public ::testing::Test {
protected:
    void SetUp() override { ui::headless::install(); }
    PolicyParams params{};
    // TestMainDlg's destructor writes true through a pointer to this, so it has to outlive the
    // dialog.
    bool destroyed = false;
};

TEST_F(CommonDlgTest, LoadsItsIconAndSetsItLargeAndSmall) {
    TestMainDlg dlg(&params, &destroyed);
    EXPECT_EQ(record().icons_loaded, std::vector<std::uint16_t>{128});
    EXPECT_EQ(dlg.m_hIcon, ui::headless::icon_handle(128));
    EXPECT_EQ(dlg.m_params, &params);
    dlg.DoModal();
    auto icons = record().icons.at(102);
    EXPECT_EQ(icons.first, dlg.m_hIcon);
    EXPECT_EQ(icons.second, dlg.m_hIcon);
}

// "About" in the system menu tells the suite's version, as the version resources do.
TEST_F(CommonDlgTest, AboutInTheSystemMenuTellsTheVersion) {
    TestMainDlg dlg(&params, &destroyed);
    ui::headless::on_dialog([](DialogDriver &d) {
        d.choose_system_command(ui::idm_about);
        d.close();
    });
    dlg.DoModal();
    const auto &menu = record().system_menus.at(102);
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].first, ui::idm_about);
    EXPECT_EQ(menu[0].second, "&About...");
    ASSERT_EQ(record().message_boxes.size(), 1u);
    const auto &box = record().message_boxes[0];
    EXPECT_EQ(box.text, std::string("Tolvanic password policy suite\nVersion ") + TOLVANIC_VERSION_TEXT);
    EXPECT_EQ(box.caption, "About");
    EXPECT_EQ(box.type, ui::mb_icon_information | ui::mb_ok);
    EXPECT_EQ(box.owner_template, 102u);
}

TEST_F(CommonDlgTest, MissingIconResourceLeavesNoIcon) {
    // This comes before the constructor because the constructor does the loading; icon 128, which
    // TestMainDlg asks for, is then not there.
    ui::headless::set_icon_resources({132});
    TestMainDlg dlg(&params, &destroyed);
    EXPECT_EQ(dlg.m_hIcon, nullptr);
    ui::headless::on_dialog([&](DialogDriver &d) {
        d.set_iconic(true);
        d.paint();
        EXPECT_EQ(d.query_drag_icon(), nullptr);
    });
    dlg.DoModal();
}

// x and y fit (client - icon + 1) / 2 in integer division: 101 and 32 give 70 / 2 = 35, where
// leaving out the + 1 would give 34. A client area smaller than the icon gives a negative
// position: (28 - 32 + 1) / 2 = -3 / 2 = -1.
struct PaintCase {
    int client_width, client_height, icon_width, icon_height, x, y;
};

void PrintTo(const PaintCase &c, std::ostream *os) { *os << c.client_width << 'x' << c.client_height; }

class MinimisedPaintTest : public ::testing::TestWithParam<PaintCase> {};

TEST_P(MinimisedPaintTest, DrawsTheIconCentred) {
    const PaintCase &c = GetParam();
    ui::headless::install();
    ui::headless::set_client_rect({0, 0, c.client_width, c.client_height});
    ui::headless::set_system_metric(ui::sm_cxicon, c.icon_width);
    ui::headless::set_system_metric(ui::sm_cyicon, c.icon_height);
    PolicyParams params{};
    bool destroyed = false;
    TestMainDlg dlg(&params, &destroyed);
    ui::headless::on_dialog([&](DialogDriver &d) {
        d.set_iconic(true);
        d.paint();
        EXPECT_EQ(d.query_drag_icon(), dlg.m_hIcon);
    });
    dlg.DoModal();
    ASSERT_EQ(record().paints.size(), 1u);
    const auto &p = record().paints[0];
    EXPECT_FALSE(p.default_paint);
    EXPECT_NE(p.erase_hdc, 0u);  // the paint context's own handle
    EXPECT_EQ(p.icon, dlg.m_hIcon);
    EXPECT_EQ(p.icon_x, c.x);
    EXPECT_EQ(p.icon_y, c.y);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MinimisedPaintTest,
                         ::testing::Values(PaintCase{300, 200, 32, 32, 134, 84},
                                           PaintCase{101, 51, 32, 32, 35, 10},
                                           PaintCase{160, 28, 32, 32, 64, -1},  // rounds toward zero
                                           PaintCase{20, 0, 32, 48, -5, -23}));

TEST_F(CommonDlgTest, NotMinimisedPaintsAsTheBackendDoes) {
    TestMainDlg dlg(&params, &destroyed);
    ui::headless::on_dialog([](DialogDriver &d) { d.paint(); });
    dlg.DoModal();
    ASSERT_EQ(record().paints.size(), 1u);
    EXPECT_TRUE(record().paints[0].default_paint);
    EXPECT_EQ(record().paints[0].icon, nullptr);
    EXPECT_EQ(record().paints[0].erase_hdc, 0u);
}

}  // namespace
