// THexEdit: the editable hex view that holds the device memory image.
#ifndef ORVANE_CONTROLS_HEXEDIT_H
#define ORVANE_CONTROLS_HEXEDIT_H

#include <QAbstractScrollArea>
#include <QFont>
#include <QRect>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "controls/hexedit_model.h"
#include "controls/tcolor.h"

class QPainter;

using TProtectedChangeEvent =
    std::function<void(QObject* Sender, int Row, int Line, unsigned char& cModify, bool& AllowChange)>;
using TPositionChangeEvent = std::function<void(QObject* Sender, int Line, int Row, int Page)>;

class THexEdit : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(uint clHexAsciiColor READ GetDataFontColor WRITE SetDataFontColor)
    Q_PROPERTY(uint clAdrColor READ GetAdrFontColor WRITE SetAdrFontColor)
    Q_PROPERTY(uint clModifyDataColor READ GetModifyDataColor WRITE SetModifyFontColor)
    Q_PROPERTY(uint clSelectedBkColor READ GetSelectedBkColor WRITE SetSelectedColor)
    Q_PROPERTY(uint clFocusBkColor READ GetFocusBkColor WRITE SetFocusColor)
    Q_PROPERTY(uint clLineColor READ GetLineColor WRITE SetBwLineColor)
    Q_PROPERTY(int nLeftBorderSpace READ nLeftBorderSpace WRITE SetnLeftBorderSpace)
    Q_PROPERTY(int nAdrDataSpace READ nAdrDataSpace WRITE SetnAdrDataSpace)
    Q_PROPERTY(int nHexLHexRSpace READ nHexLHexRSpace WRITE SetnHexLHexRSpace)
    Q_PROPERTY(int nDataAsciiSpace READ nDataAsciiSpace WRITE SetnDataAsciiSpace)
    Q_PROPERTY(int nLineSpace READ nLineSpace WRITE WriteLineLine)
    Q_PROPERTY(bool ShowAddress READ ShowAddress WRITE SetShowAddress)
    Q_PROPERTY(bool ShowAscii READ ShowAscii WRITE SetShowAscii)
    Q_PROPERTY(bool ShowLine READ ShowLine WRITE SetShowLine)
    Q_PROPERTY(bool ShowCaption READ ShowCaption WRITE SetShowCaption)
    Q_PROPERTY(bool ShowLastLine READ ShowLastLine WRITE SetShowLastLine)
    Q_PROPERTY(bool ShowVScroll READ ShowVScroll WRITE SetShowVScroll)
    Q_PROPERTY(bool ShowHScroll READ ShowHScroll WRITE SetShowHScroll)
    Q_PROPERTY(bool DisplayFixedLength READ DisplayFixedLength WRITE SetDisplayFixedLength)
    Q_PROPERTY(int DisplayNumLastLine READ GetLastLines WRITE SetLastLines)
    Q_PROPERTY(int DisplayFullLines READ GetFullLine WRITE ModifyDisplayMainSize)
    Q_PROPERTY(int DispalyBgnAdr READ DispalyBgnAdr WRITE SetDispalyBgnAdr)
    Q_PROPERTY(int DisplayBytesPerLine READ DisplayBytesPerLine WRITE SetDisplayBytesPerLine)
    Q_PROPERTY(int DisplayAdrSize READ GetAdrSize WRITE SetAdrSize)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool InvertColor READ InvertColor WRITE SetInvertColor)

