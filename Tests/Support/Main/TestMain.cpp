// The main of every test program below the user-interface layers: GoogleTest's own, after taking the process
// locale from the environment as the desktop app does.
#include "TestSupport/ProcessLocale.h"
#include "TestSupport/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    const TestSupport::TestProgramScratch scratch;
    if (!TestSupport::adoptProcessLocale()) {
        return 1;
    }
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
