// OpHost: what the operation dialogs use of the main window: the selection
// and link through the protocol's host interface, the hex buffer, the log,
// the completion tone and the address proposal. The main window installs
// the program's host; a test may install its own around a real THexEdit.
#ifndef ORVANE_OPERATIONS_OPHOST_H
#define ORVANE_OPERATIONS_OPHOST_H

#include <QString>

class QLineEdit;
class QWidget;
class THexEdit;

namespace protocol {
class ITargetHost;
}

class OpHost {
public:
    virtual ~OpHost() = default;

    virtual protocol::ITargetHost& target() = 0;
    virtual THexEdit& hexEdit() = 0;
    // Appends one log record: the text, then a line holding a single space.
    virtual void appendLog(const QString& text) = 0;
    virtual void playBeep() = 0;
    virtual void fillAddressEdit(QLineEdit* edit, bool first) = 0;
    // Checksum panel refresh; a failure shows `failureText` in a message box.
    virtual void refreshChecksumPanel(const QString& failureText) = 0;
    // The owner of the dialogs and of their message boxes.
    virtual QWidget* window() = 0;
};

// The host in force: the main window unless a test installed another.
OpHost& opHost();
// Installs `host` (nullptr restores the main window's). Returns the previous one.
OpHost* setOpHost(OpHost* host);
// The main window's host, in force whenever no other is installed.
void setProgramOpHost(OpHost* host);

class ScopedOpHost {
public:
    explicit ScopedOpHost(OpHost& h) : previous_(setOpHost(&h)) {}
    ~ScopedOpHost() { setOpHost(previous_); }
    ScopedOpHost(const ScopedOpHost&) = delete;
    ScopedOpHost& operator=(const ScopedOpHost&) = delete;

private:
    OpHost* previous_;
};

#endif
