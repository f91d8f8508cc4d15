#pragma once

#include "JelkKit/Localization/JelkLanguage.h"

#include <QString>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QMenu;

// Choosing the interface language, or following the system's: a drop-down picker for settings screens and a
// compact pill with a globe and the language's short code for title bars. Main-thread only.

// Whether the picker shows the system entry as chosen; read from the stored preference when a picker appears.
class JelkLanguagePickerState {
public:
    JelkLanguagePickerState();
    bool isFollowingSystem = true;
    // Reads the stored preference again ("system" in any case, or none, means following).
    void syncFromDefaults();
};

// "System Language (<native name of the system's language>)" in `language`.
QString jelkSystemLanguageEntryText(JelkLanguage language);

// Right to left for Arabic, Persian and Hebrew.
Qt::LayoutDirection jelkLayoutDirection(JelkLanguage language);
// Applies the language's locale (number and date formats) to a widget tree.
void jelkLocaleEnvironment(QWidget* widget, JelkLanguage language);
// Applies the language's reading direction to a widget tree.
void jelkContentLayoutDirection(QWidget* widget, JelkLanguage language);

// The two choices every language control offers. The system choice stores "system", then hands the system's language
// to `onSelect` with storing suppressed, so a caller that stores the language itself keeps "system"; the explicit
// choice stores the language and hands it on.
void jelkChooseSystemLanguage(JelkLanguagePickerState& state, const std::function<void(JelkLanguage)>& onSelect);
void jelkChooseLanguage(JelkLanguagePickerState& state, JelkLanguage language,
                        const std::function<void(JelkLanguage)>& onSelect);

// A value the picker reads and writes, as a two-way binding.
struct JelkLanguageBinding {
    std::function<JelkLanguage()> get;
    std::function<void(JelkLanguage)> set;
};

class JelkLanguagePicker : public QWidget {
    Q_OBJECT
public:
    // `title` defaults to "Language" in `language`.
    JelkLanguagePicker(std::optional<QString> title, JelkLanguage language, bool showTitle,
                       std::function<void(JelkLanguage)> onSelect, QWidget* parent = nullptr);
    // The binding form: shows the binding's language and writes the chosen one back.
    JelkLanguagePicker(std::optional<QString> title, JelkLanguageBinding selection, bool showTitle,
                       QWidget* parent = nullptr);

    JelkLanguage language() const { return language_; }
    // The caller hands the language back after `onSelect`; the binding form does it itself.
    void setLanguage(JelkLanguage language);

    JelkLanguageSelection selection() const;
    void setSelection(const JelkLanguageSelection& selection);

    QComboBox* comboBox() const { return combo_; }
    QLabel* titleLabel() const { return title_; }
    const JelkLanguagePickerState& state() const { return state_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    JelkLanguage language_;
    std::function<void(JelkLanguage)> onSelect_;
    JelkLanguagePickerState state_;
    QLabel* title_;
    QComboBox* combo_;
};

class JelkLanguageMenuButton : public QToolButton {
    Q_OBJECT
public:
    JelkLanguageMenuButton(JelkLanguage language, std::function<void(JelkLanguage)> onSelect,
                           QWidget* parent = nullptr);
    explicit JelkLanguageMenuButton(JelkLanguageBinding selection, QWidget* parent = nullptr);

    JelkLanguage language() const { return language_; }
    void setLanguage(JelkLanguage language);
    const JelkLanguagePickerState& state() const { return state_; }
    // The menu as it is now; its items are made again each time it opens.
    QMenu* languageMenu() const { return menu_; }
    void rebuildMenu();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    JelkLanguage language_;
    std::function<void(JelkLanguage)> onSelect_;
    JelkLanguagePickerState state_;
    QMenu* menu_;
};
