// The information log, the status bar panels and link icons, and the small
// routines every dialog shares (buffer checksum, completion tone, address
// box filling).
#include "main_window/mainform.h"

#include "ui_Mainform.h"

#include "controls/hexedit.h"
#include "controls/statusbarex.h"
#include "platform/beep.h"
#include "platform/encoding.h"
#include "platform/filemove.h"
#include "platform/messagebox.h"
#include "platform/regularfile.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

#include <new>
#include <vector>

namespace {

constexpr int kLogMaxLines = 300;
// Marks the end of a record. AddLogRecord writes it and Memo1Change searches for it, so a log text
// with a line of exactly one space would end its record early.
const QString kRecordSeparator = QStringLiteral(" ");
constexpr int kPanelHint = 0;
constexpr int kPanelChecksum = 1;
constexpr int kPanelAddress = 2;
// The sum of the three panels of 120 set in StatusBar1Resize; change them together.
constexpr int kFixedPanelsWidth = 360;
constexpr int kBeepHz = 350;
constexpr int kBeepMs = 400;

// Pads to four hex digits: a sum of 0x1F is shown as 001FH.
QString checksumText(unsigned short sum)
{
    return QStringLiteral("校验和:%1H").arg(sum, 4, 16, QLatin1Char('0')).toUpper();
}

// Bytes in the buffer: full lines of 16 plus the rest. Three full lines and a rest of 5 give 53.
int bufferSize(const THexEdit& hex)
{
    return hex.GetFullLine() * 16 + hex.GetLastLines();
}

} // namespace

// ---- Information log ----

int TMain_form::LogLineCount() const
{
    const QTextDocument* doc = Memo1->document();
    // An empty document still has one block, so blockCount alone would report one line for an
    // empty log.
    return doc->isEmpty() ? 0 : doc->blockCount();
}

QString TMain_form::LogLine(int index) const
{
    if (index < 0 || index >= LogLineCount())
        return QString();
    return Memo1->document()->findBlockByNumber(index).text();
}

void TMain_form::AddLogLine(const QString& text)
{
    QString line = text;
    // The pair is replaced before the single carriage return; the other way round, each pair would
    // turn into two line breaks.
    line.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Memo1->appendPlainText(line);
    Memo1->moveCursor(QTextCursor::End);
    Memo1->ensureCursorVisible();
}

void TMain_form::AddLogRecord(const QString& text)
{
    AddLogLine(text);
    AddLogLine(kRecordSeparator);
}

