/*
 * Drives the application's menu controller through real Qt menus and checks what a user would see
 * and trigger. A typical test builds a controller from an options struct, picks menus by their
 * position in topLevelMenus(), finds actions by title and compares shown titles, shortcuts or side
 * effects. Titles, enabled states and dynamic submenus are refreshed when a menu opens, so tests
 * change a captured local, call open() and only then look again. The option callbacks hold
 * references to those locals, which are therefore declared before the controller and outlive it.
 * Focus-dependent tests also need a shown, active window, while the key mapping table calls its
 * function directly.
 */
#include "JelkKit/Design/Menus/JelkAppMenu.h"
#include "MenuTestSupport.h"
#include "TestSupport/TemporaryHome.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using Strings = std::vector<std::string>;

namespace {

// The title differs from the application name so that order checks can tell this menu from the
// application menu, which is titled "Harbrix". In the item's arguments the two empty braces stand
// for the enabled and hidden checks, both left out, and the false means the item keeps working
// while text is typed.
JelkCustomMenu productMenu() {
    return JelkCustomMenu("Harbrix Menu", {JelkMenuElement::item([] { return "Lockdown"; }, "l",
                                                                 JelkModifierFlags::command, {}, {}, false, [] {})});
}

// Keeps the order of topLevelMenus(), so comparing the result checks the position of each menu as
// well as its title.
Strings topLevelTitles(const JelkAppMenuController& controller) {
    Strings titles;
    for (const QMenu* menu : controller.topLevelMenus()) {
        titles.push_back(shownText(menu->title()));
    }
    return titles;
}

} // namespace

// Two controllers show which parts of the bar are optional. File appears only when it is given
// items, and it then moves Edit from index 1 to index 2, which matters to every lookup by
// position.
TEST(JelkAppMenuController, MenusAndItemsFollowTheOptions) {
    TestSupport::TemporaryHome home;
    const auto english = [] { return JelkLanguage::en; };
    {
        SCOPED_TRACE("no settings, no File, no overrides, a settings title alone");
        // A settings title without an onOpenSettings callback gives no settings item, so the
        // application menu starts with the feedback entry. "Second" has no items and still gets
        // its place in the bar, after the first custom menu and before Window.
        JelkAppMenuController controller({.appName = "Harbrix",
                                          .language = english,
                                          .settingsTitle = [] { return std::string("Preferences"); },
                                          .customMenus = {productMenu(), JelkCustomMenu("Second", {})}});
        EXPECT_EQ(topLevelTitles(controller), (Strings{"Harbrix", "Edit", "Harbrix Menu", "Second", "Window"}));
        const QList<QMenu*> menus = controller.topLevelMenus();
        EXPECT_EQ(visibleTitles(menus[0]),
                  (Strings{"Send Feedback & Ideas…", "---", "Hide Harbrix", "Show All", "---", "Quit Harbrix"}));
        EXPECT_EQ(visibleTitles(menus[1]), (Strings{"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Select All"}));
        EXPECT_EQ(visibleTitles(controller.windowsMenu()),
                  (Strings{"Minimize", "Close Window", "---", "Bring All to Front"}));
        // No key equivalent was given in these options, so the item is present but has no
        // shortcut; the next block passes "w" and gets Ctrl+W.
        EXPECT_TRUE(actionTitled(controller.windowsMenu(), "Close Window")->shortcut().isEmpty());
    }
    {
        SCOPED_TRACE("settings, File items, Duplicate only");
        // Only duplicate is set. It adds one entry between Paste and Select All, and the standard
        // entries stay although their overrides are empty.
        JelkEditMenuOverrides overrides;
        overrides.duplicate = [] {};
        JelkAppMenuController controller(
            {.appName = "Harbrix",
             .language = english,
             .onOpenSettings = [] {},
             .fileMenuItems = {JelkMenuElement::item([] { return "New Rule"; }, "n", JelkModifierFlags::command, {}, {},
                                                     false, [] {})},
             .editOverrides = overrides,
             .customMenus = {productMenu()},
             .closeWindowKeyEquivalent = "w",
             .closeWindowKeyEquivalentModifiers = JelkModifierFlags::command});
        EXPECT_EQ(topLevelTitles(controller), (Strings{"Harbrix", "File", "Edit", "Harbrix Menu", "Window"}));
        const QList<QMenu*> menus = controller.topLevelMenus();
        EXPECT_EQ(visibleTitles(menus[0]).front(), "Settings…");
        EXPECT_EQ(visibleTitles(menus[0])[1], "---");
        // The command modifier becomes Ctrl here, so the shortcuts below are all Ctrl
        // combinations.
        EXPECT_EQ(actionTitled(menus[0], "Settings…")->shortcut(), QKeySequence("Ctrl+,"));
        EXPECT_EQ(visibleTitles(menus[2]),
                  (Strings{"Undo", "Redo", "---", "Cut", "Copy", "Paste", "Duplicate", "Select All"}));
        EXPECT_EQ(actionTitled(menus[2], "Duplicate")->shortcut(), QKeySequence("Ctrl+D"));
        EXPECT_EQ(actionTitled(menus[2], "Redo")->shortcut(), QKeySequence("Ctrl+Shift+Z"));
        EXPECT_EQ(actionTitled(controller.windowsMenu(), "Close Window")->shortcut(), QKeySequence("Ctrl+W"));
    }
}

