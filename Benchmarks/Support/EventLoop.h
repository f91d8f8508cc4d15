#pragma once

// The event loop as the app runs it, for benchmarks that measure a window or a model while events arrive.

#include <QEventLoop>
#include <QTimer>
#include <chrono>

// Runs the event loop for `span`, waiting for events between them as the app does.
inline void runEventsFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}
