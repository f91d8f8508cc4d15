/*
 * Builds the application's menu bar from an options object and keeps its titles, check states and
 * shortcuts current while the program runs. Elements become QActions whose callbacks are kept in
 * maps keyed by the action or menu pointer, so a map entry has to go before its action does.
 * Opening a menu goes through menuNeedsUpdate, which refreshes its rows or rebuilds a dynamic
 * submenu. A click or shortcut on a bound item goes through handleMenuAction, which asks the
 * item's conditions again before running it. The launcher functions at the end hold the controller
 * for the length of the event loop.
 */
#include "JelkKit/Design/Menus/JelkAppMenu.h"

#include "JelkKit/Design/Controls/JelkFeedbackButton.h"
#include "JelkKit/Localization/JelkLocalization.h"
#include "JelkKit/Utilities/JelkBundle.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

constexpr const char* modifierMaskProperty = "jelkModifierMask";

// Menu texts are shown as written: an ampersand is no mnemonic marker.
QString menuTitle(const std::string& text) {
    // QMenu takes a single ampersand as the marker of an access key and does not show it. Doubled,
    // "Send Feedback & Ideas…" becomes "Send Feedback && Ideas…" and appears with one ampersand.
    return QString::fromStdString(text).replace('&', QStringLiteral("&&"));
}

// Qt has no responder chain: a standard Edit command goes to the focused widget when it has the matching slot
// (line and text edits have them all).
void sendStandardAction(const char* slot) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
        return;
    }
    // The meta-object lists methods by full signature, so "undo" is looked up as "undo()". A
    // focused widget without such a method, a button for example, is left alone; invoking a
    // missing method would make Qt print a warning.
    const QByteArray signature = QByteArray(slot) + "()";
    if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0) {
        QMetaObject::invokeMethod(focus, slot);
    }
}

// An open menu or a tooltip is also a top-level widget, so code that walks all top-level widgets
// filters with this. Dialogs and tool windows pass the test.
bool isOrdinaryWindow(const QWidget* widget) {
    return widget->isWindow() && !(widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip ||
                                   widget->windowType() == Qt::Desktop);
}

} // namespace

// Builds Qt's portable text form and lets Qt parse it, so the result does not depend on the user's
// locale. The command flag becomes Ctrl and the control flag becomes Meta: "z" with command and
// shift gives "Ctrl+Shift+Z". An empty key gives no shortcut, whatever the modifiers are.
QKeySequence jelkKeySequence(const std::string& keyEquivalent, std::uint64_t modifiers) {
    if (keyEquivalent.empty()) {
        return {};
    }
    QString text;
    if (modifiers & JelkModifierFlags::command) {
        text += "Ctrl+";
    }
    if (modifiers & JelkModifierFlags::option) {
        text += "Alt+";
    }
    if (modifiers & JelkModifierFlags::control) {
        text += "Meta+";
    }
    if (modifiers & JelkModifierFlags::shift) {
        text += "Shift+";
    }
    text += QString::fromStdString(keyEquivalent).toUpper();
    return QKeySequence::fromString(text, QKeySequence::PortableText);
}

// An empty isEnabled means the item is enabled and an empty isHidden means it is visible. The
// title has to be set, because it is called without a check as soon as the item is added to a
// menu.
JelkMenuElement JelkMenuElement::item(std::function<std::string()> title, std::string keyEquivalent,
                                      std::uint64_t modifiers, std::function<bool()> isEnabled,
                                      std::function<bool()> isHidden, bool skipWhenEditingText,
                                      std::function<void()> action) {
    JelkMenuElement element;
    element.kind = Kind::item;
    element.title = std::move(title);
    element.keyEquivalent = std::move(keyEquivalent);
    element.modifiers = modifiers;
    element.isEnabled = std::move(isEnabled);
    element.isHidden = std::move(isHidden);
    element.skipWhenEditingText = skipWhenEditingText;
    element.action = std::move(action);
    return element;
}

