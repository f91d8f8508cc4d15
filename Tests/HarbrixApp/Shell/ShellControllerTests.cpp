// The application shell without a display: what the tray item shows, where the alert panel goes, the menus.

#include "HarbrixApp/App/HarbrixMain.h"
#include "HarbrixApp/Controllers/ConnectionAlertHUDController.h"
#include "HarbrixApp/Controllers/MenuBarBrixController.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "TestSupport/TemporaryHome.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

namespace {

using Mode = FirewallOperationMode;

TEST(MenuBarRenderTable, EveryModeWithAndWithoutPromptsAndBlockedConnections) {
    struct Case {
        Mode mode;
        std::size_t prompts;
        std::int64_t blocked;
        const char* symbol;
        QColor tint;
        const char* text;
    };
    const QColor amber = QColor::fromRgbF(1.00f, 0.72f, 0.30f);
    const QColor mint = QColor::fromRgbF(0.28f, 0.90f, 0.76f);
    const QColor sky = QColor::fromRgbF(0.50f, 0.82f, 0.98f);
    const QColor rose = QColor::fromRgbF(1.00f, 0.39f, 0.49f);
    const Case cases[] = {
        {Mode::alert, 3, 5, "exclamationmark.shield.fill", amber, " !3"}, // prompts hide the blocked count
        {Mode::alert, 0, 0, "checkmark.shield.fill", mint, ""},
        {Mode::alert, 0, 12, "checkmark.shield.fill", mint, " 12"},
        {Mode::silentAllow, 0, 0, "shield.lefthalf.filled", sky, ""},
        {Mode::silentAllow, 4, 1, "shield.lefthalf.filled", sky, " 1"},
        {Mode::silentDeny, 0, 0, "hand.raised.shield.fill", mint, " DENY"},
        {Mode::silentDeny, 2, 2, "hand.raised.shield.fill", mint, " 2"},
        {Mode::lockdown, 0, 0, "lock.shield.fill", rose, " LOCK"},
        {Mode::lockdown, 7, 1234, "lock.shield.fill", rose, " LOCK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.mode) + " prompts=" + std::to_string(c.prompts) + " blocked=" +
                     std::to_string(c.blocked));
        const MenuBarRenderState state = menuBarRenderState(c.mode, c.prompts, c.blocked);
        EXPECT_EQ(state.symbol, c.symbol);
        EXPECT_EQ(state.tint, c.tint);
        EXPECT_EQ(state.text, c.text);
    }
}

TEST(MenuBarRenderTable, TheIconCarriesTheTextToTheRightOfTheSymbol) {
    const QImage bare = menuBarIconImage(menuBarRenderState(Mode::alert, 0, 0), 22);
    const QImage locked = menuBarIconImage(menuBarRenderState(Mode::lockdown, 0, 0), 22);
    EXPECT_EQ(bare.size(), QSize(22, 22));
    ASSERT_GT(locked.width(), 40);
    // Something is drawn in the text's part of the picture.
    bool inked = false;
    for (int x = 24; x < locked.width() && !inked; ++x) {
        for (int y = 0; y < locked.height() && !inked; ++y) {
            inked = qAlpha(locked.pixel(x, y)) > 0;
        }
    }
    EXPECT_TRUE(inked);
}

TEST(MenuBarTooltip, NamesModeAndProfileAndEndsInTheSeparatorWithoutAProfile) {
    EXPECT_EQ(menuBarTooltip(Mode::alert, JelkLanguage::en, std::nullopt), "Harbrix · Alert Mode · ");
    EXPECT_EQ(menuBarTooltip(Mode::lockdown, JelkLanguage::tr, std::nullopt), "Harbrix · Tam Kilit · ");
    EXPECT_EQ(menuBarTooltip(Mode::silentDeny, JelkLanguage::en, "Café <Work>"),
              "Harbrix · Silent Deny · Café <Work>");
}

TEST(AlertPanelPlacement, TopRightOfTheAvailableAreaOfThePointersScreen) {
    const AlertHUDScreen left{QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048)}; // a top panel of 32
    const AlertHUDScreen right{QRect(1920, 0, 2560, 1440), QRect(1920, 0, 2500, 1440)}; // a dock on the right
    struct Case {
        const char* name;
        std::vector<AlertHUDScreen> screens;
        std::size_t primary;
        QPoint pointer;
        std::optional<QPoint> origin;
    };
    const Case cases[] = {
        {"pointer on the only screen", {left}, 0, QPoint(10, 10), QPoint(1920 - 454 - 18, 32 + 18)},
        {"pointer on the second screen", {left, right}, 0, QPoint(3000, 700), QPoint(1920 + 2500 - 454 - 18, 18)},
        {"pointer back on the first", {left, right}, 1, QPoint(1919, 1079), QPoint(1920 - 454 - 18, 50)},
        {"pointer off every screen: the primary", {left, right}, 1, QPoint(-50, -50), QPoint(3948, 18)},
        {"no screens: left where it is", {}, 0, QPoint(0, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alertHUDPanelOrigin(c.screens, c.primary, c.pointer), c.origin);
    }
}

class ShellMenuTest : public ::testing::Test {
protected:
    TestSupport::TemporaryHome home_;
    BrixStudioFixture fixture_;
    BrixStudioViewModel& vm() { return fixture_.viewModel(); }
};

TEST_F(ShellMenuTest, ProductMenuItemsShortcutsAndTitlesFollowModeAndLanguage) {
    int studioOpened = 0;
    JelkCustomMenu menu = harbrixProductMenu(vm(), [&] { ++studioOpened; });
    ASSERT_EQ(menu.title(), "Harbrix");
    struct Row {
        const char* title; // empty: a divider
        const char* shortcut;
    };
    const Row rows[] = {
        {"Enable Panic Lockdown", "Ctrl+Alt+L"},
        {"Interactive Alert Mode", "Ctrl+Alt+1"},
        {"Silent Allow (Learning)", "Ctrl+Alt+2"},
        {"Silent Deny (Strict)", "Ctrl+Alt+3"},
        {"", ""},
        {"New Firewall Rule…", "Ctrl+N"},
        {"Test Floating Alert HUD", "Ctrl+Alt+T"},
        {"", ""},
        {"Import Little Snitch .lsrules…", "Ctrl+Shift+I"},
        {"Export Security Report (Markdown)…", "Ctrl+Shift+E"},
    };
    ASSERT_EQ(menu.elements.size(), std::size(rows));
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        SCOPED_TRACE(index);
        const JelkMenuElement& element = menu.elements[index];
        if (*rows[index].title == '\0') {
            EXPECT_EQ(element.kind, JelkMenuElement::Kind::divider);
            continue;
        }
        EXPECT_EQ(element.title(), rows[index].title);
        EXPECT_EQ(jelkKeySequence(element.keyEquivalent, element.modifiers).toString(QKeySequence::PortableText),
                  QString::fromLatin1(rows[index].shortcut));
        EXPECT_FALSE(element.isEnabled);
        EXPECT_FALSE(element.isHidden);
    }

