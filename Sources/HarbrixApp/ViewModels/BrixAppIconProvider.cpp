/*
 * Finds an application's icon in two steps: a path and bundle identifier are first resolved to a
 * description of where the icon comes from, and that description is then turned into a QIcon. Only
 * the finished icon is cached, so a hit skips both the application index and the file system. Both
 * steps prepare the icon theme before they ask Qt for a theme icon, as the look-up depends on the
 * search folders and theme names set there.
 */
#include "HarbrixApp/ViewModels/BrixAppIconProvider.h"

#include "HarbrixCore/Platform/DesktopApplications.h"
#include "JelkKit/Design/Emblems/JelkSymbols.h"

#include <filesystem>
#include <system_error>

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Off screen, or outside a desktop session, Qt knows no icon folders and no theme: the XDG icon folders and the
// Adwaita theme the project installs answer then.
void ensureIconTheme() {
    // The static's initializer runs on the first call only. Later calls cost one check, and a
    // change to the environment after that is not picked up.
    static const bool once = [] {
        QStringList paths = QIcon::themeSearchPaths();
        // Folders are appended and duplicates dropped, so those Qt already knows keep their place
        // at the front of the search.
        const auto add = [&](const QString& folder) {
            if (!folder.isEmpty() && !paths.contains(folder)) {
                paths.append(folder);
            }
        };
        const QString home = qEnvironmentVariable("HOME");
        const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", home + QStringLiteral("/.local/share"));
        add(dataHome + QStringLiteral("/icons"));
        const QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
        // "/a:/b" adds /a/icons and /b/icons. Skipping empty parts keeps a stray colon from adding
        // a bare "/icons".
        for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            add(dir + QStringLiteral("/icons"));
        }
        // Matters when XDG_DATA_DIRS is set without /usr/share; otherwise the folder is already
        // listed and is not added twice.
        add(QStringLiteral("/usr/share/icons"));
        QIcon::setThemeSearchPaths(paths);
        // hicolor is the base theme that icon look-up ends in anyway, so it counts as no fallback
        // chosen. Another fallback name is left alone.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor")) {
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        }
        if (QIcon::themeName().isEmpty()) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    (void)once;
}

} // namespace

BrixAppIconProvider::BrixAppIconProvider(std::shared_ptr<DesktopApplicationIndex> applications)
    : applications_(std::move(applications)) {
    // Icons are inserted at a cost of 1 each, so the maximum cost is a number of icons. Past it,
    // the least recently used go first.
    cache_.setMaxCost(cacheLimit);
}

QString BrixAppIconProvider::themeNameForSymbol(const std::string& symbol) {
    if (symbol == "terminal.fill") {
        return QStringLiteral("utilities-terminal");
    }
    return QStringLiteral("application-x-executable"); // app.dashed
}

BrixAppIconSource BrixAppIconProvider::source(const std::string& path, const std::string& bundleID) const {
    // An entry without an icon name counts as not found, so the search moves on to the next source
    // instead of ending with an empty name.
    const auto fromEntry =
        [&](const std::optional<DesktopApplication>& application) -> std::optional<BrixAppIconSource> {
        if (application && !application->iconName.empty()) {
            return BrixAppIconSource{BrixAppIconSource::Kind::desktopEntry, application->iconName};
        }
        return std::nullopt;
    };
    if (path.empty()) {
        if (!bundleID.empty() && applications_) {
            if (auto found = fromEntry(applications_->applicationWithIdentifier(bundleID))) {
                return *found;
            }
        }
        return {BrixAppIconSource::Kind::symbol, "app.dashed"};
    }
    if (applications_) {
        if (auto found = fromEntry(applications_->applicationFor(0, path))) {
            return *found;
        }
        if (!bundleID.empty()) {
            if (auto found = fromEntry(applications_->applicationWithIdentifier(bundleID))) {
                return *found;
            }
        }
    }
    // With an error code the check does not throw: a path that cannot be examined counts as
    // missing and gets the symbol.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return {BrixAppIconSource::Kind::symbol, "terminal.fill"};
    }
    ensureIconTheme();
    const std::string executable = std::filesystem::path(path).filename().string();
    if (!executable.empty() && QIcon::hasThemeIcon(qt(executable))) {
        return {BrixAppIconSource::Kind::themeIcon, executable};
    }
    return {BrixAppIconSource::Kind::themeIcon, "application-x-executable"};
}

QIcon BrixAppIconProvider::makeIcon(const BrixAppIconSource& source) const {
    ensureIconTheme();
    const QIcon fallback = QIcon::fromTheme(themeNameForSymbol("app.dashed"));
    switch (source.kind) {
    case BrixAppIconSource::Kind::desktopEntry:
        if (!source.name.empty() && source.name.front() == '/') {
            const QIcon file(qt(source.name));
            return file.isNull() ? fallback : file;
        }
        return QIcon::fromTheme(qt(source.name), fallback);
    case BrixAppIconSource::Kind::themeIcon:
        return QIcon::fromTheme(qt(source.name), fallback);
    case BrixAppIconSource::Kind::symbol: {
        const QIcon symbol = jelkSymbol(source.name);
        return symbol.isNull() ? QIcon::fromTheme(themeNameForSymbol(source.name), fallback) : symbol;
    }
    }
    return fallback;
}

QIcon BrixAppIconProvider::icon(const std::string& path, const std::string& bundleID) {
    const QString key = qt(path.empty() ? bundleID : path);
    if (const QIcon* cached = cache_.object(key)) {
        return *cached;
    }
    // The path alone is the key when there is one, so the bundle identifier affects only the first
    // look-up of that path.
    const QIcon made = makeIcon(source(path, bundleID));
    // The cache owns the inserted copy and may delete it at a later insertion, so callers get a
    // QIcon by value, never a pointer into the cache. Copies share their data and are cheap.
    cache_.insert(key, new QIcon(made), 1);
    return made;
}
