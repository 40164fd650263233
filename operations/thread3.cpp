#include "operations/thread3.h"

#include "opcore/opcore.h"
#include "operations/checkform.h"
#include "operations/opframe.h"
#include "operations/ophost.h"
#include "platform/clock.h"
#include "platform/messagebox.h"
#include "protocol/ispread.h"
#include "protocol/memorymap.h"
#include "protocol/sharedstate.h"

#include <cstdint>

using opframe::kChipLog;
using opframe::kCommErrorText;

BlankCheckTiming& blankCheckTiming()
{
    static BlankCheckTiming timing;
    return timing;
}

Thread3::Thread3(int startAddress, int endAddress)
    : OpWorker(protocol::sharedState()->BlankCheckDialogOpen), StartAddress(startAddress),
      EndAddress(endAddress)
{
}

bool Thread3::Stopped() const
{
    return StopRequested() || !main_->BlankCheckBusy;
}

void Thread3::Execute()
{
    if (Stopped())
        return;
    const BlankCheckTiming timing = blankCheckTiming();
    std::uint16_t first = 0;
    int result = protocol::IspRangeBlank;

    if (main_->BlankCheckMode == BlankCheckBlocks) {
        bool stopped = false;
        result = opcore::BlankCheckIspBlocks(
            Host(),
            [this](int k) {
                bool ticked = false;
                if (!Synchronize([&ticked, k] { ticked = Check_form->BlockTicked(k); }))
                    return -1;
                if (ticked && Stopped())
                    return -1;
                return ticked ? 1 : 0;
            },
            timing.afterBlankBlockMs, stopped, first);
        if (stopped)
            return;
    } else {
        result =
            opcore::BlankCheckIspRange(Host(), std::uint32_t(StartAddress), std::uint32_t(EndAddress), first);
    }

    if (result == protocol::IspBlankCommError)
        appClock().sleep(timing.beforeCommReportMs);
    if (Stopped())
        return;
    Report(result, first);
}

void Thread3::Report(int result, unsigned firstUsed)
{
    protocol::SharedState* main = main_;
    OpHost* ui = opHost_;
    bool sound = false;
    if (!Synchronize([main, &sound] {
            Check_form->EndBlink();
            main->BlankCheckBusy = false;
            sound = Check_form->SoundTicked();
        }))
        return;
    if (sound)
        Beep(result == protocol::IspRangeBlank ? 1 : 3);

    QString status;
    QString log;
    switch (result) {
    case protocol::IspRangeHasData:
        status = QStringLiteral("指定地址范围内有数据");
        log = kChipLog + QStringLiteral("指定地址范围从 ")
              + QString::number(firstUsed, 16).toUpper().rightJustified(4, QLatin1Char('0'))
              + QStringLiteral("H 开始有数据 ");
        break;
    case protocol::IspBlankRefused:
        status = QStringLiteral("查空操作出错");
        log = kChipLog + QStringLiteral("查空操作时出错.");
        break;
    case protocol::IspRangeBlank:
        status = QStringLiteral("指定地址内容为空");
        log = kChipLog + QStringLiteral("指定地址内容为空.");
        break;
    default:
        status = kCommErrorText;
        log = kChipLog + QStringLiteral("查空操作时通信出错.");
        if (!Synchronize([ui] {
                ShowMessage(kCommErrorText, Check_form);
                ui->target().ShowLinkFailed();
            }))
            return;
        break;
    }
    if (!Synchronize([ui, status, log] {
            Check_form->SetStatusText(status);
            ui->appendLog(log);
        }))
        return;
    if (result == protocol::IspRangeHasData || result == protocol::IspRangeBlank)
        Synchronize([] { Check_form->CloseIfAsked(); });
}