// The language callback reads a local by reference, so assigning that local changes what the
// controller would be told but not the titles already set. Two ways of catching up are covered:
// opening a menu, and calling retitle().
TEST(JelkAppMenuController, TitlesFollowTheLanguageAtTheNextOpening) {
    TestSupport::TemporaryHome home;
    JelkLanguage language = JelkLanguage::tr;
    // The custom title callback takes no language from the controller and reads the same local
    // itself, so both must be evaluated again for the bar to agree.
    JelkAppMenuController controller(
        {.appName = "Harbrix",
         .language = [&language] { return language; },
         .onOpenSettings = [] {},
         .customMenus = {JelkCustomMenu(
             [&language] { return language == JelkLanguage::tr ? std::string("Ürün") : "Product"; }, {})}});
    QMenu* application = controller.topLevelMenus()[0];
    QMenu* edit = controller.topLevelMenus()[1];
    EXPECT_EQ(visibleTitles(application),
              (Strings{"Ayarlar…", "---", "Geri Bildirim & Fikir Gönder…", "---", "Harbrix Uygulamasını Gizle",
                       "Tümünü Göster", "---", "Harbrix Uygulamasından Çık"}));
    EXPECT_EQ(topLevelTitles(controller), (Strings{"Harbrix", "Düzen", "Ürün", "Pencere"}));

    language = JelkLanguage::en;
    EXPECT_EQ(edit->title(), "Düzen") << "nothing changes until a menu opens";
    open(application);
    // This title is the application name and is the same in both languages, so the refresh is
    // proved by the items checked next.
    EXPECT_EQ(application->title(), "Harbrix");
    EXPECT_EQ(visibleTitles(application).front(), "Settings…");
    EXPECT_EQ(visibleTitles(application).back(), "Quit Harbrix");
    open(edit);
    EXPECT_EQ(edit->title(), "Edit");
    EXPECT_EQ(visibleTitles(edit).front(), "Undo");
    open(controller.topLevelMenus()[2]);
    EXPECT_EQ(controller.topLevelMenus()[2]->title(), "Product");

    // A language change the application reports retitles the whole bar at once, no menu opened.
    language = JelkLanguage::tr;
    controller.retitle();
    EXPECT_EQ(topLevelTitles(controller), (Strings{"Harbrix", "Düzen", "Ürün", "Pencere"}));
}

