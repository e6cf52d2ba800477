// The one QApplication of a test program, made on first use (widgets, timers and queued signals
// need it) and deleted after the last test, while the toolkit's own statics still exist.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

namespace KivaTest {

inline QApplication& application()
{
    static QApplication* app = nullptr;
    if (!app) {
        static int argc = 1;
        static char name[] = "kiva-tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);

        class Teardown : public ::testing::Environment
        {
        public:
            void TearDown() override
            {
                delete app;
                app = nullptr;
            }
        };
        ::testing::AddGlobalTestEnvironment(new Teardown);
    }
    return *app;
}

} // namespace KivaTest
