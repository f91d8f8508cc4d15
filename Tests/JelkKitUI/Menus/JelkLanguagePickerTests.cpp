/*
 * Checks the language picker and the language menu button against a stored preference and a
 * made-up set of system languages. The tests set up a temporary home and, where the system
 * matters, the environment variables before any widget is built. Choices then go in through
 * setters, signals or menu actions, and the results are read back from the widgets, the callback
 * and the stored code. The last test covers the layout direction and locale helpers, which need no
 * stored state.
 */
#include "JelkKit/Design/Controls/JelkLanguagePicker.h"
#include "MenuTestSupport.h"
#include "TestSupport/TemporaryHome.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The check mark is an icon on the action, so an item counts as checked when its icon is not null.
int checkedItems(const QMenu* menu) {
    int count = 0;
    for (const QAction* action : menu->actions()) {
        count += action->icon().isNull() ? 0 : 1;
    }
    return count;
}

} // namespace

TEST(JelkLanguagePicker, FollowsTheSystemForEveryFormOfNoChoice) {
    TestSupport::TemporaryHome home;
    ScopedSystemLanguages system("de_DE");
    const struct {
        std::optional<std::string> stored;
        bool following;
    } cases[] = {{std::nullopt, true}, {"", true}, {"   ", true}, {"SYSTEM", true}, {"SyStEm", true}, {"tr", false}};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.stored.value_or("(none)"));
        // The preference is written before the widgets are made, so both start from it. A missing,
        // empty or blank value and "system" in any mix of case all mean following the system,
        // while "tr" is an explicit choice.
        storeLanguagePreference(testCase.stored);
        JelkLanguagePicker picker(std::nullopt, JelkLanguage::tr, true, {});
        JelkLanguageMenuButton button(JelkLanguage::tr, {});
        picker.show();
        button.show();
        EXPECT_EQ(picker.selection().kind == JelkLanguageSelection::Case::system, testCase.following);
        EXPECT_EQ(picker.comboBox()->currentIndex() == 0, testCase.following);
        EXPECT_EQ(button.state().isFollowingSystem, testCase.following);
        EXPECT_EQ(picker.comboBox()->itemText(0).toStdString(), "Sistem Dili (Deutsch)");
    }
}

TEST(JelkLanguagePicker, BindingFormWritesTheChoiceBackAndKeepsSystemStored) {
    TestSupport::TemporaryHome home;
    ScopedSystemLanguages system("de_DE");
    storeLanguagePreference("en");
    JelkLanguage bound = JelkLanguage::en;
    JelkLanguagePicker picker(std::nullopt,
                              JelkLanguageBinding{[&] { return bound; },
                                                  [&](JelkLanguage language) {
                                                      // Choosing System calls this with the resolved
                                                      // language, de here, and the caller then stores that
                                                      // language. The stored code must still read "system"
                                                      // afterwards, so the caller's write must not be the
                                                      // one that lasts.
                                                      bound = language;
                                                      // A caller that stores the language itself.
                                                      JelkLanguage::setCurrent(language);
                                                  }},
                              false);
    picker.show();
    EXPECT_EQ(picker.titleLabel()->isVisible(), false);
    EXPECT_EQ(picker.titleLabel()->text(), "Language");
    EXPECT_EQ(picker.selection(), JelkLanguageSelection::explicit_(JelkLanguage::en));

    picker.setSelection(JelkLanguageSelection::system());
    EXPECT_EQ(bound, JelkLanguage::de);
    EXPECT_EQ(JelkLanguage::storedPreferenceCode(), "system");
    EXPECT_EQ(picker.selection(), JelkLanguageSelection::system());
    EXPECT_EQ(picker.comboBox()->currentIndex(), 0);

    // Through the drop-down, as a user picks Turkish.
    const int turkish = picker.comboBox()->findData(QStringLiteral("tr"));
    // findData gives -1 when nothing matches, and two rows come before the languages, so a real
    // hit lies above 1.
    ASSERT_GT(turkish, 1);
    picker.comboBox()->setCurrentIndex(turkish);
    // QComboBox sends activated for a user's choice and not for setCurrentIndex, so the signal is
    // emitted by hand.
    emit picker.comboBox()->activated(turkish);
    EXPECT_EQ(bound, JelkLanguage::tr);
    EXPECT_EQ(JelkLanguage::storedPreferenceCode(), "tr");
    EXPECT_EQ(picker.selection(), JelkLanguageSelection::explicit_(JelkLanguage::tr));
    EXPECT_EQ(picker.comboBox()->itemText(0).toStdString(), "Sistem Dili (Deutsch)");
    EXPECT_EQ(picker.comboBox()->count(), 2 + 37);
}