// One counter serves all three items, so each expected value of runs depends on the triggers
// before it: 0 after the skipped item, 1 after "Always", 2 once typing has ended.
TEST(JelkAppMenuController, HiddenDisabledAndTextEditingChecks) {
    TestSupport::TemporaryHome home;
    bool hidden = true;
    bool enabled = false;
    int runs = 0;
    // The first divider shares the hidden flag with "Sometimes" while the second has no check, so
    // the two can be told apart when the flag changes. Only "Not While Typing" passes true for the
    // argument that disables an item during text editing.
    JelkAppMenuController controller(
        {.appName = "Harbrix",
         .language = [] { return JelkLanguage::en; },
         .customMenus = {JelkCustomMenu(
             "Tools", {JelkMenuElement::item([] { return "Sometimes"; }, "", JelkModifierFlags::option,
                                             [&] { return enabled; }, [&] { return hidden; }, false, [&] { ++runs; }),
                       JelkMenuElement::divider([&] { return hidden; }), JelkMenuElement::divider(),
                       JelkMenuElement::item([] { return "Not While Typing"; }, "k", JelkModifierFlags::command, {}, {},
                                             true, [&] { ++runs; }),
                       JelkMenuElement::item([] { return "Always"; }, "", 0, {}, {}, false, [&] { ++runs; })})}});
    QMenu* tools = controller.topLevelMenus()[2];
    QAction* sometimes = actionTitled(tools, "Sometimes");
    QAction* notWhileTyping = actionTitled(tools, "Not While Typing");
    QAction* always = actionTitled(tools, "Always");
    // The item was created with the option modifier but an empty key, and the stored mask is
    // command all the same.
    EXPECT_EQ(sometimes->property("jelkModifierMask").toULongLong(), JelkModifierFlags::command)
        << "an item without key keeps the default mask";
    EXPECT_TRUE(sometimes->shortcut().isEmpty());

    open(tools);
    // With hidden true, "Sometimes" and the divider tied to the same flag drop out. The
    // unconditional divider stays even though it now leads the menu.
    EXPECT_EQ(visibleTitles(tools), (Strings{"---", "Not While Typing", "Always"}));
    EXPECT_FALSE(sometimes->isEnabled()) << "hidden items are disabled too";
    EXPECT_FALSE(controller.validateMenuItem(sometimes));

    hidden = false;
    open(tools);
    // Both dividers show side by side, so neighbouring dividers are not merged into one.
    EXPECT_EQ(visibleTitles(tools), (Strings{"Sometimes", "---", "---", "Not While Typing", "Always"}));
    EXPECT_FALSE(sometimes->isEnabled()) << "shown again, its enabled check applies";
    enabled = true;
    open(tools);
    EXPECT_TRUE(sometimes->isEnabled());

    // Typing in a line edit of the active window: only the item that asked to be skipped is disabled.
    QWidget window;
    // The window owns the field as its child and lives on the stack, so neither the field nor the
    // layout needs deleting.
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    window.activateWindow();
    // Keyboard focus only takes effect in the active window, so the test stops here if activation
    // fails; the focus checks below would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    field->setFocus();
    ASSERT_TRUE(JelkAppMenuController::isTextInputFocused());
    open(tools);
    EXPECT_FALSE(notWhileTyping->isEnabled());
    EXPECT_TRUE(always->isEnabled());
    // A shortcut fired while typing is checked at that moment and does nothing.
    emit tools->aboutToHide();
    notWhileTyping->trigger();
    EXPECT_EQ(runs, 0);
    always->trigger();
    EXPECT_EQ(runs, 1);
    // Focus moves from the field to the window itself, which keeps the window active while no text
    // input is focused.
    field->clearFocus();
    window.setFocus();
    EXPECT_FALSE(JelkAppMenuController::isTextInputFocused());
    open(tools);
    EXPECT_TRUE(notWhileTyping->isEnabled());
    notWhileTyping->trigger();
    EXPECT_EQ(runs, 2);
}

