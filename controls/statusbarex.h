// TStatusBarEx: a status bar of fixed-width text panels that also holds
// child controls placed freely on it (the main window's link icons), drawn
// on the bar and moving with it.
#ifndef ORVANE_CONTROLS_STATUSBAREX_H
#define ORVANE_CONTROLS_STATUSBAREX_H

#include <QStatusBar>
#include <QString>
#include <QVector>

class QLabel;

class TStatusBarEx : public QStatusBar {
    Q_OBJECT

public:
    explicit TStatusBarEx(QWidget* parent = nullptr);

    // Panels, left to right.
    int AddPanel(int width, const QString& text = QString());
    int PanelCount() const { return panels_.size(); }
    QString PanelText(int index) const;
    void SetPanelText(int index, const QString& text);
    int PanelWidth(int index) const;
    void SetPanelWidth(int index, int width);
    QLabel* Panel(int index) const;

signals:
    // The bar's OnResize.
    void Resized();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void placePanels();

    QVector<QLabel*> panels_;
};

#endif
