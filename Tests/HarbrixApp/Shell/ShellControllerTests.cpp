// The application shell without a display: what the tray item shows, where the alert panel goes, the menus.

#include "HarbrixApp/App/HarbrixAppDelegate.h"
#include "HarbrixApp/App/HarbrixMain.h"
#include "HarbrixApp/Controllers/BrixStudioWindowController.h"
#include "HarbrixApp/Controllers/ConnectionAlertHUDController.h"
#include "HarbrixApp/Controllers/MenuBarBrixController.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/ViewModels/BrixStudioViewModel.h"
#include "HarbrixCore/Services/BrixStoreService.h"
#include "JelkKit/Design/Runtime/JelkUIRuntime.h"
#include "JelkKit/Design/Theme/JelkDarkPalette.h"
#include "JelkKit/UI/Platform/JelkX11WindowHints.h"
#include "TestSupport/TemporaryHome.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <tuple>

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
        MenuBarBadge badge;
    };
    const QColor amber = QColor::fromRgbF(1.00f, 0.72f, 0.30f);
    const QColor mint = QColor::fromRgbF(0.28f, 0.90f, 0.76f);
    const QColor sky = QColor::fromRgbF(0.50f, 0.82f, 0.98f);
    const QColor rose = QColor::fromRgbF(1.00f, 0.39f, 0.49f);
    const QColor violet = QColor::fromRgbF(0.72f, 0.58f, 1.00f); // not the alert mode's mint
    using Kind = MenuBarBadge::Kind;
    const Case cases[] = {
        // prompts hide the blocked count; the badge counts queued alerts only, so that no number shows while
        // nothing waits for an answer
        {Mode::alert, 3, 5, "exclamationmark.shield.fill", amber, " !3", {Kind::count, 3}},
        {Mode::alert, 0, 0, "checkmark.shield.fill", mint, "", {}},
        {Mode::alert, 0, 12, "checkmark.shield.fill", mint, " 12", {}},
        {Mode::silentAllow, 0, 0, "shield.lefthalf.filled", sky, "", {}},
        {Mode::silentAllow, 4, 1, "shield.lefthalf.filled", sky, " 1", {}},
        {Mode::silentDeny, 0, 0, "hand.raised.shield.fill", violet, " DENY", {Kind::deny, 0}},
        {Mode::silentDeny, 2, 2, "hand.raised.shield.fill", violet, " 2", {Kind::deny, 0}},
        {Mode::lockdown, 0, 0, "lock.shield.fill", rose, " LOCK", {Kind::lock, 0}},
        {Mode::lockdown, 7, 1234, "lock.shield.fill", rose, " LOCK", {Kind::lock, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.mode) + " prompts=" + std::to_string(c.prompts) +
                     " blocked=" + std::to_string(c.blocked));
        const MenuBarRenderState state = menuBarRenderState(c.mode, c.prompts, c.blocked);
        EXPECT_EQ(state.symbol, c.symbol);
        EXPECT_EQ(state.tint, c.tint);
        EXPECT_EQ(state.text, c.text);
        EXPECT_EQ(state.badge, c.badge);
    }
}

// Tray hosts give the icon a square slot: every size is square, drawn at that size, with the badge inside it.
TEST(MenuBarIcon, SquareAtEveryHostSizeWithTheBadgeInsideItsBottomRightCorner) {
    using Kind = MenuBarBadge::Kind;
    const MenuBarBadge badges[] = {{Kind::count, 3},    {Kind::count, 12}, {Kind::count, 99},
                                   {Kind::count, 1234}, {Kind::lock, 0},   {Kind::deny, 0}};
    for (const int size : {16, 22, 24, 32}) {
        for (const MenuBarBadge& badge : badges) {
            SCOPED_TRACE("size " + std::to_string(size) + " count " + std::to_string(badge.count) + " kind " +
                         std::to_string(static_cast<int>(badge.kind)));
            const MenuBarBadgeLayout layout = menuBarBadgeLayout(badge, size);
            EXPECT_TRUE(QRectF(0, 0, size, size).contains(layout.rect)) << layout.rect.width();
            EXPECT_DOUBLE_EQ(layout.rect.right(), size);
            EXPECT_DOUBLE_EQ(layout.rect.bottom(), size);
            // Higher than half the icon, so that a digit is at least 7 pixels high even at 16; narrowed no more
            // than to three quarters.
            EXPECT_GE(layout.rect.height(), size * 0.5);
            EXPECT_GE(layout.textScale, 0.75);
        }
        EXPECT_TRUE(menuBarBadgeLayout({}, size).rect.isEmpty());
    }
    EXPECT_EQ(menuBarBadgeText(7), "7");
    EXPECT_EQ(menuBarBadgeText(99), "99");
    EXPECT_EQ(menuBarBadgeText(100), "99+");
}

