// TfrmAbout: the About box, with the product name, its picture and a web
// link that opens in the desktop's browser.
#ifndef ORVANE_MAIN_WINDOW_ABOUT_H
#define ORVANE_MAIN_WINDOW_ABOUT_H

#include <QDialog>

#include <memory>

namespace Ui {
class About;
}

class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* owner);
    ~TfrmAbout() override;

    // The address the link and the picture open.
    static QString LinkAddress();
    bool LinkHighlighted() const;

public slots:
    void Button1Click();
    void Label3Click();
    void ImageClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormKeyPress(QChar key);
    void FormMouseMove();
    void Label3MouseMove();
    void SetLinkColour(const QColor& colour);

    std::unique_ptr<Ui::About> ui;
    bool highlighted_ = false;
};

extern TfrmAbout* frmAbout;

#endif
