#pragma once

// The desktop application's start: one instance per user, the product menu, the delegate, the event loop.

#include "JelkKit/Design/Menus/JelkAppMenu.h"
#include "JelkKit/Localization/JelkLanguage.h"

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

class BrixStudioViewModel;
class QMessageBox;

// The product menu "Harbrix": lockdown, the three modes, a new rule, the alert test, import and export.
JelkCustomMenu harbrixProductMenu(BrixStudioViewModel& model, std::function<void()> openStudioWindow);
// The suite menus around it, as the application installs them.
JelkAppMenuOptions harbrixMenuOptions(BrixStudioViewModel& model, std::function<void()> openStudioWindow);

// The arguments a start hands to the running instance: its "harbrix:" links, in order.
QStringList harbrixURLArguments(const QStringList& arguments);

// Whether process `pid` runs the program at `executable`: the same file, or a file that stood at that path and has
// been deleted since (an instance started before an update or a rebuild replaced the file). A process whose
// executable cannot be read (gone, another user's) does not.
bool harbrixProcessRunsExecutable(pid_t pid, const std::filesystem::path& executable);

// One running instance per user, on the session bus name com.quillmoss.Harbrix. The first start owns the name and
// receives the links of later starts through OpenURLs; a later start hands its links over and ends. Links go only to
// an owner that runs this program (the bus names the owner's process): any other program of the user may take the
// name first, and a start that finds such a squatter keeps its links, says so and runs. A start that finds the name
// owned by this program never runs as a second instance: when the owner does not take the links within the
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
    // owner that did not take them; foreignOwner: another program holds the name (nothing was sent to it); noBus:
    // there is no session bus to ask.
    enum class Claim { owner, handedOver, unanswered, foreignOwner, noBus };
    // Takes the name, or hands `urls` to the instance that holds it, trying again until `patienceMs` passed while
    // the owner fails to answer (an owner that is ending may give the name up meanwhile).
    Claim claim(const QStringList& urls, int patienceMs = defaultPatienceMs);
    // Gives the name up (when this start owns it).
    void release();
    // After foreignOwner: the process that holds the name (0 when the bus would not tell) and its executable's path
    // (empty when it cannot be read).
    std::uint32_t foreignOwnerPid() const { return foreignOwnerPid_; }
    const std::string& foreignOwnerExecutable() const { return foreignOwnerExecutable_; }

public slots:
    // Answers at once: the links are handled after the reply, through urlsReceived (queued).
    Q_SCRIPTABLE void OpenURLs(const QStringList& urls);

signals:
    void urlsReceived(const QStringList& urls);

private:
    bool owner_ = false;
    std::uint32_t foreignOwnerPid_ = 0;
    std::string foreignOwnerExecutable_;
};

// What the user is told when another program holds the bus name: which program, and what it means for links.
std::string harbrixForeignOwnerMessage(std::uint32_t pid, const std::string& executable, JelkLanguage language);

// Shows `message` in a window of its own that comes to the front with the keyboard, and goes when the user closes it
// (its button, Return or Escape). Returns the window, which deletes itself when closed. `afterClosed` runs once the
// window is gone: a question asked while it is open would lie beneath it, and a key meant for the notice would
// answer the question unseen.
QMessageBox* harbrixShowForeignOwnerNotice(const std::string& message, std::function<void()> afterClosed = {});

// The whole program; returns its exit code.
int harbrixMain(int argc, char** argv);