// What the badge looks like: the tint, dark ink on it, and a transparent gap that parts it from the shield.
TEST(MenuBarIcon, BadgeIsDarkInkOnTheTintAndAbsentWithoutOne) {
    const auto inkAndTint = [](const QImage& image, const QRectF& area, const QColor& tint) {
        int ink = 0;
        int tinted = 0;
        for (int y = static_cast<int>(area.top()); y < static_cast<int>(area.bottom()); ++y) {
            for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 250) {
                    continue;
                }
                if (pixel.lightness() < 60) {
                    ++ink;
                } else if (std::abs(pixel.red() - tint.red()) < 8 && std::abs(pixel.green() - tint.green()) < 8 &&
                           std::abs(pixel.blue() - tint.blue()) < 8) {
                    ++tinted;
                }
            }
        }
        return std::pair(ink, tinted);
    };
    for (const int size : {16, 22, 32}) {
        for (const auto& [mode, prompts, blocked] :
             {std::tuple(Mode::alert, 3, 0), std::tuple(Mode::silentDeny, 0, 0), std::tuple(Mode::lockdown, 0, 0),
              std::tuple(Mode::alert, 250, 0)}) {
            SCOPED_TRACE(rawValue(mode) + " at " + std::to_string(size));
            const MenuBarRenderState state = menuBarRenderState(mode, prompts, blocked);
            const QImage image = menuBarIconImage(state, size);
            ASSERT_EQ(image.size(), QSize(size, size));
            const QRectF badge = menuBarBadgeLayout(state.badge, size).rect;
            const auto [ink, tinted] = inkAndTint(image, badge, state.tint);
            EXPECT_GE(ink, size / 4) << "the badge's glyph or number";
            EXPECT_GE(tinted, size / 4) << "the badge's ground";
            // The gap just above the badge's middle is clear (but for the badge's own soft edge).
            EXPECT_LT(qAlpha(image.pixel(static_cast<int>(badge.center().x()), static_cast<int>(badge.top()) - 1)), 40);
        }
        // No badge: nothing dark is drawn (the shield's check mark is cut out of it, not inked).
        const MenuBarRenderState bare = menuBarRenderState(Mode::alert, 0, 0);
        const QImage image = menuBarIconImage(bare, size);
        EXPECT_EQ(inkAndTint(image, QRectF(0, 0, size, size), bare.tint).first, 0);
    }
}

