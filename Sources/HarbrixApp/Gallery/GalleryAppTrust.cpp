// Gallery pages of the App Trust tab: the sample desktop with nothing selected (the first application shown), a
// selected application that listens, talks to many hosts and is frozen, and the tab without any application.

#include "Gallery.h"
#include "GalleryStudioPage.h"
#include "HarbrixApp/ViewModels/BrixStudioFixtures.h"
#include "HarbrixApp/Views/AppTrustInspectorTabView.h"
#include "JelkKit/Design/Theme/ChromatophoreTheme.h"

#include <memory>

namespace {

// The tab on the firewall's ground, as the studio window shows it.
QWidget* trustPage(std::unique_ptr<BrixStudioFixture> fixture, std::optional<std::string> selectedKey) {
    // The page takes over the fixture here, so the tab below has to get its view model from the
    // page; the local pointer is not to be used after this line.
    auto* page = new GalleryStudioPage(std::move(fixture));
    auto* tab = new AppTrustInspectorTabView(page->viewModel(), JelkProductPalette::deepEmerald.accentColor(), page);
    page->show(tab);
    // The selection is set only once the tab is on the page. Without a key nothing is called, so
    // the tab shows whatever it picks by itself.
    if (selectedKey) {
        tab->uiState().setSelectedAppKey(std::move(selectedKey));
    }
    return page;
}

// The package facts the signature inspector reports for the sample applications.
void addPackageFacts(BrixStudioViewModel& viewModel) {
    // The edits are made on a copy of the observed applications, which goes back as a whole at the
    // end. Branches are chosen by display name, and an application that matches none of them goes
    // back unchanged.
    std::vector<ObservedAppProfile> apps = viewModel.observedApps();
    for (ObservedAppProfile& app : apps) {
        CodeSignatureInfo& signature = app.signature;
        // This is the one branch that sets the trust status; the others leave the status the
        // application already had. The identifier is taken from the process name, while the other
        // branches spell it out.
        if (app.displayName == "Firefox" || app.displayName == "Thunderbird") {
            signature.status = SignatureTrustStatus::appleSigned;
            signature.signingIdentifier = app.processName;
            signature.authorityNames = {"Debian Archive"};
            signature.cdHash = app.displayName == "Firefox" ? "3f9a0c41d2e87b5566a1c09e" : "a07be3914cd2f0886e13d5b2";
        } else if (app.displayName == "Spotify") {
            // No authority names are set for this application, so that list stays as it was, next
            // to a filled team identifier.
            signature.signingIdentifier = "spotify-client";
            signature.teamIdentifier = "repository.spotify.com";
            signature.cdHash = "c4d15e0b77a29f3180ee62da";
        } else if (app.displayName == "Syncthing") {
            // The fullest case: identifier, team and authority are all filled in, which no other
            // branch does.
            signature.signingIdentifier = "syncthing";
            signature.teamIdentifier = "apt.syncthing.net";
            signature.authorityNames = {"Syncthing Release Archive"};
            signature.cdHash = "7d03be51f96c2a48e0d1c3aa";
        } else if (app.displayName == "curl" || app.displayName == "sshd") {
            // The identifier names the package, which need not be the program: sshd is reported
            // under openssh-server, while for curl both names agree.
            signature.signingIdentifier = app.displayName == "curl" ? "curl" : "openssh-server";
            signature.authorityNames = {"Debian Archive"};
            signature.cdHash = app.displayName == "curl" ? "5e2c9d0a1f4b7e8836c0d1aa" : "9b0d44e1c2a73f5e6d8012cf";
        }
    }
    // Without this call the changes above would be lost with the local copy.
    viewModel.setObservedApps(std::move(apps));
}

// Builds a filled fixture in a fixed order: language, flows, then the package facts. The facts
// come last because they edit applications that are already in the view model. With withSyncDaemon
// false the desktop has the sample flows and restic only.
std::unique_ptr<BrixStudioFixture> sampleDesktop(JelkLanguage language, bool withSyncDaemon) {
    auto fixture = std::make_unique<BrixStudioFixture>();
    fixture->viewModel().setLanguage(language);
    std::vector<BrixConnectionFlow> flows = BrixStudioFixture::sampleFlows();
    // A backup tool that only uploads: its row shows both directions, not an idle "↓0 B/s".
    flows.push_back(BrixStudioFixture::flow({.pid = 6120,
                                             .processName = "restic",
                                             .displayName = "restic",
                                             .executablePath = "/usr/bin/restic",
                                             .host = "backup.example.net",
                                             .remoteIP = "203.0.113.60",
                                             .verdict = ConnectionVerdict::allowed(std::nullopt, "Backups"),
                                             .signature = SignatureTrustStatus::appleSigned,
                                             .bytesOutPerSecond = 2'400'000}));
    if (withSyncDaemon) {
        // Two inbound flows without a host name, one for each local port, make the application a
        // listener. Both belong to process 7001.
        for (const std::int64_t port : {22000, 8384}) {
            flows.push_back(BrixStudioFixture::flow({.pid = 7001,
                                                     .processName = "syncthing",
                                                     .displayName = "Syncthing",
                                                     .bundleIdentifier = "syncthing",
                                                     .executablePath = "/usr/bin/syncthing",
                                                     .host = "",
                                                     .remoteIP = "0.0.0.0",
                                                     .localPort = port,
                                                     .direction = BrixRuleDirection::inbound,
                                                     .verdict = ConnectionVerdict::allowed(std::nullopt, "LAN")}));
        }
        for (int host = 1; host <= 45; ++host) {
            flows.push_back(BrixStudioFixture::flow({.pid = host % 3 == 0 ? 7002 : 7001,
                                                     .processName = "syncthing",
                                                     .displayName = "Syncthing",
                                                     .bundleIdentifier = "syncthing",
                                                     .executablePath = "/usr/bin/syncthing",
                                                     .host = "relay" + std::to_string(100 + host) + ".syncthing.net",
                                                     .remoteIP = "198.51.100." + std::to_string(host),
                                                     .verdict = ConnectionVerdict::allowed(std::nullopt, "Sync"),
                                                     .bytesInPerSecond = 5'200,
                                                     .bytesOutPerSecond = 900}));
        }
    }
    fixture->captureFlows(std::move(flows));
    addPackageFacts(fixture->viewModel());
    return fixture;
}

// All three pages use this size, so a change here alters each of their pictures.
constexpr QSize appTrustPageSize(1120, 760);

HARBRIX_GALLERY_PAGE("app-trust", [](JelkLanguage language) {
    return galleryGrab(trustPage(sampleDesktop(language, false), std::nullopt), appTrustPageSize);
});

HARBRIX_GALLERY_PAGE("app-trust-selected-frozen", [](JelkLanguage language) {
    auto fixture = sampleDesktop(language, true);
    // Only process 7001 is frozen. Process 7002 of the same application keeps running, so the page
    // shows an application that is frozen in part. The key passed below is the same text as the
    // flows' bundle identifier; if the two drift apart, the page no longer selects this
    // application.
    fixture->viewModel().setFrozenPIDs({7001});
    return galleryGrab(trustPage(std::move(fixture), std::string("syncthing")), appTrustPageSize);
});

// No flows are captured and no package facts are added. As sampleDesktop is not used, the language
// has to be set here.
HARBRIX_GALLERY_PAGE("app-trust-empty", [](JelkLanguage language) {
    auto fixture = std::make_unique<BrixStudioFixture>();
    fixture->viewModel().setLanguage(language);
    return galleryGrab(trustPage(std::move(fixture), std::nullopt), appTrustPageSize);
});

} // namespace
