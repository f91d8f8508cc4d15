#pragma once

#include "JelkKit/Localization/JelkLanguage.h"

#include <QKeySequence>
#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QAction;
class QMenu;
class QWidget;

// The suite's main menu: the application, File, Edit, the application's own and Window menus, described as lists of
// elements whose titles, visibility, enabled state and actions are functions read when a menu is about to open.
// Main-thread only.

// Key-equivalent modifiers as the menu model keeps them. On Linux, command is Ctrl, option Alt, control Meta (the
// Super key) and shift Shift.
namespace JelkModifierFlags {
inline constexpr std::uint64_t shift = 1ull << 17;
inline constexpr std::uint64_t control = 1ull << 18;
inline constexpr std::uint64_t option = 1ull << 19;
inline constexpr std::uint64_t command = 1ull << 20;
} // namespace JelkModifierFlags

// The shortcut of a key equivalent: empty for an empty key. A capital letter is the same key (shift is given by the
// mask, not by the letter's case).
QKeySequence jelkKeySequence(const std::string& keyEquivalent, std::uint64_t modifiers);

struct JelkMenuElement {
    enum class Kind { item, divider, submenu };

    Kind kind = Kind::item;
    std::function<std::string()> title;
    std::string keyEquivalent;
    std::uint64_t modifiers = 0;
    std::function<bool()> isEnabled; // empty: always enabled
    std::function<bool()> isHidden;  // empty: never hidden
    bool skipWhenEditingText = false;
    std::function<void()> action;
    std::function<std::vector<JelkMenuElement>()> items; // a submenu's items, read again at every opening

    static JelkMenuElement item(std::function<std::string()> title, std::string keyEquivalent, std::uint64_t modifiers,
                                std::function<bool()> isEnabled, std::function<bool()> isHidden,
                                bool skipWhenEditingText, std::function<void()> action);
    static JelkMenuElement divider(std::function<bool()> isHidden = {});
    static JelkMenuElement submenu(std::function<std::string()> title,
                                   std::function<std::vector<JelkMenuElement>()> items);
    // "Language": the system entry (with the system language's native name) and the 37 languages; the chosen one
    // carries "✓ ". Choosing stores the choice as the language picker does and hands the language to `onSelect`.
    static JelkMenuElement languageSubmenu(std::function<JelkLanguage()> current,
                                           std::function<void(JelkLanguage)> onSelect);
};

struct JelkCustomMenu {
    JelkCustomMenu(std::function<std::string()> title, std::vector<JelkMenuElement> elements);
    JelkCustomMenu(std::string title, std::vector<JelkMenuElement> elements);

    std::function<std::string()> title;
    std::vector<JelkMenuElement> elements;
};

// Routes Edit commands to the application's own code; a command without a function stays the standard one.
struct JelkEditMenuOverrides {
    std::function<void()> undo;
    std::function<bool()> canUndo;
    std::function<void()> redo;
    std::function<bool()> canRedo;
    std::function<void()> cut;
    std::function<void()> copy;
    std::function<void()> paste;
    std::function<void()> duplicate; // the Edit menu has Duplicate only when this is set
    std::function<void()> selectAll;
};

struct JelkAppMenuOptions {
    std::string appName{};
    std::function<JelkLanguage()> language{};
    std::function<std::string()> settingsTitle{}; // empty: "Settings…"
    std::function<void()> onOpenSettings{};       // empty: no settings item
    std::vector<JelkMenuElement> fileMenuItems{}; // empty: no File menu
    std::optional<JelkEditMenuOverrides> editOverrides{};
    std::vector<JelkCustomMenu> customMenus{};
    std::string closeWindowKeyEquivalent{};
    std::uint64_t closeWindowKeyEquivalentModifiers = 0;
};

// Builds the main menu once and keeps it current: titles and hidden checks are read again whenever a menu is about
// to open, enabled states are answered for its own items, dynamic submenus are rebuilt at each opening.
class JelkAppMenuController : public QObject {
    Q_OBJECT
public:
    explicit JelkAppMenuController(JelkAppMenuOptions options);
    ~JelkAppMenuController() override;

    // The menu bar; a window shows it with QMainWindow::setMenuBar (which takes it over) or in its layout.
    QMenuBar* mainMenu() const { return mainMenu_; }
    QMenu* windowsMenu() const { return windowsMenu_; }
    // The top-level menus in their order (application, File, Edit, custom menus, Window).
    QList<QMenu*> topLevelMenus() const;

    // A line or text edit has the keyboard focus in the active window.
    static bool isTextInputFocused();

    // Called as a menu is about to open.
    void menuNeedsUpdate(QMenu* menu);
    // Reads every menu's title again, so that the menu bar shows the titles of a new language before any menu is
    // opened. The application calls it when its language changes.
    void retitle();
    // The enabled state of one of the controller's own items (refreshing its title and hidden state); true for
    // any other item.
    bool validateMenuItem(QAction* item);

    // What the feedback item does; replaceable, for tests. By default it opens the feedback page for a feature
    // idea with the running program's version.
    std::function<void(const std::string& appName, JelkLanguage language)> onSendFeedback;

private:
    struct ItemBinding {
        std::function<std::string()> title;
        std::function<bool()> isEnabled;
        std::function<bool()> isHidden;
        bool skipWhenEditingText = false;
        std::function<void()> action;
    };

    QMenu* makeMenu(const std::function<std::string()>& title, bool registerTitle);
    QAction* addBoundItem(QMenu* menu, ItemBinding binding, const std::string& keyEquivalent, std::uint64_t modifiers);
    QAction* addStandardItem(QMenu* menu, std::function<std::string()> title, const std::string& keyEquivalent,
                             std::uint64_t modifiers, std::function<void()> action);
    void appendElements(const std::vector<JelkMenuElement>& elements, QMenu* menu);
    void handleMenuAction(QAction* item);
    void unregisterBindings(QMenu* menu);
    void buildApplicationMenu();
    void buildEditMenu();
    void buildWindowMenu();
    std::string text(const std::string& english, const std::string& turkish) const;

    JelkAppMenuOptions options_;
    QPointer<QMenuBar> mainMenu_;
    QMenu* windowsMenu_ = nullptr;
    std::unordered_map<QAction*, ItemBinding> itemBindings_;
    std::unordered_map<QAction*, std::function<bool()>> hiddenChecks_;
    std::unordered_map<QAction*, std::function<std::string()>> titleUpdaters_;
    std::unordered_map<QMenu*, std::function<std::string()>> menuTitleUpdaters_;
    std::unordered_map<QMenu*, std::function<std::vector<JelkMenuElement>()>> dynamicSubmenuBuilders_;
    std::vector<QPointer<QWidget>> hiddenWindows_;
};

// Starts an application of the suite: keeps its delegate alive, builds the main menu and runs the event loop.
namespace JelkAppKitLauncher {

// Returns the event loop's exit code, after releasing the delegate and the menus. The QApplication must exist.
int run(JelkAppMenuOptions options, std::shared_ptr<QObject> delegate);
// The controller `run` built; nothing before.
JelkAppMenuController* menuController();

} // namespace JelkAppKitLauncher
