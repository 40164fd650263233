#include "operations/ophost.h"

#include "main_window/mainform.h"

namespace {

class MainFormHost : public OpHost {
public:
    protocol::ITargetHost& target() override { return Main_form->Host(); }
    THexEdit& hexEdit() override { return *Main_form->HexEdit; }
    void appendLog(const QString& text) override { Main_form->AddLogRecord(text); }
    void playBeep() override { Main_form->PlayBeep(); }
    void fillAddressEdit(QLineEdit* edit, bool first) override
    {
        Main_form->FillAddressEdit(edit, first);
    }
    void refreshChecksumPanel(const QString& failureText) override
    {
        Main_form->RefreshChecksumPanel(failureText);
    }
    QWidget* window() override { return Main_form; }
};

MainFormHost mainFormHost;
OpHost* current = nullptr;

} // namespace

OpHost& opHost()
{
    return current ? *current : mainFormHost;
}

OpHost* setOpHost(OpHost* host)
{
    OpHost* previous = current;
    current = host;
    return previous;
}