public:
    explicit THexEdit(QWidget* parent = nullptr);
    ~THexEdit() override;

    // ---- Data model and access operations ----
    void InitBuff(bool all);
    bool SetData(int address, int length, const unsigned char* data, TColor colour);
    bool GetData(int address, int length, unsigned char* destination) const;
    bool SetBlockColor(int address, int count, TColor colour);
    // These two may be called from a worker thread.
    int GetFullLine() const;
    int GetLastLines() const;
    // False (nothing changed) for a negative or oversized count.
    bool ModifyDisplayMainSize(int lines);
    bool SetLastLines(int bytes);
    void SetDataFontColor(TColor colour);
    TColor GetDataFontColor() const { return clHexAsciiColor_; }
    TColor GetAdrFontColor() const { return clAdrColor_; }
    TColor GetModifyDataColor() const { return clModifyDataColor_; }
    TColor GetSelectedBkColor() const { return clSelectedBkColor_; }
    TColor GetFocusBkColor() const { return clFocusBkColor_; }
    TColor GetLineColor() const { return clLineColor_; }
    void SetAdrFontColor(TColor colour) { clAdrColor_ = colour; }
    void SetModifyFontColor(TColor colour) { clModifyDataColor_ = colour; }
    void SetSelectedColor(TColor colour) { clSelectedBkColor_ = colour; }
    void SetFocusColor(TColor colour) { clFocusBkColor_ = colour; }
    void SetBwLineColor(TColor colour) { clLineColor_ = colour; }
    void WriteLineLine(int pixels) { nLineSpace_ = pixels; }
    void SetAdrSize(int digits);
    int GetAdrSize() const { return DisplayAdrSize_; }
    void SetReadOnly(bool readOnly);
    void SetProtected(int row1, int col1, int row2, int col2);
    int GetDisplayLines() const;
    void Display() {}

    // Property values and the setters of the properties that are only stored.
    int nLeftBorderSpace() const { return nLeftBorderSpace_; }
    int nAdrDataSpace() const { return nAdrDataSpace_; }
    int nHexLHexRSpace() const { return nHexLHexRSpace_; }
    int nDataAsciiSpace() const { return nDataAsciiSpace_; }
    int nLineSpace() const { return nLineSpace_; }
    bool ShowAddress() const { return ShowAddress_; }
    bool ShowAscii() const { return ShowAscii_; }
    bool ShowLine() const { return ShowLine_; }
    bool ShowCaption() const { return ShowCaption_; }
    bool ShowLastLine() const { return ShowLastLine_; }
    bool ShowVScroll() const { return ShowVScroll_; }
    bool ShowHScroll() const { return ShowHScroll_; }
    bool DisplayFixedLength() const { return DisplayFixedLength_; }
    int DispalyBgnAdr() const { return DispalyBgnAdr_; }
    int DisplayBytesPerLine() const { return DisplayBytesPerLine_; }
    bool ReadOnly() const { return ReadOnly_; }
    bool InvertColor() const { return InvertColor_; }
    void SetnLeftBorderSpace(int v);
    void SetnAdrDataSpace(int v);
    void SetnHexLHexRSpace(int v);
    void SetnDataAsciiSpace(int v);
    void SetShowAddress(bool v);
    void SetShowAscii(bool v);
    void SetShowLine(bool v);
    void SetShowCaption(bool v);
    void SetShowLastLine(bool v);
    void SetShowVScroll(bool v);
    void SetShowHScroll(bool v);
    void SetDisplayFixedLength(bool v);
    void SetDispalyBgnAdr(int v);
    // Values below 1 or above 64 are refused; a change of the fixed length
    // reallocates (and blanks) the buffer so that it always covers it.
    void SetDisplayBytesPerLine(int v);
    void SetInvertColor(bool v);

    TProtectedChangeEvent OnProtectedChange;
    TPositionChangeEvent OnPositionChange;

    // ---- Files ----
    bool LoadFromHexFile(const QString& FileName);
    bool LoadFromHexFileEx(const QString& FileName, int start, int count);
    static int ConvertCharToHex(char high, char low);
    // Files are read and written only when they are regular files; a failed
    // write leaves the old file whole. With `keepBackup` the old file becomes
    // FileName + ".bak" once the new image is on disk (an older backup stays).
    bool SaveToHexFile(const QString& FileName, bool keepBackup = false);
    bool SaveToHexFileEx(const QString& FileName, int offset, int count);
    bool LoadFromFile(const QString& FileName);
    bool LoadFromBinFile(const QString& FileName);
    bool LoadFromBinFileEx(const QString& FileName, int start, int count);
    bool SaveToFile(const QString& FileName);
    bool SaveToBinFile(const QString& FileName);
    // Writes nothing and creates no file; false, since nothing was saved.
    bool SaveToBinFileEx(const QString& FileName, int start, int count);

    // ---- Layout and painting ----
    void CalculatePaintingDetails();
    // Draws the whole view now (a paint event does the same).
    void Paint();
    void SetScrollbarRanges();
    void SetScrollPositionY(int line, bool repaint);
    void MoveScrollPostionY(int delta, bool repaint);
    void SetScrollPositionX(int pixels, bool repaint);
    void MoveScrollPostionX(int delta, bool repaint);
    // The font of the given face at a height in decipoints, for this screen.
    // Offered to the control's owners; the paint itself uses PaintFont().
    QFont EzCreateFont(const QString& face, bool logicalResolution, int attributes, int width,
                       int height) const;
    static char ConvertDecToAscii(int byte);

    // ---- Caret, keys, mouse ----
    void PaintFocus();
    void MoveCurrentAddress(int delta, bool lowNibble);
    hexedit::HitResult GetRowColFromPoint(const QPoint& point) const;
    bool SetFocusPosition(int column, int row, int topLine, bool inHex, bool lowNibble, bool markNibbles);
    // The caret set as given: no check, no view change, no repaint. Part of
    // the control's interface; the program does not call it.
    void SetFocusPoint(int column, int row, int topLine, bool lowNibble);

    // ---- Edit history and search ----
    void AppendData(int index, int kind);
    void MovePrior();
    bool UndoData();
    bool RedoData();
    // Empties the edit history and the modification counts it kept. Part of
    // the control's interface; the program does not call it.
    void UndoZero();
    bool FindHexData(unsigned char value);
    bool FindHexNext();
    bool FindAsciiData(const char* text, int length);
    bool FindNextAsciiData(const char* text, int length);
    bool MakeVisible(int index, int extra, bool placeCaret);
    bool SetSelectBlock(int index, int length);

    // ---- State, for the owner and for tests ----
    int DisplayLength() const { return image_.Size(); }
    const hexedit::HexImage& Image() const { return image_; }
    const hexedit::EditHistory& History() const { return *history_; }
    const hexedit::HexLayout& Layout() const { return layout_; }
    const hexedit::HexPosition& Caret() const { return caret_; }
    const hexedit::HexPosition& SelAnchor() const { return selAnchor_; }
    const hexedit::HexPosition& SelEnd() const { return selEnd_; }
    int TopLine() const { return topLine_; }
    bool CaretShown() const { return caretShown_; }
    bool MouseRepeatRunning() const { return repeatRunning_; }
    int MouseRepeatDirection() const { return repeatDirection_; }
    // Timer ticks skipped between two one-line steps of the drag auto-scroll.
    int MouseRepeatReload() const { return repeatReload_; }
    QRect CaretRect() const { return caretRect_; }
    // Renders the whole view as a paint would, into any paint device.
    void RenderView(QPainter& painter);

