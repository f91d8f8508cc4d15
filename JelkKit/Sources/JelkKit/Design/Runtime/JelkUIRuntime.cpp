#include "JelkKit/Design/Runtime/JelkUIRuntime.h"

#include "JelkKit/Design/Controls/JelkFocusRing.h"
#include "JelkKit/Design/Theme/JelkDarkPalette.h"
#include "JelkKit/Localization/JelkLanguage.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/System/JelkMainThreadDispatcher.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QStyleHints>
#include <QTranslator>
#include <memory>
#include <utility>

namespace {

// Posts work as a queued call to an object living on the application's thread; work posted after the
// application is gone is dropped.
class QtMainThreadDispatcher final : public JelkMainThreadDispatcher {
public:
    explicit QtMainThreadDispatcher(QApplication& application) : application_(&application) {}

    void post(std::function<void()> work) override {
        QPointer<QApplication> target = application_;
        if (!target) {
            return;
        }
        QMetaObject::invokeMethod(target, std::move(work), Qt::QueuedConnection);
    }

private:
    QPointer<QApplication> application_;
};

std::unique_ptr<QtMainThreadDispatcher>& installed() {
    static std::unique_ptr<QtMainThreadDispatcher> dispatcher;
    return dispatcher;
}

} // namespace

void jelkInstallUIRuntime(QApplication& application) {
    installed() = std::make_unique<QtMainThreadDispatcher>(application);
    jelkInstallMainThreadDispatcher(installed().get());

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    QApplication::setFont(font);
    // The suite's applications are dark throughout: the stock controls and pop-ups they show (combo boxes and their
    // drop-down lists, menus of the menu bar, the tray item and text fields) take the dark palette too, not the
    // desktop's light one.
    const QPalette dark = jelkDarkPalette();
    for (const char* popup : {"QMenu", "QComboBox", "QComboBoxPrivateContainer", "QComboBoxListView"}) {
        QApplication::setPalette(dark, popup);
    }
    // Menus opened from a button or the tray item count as context menus, which hide shortcuts by default on
    // Linux; every menu shows them, as the menu bar's do.
    QGuiApplication::styleHints()->setShowShortcutsInContextMenus(true);
    JelkFocusRing::install(application);
}

void jelkUninstallUIRuntime() {
    jelkInstallMainThreadDispatcher(nullptr);
    installed().reset();
}

bool jelkUseQtTranslations(const JelkLanguage& chosen) {
    static QPointer<QTranslator> installedTranslator;
    if (installedTranslator) {
        QCoreApplication::removeTranslator(installedTranslator);
        delete installedTranslator;
    }
    // Qt's dialogs speak the language the interface really shows: a chosen language without a pack shows English
    // throughout, never English texts around French buttons.
    const JelkLanguage language = jelkShownLanguage(chosen);
    // "pt-BR" and "zh-Hant" name locales as they stand; the translator tries the locale's languages in turn
    // (qtbase_pt_BR, then qtbase_pt).
    const QLocale locale(QString::fromStdString(language.locale()).replace(QLatin1Char('-'), QLatin1Char('_')));
    // The dialogs' dates and numbers: the system's own formats where the system speaks that language (the C locale
    // counts as English), else the language's.
    const QLocale system = QLocale::system();
    const bool systemSpeaksIt = (system.language() == locale.language() && system.script() == locale.script()) ||
                                (language == JelkLanguage::en && system.language() == QLocale::C);
    QLocale::setDefault(systemSpeaksIt ? system : locale);
    if (language == JelkLanguage::en) {
        return false;
    }
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    installedTranslator = translator.release();
    return true;
}
