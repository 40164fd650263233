// Construction of the main window: components, pictures and the bindings of
// the handlers to menu items, buttons and lists.
#include "main_window/mainform.h"

#include "main_window/mainform_pictures.h"
#include "main_window/mainform_host.h"
#include "ui_Mainform.h"

#include "controls/hexedit.h"
#include "controls/speedbuttonex.h"
#include "controls/statusbarex.h"
#include "controls/typedkey.h"
#include "platform/fonts.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusTipEvent>
#include <QTimer>

// Filled by main() right after construction and before FormCreate(), and reset by the destructor
// of the window it points to.
TMain_form* Main_form = nullptr;

namespace {

constexpr int kHexEditLines = 32768;
constexpr int kHexEditAddressDigits = 5;
// Two ticks a second while the timer runs.
constexpr int kTimer1IntervalMs = 500;
constexpr int kIconWidth = 18;
constexpr int kIconHeight = 16;
constexpr int kIconTop = 5;
constexpr int kInfoPanelHeight = 49;

} // namespace

// The order matters. setupUi creates the widgets, setUpComponents copies their pointers and adds
// the timer, popup menu and icons, and only then can pictures be set and handlers bound. The
// shared state is published last, once its timer switch works, so that code reaching it through
// protocol::sharedState() finds a complete window behind it.
TMain_form::TMain_form(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TMain_form>())
{
    ui->setupUi(this);
    host_ = std::make_unique<MainHost>(*this);
    setUpComponents();
    setUpPictures();
    bindHandlers();
    // Lets code that knows only the shared state start and stop the run timer. The function
    // captures this window, so the destructor has to clear it.
    shared_.Timer1Switch = [this](bool on) {
        if (on)
            Timer1->start();
        else
            Timer1->stop();
    };
    protocol::setSharedState(&shared_);
    InstallHosts();

    // These names are references into shared_, apart from LastFileName, so the assignments reset
    // the very fields that dialogs and workers see.
    LastFileName.clear();
    DebugReceiveOn = false;
    DebugThreadRun = false;
    DebugClearRequest = false;
    BlankCheckBusy = false;
    BlankCheckDialogOpen = false;
    CommHandle = 0;
    EraseBusy = false;
    EraseDialogOpen = false;
}

TMain_form::~TMain_form()
{
    // The children outlive this class's members while the base class deletes
    // them: no handler may run on a half-destroyed window.
    HexEdit->OnPositionChange = nullptr;
    Memo1->disconnect(this);
    StatusBar1->disconnect(this);
    ui->Panel_button->removeEventFilter(this);
    ui->Splitter2->removeEventFilter(this);
    ComboBox_osc->removeEventFilter(this);
    ComboBox_osc->lineEdit()->removeEventFilter(this);
    Timer1->stop();
    shared_.Timer1Switch = nullptr;
    // Withdraws the shared state only while it is still this window's own; another one put in
    // force since then stays.
    if (protocol::sharedState() == &shared_)
        protocol::setSharedState(nullptr);
    if (Main_form == this)
        Main_form = nullptr;
}