// Two counters separate the builds of the outer list from those of the nested one, which shows
// when each callback is called.
TEST(JelkAppMenuController, DynamicSubmenusAreRebuiltAtEveryOpening) {
    TestSupport::TemporaryHome home;
    int builds = 0;
    int innerBuilds = 0;
    std::vector<std::string> ran;
    std::vector<std::string> names{"One", "Two"};
    const auto innerItems = [&] {
        ++innerBuilds;
        return std::vector<JelkMenuElement>{
            JelkMenuElement::item([] { return "Inner"; }, "", 0, {}, {}, false, [&] { ran.push_back("Inner"); })};
    };
    const auto items = [&] {
        ++builds;
        std::vector<JelkMenuElement> list;
        for (const std::string& name : names) {
            // Each callback copies name, because names is replaced later while the menu's items
            // still have to return their title and record their run.
            list.push_back(JelkMenuElement::item([name] { return name; }, "", 0, {}, {}, false,
                                                 [&ran, name] { ran.push_back(name); }));
        }
        list.push_back(JelkMenuElement::submenu([] { return "Nested"; }, innerItems));
        return list;
    };
    JelkAppMenuController controller(
        {.appName = "Harbrix",
         .language = [] { return JelkLanguage::en; },
         .customMenus = {JelkCustomMenu("Tools", {JelkMenuElement::submenu([] { return "Recent"; }, items)})}});
    // The first build happens during construction, before any opening, so the entries can be
    // looked up at once.
    EXPECT_EQ(builds, 1);
    QMenu* recent = actionTitled(controller.topLevelMenus()[2], "Recent")->menu();
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(visibleTitles(recent), (Strings{"One", "Two", "Nested"}));
    // A QPointer turns null when its object is destroyed, so the later checks can ask whether the
    // old action and submenu are gone without touching freed memory.
    QPointer<QAction> oldTwo = actionTitled(recent, "Two");
    QPointer<QMenu> oldNested = actionTitled(recent, "Nested")->menu();

    names = {"Three"};
    open(recent);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(visibleTitles(recent), (Strings{"Three", "Nested"}));
    EXPECT_TRUE(oldTwo.isNull()) << "removed items are gone with their actions";
    EXPECT_TRUE(oldNested.isNull()) << "a nested submenu is made anew with its parent";
    // The nested list was built once with each of the two builds of its parent.
    EXPECT_EQ(innerBuilds, 2);
    // The nested menu has to be looked up again because the rebuild destroyed the earlier one,
    // whereas recent itself stays valid across openings.
    QMenu* nested = actionTitled(recent, "Nested")->menu();
    open(nested);
    // Opening the nested menu rebuilds it once more on its own, taking the count from 2 to 3.
    EXPECT_EQ(innerBuilds, 3);
    actionTitled(nested, "Inner")->trigger();
    actionTitled(recent, "Three")->trigger();
    EXPECT_EQ(ran, (Strings{"Inner", "Three"}));
}

// The undo override counts its calls and canUndo always refuses, so an enabled Undo or a changed
// count shows which side handled the command.
TEST(JelkAppMenuController, EditOverridesStepAsideWhileTextIsEdited) {
    TestSupport::TemporaryHome home;
    int undos = 0;
    JelkEditMenuOverrides overrides;
    overrides.undo = [&] { ++undos; };
    overrides.canUndo = [] { return false; };
    JelkAppMenuController controller(
        {.appName = "Harbrix", .language = [] { return JelkLanguage::en; }, .editOverrides = overrides});
    QMenu* edit = controller.topLevelMenus()[1];
    QAction* undo = actionTitled(edit, "Undo");

    QWidget window;
    auto* field = new QLineEdit(&window);
    // A widget that takes focus but is no text input gives the case where the window is active and
    // nothing is being edited.
    auto* other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));

    other->setFocus();
    open(edit);
    EXPECT_FALSE(undo->isEnabled()) << "canUndo decides while no text is edited";

    field->setFocus();
    // Typing gives the field an undo history of its own, so Undo becomes enabled at the next
    // opening although canUndo still returns false.
    QTest::keyClicks(field, "abc");
    open(edit);
    EXPECT_TRUE(undo->isEnabled());
    undo->trigger();
    EXPECT_EQ(undos, 0) << "the text field undoes its own typing";
    // A single undo removes all three typed letters.
    EXPECT_EQ(field->text(), "");

    // Focus leaves the field without the menu being opened again, so Undo was last refreshed as
    // enabled. The trigger must therefore check the state again for the count to stay at 0.
    other->setFocus();
    emit edit->aboutToHide();
    undo->trigger();
    EXPECT_EQ(undos, 0) << "disabled by canUndo when the shortcut fires";
}

