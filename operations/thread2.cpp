#include "operations/thread2.h"

#include "opcore/opcore.h"
#include "operations/delform.h"
#include "operations/opframe.h"
#include "operations/ophost.h"
#include "platform/messagebox.h"
#include "protocol/devicemodel.h"
#include "protocol/ispwrite.h"
#include "protocol/memorymap.h"
#include "protocol/sharedstate.h"

#include <QTimer>

using opframe::kChipLog;
using opframe::kCommErrorText;

Thread2::Thread2() : OpWorker(protocol::sharedState()->EraseDialogOpen)
{
}

void Thread2::Execute()
{
    const bool sector = protocol::ErasesIn4KbBlocks(Host().DeviceTypeCode());
    const int count = sector ? protocol::kSectorCount : protocol::kBlockCount;
    protocol::SharedState* main = main_;

    const auto ticked = [this, sector, main](int i) {
        bool on = false;
        if (!Synchronize([&on, i, sector, main] {
                on = sector ? Del_form->SectorTicked(i) : Del_form->BlockTicked(i);
                if (!on)
                    return;
                // Undo the main window's blink on the previous block.
                if (sector) {
                    main->EraseBlockIndex = i;
                    Del_form->RestoreSectors();
                } else {
                    Del_form->RestoreBlockColours();
                    main->EraseBlockIndex = i;
                }
            }))
            return -1;
        return on ? 1 : 0;
    };
    const EraseTiming timing = eraseTiming();
    const opcore::UnitEraseOutcome outcome = opcore::EraseIspUnits(
        Host(), sector, count, ticked, [this, main] { return Synchronize([main] { main->StartTimer1(); }); },
        timing.completionMs, timing.completionSliceMs, [this] { return StopRequested(); });
    switch (outcome.end) {
    case opcore::UnitEraseEnd::Done:
        FinalReport(sector);
        break;
    case opcore::UnitEraseEnd::NotStarted:
        ReportFailure(outcome.result, sector);
        break;
    case opcore::UnitEraseEnd::NotCompleted:
        ReportNotCompleted();
        break;
    case opcore::UnitEraseEnd::Stopped:
        break;
    }
}

void Thread2::ReportNotCompleted()
{
    protocol::SharedState* main = main_;
    OpHost* ui = opHost_;
    bool sound = false;
    if (!Synchronize([&sound] {
            Del_form->StopWatchdog();
            sound = Del_form->SoundTicked();
        }))
        return;
    if (sound)
        Beep(3);
    Synchronize([ui, main] {
        Del_form->SetStatusText(QStringLiteral("擦除操作失败"));
        ui->appendLog(kChipLog + QStringLiteral("在删除过程中操作失败."));
        main->StopTimer1();
        main->EraseBusy = false;
    });
}

bool Thread2::ReportFailure(int result, bool sector)
{
    protocol::SharedState* main = main_;
    OpHost* ui = opHost_;
    bool sound = false;
    if (!Synchronize([&sound] { sound = Del_form->SoundTicked(); }))
        return false;
    if (sound)
        Beep(3);
    if (result == protocol::IspEraseRefused) {
        Synchronize([ui, main, sector] {
            Del_form->SetStatusText(QStringLiteral("擦除操作失败"));
            ui->appendLog(kChipLog + QStringLiteral("在删除过程中操作失败."));
            main->EraseBusy = false;
            Del_form->StopWatchdog();
            if (!sector)
                Del_form->RestoreBlockColours();
            main->StopTimer1();
        });
        return false;
    }
    // Any other result is a communication error, never an accepted erase.
    if (!Synchronize([ui, main, sector] {
            Del_form->SetStatusText(kCommErrorText);
            ui->target().ShowLinkFailed();
            ui->appendLog(kChipLog + QStringLiteral("在删除过程中通信出错."));
            main->EraseBusy = false;
            Del_form->StopWatchdog();
            main->StopTimer1();
            if (!sector)
                Del_form->RestoreBlockColours();
        }))
        return false;
    Synchronize([] { ShowMessage(kCommErrorText, Del_form); });
    return false;
}

void Thread2::FinalReport(bool sector)
{
    protocol::SharedState* main = main_;
    OpHost* ui = opHost_;
    bool sound = false;
    if (!Synchronize([main, sector, &sound] {
            if (sector)
                Del_form->RestoreSectors();
            else
                Del_form->RestoreBlockColours();
            main->StopTimer1();
            Del_form->StopWatchdog();
            sound = Del_form->SoundTicked();
        }))
        return;
    if (sound)
        Beep(1);
    if (!Synchronize([] { ShowMessage(QStringLiteral("删除成功"), Del_form); }))
        return;
    if (!Synchronize([ui] {
            Del_form->SetStatusText(QStringLiteral("擦除操作成功"));
            ui->appendLog(kChipLog + QStringLiteral("删除操作成功."));
            Del_form->CloseIfAsked();
        }))
        return;
    Synchronize([main] { main->EraseBusy = false; });
}
