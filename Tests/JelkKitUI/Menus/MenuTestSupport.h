#pragma once

#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Utilities/JelkUserDefaults.h"

#include <QAction>
#include <QMenu>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The system's preferred languages for one test: LANGUAGE and LANG set, LC_ALL and LC_MESSAGES cleared.
class ScopedSystemLanguages {
public:
    explicit ScopedSystemLanguages(const char* language) {
        for (const char* name : {"LANGUAGE", "LANG", "LC_ALL", "LC_MESSAGES"}) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::unsetenv(name);
        }
        ::setenv("LANGUAGE", language, 1);
        ::setenv("LANG", "C", 1);
    }
    ~ScopedSystemLanguages() {
        for (const auto& [name, value] : saved_) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

inline void storeLanguagePreference(const std::optional<std::string>& value) {
    const std::string key(JelkLanguage::defaultsKey);
    value ? JelkUserDefaults::standard().set(key, *value) : JelkUserDefaults::standard().remove(key);
}

// A menu text as the user reads it ("&&" is a plain ampersand).
inline std::string shownText(QString text) {
    return text.replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
}

// The visible items of a menu, as a user reads them: titles, "---" for separators.
inline std::vector<std::string> visibleTitles(const QMenu* menu) {
    std::vector<std::string> titles;
    for (const QAction* action : menu->actions()) {
        if (action->isVisible()) {
            titles.push_back(action->isSeparator() ? "---" : shownText(action->text()));
        }
    }
    return titles;
}

inline QAction* actionTitled(const QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (QString::fromStdString(shownText(action->text())) == title) {
            return action;
        }
    }
    return nullptr;
}

inline void open(QMenu* menu) {
    emit menu->aboutToShow();
}