TEST(JelkAppMenuController, StandardEditItemsActOnTheFocusedField) {
    TestSupport::TemporaryHome home;
    JelkAppMenuController controller({.appName = "Harbrix", .language = [] { return JelkLanguage::en; }});
    QWidget window;
    auto* field = new QLineEdit("hello", &window);
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    field->setFocus();
    // Any selection is cleared first, so the text found selected afterwards can only come from the
    // menu action.
    field->deselect();
    actionTitled(controller.topLevelMenus()[1], "Select All")->trigger();
    EXPECT_EQ(field->selectedText(), "hello");
}

TEST(JelkAppMenuController, FeedbackItemAsksForTheFeedbackPageInTheMenusLanguage) {
    TestSupport::TemporaryHome home;
    JelkAppMenuController controller({.appName = "Harbrix", .language = [] { return JelkLanguage::tr; }});
    std::vector<std::pair<std::string, JelkLanguage>> requests;
    // The handler is assigned after construction and still receives the request. It gets the
    // application name and the value of the language callback, here Turkish, instead of reading
    // either itself.
    controller.onSendFeedback = [&](const std::string& appName, JelkLanguage language) {
        requests.emplace_back(appName, language);
    };
    actionTitled(controller.topLevelMenus()[0], "Geri Bildirim & Fikir Gönder…")->trigger();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, "Harbrix");
    EXPECT_EQ(requests[0].second, JelkLanguage::tr);
}

// In the suite's dark applications the stock pop-ups are dark as well (a menu opened from the tray item or a field,
// a combo box and its drop-down list), and a menu shows its shortcuts wherever it was opened from.
TEST(JelkAppMenuController, StockPopUpsAreDarkAndShowShortcuts) {
    TestSupport::TemporaryHome home;
    // Lightness runs from 0 to 255 and anything below 80 counts as dark: a grey of 40 passes,
    // white at 255 does not. Text roles are expected to fail the test, so that text stands out
    // from its background.
    const auto dark = [](const QWidget& widget, QPalette::ColorRole role) {
        return widget.palette().color(role).lightness() < 80;
    };
    QMenu tray; // as the tray item's menu is made: a menu of its own, opened from no menu bar
    // The menu is never shown here, so it is polished explicitly to have its final palette before
    // the colours are read.
    tray.ensurePolished();
    EXPECT_TRUE(dark(tray, QPalette::Window));
    EXPECT_FALSE(dark(tray, QPalette::WindowText));
    QAction* quit = tray.addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(quit->isShortcutVisibleInContextMenu());

    QComboBox combo;
    combo.addItems({QStringLiteral("English"), QStringLiteral("Türkçe")});
    combo.show();
    combo.showPopup();
    // The drop-down list sits in a window of its own. Making sure it is not the combo box keeps
    // the palette checks below from testing the same widget twice.
    QWidget* popup = combo.view()->window();
    ASSERT_NE(popup, &combo);
    EXPECT_TRUE(dark(combo, QPalette::Button));
    EXPECT_TRUE(dark(*popup, QPalette::Window));
    EXPECT_TRUE(dark(*combo.view(), QPalette::Base));
    EXPECT_FALSE(dark(*combo.view(), QPalette::Text));
    combo.hidePopup();

    JelkAppMenuController controller({.appName = "Harbrix", .language = [] { return JelkLanguage::en; }});
    EXPECT_TRUE(actionTitled(controller.topLevelMenus()[0], "Quit Harbrix")->isShortcutVisibleInContextMenu());
}

TEST(JelkAppMenuController, HideAndShowAll) {
    TestSupport::TemporaryHome home;
    JelkAppMenuController controller({.appName = "Harbrix", .language = [] { return JelkLanguage::en; }});
    // Only the first widget is shown. The second was never visible, so Show All must remember what
    // was hidden instead of showing every window.
    QWidget first;
    QWidget second;
    first.show();
    QMenu* application = controller.topLevelMenus()[0];
    actionTitled(application, "Hide Harbrix")->trigger();
    EXPECT_FALSE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
    actionTitled(application, "Show All")->trigger();
    EXPECT_TRUE(first.isVisible());
    EXPECT_FALSE(second.isVisible()) << "only what Hide hid comes back";
}

