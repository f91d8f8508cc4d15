// The main of every test program of the user-interface layers: one QApplication for the whole program, off screen
// unless the test is run under a real X server (QT_QPA_PLATFORM already set, as the Xvfb tests do).
#include "JelkKit/Design/Runtime/JelkUIRuntime.h"
#include "TestSupport/ProcessLocale.h"
#include "TestSupport/TemporaryHome.h"

#include <QApplication>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Outlives the application, which may write its settings file into a test's folder as it ends.
    const TestSupport::TestProgramScratch scratch;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication takes the locale from the environment itself; this only checks that a required one exists.
    if (!TestSupport::adoptProcessLocale()) {
        return 1;
    }
    QApplication application(argc, argv);
    jelkInstallUIRuntime(application);
    testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    jelkUninstallUIRuntime();
    return status;
}
