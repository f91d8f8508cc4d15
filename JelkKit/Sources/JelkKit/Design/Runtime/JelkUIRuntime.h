#pragma once

class JelkLanguage;
class QApplication;

// What every program with the kit's views sets up once, right after creating its QApplication and on its main
// thread: the main-thread dispatcher of the kit's services (a queued call into the application's thread), the
// kit's fonts, so that text looks the same on every machine, and the dark look of stock pop-ups (menus, drop-down
// lists), whose menus show their shortcuts.
void jelkInstallUIRuntime(QApplication& application);

// Removes the dispatcher again; call before the QApplication is destroyed.
void jelkUninstallUIRuntime();

// Qt's own texts (the buttons of message boxes, the file dialog's labels, the context menus of text fields) and the
// default locale its dialogs format with, in the language the interface really shows when `language` is chosen
// (jelkShownLanguage: English for a language without a pack), from the translations Qt ships for itself; English
// removes them again. Main thread. Returns whether a translation is installed now (false for English, for a
// language without a pack and for a language Qt has none of).
bool jelkUseQtTranslations(const JelkLanguage& language);