JelkMenuElement JelkMenuElement::divider(std::function<bool()> isHidden) {
    JelkMenuElement element;
    element.kind = Kind::divider;
    element.isHidden = std::move(isHidden);
    return element;
}

// Both functions must be set. The items function runs once when the submenu is created and again
// each time the submenu opens, so it should be cheap and may return a different list each time.
JelkMenuElement JelkMenuElement::submenu(std::function<std::string()> title,
                                         std::function<std::vector<JelkMenuElement>()> items) {
    JelkMenuElement element;
    element.kind = Kind::submenu;
    element.title = std::move(title);
    element.items = std::move(items);
    return element;
}

JelkMenuElement JelkMenuElement::languageSubmenu(std::function<JelkLanguage()> current,
                                                 std::function<void(JelkLanguage)> onSelect) {
    auto title = [current] { return jelkText("Language", "Dil", current()); };
    // Runs at every build of the submenu, so the tick is worked out anew. While the system
    // language is followed, the tick stands on the first row alone, even though that language also
    // has its own row below; otherwise it stands on the row equal to the shown language.
    auto items = [current, onSelect] {
        const JelkLanguage shown = current();
        const JelkLanguage system = JelkLanguage::systemResolved();
        const bool following = JelkLanguage::isFollowingSystem();
        std::vector<JelkMenuElement> list;
        const std::string systemTitle = std::string(following ? "✓ " : "") +
                                        jelkText("System Language", "Sistem Dili", shown) + " (" + system.nativeName() +
                                        ")";
        // The title is already a finished string here, with its tick; a change of language shows
        // up at the next rebuild and not through this function.
        list.push_back(JelkMenuElement::item([systemTitle] { return systemTitle; }, "", JelkModifierFlags::command, {},
                                             {}, false,
                                             [onSelect] {
                                                 JelkLanguage::applyFollowSystem([&onSelect] {
                                                     if (onSelect) {
                                                         onSelect(JelkLanguage::systemResolved());
                                                     }
                                                 });
                                             }));
        list.push_back(JelkMenuElement::divider());
        for (const JelkLanguage language : JelkLanguage::sortedCases()) {
            const std::string itemTitle =
                std::string(!following && language == shown ? "✓ " : "") + language.displayName();
            list.push_back(JelkMenuElement::item([itemTitle] { return itemTitle; }, "", JelkModifierFlags::command, {},
                                                 {}, false,
                                                 [language, onSelect] {
                                                     // The language is stored before the callback runs,
                                                     // so a callback that reads the current language
                                                     // already gets the new one.
                                                     JelkLanguage::setCurrent(language);
                                                     if (onSelect) {
                                                         onSelect(language);
                                                     }
                                                 }));
        }
        return list;
    };
    return submenu(std::move(title), std::move(items));
}

JelkCustomMenu::JelkCustomMenu(std::function<std::string()> titleFunction, std::vector<JelkMenuElement> list)
    : title(std::move(titleFunction)), elements(std::move(list)) {}

JelkCustomMenu::JelkCustomMenu(std::string fixedTitle, std::vector<JelkMenuElement> list)
    : title([fixedTitle] { return fixedTitle; }), elements(std::move(list)) {}

