#pragma once

#include <QCache>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

class DesktopApplicationIndex;

// Where an application's icon comes from.
struct BrixAppIconSource {
    enum class Kind {
        // `name` is the Icon= value of the application's desktop entry: a theme icon name or an absolute file.
        desktopEntry,
        // `name` is an icon of the icon theme named after the executable.
        themeIcon,
        // `name` is a symbol of the kit's table ("app.dashed", "terminal.fill").
        symbol,
    };
    Kind kind = Kind::symbol;
    std::string name;
    bool operator==(const BrixAppIconSource&) const = default;
};

// Application icons for the studio's lists, cached (at most `cacheLimit` icons). Main thread only.
//
// With an executable path: the desktop entry that owns the executable (through the capture's application index),
// else the entry named by the bundle identifier, else a theme icon named after the executable, else the generic
// executable icon when the file exists, else the symbol "terminal.fill". Without a path: the bundle identifier's
// entry, else the symbol "app.dashed".
class BrixAppIconProvider {
public:
    static constexpr int cacheLimit = 128;
    static constexpr int iconSize = 24;

    explicit BrixAppIconProvider(std::shared_ptr<DesktopApplicationIndex> applications);

    QIcon icon(const std::string& path, const std::string& bundleID);
    BrixAppIconSource source(const std::string& path, const std::string& bundleID) const;
    int cachedCount() const { return cache_.count(); }

    // The freedesktop icon that stands for a fallback symbol where the kit's table has none.
    static QString themeNameForSymbol(const std::string& symbol);

private:
    QIcon makeIcon(const BrixAppIconSource& source) const;

    std::shared_ptr<DesktopApplicationIndex> applications_;
    QCache<QString, QIcon> cache_;
};
