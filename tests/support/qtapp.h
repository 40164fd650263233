// One QApplication for a GUI test program (headless under the offscreen
// platform that the test runner sets).
#ifndef ORVANE_TESTS_SUPPORT_QTAPP_H
#define ORVANE_TESTS_SUPPORT_QTAPP_H

#include "platform/application.h"

#include <gtest/gtest.h>

// The application is destroyed when the tests end, inside main(): by the
// time static destructors run, Qt's own globals are already gone.
class QtAppEnvironment : public ::testing::Environment {
public:
    explicit QtAppEnvironment(QApplication* app) : app_(app) {}
    void TearDown() override { delete app_; }

private:
    QApplication* app_;
};

inline QApplication& testApp()
{
    static QApplication* app = nullptr;
    if (!app) {
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        app = new TApplication(argc, argv);
        ::testing::AddGlobalTestEnvironment(new QtAppEnvironment(app));
    }
    return *app;
}

#endif