// The bar is filled from left to right: application menu, File if it has items, Edit, the custom
// menus in their given order, then Window. A QApplication must exist by now, since menus are
// widgets.
JelkAppMenuController::JelkAppMenuController(JelkAppMenuOptions options) : options_(std::move(options)) {
    // This has to come before any menu is built: text() calls options_.language without a check,
    // and the titles are asked for during the build.
    if (!options_.language) {
        options_.language = [] { return JelkLanguage::current(); };
    }
    onSendFeedback = [](const std::string& appName, JelkLanguage language) {
        const JelkAppVersion version = JelkAppVersion::current(JelkBundle::main(), "1.0.0", "100");
        JelkFeedbackService::openInBrowser(appName, version, JelkFeedbackKind::feature, language, std::nullopt,
                                           QApplication::activeWindow());
    };
    mainMenu_ = new QMenuBar();
    buildApplicationMenu();
    if (!options_.fileMenuItems.empty()) {
        QMenu* file = makeMenu([this] { return text("File", "Dosya"); }, true);
        appendElements(options_.fileMenuItems, file);
        mainMenu_->addMenu(file);
    }
    buildEditMenu();
    for (const JelkCustomMenu& custom : options_.customMenus) {
        QMenu* menu = makeMenu(custom.title, true);
        appendElements(custom.elements, menu);
        mainMenu_->addMenu(menu);
    }
    buildWindowMenu();
}

// The menus are children of the bar and go with it. Deleting the bar here, in the body, means the
// maps still exist when the menus' destroyed handlers erase their entries.
JelkAppMenuController::~JelkAppMenuController() {
    // A window that took the menu bar over deletes it itself.
    if (mainMenu_ && !mainMenu_->parent()) {
        delete mainMenu_.data();
    }
}

std::string JelkAppMenuController::text(const std::string& english, const std::string& turkish) const {
    return jelkText(english, turkish, options_.language());
}

// Gives the menus in bar order, or an empty list once the bar is gone, which can happen when a
// window that owned it was deleted.
QList<QMenu*> JelkAppMenuController::topLevelMenus() const {
    QList<QMenu*> menus;
    if (mainMenu_) {
        for (QAction* action : mainMenu_->actions()) {
            if (action->menu()) {
                menus.push_back(action->menu());
            }
        }
    }
    return menus;
}

// The new menu belongs to the bar at first; appendElements moves a submenu under its enclosing
// menu. With registerTitle false the title is read once, and retitle leaves the menu alone.
QMenu* JelkAppMenuController::makeMenu(const std::function<std::string()>& title, bool registerTitle) {
    auto* menu = new QMenu(menuTitle(title()), mainMenu_);
    if (registerTitle) {
        menuTitleUpdaters_[menu] = title;
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { menuNeedsUpdate(menu); });
    // Once closed, the controller's items take their shortcuts again; each shortcut is checked when it fires.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        // Qt does not fire the shortcut of a disabled or invisible action, so the state set for
        // display cannot stay after closing. For example, an item greyed out while a text field
        // had the focus must answer its shortcut again once the focus has moved on.
        for (QAction* action : menu->actions()) {
            if (itemBindings_.count(action)) {
                action->setEnabled(true);
                action->setVisible(true);
            }
        }
    });
    // The pointer serves as a map key here and is not dereferenced, because the menu is already
    // being destroyed when this signal arrives.
    connect(menu, &QObject::destroyed, this, [this, menu] {
        menuTitleUpdaters_.erase(menu);
        dynamicSubmenuBuilders_.erase(menu);
    });
    return menu;
}

QAction* JelkAppMenuController::addBoundItem(QMenu* menu, ItemBinding binding, const std::string& keyEquivalent,
                                             std::uint64_t modifiers) {
    auto* action = new QAction(menuTitle(binding.title()), menu);
    action->setShortcut(jelkKeySequence(keyEquivalent, modifiers));
    // With Qt's default context the shortcut would depend on the window that holds the menu; this
    // one works from any window of the application.
    action->setShortcutContext(Qt::ApplicationShortcut);
    // The mask is kept as a plain number beside the key sequence. An item without a key records
    // the command flag instead of what was passed: the feedback item gives an empty key and 0, and
    // stores command.
    action->setProperty(modifierMaskProperty, QVariant::fromValue<qulonglong>(
                                                  keyEquivalent.empty() ? JelkModifierFlags::command : modifiers));
    if (binding.isHidden) {
        action->setVisible(!binding.isHidden());
    }
    // The binding is looked up through the action at trigger time instead of being captured, so an
    // item whose binding was removed does nothing.
    connect(action, &QAction::triggered, this, [this, action] { handleMenuAction(action); });
    // The binding is moved from here, so its title and isHidden have to be used above this line.
    itemBindings_[action] = std::move(binding);
    menu->addAction(action);
    return action;
}