// A badge (the queued alerts' count, silent deny's mark, the lock) covers the glyph inside the shield: what is left
// of the shield must still tell the modes apart, by its shape (for an eye that cannot tell the tints) and by its
// colour, at every size a tray host asks for, with a narrow badge and a full-width one.
TEST(MenuBarIcon, EveryModeIsRecognisableUnderTheSameBadgeAndWithoutOne) {
    struct State {
        const char* name;
        Mode mode;
        std::size_t prompts;
        std::int64_t blocked;
    };
    // What the part of the icon outside the badge and its gap looks like: which pixels are drawn, and their
    // average colour.
    struct Look {
        std::vector<bool> drawn;
        QColor colour;
    };
    const auto look = [](const MenuBarRenderState& state, int size) {
        const QImage image = menuBarIconImage(state, size);
        const double gap = std::max(1.0, size / 16.0) + 1;
        const QRectF covered = menuBarBadgeLayout(state.badge, size).rect.adjusted(-gap, -gap, 0, 0);
        Look result;
        long red = 0, green = 0, blue = 0, opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const bool hidden = covered.contains(QPointF(x + 0.5, y + 0.5));
                const QColor pixel = image.pixelColor(x, y);
                result.drawn.push_back(!hidden && pixel.alpha() >= 128);
                if (!hidden && pixel.alpha() >= 250) {
                    red += pixel.red();
                    green += pixel.green();
                    blue += pixel.blue();
                    ++opaque;
                }
            }
        }
        if (opaque > 0) {
            result.colour = QColor(int(red / opaque), int(green / opaque), int(blue / opaque));
        }
        return result;
    };
    const auto shapeDifference = [](const Look& a, const Look& b) {
        int different = 0;
        for (std::size_t i = 0; i < a.drawn.size(); ++i) {
            different += a.drawn[i] != b.drawn[i] ? 1 : 0;
        }
        return different;
    };
    const auto colourDistance = [](const QColor& a, const QColor& b) {
        return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
    };
    for (const std::int64_t count : {std::int64_t{3}, std::int64_t{1234}}) {
        const auto prompts = static_cast<std::size_t>(count);
        const std::vector<std::vector<State>> groups = {
            // The same counts in every mode (only the alert mode's queued alerts make a count badge).
            {{"alert with questions", Mode::alert, prompts, 0},
             {"alert with blocked connections", Mode::alert, 0, count},
             {"silent allow", Mode::silentAllow, 0, count},
             {"silent deny", Mode::silentDeny, 0, count}},
            // Nothing counted: each mode as it first appears.
            {{"alert", Mode::alert, 0, 0},
             {"silent allow", Mode::silentAllow, 0, 0},
             {"silent deny", Mode::silentDeny, 0, 0},
             {"lockdown", Mode::lockdown, 0, 0}},
        };
        for (const int size : {16, 22, 24, 32}) {
            for (const auto& group : groups) {
                for (std::size_t i = 0; i < group.size(); ++i) {
                    for (std::size_t j = i + 1; j < group.size(); ++j) {
                        if (group[i].mode == group[j].mode) {
                            continue;
                        }
                        SCOPED_TRACE(std::string(group[i].name) + " and " + group[j].name + " at " +
                                     std::to_string(size) + " px, count " + std::to_string(count));
                        const auto first = menuBarRenderState(group[i].mode, group[i].prompts, group[i].blocked);
                        const auto second = menuBarRenderState(group[j].mode, group[j].prompts, group[j].blocked);
                        const Look a = look(first, size);
                        const Look b = look(second, size);
                        // Where both show the same badge, the shield's visible part differs in shape.
                        if (first.badge.kind == second.badge.kind) {
                            EXPECT_GE(shapeDifference(a, b), size / 2);
                        }
                        EXPECT_GE(colourDistance(a.colour, b.colour), 60)
                            << a.colour.name().toStdString() << " " << b.colour.name().toStdString();
                    }
                }
            }
        }
    }
}

TEST(MenuBarTooltip, NamesModeAndProfileAndEndsInTheSeparatorWithoutAProfile) {
    EXPECT_EQ(menuBarTooltip(Mode::alert, JelkLanguage::en, std::nullopt), "Harbrix · Alert Mode · ");
    EXPECT_EQ(menuBarTooltip(Mode::lockdown, JelkLanguage::tr, std::nullopt), "Harbrix · Tam Kilit · ");
    EXPECT_EQ(menuBarTooltip(Mode::silentDeny, JelkLanguage::en, "Café <Work>"), "Harbrix · Silent Deny · Café <Work>");
}