// Each row gives a key, a modifier mask and the expected sequence. Command maps to Ctrl, and
// control with option maps to Meta with Alt, so "l" becomes Alt+Meta+L. An empty key gives an
// empty sequence even when a modifier is set, and a mask of 0 leaves the bare key.
TEST(JelkKeySequence, ModifiersMapToLinuxKeys) {
    using namespace JelkModifierFlags;
    const struct {
        const char* key;
        std::uint64_t modifiers;
        QKeySequence expected;
    } cases[] = {
        {"w", command, QKeySequence("Ctrl+W")},
        {"l", control | option, QKeySequence("Alt+Meta+L")},
        {"z", shift | command, QKeySequence("Ctrl+Shift+Z")},
        {",", command, QKeySequence("Ctrl+,")},
        {"", command, QKeySequence()},
        {"q", 0, QKeySequence("Q")},
    };
    for (const auto& testCase : cases) {
        // Adds the key to any failure message, since all rows share one assertion.
        SCOPED_TRACE(testCase.key);
        EXPECT_EQ(jelkKeySequence(testCase.key, testCase.modifiers), testCase.expected);
    }
}

TEST(JelkLanguageSubmenu, SystemEntryChecksAndChoices) {
    TestSupport::TemporaryHome home;
    // The list names Turkish first and German second; the first one decides what the system entry
    // shows and returns.
    ScopedSystemLanguages system("tr_TR:de");
    storeLanguagePreference("system");
    // English is reported as the shown language while the stored preference is "system". The check
    // mark on the system entry below thus follows the stored preference and not this value.
    JelkLanguage shown = JelkLanguage::en;
    std::vector<JelkLanguage> chosen;
    JelkAppMenuController controller(
        {.appName = "Harbrix",
         .language = [] { return JelkLanguage::en; },
         .customMenus = {JelkCustomMenu("View", {JelkMenuElement::languageSubmenu([&] { return shown; },
                                                                                  [&](JelkLanguage language) {
                                                                                      chosen.push_back(language);
                                                                                      shown = language;
                                                                                  })})}});
    QMenu* languages = actionTitled(controller.topLevelMenus()[2], "Language")->menu();
    ASSERT_NE(languages, nullptr);
    open(languages);
    Strings titles = visibleTitles(languages);
    // The system entry and the divider take two rows, which leaves 37 for the languages. A change
    // in the number of languages changes this total.
    ASSERT_EQ(titles.size(), 39u);
    EXPECT_EQ(titles[0], "✓ System Language (Türkçe)");
    EXPECT_EQ(titles[1], "---");
    // rfind with position 0 can match only at the start of the string, so this counts titles that
    // begin with a check mark.
    EXPECT_EQ(std::count_if(titles.begin(), titles.end(), [](const std::string& t) { return t.rfind("✓", 0) == 0; }),
              1);

    const QString german = QString::fromStdString(JelkLanguage::de.displayName());
    // German is not chosen yet, so its title is still the plain name; after the next opening it
    // carries the "✓ " prefix.
    actionTitled(languages, german)->trigger();
    EXPECT_EQ(chosen, std::vector<JelkLanguage>{JelkLanguage::de});
    // The callback only records the choice and updates shown, so the stored preference was written
    // by the menu itself.
    EXPECT_EQ(JelkLanguage::storedPreferenceCode(), "de");
    open(languages);
    titles = visibleTitles(languages);
    EXPECT_EQ(titles[0].rfind("✓", 0), std::string::npos) << "the system entry is no longer chosen";
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "✓ " + german.toStdString()), 1);
    EXPECT_EQ(std::count_if(titles.begin(), titles.end(), [](const std::string& t) { return t.rfind("✓", 0) == 0; }),
              1);

    // The system entry: the preference goes back to "system" and the caller gets the system's language.
    languages->actions()[0]->trigger();
    // With "tr_TR:de" in force the caller receives Turkish, a concrete language, while the stored
    // code stays the word "system".
    EXPECT_EQ(chosen.back(), JelkLanguage::tr);
    EXPECT_EQ(JelkLanguage::storedPreferenceCode(), "system");

    // No language matches this code, so at the next opening the system entry falls back to naming
    // English.
    ScopedSystemLanguages unsupported("xx_YY");
    open(languages);
    EXPECT_NE(visibleTitles(languages)[0].find("(English)"), std::string::npos);
}
