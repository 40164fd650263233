/*
 * Shows a modal box whose link label and picture both open the address held as the label's text,
 * and which closes on its button or on Escape. Mouse moves drive the link's colour: the event
 * filter turns it red for moves over the label, and moves that reach the box itself turn it blue
 * again. Setup comes first in the constructor, because FormCreate and the handlers work on the
 * child widgets that setupUi creates.
 */
#include "main_window/about.h"

#include "ui_About.h"

#include "controls/tcolor.h"
#include "platform/fonts.h"
#include "platform/urlopener.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

TfrmAbout* frmAbout = nullptr;

namespace {

constexpr char16_t kEscape = 27;

// The product picture: a download board with its target socket.
QPixmap productPicture()
{
    // The chip body covers x 48 to 104 and y 18 to 62. The upper pins start at y = 13 and are 5
    // high, so they end at 18 and touch the body; the lower ones start at 62. With x from 52 in
    // steps of 6 the last pin is at 100, which gives nine on each side.
    QPixmap pm(128, 88);
    pm.fill(QColor(0x1E, 0x6B, 0x3A));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0xC8, 0xA0, 0x40));
    for (int y = 10; y < 88; y += 12)
        p.drawLine(4, y, 40, y);
    // Without a pen the filled shapes get no outline, which would otherwise widen the body and the
    // narrow pins.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRect(48, 18, 56, 44);
    p.setBrush(QColor(0xD0, 0xD0, 0xD0));
    for (int x = 52; x < 104; x += 6) {
        p.drawRect(x, 13, 3, 5);
        p.drawRect(x, 62, 3, 5);
    }
    p.setPen(Qt::white);
    QFont f = SongtiFont(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(48, 18, 56, 44), Qt::AlignCenter, QStringLiteral("KX"));
    return pm;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* owner) : QDialog(owner), ui(new Ui::About)
{
    ui->setupUi(this);
    // A dialog border without border icons: no system menu, no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFont(SongtiFont(12));
    SetControlColor(this, clInactiveCaptionText);
    // Qt reports moves without a pressed button only to widgets that track the mouse. The box and
    // the label both need it, one to clear the highlight and the other to set it.
    setMouseTracking(true);
    ui->Label3->setMouseTracking(true);
    ui->Label3->installEventFilter(this);
    ui->Image->installEventFilter(this);
    ui->Image->setPixmap(productPicture());
    connect(ui->Button1, &QPushButton::clicked, this, &TfrmAbout::Button1Click);
    FormCreate();
}

TfrmAbout::~TfrmAbout() = default;

QString TfrmAbout::LinkAddress()
{
    return QStringLiteral("http://www.example.com/halvard/");
}

bool TfrmAbout::LinkHighlighted() const
{
    return highlighted_;
}

void TfrmAbout::FormCreate()
{
    ui->Label1->setText(QStringLiteral("Halvard  1.2版"));
    ui->Label5->setText(QStringLiteral("推荐运行分辨率：800×600 以上"));
    ui->Label3->setText(LinkAddress());
    ui->Label3->setCursor(Qt::PointingHandCursor);
    ui->Image->setCursor(Qt::PointingHandCursor);
    SetLinkColour(Qt::blue);
}

void TfrmAbout::FormShow()
{
    ui->Button1->setFocus();
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only a show made by the program puts the focus on the button.
    if (!event->spontaneous())
        FormShow();
}

void TfrmAbout::FormKeyPress(QChar key)
{
    if (key.unicode() == kEscape)
        close();
}

void TfrmAbout::keyPressEvent(QKeyEvent* event)
{
    // A key that yields exactly one character ends here, including Escape with character 27. Other
    // keys, such as the arrows, keep QDialog's own handling.
    if (event->text().size() == 1) {
        FormKeyPress(event->text()[0]);
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmAbout::SetLinkColour(const QColor& colour)
{
    // The flag is derived from the colour itself, so LinkHighlighted() agrees with what the label
    // was last given.
    highlighted_ = colour == QColor(Qt::red);
    QPalette pal = ui->Label3->palette();
    pal.setColor(QPalette::WindowText, colour);
    ui->Label3->setPalette(pal);
}

void TfrmAbout::FormMouseMove()
{
    SetLinkColour(Qt::blue);
}

void TfrmAbout::Label3MouseMove()
{
    SetLinkColour(Qt::red);
}

void TfrmAbout::mouseMoveEvent(QMouseEvent* event)
{
    FormMouseMove();
    QDialog::mouseMoveEvent(event);
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    // The move stays with the link: passed on, it would reach the box's own
    // handler and turn the link blue again at once.
    if (watched == ui->Label3 && event->type() == QEvent::MouseMove) {
        Label3MouseMove();
        return true;
    }
    // The filter acts on the release of the left button, then lets the event go on to the widget
    // as usual.
    if (event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == ui->Label3)
            Label3Click();
        else if (watched == ui->Image)
            ImageClick();
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmAbout::Label3Click()
{
    urlOpener().open(QUrl(ui->Label3->text()));
}

void TfrmAbout::ImageClick()
{
    urlOpener().open(QUrl(ui->Label3->text()));
}

void TfrmAbout::Button1Click()
{
    close();
}