// Standard items have no conditions: the trigger runs perform directly, without the check that
// bound items get in handleMenuAction. Only their title is refreshed when the menu opens.
QAction* JelkAppMenuController::addStandardItem(QMenu* menu, std::function<std::string()> title,
                                                const std::string& keyEquivalent, std::uint64_t modifiers,
                                                std::function<void()> perform) {
    auto* action = new QAction(menuTitle(title()), menu);
    action->setShortcut(jelkKeySequence(keyEquivalent, modifiers));
    action->setShortcutContext(Qt::ApplicationShortcut);
    action->setProperty(modifierMaskProperty, QVariant::fromValue<qulonglong>(
                                                  keyEquivalent.empty() ? JelkModifierFlags::command : modifiers));
    titleUpdaters_[action] = std::move(title);
    connect(action, &QAction::triggered, this, std::move(perform));
    menu->addAction(action);
    return action;
}

void JelkAppMenuController::appendElements(const std::vector<JelkMenuElement>& elements, QMenu* menu) {
    for (const JelkMenuElement& element : elements) {
        switch (element.kind) {
        case JelkMenuElement::Kind::item:
            addBoundItem(
                menu, {element.title, element.isEnabled, element.isHidden, element.skipWhenEditingText, element.action},
                element.keyEquivalent, element.modifiers);
            break;
        case JelkMenuElement::Kind::submenu: {
            QMenu* submenu = makeMenu(element.title, true);
            // The window flags are passed along because setParent without them would drop the
            // popup type and turn the submenu into an embedded child widget. The new parent makes
            // the submenu die with its enclosing menu.
            submenu->setParent(menu, submenu->windowFlags());
            dynamicSubmenuBuilders_[submenu] = element.items;
            // A submenu has two titles to refresh: its own, through menuTitleUpdaters_, and the
            // row that opens it, which this entry updates when the enclosing menu opens.
            titleUpdaters_[submenu->menuAction()] = element.title;
            // Filled at once, not just at the first opening, so that shortcuts inside the submenu
            // exist from the start.
            appendElements(element.items(), submenu);
            menu->addMenu(submenu);
            break;
        }
        case JelkMenuElement::Kind::divider: {
            QAction* separator = menu->addSeparator();
            if (element.isHidden) {
                separator->setVisible(!element.isHidden());
                hiddenChecks_[separator] = element.isHidden;
            }
            break;
        }
        }
    }
}

void JelkAppMenuController::menuNeedsUpdate(QMenu* menu) {
    if (const auto title = menuTitleUpdaters_.find(menu); title != menuTitleUpdaters_.end()) {
        menu->setTitle(menuTitle(title->second()));
    }
    if (const auto builder = dynamicSubmenuBuilders_.find(menu); builder != dynamicSubmenuBuilders_.end()) {
        // A copy, because the maps change while the menu is being rebuilt.
        const auto build = builder->second;
        // This has to precede clear(), which deletes the actions: entries left behind would be
        // keyed by dead pointers, and a new action could get the same address.
        unregisterBindings(menu);
        std::vector<QMenu*> submenus;
        // The submenus are collected while their rows are still in the menu. clear() does not
        // delete them, since a submenu owns its own row action, so they are deleted by hand below.
        for (QAction* action : menu->actions()) {
            if (action->menu()) {
                submenus.push_back(action->menu());
            }
        }
        menu->clear();
        for (QMenu* submenu : submenus) {
            delete submenu;
        }
        appendElements(build(), menu);
        return;
    }
    for (QAction* action : menu->actions()) {
        if (const auto binding = itemBindings_.find(action); binding != itemBindings_.end()) {
            const ItemBinding& item = binding->second;
            action->setText(menuTitle(item.title()));
            // Hidden comes first, then the text focus rule, then the item's own isEnabled, which
            // is not called when an earlier rule has decided. validateMenuItem keeps the same
            // order, so a change here belongs there too.
            const bool hidden = item.isHidden ? item.isHidden() : false;
            action->setVisible(!hidden);
            if (hidden) {
                action->setEnabled(false);
            } else if (item.skipWhenEditingText && isTextInputFocused()) {
                action->setEnabled(false);
            } else {
                action->setEnabled(item.isEnabled ? item.isEnabled() : true);
            }
            continue;
        }
        if (const auto title = titleUpdaters_.find(action); title != titleUpdaters_.end()) {
            action->setText(menuTitle(title->second()));
        }
        if (const auto hidden = hiddenChecks_.find(action); hidden != hiddenChecks_.end()) {
            action->setVisible(!hidden->second());
        }
    }
}

