// One QApplication for a GUI test program (headless under the offscreen
// platform that the test runner sets).
#ifndef ORVANE_TESTS_CONTROLS_QTAPP_H
#define ORVANE_TESTS_CONTROLS_QTAPP_H

#include <QApplication>

inline QApplication& testApp()
{
    static int argc = 1;
    static char name[] = "controls_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

#endif
