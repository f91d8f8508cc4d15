#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace TestSupport {

// Handles this program's events until `condition` holds, polling every `pollMs`. The limit only ends a broken run, so
// it is generous enough for a loaded machine. A failed wait says what was awaited and for how long, so that an
// assertion on it names the window or state that never came:
//     ASSERT_TRUE(waitHandlingEvents("the studio window to be shown", studioWindowShown));
inline ::testing::AssertionResult waitHandlingEvents(const std::string& what, const std::function<bool()>& condition,
                                                     int limitMs = 30000, int pollMs = 20) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) {
            return ::testing::AssertionFailure()
                   << "waited " << timer.elapsed() << " ms (limit " << limitMs << " ms) for " << what;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, pollMs);
        QThread::msleep(static_cast<unsigned long>(pollMs));
    }
    return ::testing::AssertionSuccess();
}

} // namespace TestSupport