// Renames the menus themselves, for use after a language change. The rows inside are renamed when
// their menu next opens, and the application menu keeps its name because its title was not
// registered.
void JelkAppMenuController::retitle() {
    for (const auto& [menu, title] : menuTitleUpdaters_) {
        menu->setTitle(menuTitle(title()));
    }
}

// Answers whether the item may run now and refreshes its text and visibility on the way. An action
// without a binding is accepted, as no condition is known for it.
bool JelkAppMenuController::validateMenuItem(QAction* item) {
    const auto binding = itemBindings_.find(item);
    if (binding == itemBindings_.end()) {
        return true;
    }
    const ItemBinding& bound = binding->second;
    item->setText(menuTitle(bound.title()));
    const bool hidden = bound.isHidden ? bound.isHidden() : false;
    item->setVisible(!hidden);
    if (hidden) {
        return false;
    }
    if (bound.skipWhenEditingText && isTextInputFocused()) {
        return false;
    }
    return bound.isEnabled ? bound.isEnabled() : true;
}

// Closing a menu enables all its bound items again, so a trigger does not prove that the item may
// run; the conditions are asked here once more.
void JelkAppMenuController::handleMenuAction(QAction* item) {
    const auto binding = itemBindings_.find(item);
    if (binding == itemBindings_.end() || !validateMenuItem(item)) {
        return;
    }
    // The action may rebuild menus; it must not run from inside the binding it could remove.
    const std::function<void()> action = binding->second.action;
    if (action) {
        action();
    }
}

// Forgets a menu's rows and, by recursion, those of the submenus below it. It deletes no action or
// menu, and the given menu's own title and builder entries stay, since it is about to be refilled.
void JelkAppMenuController::unregisterBindings(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        itemBindings_.erase(action);
        hiddenChecks_.erase(action);
        titleUpdaters_.erase(action);
        if (QMenu* submenu = action->menu()) {
            unregisterBindings(submenu);
            menuTitleUpdaters_.erase(submenu);
            dynamicSubmenuBuilders_.erase(submenu);
        }
    }
}

// The class of the focused widget decides, so a read-only text view counts as well. Without an
// active window or a focused widget the answer is false.
bool JelkAppMenuController::isTextInputFocused() {
    if (!QApplication::activeWindow()) {
        return false;
    }
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus);
}

