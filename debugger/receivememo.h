// TReceiveMemo: the debugger's receive window. Received text goes in as
// lines no wider than the view: a line is broken where the next character
// would pass the view's right edge, so a stream without line breaks (hex
// digits above all) never grows one paragraph that every insert lays out
// again. The breaks this adds are soft: they belong to the view only, so
// what the user copies, and the window's text, is what was received. The
// window keeps a bounded number of lines, dropping the oldest.
#ifndef ORVANE_DEBUGGER_RECEIVEMEMO_H
#define ORVANE_DEBUGGER_RECEIVEMEMO_H

#include <QFontMetricsF>
#include <QHash>
#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

#include <array>

class TReceiveMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    // Lines kept; beyond it the oldest go. At a full line of hex digits it
    // is about 1.7 million characters.
    static constexpr int kMaxLines = 20000;

    explicit TReceiveMemo(QWidget* parent = nullptr);

    // Inserts at `at` (no selection), moving it behind the text. '\n' is a
    // line break; no other character breaks a line.
    void InsertWrapped(QTextCursor& at, const QString& text);
    // The text without the soft breaks.
    QString Text() const;
    QString TextBetween(int from, int to) const;
    // The pixels a line may take: the view's width less its margins.
    qreal LineRoom() const { return room_; }

protected:
    QMimeData* createMimeDataFromSelection() const override;
    // A paste inserts the text it carries, and nothing when it carries none.
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Break(QTextCursor& at, bool soft);
    void UpdateRoom();
    // How far `c` takes a line that has reached `x`.
    qreal Advance(QChar c, qreal x) const;
    // Breaks the line of `at` behind it where it passes the view's edge;
    // `x` is where `at` stands.
    void RewrapBehind(const QTextCursor& at, qreal x);

    QFontMetricsF metrics_;
    qreal room_ = 0;
    qreal tabStop_ = 0;
    mutable std::array<qreal, 128> asciiAdvance_{};
    mutable QHash<char16_t, qreal> otherAdvance_;
};

#endif
