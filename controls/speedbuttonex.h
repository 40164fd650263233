// TSpeedButtonEx: a flat tool button that shows its active picture while the
// mouse is over it and its idle picture otherwise.
#ifndef ORVANE_CONTROLS_SPEEDBUTTONEX_H
#define ORVANE_CONTROLS_SPEEDBUTTONEX_H

#include <QPixmap>
#include <QToolButton>

class TSpeedButtonEx : public QToolButton {
    Q_OBJECT

public:
    explicit TSpeedButtonEx(QWidget* parent = nullptr);

    // Each setter keeps its own copy; the caller keeps its picture.
    void SetIdlePic(const QPixmap& picture);
    void SetActivePic(const QPixmap& picture);
    const QPixmap& PicIdle() const { return picIdle_; }
    const QPixmap& PicActive() const { return picActive_; }

    // The picture the button shows.
    void SetGlyph(const QPixmap& picture);
    const QPixmap& Glyph() const { return glyph_; }

    bool Flat() const { return autoRaise(); }
    void SetFlat(bool flat) { setAutoRaise(flat); }

    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    bool MouseInside() const { return mouseInside_; }

signals:
    void MouseEnter();
    void MouseLeave();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap picIdle_;
    QPixmap picActive_;
    QPixmap glyph_;
    bool mouseInside_ = false;
    int tag_ = 0;
};

#endif