void TMain_form::DeleteLogLine(int index)
{
    QTextDocument* doc = Memo1->document();
    if (index < 0 || index >= LogLineCount())
        return;
    // A single line has no neighbouring line break to remove with it, so the whole text is
    // cleared.
    if (doc->blockCount() == 1) {
        Memo1->clear();
        return;
    }
    QTextCursor cursor(doc->findBlockByNumber(index));
    if (index + 1 < doc->blockCount()) {
        // Selects from the start of this line to the start of the next, which takes the line break
        // along and leaves no empty line.
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    } else {
        // The last line takes the line break before it.
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
}

void TMain_form::Memo1Change()
{
    // The deletions below change the text again; one pass trims it all.
    if (trimmingLog_)
        return;
    // Set before the first deletion and cleared after the last, so the nested change events return
    // at once.
    trimmingLog_ = true;
    // Each crossing of the limit removes the oldest whole record: its lines
    // up to and including the line holding a single space.
    while (LogLineCount() > kLogMaxLines) {
        // With 301 lines and a first record of three lines plus separator, one pass removes four
        // and leaves 297. If no separator is found, the loop ends when the log is empty.
        for (;;) {
            DeleteLogLine(0);
            if (LogLineCount() == 0)
                break;
            if (LogLine(0) == kRecordSeparator) {
                DeleteLogLine(0);
                break;
            }
        }
    }
    trimmingLog_ = false;
}

void TMain_form::P_clearClick()
{
    Memo1->clear();
}

void TMain_form::PopupMenu1Popup()
{
    const bool any = LogLineCount() > 0;
    ui->P_clear->setEnabled(any);
    ui->Info_out->setEnabled(any);
}

void TMain_form::Info_outClick()
{
    SaveDialog1.Filter = QStringLiteral("文本文件 (*.txt)|*.txt|所有文件 (*.*)|*.*");
    SaveDialog1.FilterIndex = 1;
    if (!SaveDialog1.Execute(this))
        return;
    const QString target = WithDefaultExtension(SaveDialog1.FileName, QStringLiteral(".txt"));

    QByteArray bytes;
    const int lines = LogLineCount();
    for (int i = 0; i < lines; ++i) {
        // Each line is converted to the system code page and ended with CR LF; the separator lines
        // are written too.
        bytes += toSystemCodePage(LogLine(i));
        bytes += "\r\n";
    }
    // Written whole or not at all; the old file becomes the backup only
    // once the new text is on disk.
    if (!WriteRegularFile(target, bytes, true))
        ShowSaveFailed();
}

// ---- Status bar ----

void TMain_form::ShowLinkGood()
{
    Image_red->hide();
    Image_green->show();
}

void TMain_form::ShowLinkFailed()
{
    Image_red->show();
    Image_green->hide();
}

bool TMain_form::LinkGoodShown() const
{
    // isHidden reports the icon's own hide state, so the answer also holds while the window itself
    // is not on screen.
    return !Image_green->isHidden() && Image_red->isHidden();
}

void TMain_form::ShowHintInStatusBar(const QString& hint)
{
    StatusBar1->SetPanelText(kPanelHint, hint);
}

QString TMain_form::StatusPanelText(int index) const
{
    return StatusBar1->PanelText(index);
}

void TMain_form::RefreshChecksumPanel(const QString& failureText)
{
    unsigned short sum = 0;
    // On failure the panel keeps its earlier text and the caller's failureText goes into a message
    // box.
    if (BufferChecksum(sum))
        StatusBar1->SetPanelText(kPanelChecksum, checksumText(sum));
    else
        ShowMessage(failureText, this);
}

void TMain_form::HexEditPositionChange(QObject*, int Line, int Row, int Page)
{
    RefreshChecksumPanel();
    const unsigned address = static_cast<unsigned>((Page + Row) * 16 + Line);
    StatusBar1->SetPanelText(kPanelAddress,
                             QStringLiteral("地址:%1H").arg(address, 5, 16, QLatin1Char('0')).toUpper());
}

void TMain_form::StatusBar1Resize()
{
    const int w = StatusBar1->width();
    StatusBar1->SetPanelWidth(1, 120);
    StatusBar1->SetPanelWidth(2, 120);
    StatusBar1->SetPanelWidth(3, 120);
    // The hint panel takes what the fixed panels leave: 440 of a width of 800. In a window
    // narrower than 360 it becomes 0 instead of negative.
    StatusBar1->SetPanelWidth(kPanelHint, qMax(0, w - kFixedPanelsWidth));
    // The icons sit a quarter of the last panel's width from the right edge: at 770 for a bar of
    // 800 and a panel of 120.
    const int left = w - StatusBar1->PanelWidth(3) / 4;
    Image_red->move(left, Image_red->y());
    Image_green->move(left, Image_green->y());
}

// ---- Shared routines ----

bool TMain_form::BufferChecksum(unsigned short& sum)
{
    // Cleared first, so a caller sees 0 after any failure.
    sum = 0;
    const int size = bufferSize(*HexEdit);
    if (size < 0)
        return false;
    std::vector<unsigned char> copy;
    try {
        copy.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // An empty buffer skips the read and counts as success with a sum of 0.
    if (size > 0 && !HexEdit->GetData(0, size, copy.data()))
        return false;
    unsigned short total = 0;
    for (unsigned char b : copy)
        total = static_cast<unsigned short>(total + b);
    // The two's complement of the 16-bit byte sum, so both add up to 0 modulo 0x10000. A total of
    // 0x0123 gives 0xFEDD; a total of 0 gives 0x10000, which the cast cuts to 0.
    sum = static_cast<unsigned short>(0x10000 - total);
    return true;
}

void TMain_form::PlayBeep()
{
    beeper().beep(kBeepHz, kBeepMs);
}

void TMain_form::FillAddressEdit(QLineEdit* edit, bool first)
{
    if (!edit)
        return;
    const int size = bufferSize(*HexEdit);
    std::vector<unsigned char> copy;
    try {
        copy.resize(static_cast<std::size_t>(qMax(0, size)));
    } catch (const std::bad_alloc&) {
        return;
    }
    // Both stay 0 when the buffer is empty or cannot be read, and the box then shows zeros.
    int firstAddress = 0;
    int lastAddress = 0;
    if (size > 0 && HexEdit->GetData(0, size, copy.data())) {
        firstAddress = 0;
        // The defaults cover the whole buffer and stand when every byte is 0xFF. Otherwise the two
        // scans narrow them to the first and last byte that differs from 0xFF.
        lastAddress = size - 1;
        for (int i = 0; i < size; ++i) {
            if (copy[static_cast<std::size_t>(i)] != 0xFF) {
                firstAddress = i;
                break;
            }
        }
        for (int i = size - 1; i >= 0; --i) {
            if (copy[static_cast<std::size_t>(i)] != 0xFF) {
                lastAddress = i;
                break;
            }
        }
    }
    // Up to 0x10000 bytes the last address is at most FFFF, so four digits are enough; a larger
    // buffer needs five.
    const int digits = size > 0x10000 ? 5 : 4;
    const int address = first ? firstAddress : lastAddress;
    edit->setText(QStringLiteral("%1").arg(address, digits, 16, QLatin1Char('0')).toUpper());
}
