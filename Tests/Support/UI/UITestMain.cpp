// The main of every test program of the user-interface layers: one QApplication for the whole program, off screen
// unless the test is run under a real X server (QT_QPA_PLATFORM already set, as the Xvfb tests do).
#include "JelkKit/Design/JelkUIRuntime.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    jelkInstallUIRuntime(application);
    testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    jelkUninstallUIRuntime();
    return status;
}
