// Running the Qt event loop in a test until the window has done something, with the bound of any
// other event a test waits for.
#pragma once

#include "support/wait_until.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <chrono>

namespace launcher_ui {

// Runs the event loop until `done` holds or `limit` has passed; whether it held. Objects deleted
// later go as they would in the application's own loop.
template <class Pred>
bool process_events_until(Pred done, std::chrono::milliseconds limit = launcher_test::kEventLimit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace launcher_ui