signals:
    void PositionChanged(int Line, int Row, int Page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    // Model helpers.
    int BytesPerLine() const { return DisplayBytesPerLine_; }
    std::int64_t FixedLength() const;
    bool ResizeImage(std::int64_t n);
    void ImageReplaced();
    void ClampPositions();
    void ClampPosition(hexedit::HexPosition& p) const;
    void ResetPositionsAfterLoad();
    bool CommitImage(const std::vector<std::uint8_t>& bytes, bool reallocate);
    void LayoutChanged();
    void RaisePositionChange();

    // Painting pieces.
    void PaintAddresses(QPainter& p);
    void PaintHexData(QPainter& p);
    void PaintAscii(QPainter& p);
    void PaintSelectedColor(QPainter& p);
    void DrawTextAndColor(QPainter& p, int row, TColor colour, int toColumn, int fromColumn);
    void PaintCaption(QPainter& p);
    void PaintLine(QPainter& p);
    void PaintFocusBkColor(QPainter& p);
    void PaintCaret(QPainter& p);
    void DrawCell(QPainter& p, int x, int y, const QString& text, TColor fg, TColor bg);
    QFont PaintFont() const;
    void MeasureFont();

    // Caret.
    void SetHexEditCaretPos(int row, int column, int nibble);
    void SetAscEditCaretPos(int row, int column);
    void CreateEditCaret(const QRect& rect);
    void DestoyEditCaret();
    int CaretHeight(int row) const;

    // Typing and keys.
    void WMChar(unsigned char code);
    void LimitColumn();
    void KeyPageUp();
    void KeyPageDown();
    void KeyEnd(bool ctrl);
    void KeyHome(bool ctrl);
    void KeyLeft(bool ctrl);
    void KeyUp();
    void KeyRight(bool ctrl);
    void KeyDown();
    bool MyKeyDown(int key, Qt::KeyboardModifiers modifiers);

    // Mouse and scroll bars.
    void StartMouseRepeat(int direction, int reload);
    void StopMouseRepeat();
    void WMTimer();
    void WMOnVScroll(int action);
    void WMOnHScroll(int action);
    void WMMouseWheel(int delta);
    void WMLButtonDown(const QPoint& pos);
    void WMMouseMove(const QPoint& pos, Qt::MouseButtons buttons);
    void WMLButtonUp(const QPoint& pos);
    void WMSize();
    void WMSetFocus();
    void WMKillFocus();

    bool FindNextAsciiDataFrom(const char* text, int length, std::int64_t start);

    hexedit::HexImage image_;
    std::unique_ptr<hexedit::EditHistory> history_;
    hexedit::HexLayout layout_;

    TColor clHexAsciiColor_ = clBlack;
    TColor clAdrColor_ = 0xBF0000;
    TColor clModifyDataColor_ = clRed;
    TColor clSelectedBkColor_ = 0xFFECF0;
    TColor clFocusBkColor_ = 0xC8C8C8;
    TColor clLineColor_ = clGray;
    int nLeftBorderSpace_ = 15;
    int nAdrDataSpace_ = 25;
    int nHexLHexRSpace_ = 5;
    int nDataAsciiSpace_ = 20;
    int nLineSpace_ = 2;
    bool ShowAddress_ = true;
    bool ShowAscii_ = true;
    bool ShowLine_ = true;
    bool ShowCaption_ = true;
    bool ShowLastLine_ = false;
    bool ShowVScroll_ = true;
    bool ShowHScroll_ = true;
    bool DisplayFixedLength_ = true;
    // Read by the blank-check worker thread (GetFullLine, GetLastLines).
    std::atomic<int> DisplayNumLastLine_{0};
    std::atomic<int> DisplayFullLines_{256};
    int DispalyBgnAdr_ = 0;
    int DisplayBytesPerLine_ = 16;
    int DisplayAdrSize_ = 4;
    bool ReadOnly_ = false;
    bool InvertColor_ = false;

    hexedit::HexPosition selAnchor_;
    hexedit::HexPosition selEnd_;
    hexedit::HexPosition caret_;
    int topLine_ = 0;
    int horzPos_ = 0;
    int cw_ = 8;
    int lh_ = 15;
    int ascent_ = 11;
    int textHeight_ = 13;
    bool inScrollRanges_ = false;
    QPoint lastMousePos_;
    bool focused_ = true;
    bool focusHighlight_ = true;
    // Set when a typed edit, an undo or a redo changes a modification count,
    // so that clearing the counts costs nothing on images nobody typed into.
    bool countsTouched_ = false;

    // Caret drawn by the control.
    QTimer caretBlink_;
    bool caretShown_ = false;
    bool caretOn_ = false;
    QRect caretRect_;

    // Drag auto-scroll.
    QTimer mouseRepeat_;
    bool repeatRunning_ = false;
    int repeatDirection_ = 0;
    int repeatReload_ = 0;
    int repeatCountdown_ = 0;
    bool leftDown_ = false;

    // Search.
    unsigned char searchByte_ = 0x00;
    std::unique_ptr<std::vector<char>> searchCopy_;
};

#endif
