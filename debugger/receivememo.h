// TReceiveMemo: the debugger's receive window. Received text goes in as
// lines of at most LineWidth() characters: a stream without line breaks
// (hex digits above all) never grows one paragraph that every insert lays
// out again. The breaks this adds are soft: they belong to the view only,
// so what the user copies, and the window's text, is what was received.
// The window keeps a bounded number of lines, dropping the oldest.
#ifndef ORVANE_DEBUGGER_RECEIVEMEMO_H
#define ORVANE_DEBUGGER_RECEIVEMEMO_H

#include <QPlainTextEdit>
#include <QString>
#include <QTextCursor>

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
    // Characters per line; fits the widest hex digit into the view.
    int LineWidth() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;
    // A paste inserts the text it carries, and nothing when it carries none.
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Break(QTextCursor& at, bool soft);
    void UpdateLineWidth();

    int lineWidth_ = 64;
};

#endif