// Hosts get plain text: a status-notifier host shows the title as written, an embedded tray's Qt tooltip guesses
// rich text from the text itself. Either way the user sees the name exactly as written.
TEST(MenuBarTooltip, HostsGetPlainTextThatNoHostReadsAsMarkup) {
    const QString joiner(QChar(0x2060));
    struct Case {
        const char* name;
        QString shown; // what is handed to the host
    };
    const Case cases[] = {
        {"Home & Work", "Harbrix · Alert Mode · Home & Work"},
        {"R&D <b>lab</b>", "Harbrix · Alert Mode · R&" + joiner + "D <" + joiner + "b>lab<" + joiner + "/b>"},
        {"&lt;b&gt;", "Harbrix · Alert Mode · &" + joiner + "lt;b&" + joiner + "gt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = menuBarToolTipText(menuBarTooltip(Mode::alert, JelkLanguage::en, std::string(c.name)));
        EXPECT_FALSE(Qt::mightBeRichText(shown));
        EXPECT_EQ(shown, c.shown);
    }
    // A direction override is shown as a visible escape, never obeyed.
    const QString overridden =
        menuBarToolTipText(menuBarTooltip(Mode::alert, JelkLanguage::en, std::string("Evil\u202Eexe.gpj")));
    EXPECT_FALSE(overridden.contains(QChar(0x202E)));
    EXPECT_TRUE(overridden.contains(QStringLiteral("Evil")));
}

TEST(AlertPanelPlacement, TopRightOfTheAvailableAreaOfThePointersScreen) {
    const AlertHUDScreen left{QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048)};       // a top panel of 32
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

// The tray popover below a tray icon at the top right opens where the alert panel stands; it goes beside the card,
// never over the question.
TEST(MenuBarPopoverPlacement, BelowTheIconInsideTheAreaAndBesideTheAlertCard) {
    const QRect area(0, 32, 1920, 1048);
    const QSize popover(332, 520);
    const QRect card(1920 - 454 - 18, 32 + 18, 454, 422); // the alert panel's card at the top right
    struct Case {
        const char* name;
        QPoint anchor;
        std::optional<QRect> area;
        std::optional<QRect> keepClear;
        QPoint origin;
    };
    const Case cases[] = {
        {"centred below the icon", QPoint(900, 28), area, std::nullopt, QPoint(900 - 166, 32)},
        {"kept inside the right edge", QPoint(1900, 28), area, std::nullopt, QPoint(1920 - 332, 32)},
        {"turned above an icon at the bottom", QPoint(900, 1070), area, std::nullopt, QPoint(734, 1070 - 520 - 4)},
        {"no alert in the way", QPoint(600, 28), area, card, QPoint(434, 32)},
        {"left of the alert card", QPoint(1900, 28), area, card, QPoint(card.left() - 8 - 332, 32)},
        {"below the card where nothing fits beside it", QPoint(300, 28), QRect(0, 32, 700, 1048),
         QRect(40, 50, 620, 200), QPoint(134, 258)},
        {"no room anywhere: where it was", QPoint(300, 28), QRect(0, 32, 700, 600), QRect(0, 32, 700, 600),
         QPoint(134, 32)},
        {"no screen known", QPoint(50, 10), std::nullopt, std::nullopt, QPoint(50 - 166, 14)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint origin = menuBarPopoverOrigin(c.anchor, popover, c.area, c.keepClear);
        EXPECT_EQ(origin, c.origin) << origin.x() << "," << origin.y();
        if (c.keepClear && origin != QPoint(134, 32)) {
            EXPECT_FALSE(QRect(origin, popover).intersects(*c.keepClear));
        }
    }
}

// Qt's own texts (a question's buttons, the file dialog's labels) follow the interface language.
TEST(QtTranslations, QuestionButtonsInTurkishAndBackInEnglish) {
    const auto buttonTexts = [] {
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return std::pair(box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text());
    };
    ASSERT_TRUE(jelkUseQtTranslations(JelkLanguage::tr)) << "qt6-translations-l10n is missing";
    EXPECT_EQ(buttonTexts(), std::pair(QStringLiteral("&Evet"), QStringLiteral("&Hayır")));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Kaydet"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("İptal"));
    EXPECT_FALSE(jelkUseQtTranslations(JelkLanguage::en));
    EXPECT_EQ(buttonTexts(), std::pair(QStringLiteral("&Yes"), QStringLiteral("&No")));
    QLocale::setDefault(QLocale::system());
}

// A language chosen without a pack (Français) is saved as chosen while the studio shows English: Qt's dialogs show
// English too, buttons and formats, never French ones amid the studio's English.
TEST(QtTranslations, DialogsSpeakTheLanguageTheStudioReallyShows) {
    TestSupport::TemporaryHome home;
    BrixStudioFixture fixture;
    BrixStudioViewModel& vm = fixture.viewModel();
    QObject context;
    harbrixFollowStudioLanguage(vm, &context);
    const auto yesButton = [] {
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.button(QMessageBox::Yes)->text().toStdString();
    };
    struct Case {
        JelkLanguage chosen;
        const char* deny; // what the studio shows
        const char* yes;  // what Qt's dialogs show
        bool turkishFormats;
    };
    const Case cases[] = {
        {JelkLanguage::tr, "Engelle", "&Evet", true},
        {JelkLanguage::fr, "Deny", "&Yes", false},
        {JelkLanguage::tr, "Engelle", "&Evet", true},
        {JelkLanguage::en, "Deny", "&Yes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.rawValue());
        vm.updateSettings([&](BrixSettings& settings) { settings.preferredLanguage = c.chosen; });
        fixture.settle();
        EXPECT_EQ(vm.settings().preferredLanguage, c.chosen);
        EXPECT_EQ(JelkLanguage::storedPreferenceCode(), c.chosen.rawValue());
        EXPECT_EQ(vm.t("Deny", "Engelle"), c.deny);
        EXPECT_EQ(yesButton(), c.yes);
        EXPECT_EQ(QLocale().language() == QLocale::Turkish, c.turkishFormats) << QLocale().name().toStdString();
        EXPECT_NE(QLocale().language(), QLocale::French);
    }
    QLocale::setDefault(QLocale::system());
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

// Import and export show the studio first (the panel's window), then ask for their file panel.
TEST_F(ShellMenuTest, ImportAndExportShowTheStudioAndThenAskForTheirFilePanel) {
    std::vector<std::size_t> panelsAskedWhenStudioOpened;
    JelkCustomMenu menu = harbrixProductMenu(
        vm(), [&] { panelsAskedWhenStudioOpened.push_back(fixture_.fileChooser().titles().size()); });
    fixture_.fileChooser().setOpenAnswer(std::nullopt); // the user cancels both panels
    fixture_.fileChooser().setSaveAnswer(std::nullopt);
    menu.elements[8].action();
    menu.elements[9].action();
    EXPECT_EQ(panelsAskedWhenStudioOpened, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(fixture_.fileChooser().titles(), (std::vector<std::string>{"Import Little Snitch (.lsrules) Rule File",
                                                                         "Export Markdown Security Report"}));
    EXPECT_EQ(fixture_.fileChooser().lastDefaultName(), "Harbrix-Security-Report.md");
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

// The tray's number is the number of alerts queued, whatever was blocked: it goes with the last alert.
TEST_F(ShellMenuTest, TrayBadgeCountsTheQueuedAlertsAndNothingElse) {
    MenuBarBrixController controller(vm(), [] {});
    const auto blocked =
        BrixStudioFixture::flow({.pid = 7, .processName = "blocked", .verdict = ConnectionVerdict::silentDenied()});
    const auto waiting = BrixStudioFixture::flow({.pid = 8, .processName = "waiting"});
    fixture_.captureFlows({blocked, waiting});
    ASSERT_EQ(vm().settings().operationMode, Mode::alert);
    ASSERT_GE(vm().stats().blockedCount, 1);
    EXPECT_EQ(controller.renderState().badge, (MenuBarBadge{MenuBarBadge::Kind::count, 1}));

    vm().dismissPrompt(*vm().currentPrompt());
    EXPECT_EQ(controller.renderState().badge, MenuBarBadge{});
    fixture_.captureFlows({blocked, waiting});
    EXPECT_TRUE(vm().pendingPrompts().empty());
    EXPECT_EQ(controller.renderState().badge, MenuBarBadge{});
}

// The host holds the menu it was handed: whole from the start, current after a mode changed elsewhere (the
// command-line tool), and left alone while only the counts change.
TEST_F(ShellMenuTest, TrayMenuIsWholeFromTheStartAndFollowsAModeChangedByTheCommandLineTool) {
    MenuBarBrixController controller(vm(), [] {});
    ASSERT_NE(controller.statusItem(), nullptr);
    QMenu* menu = controller.statusItem()->contextMenu();
    ASSERT_EQ(menu, controller.contextMenu());
    const auto checkedItems = [menu] {
        QStringList checked;
        for (QAction* action : menu->actions()) {
            if (action->isChecked()) {
                checked << action->text();
            }
        }
        return checked;
    };
    // Never opened, yet whole.
    EXPECT_EQ(menu->actions().size(), 9);
    EXPECT_EQ(checkedItems(), QStringList{"Alert Mode"});

    {
        BrixStoreService store(fixture_.policyDirectory());
        ASSERT_FALSE(store.updateSettings(
            [](BrixSettings& settings) { settings.operationMode = FirewallOperationMode::lockdown; }));
    }
    vm().reloadFromDisk();
    fixture_.settle();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(checkedItems(), QStringList{"Lockdown"});

    // Counts change the icon, not the menu: the same items stay in place. A capture that leaves the counts as they
    // were sends the host nothing new (an identical capture is not even published, so nothing is drawn again).
    const QList<QAction*> before = menu->actions();
    fixture_.captureFlows(BrixStudioFixture::sampleFlows());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(menu->actions(), before);
    const qint64 picture = controller.statusItem()->icon().cacheKey();
    fixture_.captureFlows(BrixStudioFixture::sampleFlows());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(controller.statusItem()->icon().cacheKey(), picture);

    vm().setLanguage(JelkLanguage::tr);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Harbrix Stüdyoyu Aç"));

    // Choosing a mode in the menu itself: the menu it was chosen from stays intact until the choice has run.
    menu->actions()[3]->trigger();
    EXPECT_EQ(vm().settings().operationMode, Mode::silentAllow);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(checkedItems(), QStringList{"Sessiz İzin"});
}

// A maximised studio that was minimised comes back maximised, through the tray's and the hot key's paths alike; the
// taskbar setting reaches the window however the setting changed.
TEST_F(ShellMenuTest, StudioComesBackMaximisedAndFollowsTheTaskbarSetting) {
    BrixStudioWindowController controller(vm());
    QMainWindow* window = controller.ensureWindow();
    EXPECT_FALSE(JelkX11WindowHints::of(window).skipsTaskbar());
    for (const auto& restore : {std::function<void()>([&] { controller.bringToFront(); }),
                                std::function<void()>([&] { controller.toggle(); })}) {
        window->showMaximized();
        window->showMinimized();
        restore();
        EXPECT_EQ(window->windowState(), Qt::WindowMaximized);
        EXPECT_TRUE(window->isVisible());
    }
    vm().updateSettings([](BrixSettings& settings) { settings.hideDockIcon = true; });
    EXPECT_TRUE(JelkX11WindowHints::of(window).skipsTaskbar());
    vm().updateSettings([](BrixSettings& settings) { settings.hideDockIcon = false; });
    EXPECT_FALSE(JelkX11WindowHints::of(window).skipsTaskbar());
}

// The studio's menu bar shows the menu titles of the studio's language as soon as the language changes.
TEST_F(ShellMenuTest, StudioMenuBarIsRetitledWhenTheLanguageChanges) {
    JelkAppMenuController menus(harbrixMenuOptions(vm(), [] {}));
    BrixStudioWindowController controller(vm(), &menus);
    QMainWindow* window = controller.ensureWindow();
    ASSERT_EQ(window->menuBar(), menus.mainMenu());
    const auto titles = [&] {
        QStringList list;
        for (QMenu* menu : menus.topLevelMenus()) {
            list << menu->title();
        }
        return list;
    };
    EXPECT_EQ(titles(), (QStringList{"Harbrix", "Edit", "Harbrix", "Window"}));
    vm().setLanguage(JelkLanguage::tr);
    EXPECT_EQ(titles(), (QStringList{"Harbrix", "Düzen", "Harbrix", "Pencere"}));
}

// File panels open in the home folder, or where the user last chose a file while that folder is still there.
TEST(FilePanels, OpenInTheHomeFolderOrTheLastFolderUsed) {
    TestSupport::TemporaryHome home;
    const std::filesystem::path folder = home.home() / "exports";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> lastChosen;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"nothing chosen yet", std::nullopt, home.home()},
        {"a file chosen in a folder", folder / "report.md", folder},
        {"that folder removed since", home.home() / "gone" / "report.md", home.home()},
        {"a bare file name", std::filesystem::path("report.md"), home.home()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(brixFilePanelStartFolder(c.lastChosen, home.home()), c.expected);
    }

    // The panel itself: there, in the kit's dark palette, with the proposed name and filters.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    brixConfigureFilePanel(dialog,
                           {.kind = BrixFilePanelRequest::Kind::save,
                            .title = "Export Markdown Security Report",
                            .proposedName = "Harbrix-Security-Report.md",
                            .nameFilters = {"Markdown (*.md)"}},
                           folder);
    EXPECT_EQ(dialog.directory().absolutePath().toStdString(), folder.string());
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.windowTitle(), "Export Markdown Security Report");
    EXPECT_EQ(dialog.nameFilters(), QStringList{"Markdown (*.md)"});
    EXPECT_EQ(dialog.palette().color(QPalette::Window), jelkDarkPalette().color(QPalette::Window));
    EXPECT_LT(dialog.palette().color(QPalette::Window).lightness(), 60);
    EXPECT_GT(dialog.palette().color(QPalette::WindowText).lightness(), 200);
}

// The yes-or-no question is dark like the app, keeps outside text plain and answers no unless told yes.
TEST(QuestionDialog, DarkPlainAndNoByDefault) {
    QPalette seen;
    QString text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen = box->palette();
        text = box->text();
        box->defaultButton()->click();
    });
    EXPECT_FALSE(brixQtConfirmer("Switch to <b>Lockdown</b>?"));
    EXPECT_EQ(seen.color(QPalette::Window), jelkDarkPalette().color(QPalette::Window));
    EXPECT_EQ(text, "Switch to <b>Lockdown</b>?");
}

TEST(HarbrixURLArguments, OnlyHarbrixLinksInOrder) {
    EXPECT_EQ(harbrixURLArguments({"Harbrix", "--verbose", "harbrix://mode/lockdown", "https://x", "HARBRIX:simulate"}),
              (QStringList{"harbrix://mode/lockdown", "HARBRIX:simulate"}));
}

// Links go only to a bus-name owner that runs this program. A process is this program when it runs the same file,
// or the file that stood at this path before an update replaced it; never a file that only has such a name.
TEST(HarbrixInstanceOwner, RunsThisProgramOnlyForTheSameFileOrTheOneReplacedAtItsPath) {
    namespace fs = std::filesystem;
    TestSupport::TemporaryDirectory folder;
    const fs::path sleep = fs::canonical("/bin/sleep");
    const fs::path program = folder.path() / "Harbrix";
    const fs::path impostor = folder.path() / "Harbrix (deleted)";
    fs::copy_file(sleep, program);
    fs::copy_file(sleep, impostor);
    QProcess old;
    old.start(QString::fromStdString(program.string()), {QStringLiteral("600")});
    QProcess named;
    named.start(QString::fromStdString(impostor.string()), {QStringLiteral("600")});
    QProcess other;
    other.start(QString::fromStdString(sleep.string()), {QStringLiteral("600")});
    for (QProcess* process : {&old, &named, &other}) {
        ASSERT_TRUE(process->waitForStarted(10000));
    }
    const auto pidOf = [](const QProcess& process) { return static_cast<pid_t>(process.processId()); };
    EXPECT_TRUE(harbrixProcessRunsExecutable(pidOf(old), program));
    EXPECT_FALSE(harbrixProcessRunsExecutable(pidOf(other), program));
    EXPECT_TRUE(harbrixProcessRunsExecutable(::getpid(), fs::read_symlink("/proc/self/exe")));
    EXPECT_FALSE(harbrixProcessRunsExecutable(::getpid(), program));

    // An update replaces the file: the instance started before it is still this program.
    fs::remove(program);
    fs::copy_file(sleep, program);
    EXPECT_TRUE(harbrixProcessRunsExecutable(pidOf(old), program));
    EXPECT_FALSE(harbrixProcessRunsExecutable(pidOf(named), program)) << "a file named like a deleted one";

    const pid_t gone = pidOf(old);
    for (QProcess* process : {&old, &named, &other}) {
        process->kill();
        process->waitForFinished(10000);
    }
    EXPECT_FALSE(harbrixProcessRunsExecutable(gone, program)) << "no process any more";
    EXPECT_FALSE(harbrixProcessRunsExecutable(0, program));
}

} // namespace