// Fills the public component pointers and creates what the form layout does not hold: status
// panels, link icons, timer and popup menu. It runs before bindHandlers, so none of the handlers
// bound there reacts to the changes made here.
void TMain_form::setUpComponents()
{
    setFont(SongtiFont(12));
    // Centred on the screen, as laid out.
    if (QScreen* screen = this->screen()) {
        // Only the window's position changes. The rectangle has the current size and is centred in
        // the available area, which leaves out space taken by task bars and the like.
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    // These are second names for widgets that belong to the form's widget tree, so nothing deletes
    // them through these pointers.
    HexEdit = ui->HexEdit;
    Memo1 = ui->Memo1;
    StatusBar1 = ui->StatusBar1;
    ComboBox_sort = ui->ComboBox_sort;
    ComboBox_type = ui->ComboBox_type;
    ComboBox_port = ui->ComboBox_port;
    ComboBox_rate = ui->ComboBox_rate;
    ComboBox_osc = ui->ComboBox_osc;
    Button_run = ui->Button_run;

    // The lists start without a selection, as laid out; start-up selects.
    for (QComboBox* box : {ComboBox_sort, ComboBox_type, ComboBox_port, ComboBox_rate})
        box->setCurrentIndex(-1);
    ComboBox_osc->setEditText(QString());

    // A window manager that ignores the window's minimum size may make it
    // narrower than the toolbar row: the row then keeps its width and is cut
    // off at the window's edge, instead of squeezing its lists (which keep
    // their own minimum widths) over its labels.
    for (QWidget* row : {static_cast<QWidget*>(ui->Panel6), static_cast<QWidget*>(ui->ToolBar1)})
        row->setMinimumWidth(row->minimumSizeHint().width());

    QFont hexFont(QStringLiteral("Courier New"));
    // If Courier New is not installed, the hint steers Qt towards another typewriter font, which
    // keeps the hex columns aligned.
    hexFont.setStyleHint(QFont::TypeWriter);
    hexFont.setPixelSize(13);
    HexEdit->setFont(hexFont);
    HexEdit->SetModifyFontColor(clRed);
    HexEdit->SetShowHScroll(false);
    HexEdit->SetDisplayBytesPerLine(16);
    HexEdit->SetAdrSize(kHexEditAddressDigits);
    HexEdit->ModifyDisplayMainSize(kHexEditLines);

    StatusBar1->AddPanel(401);
    StatusBar1->AddPanel(120);
    StatusBar1->AddPanel(120);
    StatusBar1->AddPanel(120, QStringLiteral("通信状态:"));
    // Both icons are children of the status bar, which deletes them.
    Image_red = new QLabel(StatusBar1);
    Image_red->setObjectName(QStringLiteral("Image_red"));
    Image_green = new QLabel(StatusBar1);
    Image_green->setObjectName(QStringLiteral("Image_green"));
    for (QLabel* icon : {Image_red, Image_green}) {
        // The two icons share one place, so just one of them should be visible at a time. The
        // first three panel widths add up to 641, which puts the fourth panel at about 641 to 761;
        // an icon at 728 with width 18 ends at 746, behind that panel's caption.
        icon->setGeometry(728, kIconTop, kIconWidth, kIconHeight);
        icon->setAttribute(Qt::WA_TranslucentBackground);
    }
    // The window starts with the red icon, before any contact with a target.
    Image_red->show();
    Image_green->hide();

    // The timer is only prepared here; it starts through Timer1Switch or a handler.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimer1IntervalMs);

    // The menu reuses the form's own actions, so the bindings of P_clear and Info_out serve it
    // without further connections.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(ui->P_clear);
    PopupMenu1->addAction(ui->Info_out);

    // The column keeps its width when the window grows.
    ui->Splitter1->setStretchFactor(0, 0);
    ui->Splitter1->setStretchFactor(1, 1);
    // The left column starts at 114 and the rest goes to the right side, less 8 for the gap. A
    // window 800 wide gives 114 and 678.
    ui->Splitter1->setSizes({114, width() - 114 - 8});
    ui->Splitter2->setStretchFactor(0, 1);
    ui->Splitter2->setStretchFactor(1, 0);
    // The heights of the second splitter are not known yet, so eventFilter sets them when a resize
    // brings a usable height.
    ui->Splitter2->installEventFilter(this);
    ui->Panel_button->installEventFilter(this);
    // Typed keys reach the box itself, which hands them to its line edit
    // directly (past that edit's filters); keys sent to the edit are filtered
    // there too.
    ComboBox_osc->installEventFilter(this);
    // lineEdit() is null for a box that is not editable, so the layout must have made this one
    // editable.
    ComboBox_osc->lineEdit()->installEventFilter(this);

    // Hints go to status panel 0, never to tool tips.
    for (TSpeedButtonEx* b : {ui->Button_open, ui->Button_save, ui->Button_undo, ui->Button_redo,
                              ui->Button_edit, ui->Button_set, ui->Button_blank, ui->Button_del,
                              ui->Button_read, ui->Button_prog, ui->Button_verify, ui->Button_run})
        b->setToolTip(QString());
}

// Gives each toolbar button its idle and active pictures. A new button needs a row in the table,
// and an entry in the list in setUpComponents that clears the tool tips.
void TMain_form::setUpPictures()
{
    setWindowIcon(pictures::ProgramIcon());
    const struct {
        TSpeedButtonEx* button;
        pictures::Glyph glyph;
    } buttons[] = {
        {ui->Button_open, pictures::Glyph::Open},     {ui->Button_save, pictures::Glyph::Save},
        {ui->Button_undo, pictures::Glyph::Undo},     {ui->Button_redo, pictures::Glyph::Redo},
        {ui->Button_edit, pictures::Glyph::Edit},     {ui->Button_set, pictures::Glyph::Set},
        {ui->Button_blank, pictures::Glyph::Blank},   {ui->Button_del, pictures::Glyph::Erase},
        {ui->Button_read, pictures::Glyph::Read},     {ui->Button_prog, pictures::Glyph::Program},
        {ui->Button_verify, pictures::Glyph::Verify}, {ui->Button_run, pictures::Glyph::Run},
    };
    for (const auto& b : buttons) {
        b.button->SetIdlePic(pictures::IdlePicture(b.glyph));
        b.button->SetActivePic(pictures::ActivePicture(b.glyph));
        // The picture on show at the start is the idle one.
        b.button->SetGlyph(pictures::IdlePicture(b.glyph));
        b.button->SetFlat(true);
    }
    Image_red->setPixmap(pictures::LinkIcon(false));
    // The argument picks the icon: false for the failed link, true for the good one.
    Image_green->setPixmap(pictures::LinkIcon(true));
    ui->Image2->setPixmap(pictures::ColumnBackground());
    // The background goes beneath its sibling widgets, which it would otherwise cover.
    ui->Image2->lower();
}

// A command found both in a menu and on the toolbar has its action and its button bound to the
// same slot, so both ways behave alike. The signals' arguments, such as the chosen index or the
// checked state, are dropped because the slots take none; handlers read the widgets instead.
void TMain_form::bindHandlers()
{
    // The lists react to the user only: `activated`, never index changes
    // made by the program.
    connect(ComboBox_sort, &QComboBox::activated, this, &TMain_form::ComboBox_sortClick);
    connect(ComboBox_type, &QComboBox::activated, this, &TMain_form::ComboBox_typeClick);
    connect(ComboBox_port, &QComboBox::activated, this, &TMain_form::ComboBox_portChange);
    connect(ComboBox_rate, &QComboBox::activated, this, &TMain_form::ComboBox_rateChange);

    connect(Button_run, &QToolButton::clicked, this, &TMain_form::Button_runClick);
    connect(Timer1, &QTimer::timeout, this, &TMain_form::Timer1Timer);

    connect(ui->P_clear, &QAction::triggered, this, &TMain_form::P_clearClick);
    connect(ui->Info_out, &QAction::triggered, this, &TMain_form::Info_outClick);
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TMain_form::PopupMenu1Popup);
    // The position arrives in the log's own coordinates, while a popup menu needs screen
    // coordinates. popup() returns at once and does not wait for a choice.
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(Memo1->mapToGlobal(at)); });
    connect(Memo1, &QPlainTextEdit::textChanged, this, &TMain_form::Memo1Change);

    // This is a plain callback and not a signal, so Qt does not drop it when the window goes; the
    // destructor sets it to null.
    HexEdit->OnPositionChange = [this](QObject* sender, int line, int row, int page) {
        HexEditPositionChange(sender, line, row, page);
    };
    connect(StatusBar1, &TStatusBarEx::Resized, this, &TMain_form::StatusBar1Resize);

    connect(ui->File_load, &QAction::triggered, this, &TMain_form::File_loadClick);
    connect(ui->Button_open, &QToolButton::clicked, this, &TMain_form::File_loadClick);
    connect(ui->File_save, &QAction::triggered, this, &TMain_form::File_saveClick);
    connect(ui->Button_save, &QToolButton::clicked, this, &TMain_form::File_saveClick);
    connect(ui->Edit_undo, &QAction::triggered, this, &TMain_form::Edit_undoClick);
    connect(ui->Button_undo, &QToolButton::clicked, this, &TMain_form::Edit_undoClick);
    connect(ui->Edit_redo, &QAction::triggered, this, &TMain_form::Edit_redoClick);
    connect(ui->Button_redo, &QToolButton::clicked, this, &TMain_form::Edit_redoClick);
    connect(ui->Edit_edit, &QAction::triggered, this, &TMain_form::Edit_editClick);
    connect(ui->Button_edit, &QToolButton::clicked, this, &TMain_form::Edit_editClick);
    connect(ui->Edit_blank, &QAction::triggered, this, &TMain_form::Edit_blankClick);

    connect(ui->Chip_read, &QAction::triggered, this, &TMain_form::Chip_readClick);
    connect(ui->Button_read, &QToolButton::clicked, this, &TMain_form::Chip_readClick);
    connect(ui->Chip_prog, &QAction::triggered, this, &TMain_form::Chip_progClick);
    connect(ui->Button_prog, &QToolButton::clicked, this, &TMain_form::Chip_progClick);
    connect(ui->Chip_blank, &QAction::triggered, this, &TMain_form::Chip_blankClick);
    connect(ui->Button_blank, &QToolButton::clicked, this, &TMain_form::Chip_blankClick);
    connect(ui->Chip_del, &QAction::triggered, this, &TMain_form::Chip_delClick);
    connect(ui->Button_del, &QToolButton::clicked, this, &TMain_form::Chip_delClick);
    connect(ui->Button_verify, &QToolButton::clicked, this, &TMain_form::Button_verifyClick);
    connect(ui->Edit_fill, &QAction::triggered, this, &TMain_form::Edit_fillClick);
    connect(ui->Button_set, &QToolButton::clicked, this, &TMain_form::Button_setClick);
    connect(ui->ID1, &QAction::triggered, this, &TMain_form::ID1Click);
    connect(ui->Help_help, &QAction::triggered, this, &TMain_form::Help_helpClick);
    connect(ui->Help_about, &QAction::triggered, this, &TMain_form::Help_aboutClick);
    connect(ui->N2, &QAction::triggered, this, &TMain_form::N2Click);
    connect(ui->File_exit, &QAction::triggered, this, &TMain_form::File_exitClick);
}

