// TApplication: the program's application object. Two things of the
// event dispatch are decided here for every window and dialog at once:
// - a handler that throws does not end the program: the exception's message
//   is shown and the program goes on with the next event;
// - a closed combo box never takes the mouse wheel. The wheel belongs to the
//   control with the focus, and a list turned by a stray wheel over it would
//   run its handler (a new device type blanks the buffer, a new port or rate
//   reopens the port) without the user having chosen anything.
#ifndef ORVANE_PLATFORM_APPLICATION_H
#define ORVANE_PLATFORM_APPLICATION_H

#include <QApplication>

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // True when a wheel event sent to `receiver` would turn a closed combo box.
    static bool WheelTurnsComboBox(const QObject* receiver);
};

#endif
