// The one QApplication of a test program, made on first use (widgets, timers and queued signals
// need it).
#pragma once

#include <QApplication>

namespace KivaTest {

inline QApplication& application()
{
    static int argc = 1;
    static char name[] = "kiva-tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

} // namespace KivaTest