TEST(JelkLanguagePicker, WidthWithoutTitleStaysBetween190And260) {
    TestSupport::TemporaryHome home;
    for (const int offered : {80, 600}) {
        SCOPED_TRACE(offered);
        JelkLanguagePicker picker(std::nullopt, JelkLanguage::en, false, {});
        picker.resize(offered, 40);
        picker.show();
        QApplication::processEvents();
        EXPECT_GE(picker.comboBox()->width(), 190);
        EXPECT_LE(picker.comboBox()->width(), 260);
    }
}

TEST(JelkLanguageMenuButton, ExactlyOneCheckMarkAndTheSameChoices) {
    TestSupport::TemporaryHome home;
    // No supported language matches xx_YY, so System resolves to English, both in the first item's
    // title and in the language handed to the callback.
    ScopedSystemLanguages system("xx_YY");
    storeLanguagePreference(std::nullopt);
    std::vector<JelkLanguage> chosen;
    JelkLanguageMenuButton button(JelkLanguage::fr, [&](JelkLanguage language) { chosen.push_back(language); });
    button.show();
    open(button.languageMenu());
    EXPECT_EQ(checkedItems(button.languageMenu()), 1);
    EXPECT_FALSE(button.languageMenu()->actions()[0]->icon().isNull());
    EXPECT_EQ(button.languageMenu()->actions()[0]->text().toStdString(), "System Language (English)");
    EXPECT_EQ(button.toolTip(), "Language");

    button.languageMenu()->actions()[0]->trigger();
    EXPECT_EQ(chosen, std::vector<JelkLanguage>{JelkLanguage::en}) << "no supported system language: English";

    actionTitled(button.languageMenu(), QString::fromStdString(JelkLanguage::fr.displayName()))->trigger();
    EXPECT_EQ(JelkLanguage::storedPreferenceCode(), "fr");
    // The marks are read after another aboutToShow, as when the user opens the menu again; the
    // mark must have moved from the first item to French.
    open(button.languageMenu());
    EXPECT_EQ(checkedItems(button.languageMenu()), 1);
    EXPECT_TRUE(button.languageMenu()->actions()[0]->icon().isNull());
    EXPECT_FALSE(
        actionTitled(button.languageMenu(), QString::fromStdString(JelkLanguage::fr.displayName()))->icon().isNull());
}

TEST(JelkLanguageLayout, RightToLeftForArabicPersianAndHebrewOnly) {
    int rightToLeft = 0;
    for (const JelkLanguage language : JelkLanguage::allCases()) {
        const bool expected =
            language == JelkLanguage::ar || language == JelkLanguage::fa || language == JelkLanguage::he;
        EXPECT_EQ(jelkLayoutDirection(language) == Qt::RightToLeft, expected) << language.rawValue();
        // Counting the expected cases proves that all three languages occur in allCases; without
        // it, a missing one would go unnoticed.
        rightToLeft += expected ? 1 : 0;
    }
    EXPECT_EQ(rightToLeft, 3);
    QWidget view;
    jelkContentLayoutDirection(&view, JelkLanguage::he);
    jelkLocaleEnvironment(&view, JelkLanguage::ptBR);
    // The direction from he must survive the later locale call with ptBR, a left-to-right
    // language.
    EXPECT_EQ(view.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(view.locale().name(), "pt_BR");
}