void JelkAppMenuController::buildApplicationMenu() {
    const std::string appName = options_.appName;
    QMenu* menu = makeMenu([appName] { return appName; }, false);
    if (options_.onOpenSettings) {
        auto title = options_.settingsTitle
                         ? options_.settingsTitle
                         : std::function<std::string()>([this] { return text("Settings…", "Ayarlar…"); });
        addBoundItem(menu, {title, {}, {}, false, options_.onOpenSettings}, ",", JelkModifierFlags::command);
        menu->addSeparator();
    }
    addBoundItem(menu,
                 {[this] { return text("Send Feedback & Ideas…", "Geri Bildirim & Fikir Gönder…"); },
                  {},
                  {},
                  false,
                  [this] {
                      // Read at the click, so a handler assigned after construction is the one
                      // that runs, and an empty one makes the item do nothing.
                      if (onSendFeedback) {
                          onSendFeedback(options_.appName, options_.language());
                      }
                  }},
                 "", 0);
    menu->addSeparator();
    addStandardItem(
        menu, [this, appName] { return text("Hide " + appName, appName + " Uygulamasını Gizle"); }, "h",
        JelkModifierFlags::command,
        [this] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                // Only windows visible now are remembered, so Show All does not bring up windows
                // the application had hidden itself, and a second Hide adds no window twice.
                if (isOrdinaryWindow(window) && window->isVisible()) {
                    hiddenWindows_.emplace_back(window);
                    window->hide();
                }
            }
        });
    // "Hide Others" hides other applications' windows; a Linux desktop offers applications no such request, so the
    // item is left out.
    addStandardItem(
        menu, [this] { return text("Show All", "Tümünü Göster"); }, "", 0,
        [this] {
            for (const QPointer<QWidget>& window : hiddenWindows_) {
                // The pointer is null when the window was deleted while hidden.
                if (window) {
                    window->show();
                }
            }
            hiddenWindows_.clear();
        });
    menu->addSeparator();
    addStandardItem(
        menu, [this, appName] { return text("Quit " + appName, appName + " Uygulamasından Çık"); }, "q",
        JelkModifierFlags::command, [] { QCoreApplication::quit(); });
    mainMenu_->addMenu(menu);
}

void JelkAppMenuController::buildEditMenu() {
    QMenu* menu = makeMenu([this] { return text("Edit", "Düzen"); }, true);
    const std::optional<JelkEditMenuOverrides>& overrides = options_.editOverrides;

    // One row of the table below. A null english stands for a separator and a null slot for a
    // command without a standard form. The strings are literals, so the lambdas may keep the slot
    // pointer after the table is gone.
    struct Command {
        const char* english;
        const char* turkish;
        const char* key;
        std::uint64_t modifiers;
        const char* slot;
        std::function<void()> override;
        std::function<bool()> canPerform; // undo and redo only
        bool checksEnabled;
    };
    // Picks one override by member pointer and gives an empty function when there are no
    // overrides, so the loop below needs to test only the function.
    const auto field = [&](std::function<void()> JelkEditMenuOverrides::*member) {
        return overrides ? (*overrides).*member : std::function<void()>();
    };
    const std::uint64_t command = JelkModifierFlags::command;
    const std::vector<Command> commands{
        {"Undo", "Geri Al", "z", command, "undo", field(&JelkEditMenuOverrides::undo),
         overrides ? overrides->canUndo : std::function<bool()>(), true},
        {"Redo", "Yinele", "z", command | JelkModifierFlags::shift, "redo", field(&JelkEditMenuOverrides::redo),
         overrides ? overrides->canRedo : std::function<bool()>(), true},
        {nullptr, nullptr, nullptr, 0, nullptr, {}, {}, false},
        {"Cut", "Kes", "x", command, "cut", field(&JelkEditMenuOverrides::cut), {}, false},
        {"Copy", "Kopyala", "c", command, "copy", field(&JelkEditMenuOverrides::copy), {}, false},
        {"Paste", "Yapıştır", "v", command, "paste", field(&JelkEditMenuOverrides::paste), {}, false},
        {"Duplicate", "Çoğalt", "d", command, nullptr, field(&JelkEditMenuOverrides::duplicate), {}, false},
        {"Select All", "Tümünü Seç", "a", command, "selectAll", field(&JelkEditMenuOverrides::selectAll), {}, false},
    };
    for (const Command& entry : commands) {
        if (!entry.english) {
            menu->addSeparator();
            continue;
        }
        const std::string english = entry.english;
        const std::string turkish = entry.turkish;
        auto title = [this, english, turkish] { return text(english, turkish); };
        if (!entry.slot) {
            // Duplicate has no standard form: it exists only as the application's own command.
            if (entry.override) {
                addBoundItem(menu, {title, {}, {}, false, entry.override}, entry.key, entry.modifiers);
            }
            continue;
        }
        const char* slot = entry.slot;
        if (!entry.override) {
            addStandardItem(menu, title, entry.key, entry.modifiers, [slot] { sendStandardAction(slot); });
            continue;
        }
        // While text is being edited the command is the text field's own; otherwise the application's.
        std::function<bool()> isEnabled;
        if (entry.checksEnabled) {
            // With canUndo returning false, Undo is still enabled in a focused text field, which
            // has its own undo history, and disabled elsewhere. A missing canPerform counts as
            // able.
            isEnabled = [canPerform = entry.canPerform] { return isTextInputFocused() || !canPerform || canPerform(); };
        }
        addBoundItem(menu,
                     {title,
                      isEnabled,
                      {},
                      false,
                      [slot, perform = entry.override] {
                          if (isTextInputFocused()) {
                              sendStandardAction(slot);
                          } else {
                              perform();
                          }
                      }},
                     entry.key, entry.modifiers);
    }
    mainMenu_->addMenu(menu);
}