// Serves the widgets on which setUpComponents installed this filter. Resizes are only observed and
// still reach their widget; a key press is swallowed when the oscillator box refuses its
// character.
bool TMain_form::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->Splitter2 && event->type() == QEvent::Resize && !infoPanelPlaced_) {
        // The log panel starts at its laid-out height; the buffer takes the rest.
        const int total = ui->Splitter2->height() - ui->Splitter2->handleWidth();
        // With a splitter 500 high and a handle of 6, total is 494, which splits into 445 for the
        // buffer and 49 for the log. If there is no room beyond 49, the flag stays false and the
        // next resize tries again. Once placed, the split is left alone, so a height the user
        // drags is kept.
        if (total > kInfoPanelHeight) {
            ui->Splitter2->setSizes({total - kInfoPanelHeight, kInfoPanelHeight});
            infoPanelPlaced_ = true;
        }
    } else if (watched == ui->Panel_button && event->type() == QEvent::Resize) {
        // The background picture is stretched over the whole column.
        ui->Image2->setGeometry(ui->Panel_button->contentsRect());
        Panel_buttonResize();
    } else if ((watched == ComboBox_osc || watched == ComboBox_osc->lineEdit())
               && event->type() == QEvent::KeyPress) {
        QChar typed;
        // Keys for which TypedCharacter gives no character skip the filter and go on as usual.
        if (TypedCharacter(*static_cast<QKeyEvent*>(event), typed) && !ComboBox_oscKeyPress(typed))
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TMain_form::event(QEvent* event)
{
    // Hints reach status panel 0; the bar never shows them as temporary
    // messages, which would hide its panels.
    if (event->type() == QEvent::StatusTip) {
        ShowHintInStatusBar(static_cast<QStatusTipEvent*>(event)->tip());
        // Returning true marks the event as handled, so QMainWindow does not pass the hint to its
        // status bar.
        return true;
    }
    return QMainWindow::event(event);
}

void TMain_form::closeEvent(QCloseEvent* event)
{
    // The program's own closing work runs first, then the base class handles the event.
    FormClose();
    QMainWindow::closeEvent(event);
}

void TMain_form::EndProgram()
{
    // Only sets a flag and neither closes the window nor leaves a running loop. main() reads it
    // through ProgramEnded() after start-up and returns before showing the window.
    programEnded_ = true;
}

protocol::ITargetHost& TMain_form::Host()
{
    // The reference is valid only as long as this window, which owns the host.
    return *host_;
}