    // Lockdown from silent deny and back to silent deny, the title following the mode; Turkish at the next look.
    menu.elements[3].action();
    menu.elements[0].action();
    EXPECT_EQ(vm().settings().operationMode, Mode::lockdown);
    EXPECT_EQ(menu.elements[0].title(), "Exit Panic Lockdown");
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_EQ(menu.elements[0].title(), "Tam Kilitten Çık");
    menu.elements[0].action();
    EXPECT_EQ(vm().settings().operationMode, Mode::silentDeny);
    EXPECT_EQ(menu.elements[0].title(), "Tam Kilidi Etkinleştir");

    // A new rule opens the studio first, then the empty editor.
    menu.elements[5].action();
    EXPECT_EQ(studioOpened, 1);
    EXPECT_TRUE(vm().isRuleSheetPresented());
}

TEST_F(ShellMenuTest, TrayMenuIsRebuiltWithTheCurrentModeCheckedAndChoosesModes) {
    int studioOpened = 0;
    MenuBarBrixController controller(vm(), [&] { ++studioOpened; });
    vm().setOperationMode(Mode::silentAllow);
    QMenu* menu = controller.rebuildContextMenu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    QStringList checked;
    for (QAction* action : menu->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->isChecked()) {
            checked << action->text();
        }
    }
    EXPECT_EQ(titles, (QStringList{"Open Harbrix Studio", "-", "Alert Mode", "Silent Allow", "Silent Deny", "Lockdown",
                                   "-", "Test Floating Alert HUD", "Quit Harbrix"}));
    EXPECT_EQ(checked, QStringList{"Silent Allow"});
    EXPECT_EQ(menu->actions().last()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // Choosing lockdown sets that mode (not the toggle); the item redraws and the next menu is in Turkish.
    menu->actions()[5]->trigger();
    EXPECT_EQ(vm().settings().operationMode, Mode::lockdown);
    EXPECT_EQ(controller.renderState().text, " LOCK");
    menu->actions()[0]->trigger();
    EXPECT_EQ(studioOpened, 1);
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_TRUE(controller.toolTip().startsWith(QStringLiteral("Harbrix · Tam Kilit · ")));
    menu = controller.rebuildContextMenu();
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Harbrix Stüdyoyu Aç"));
    EXPECT_EQ(menu->actions().last()->text(), QStringLiteral("Harbrix'dan Çık"));

    controller.tearDown();
    EXPECT_EQ(controller.statusItem(), nullptr);
    vm().setOperationMode(Mode::alert); // no redraw after tear-down
    EXPECT_EQ(controller.renderState().text, " LOCK");
}

TEST(HarbrixURLArguments, OnlyHarbrixLinksInOrder) {
    EXPECT_EQ(harbrixURLArguments({"Harbrix", "--verbose", "harbrix://mode/lockdown", "https://x", "HARBRIX:simulate"}),
              (QStringList{"harbrix://mode/lockdown", "HARBRIX:simulate"}));
}

} // namespace
