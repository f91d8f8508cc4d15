#pragma once

// The desktop application's start: one instance per user, the product menu, the delegate, the event loop.

#include "JelkKit/Design/JelkAppMenu.h"

#include <QObject>
#include <QStringList>

#include <functional>

class BrixStudioViewModel;

// The product menu "Harbrix": lockdown, the three modes, a new rule, the alert test, import and export.
JelkCustomMenu harbrixProductMenu(BrixStudioViewModel& model, std::function<void()> openStudioWindow);
// The suite menus around it, as the application installs them.
JelkAppMenuOptions harbrixMenuOptions(BrixStudioViewModel& model, std::function<void()> openStudioWindow);

// The arguments a start hands to the running instance: its "harbrix:" links, in order.
QStringList harbrixURLArguments(const QStringList& arguments);

// One running instance per user, on the session bus name com.quillmoss.Harbrix. The first start owns the name and
// receives the links of later starts through openURLs; a later start hands its links over and ends.
class HarbrixInstanceBus final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quillmoss.Harbrix")

public:
    static constexpr const char* serviceName = "com.quillmoss.Harbrix";
    static constexpr const char* objectPath = "/com/quillmoss/Harbrix";

    enum class Claim { owner, handedOver, noBus };
    // Takes the name, or hands `urls` to the instance that holds it.
    Claim claim(const QStringList& urls);

public slots:
    Q_SCRIPTABLE void OpenURLs(const QStringList& urls);

signals:
    void urlsReceived(const QStringList& urls);
};

// The whole program; returns its exit code.
int harbrixMain(int argc, char** argv);