void JelkAppMenuController::buildWindowMenu() {
    windowsMenu_ = makeMenu([this] { return text("Window", "Pencere"); }, true);
    addStandardItem(
        windowsMenu_, [this] { return text("Minimize", "Küçült"); }, "m", JelkModifierFlags::command,
        [] {
            if (QWidget* window = QApplication::activeWindow()) {
                window->showMinimized();
            }
        });
    addStandardItem(
        windowsMenu_, [this] { return text("Close Window", "Pencereyi Kapat"); }, options_.closeWindowKeyEquivalent,
        options_.closeWindowKeyEquivalentModifiers,
        [] {
            if (QWidget* window = QApplication::activeWindow()) {
                // close() sends a close event, so the window can still refuse, for instance to ask
                // about unsaved work.
                window->close();
            }
        });
    windowsMenu_->addSeparator();
    addStandardItem(
        windowsMenu_, [this] { return text("Bring All to Front", "Tümünü Öne Getir"); }, "", 0,
        [] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                // Minimized windows are skipped: raise() changes the stacking order and does not
                // restore a window.
                if (isOrdinaryWindow(window) && window->isVisible() && !window->isMinimized()) {
                    window->raise();
                }
            }
        });
    mainMenu_->addMenu(windowsMenu_);
}

namespace {

std::shared_ptr<QObject>& strongDelegate() {
    static std::shared_ptr<QObject> delegate;
    return delegate;
}

// Empty except while run() is working, so menuController() gives null before and after that.
std::unique_ptr<JelkAppMenuController>& strongMenuController() {
    static std::unique_ptr<JelkAppMenuController> controller;
    return controller;
}

} // namespace

namespace JelkAppKitLauncher {

// Blocks until the event loop ends and returns its exit status. The QApplication must already
// exist. The static keeps the delegate alive even when the caller hands over its last reference.
int run(JelkAppMenuOptions options, std::shared_ptr<QObject> delegate) {
    strongDelegate() = std::move(delegate);
    strongMenuController() = std::make_unique<JelkAppMenuController>(std::move(options));
    const int status = QApplication::exec();
    // Released while the QApplication still exists: their windows and timers must not outlive it.
    strongDelegate().reset();
    // The controller goes after the delegate, so a delegate destroyed by the reset above can still
    // reach the menus through menuController().
    strongMenuController().reset();
    return status;
}

JelkAppMenuController* menuController() {
    return strongMenuController().get();
}

} // namespace JelkAppKitLauncher
