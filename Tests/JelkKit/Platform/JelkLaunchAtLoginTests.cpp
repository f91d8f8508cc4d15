/*
 * Switches start at login on and off inside a temporary home and reads back the desktop entry this
 * leaves in the autostart folder. One test passes id, name and executable explicitly; another
 * calls configure() first and then uses the short forms that rely on it. The last test covers the
 * permission kinds and their checks.
 */
#include "JelkKit/Platform/JelkLaunchAtLogin.h"
#include "JelkKit/Utilities/JelkFileIO.h"
#include "TestSupport/TemporaryHome.h"

#include <gtest/gtest.h>

namespace {

TEST(JelkLaunchAtLogin, AutostartEntryIsWrittenReadAndRemoved) {
    TestSupport::TemporaryHome home;
    const std::string id = "com.quillmoss.Harbrix";
    EXPECT_FALSE(JelkLaunchAtLogin::isEnabled(id));

    ASSERT_TRUE(JelkLaunchAtLogin::setEnabled(true, id, "Harbrix", "/opt/My $Apps/100%/Harbrix"));
    const auto path = home.configHome() / "autostart" / "com.quillmoss.Harbrix.desktop";
    EXPECT_EQ(JelkLaunchAtLogin::entryPath(id), path);
    // A missing file becomes an empty string, so the searches below fail with a message instead of
    // throwing.
    const std::string entry = JelkFileIO::readFile(path).value_or("");
    // The path is one quoted argument: '$' escaped for the quotes, the backslash escaped for the value, '%' doubled.
    EXPECT_NE(entry.find("Exec=\"/opt/My \\\\$Apps/100%%/Harbrix\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\nName=Harbrix\n"), std::string::npos) << entry;
    EXPECT_TRUE(JelkLaunchAtLogin::isEnabled(id));

    // The desktop's own switch in the entry turns it off without removing it.
    ASSERT_FALSE(JelkFileIO::writeAtomically(path, "[Desktop Entry]\nExec=x\nHidden=true\n"));
    EXPECT_FALSE(JelkLaunchAtLogin::isEnabled(id));

    // Turning off needs no executable path: the id alone names the entry.
    EXPECT_TRUE(JelkLaunchAtLogin::setEnabled(false, id, "Harbrix", {}));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(JelkLaunchAtLogin::setEnabled(false, id, "Harbrix", {})); // already off
    // The id becomes a file name, and this one would place the entry outside the autostart folder.
    EXPECT_FALSE(JelkLaunchAtLogin::setEnabled(true, "../escape", "Harbrix", "/bin/true"));
}

TEST(JelkLaunchAtLogin, ThisProcessRegistersItself) {
    TestSupport::TemporaryHome home;
    JelkLaunchAtLogin::configure("com.quillmoss.Test", "Test");
    ASSERT_TRUE(JelkLaunchAtLogin::setEnabled(true));
    EXPECT_TRUE(JelkLaunchAtLogin::isEnabled());
    const std::string entry = JelkFileIO::readFile(JelkLaunchAtLogin::entryPath("com.quillmoss.Test")).value_or("");
    // No executable was given, so the entry must name the running test program.
    EXPECT_NE(entry.find("JelkKitPlatformTests"), std::string::npos) << entry;
    ASSERT_TRUE(JelkLaunchAtLogin::setEnabled(false));
    EXPECT_FALSE(JelkLaunchAtLogin::isEnabled());
}

TEST(JelkSystemPermissions, KindsFromExactRawValuesEveryCheckGrantedNoPanes) {
    for (const JelkSystemPermissionKind kind : jelkAllSystemPermissionKinds()) {
        // Raw values must survive the round trip; the lookups below show that case and spelling
        // count.
        EXPECT_EQ(jelkSystemPermissionKind(rawValue(kind)), kind);
        EXPECT_EQ(settingsURL(kind), std::nullopt);
    }
    EXPECT_EQ(jelkAllSystemPermissionKinds().size(), 3u);
    EXPECT_EQ(jelkSystemPermissionKind("Accessibility"), std::nullopt);
    EXPECT_EQ(jelkSystemPermissionKind("screenrecording"), std::nullopt);
    EXPECT_TRUE(JelkPermissionCenter::isAccessibilityGranted(true));
    EXPECT_TRUE(JelkPermissionCenter::isScreenRecordingGranted());
}

} // namespace
