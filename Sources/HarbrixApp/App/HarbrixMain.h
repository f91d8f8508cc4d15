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
// receives the links of later starts through OpenURLs; a later start hands its links over and ends. A start that
// finds the name owned never runs as a second instance: when the owner does not take the links within the
// patience, it ends with an error. An owner that is ending gives the name up first, so that a start in that moment
// takes it.
class HarbrixInstanceBus final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quillmoss.Harbrix")

public:
    static constexpr const char* serviceName = "com.quillmoss.Harbrix";
    static constexpr const char* objectPath = "/com/quillmoss/Harbrix";

    static constexpr int defaultPatienceMs = 1000;

    // owner: this start holds the name; handedOver: the owner took `urls`; unanswered: the name stayed with an
    // owner that did not take them; noBus: there is no session bus to ask.
    enum class Claim { owner, handedOver, unanswered, noBus };
    // Takes the name, or hands `urls` to the instance that holds it, trying again until `patienceMs` passed while
    // the owner fails to answer (an owner that is ending may give the name up meanwhile).
    Claim claim(const QStringList& urls, int patienceMs = defaultPatienceMs);
    // Gives the name up (when this start owns it).
    void release();

public slots:
    // Answers at once: the links are handled after the reply, through urlsReceived (queued).
    Q_SCRIPTABLE void OpenURLs(const QStringList& urls);

signals:
    void urlsReceived(const QStringList& urls);

private:
    bool owner_ = false;
};

// The whole program; returns its exit code.
int harbrixMain(int argc, char** argv);
