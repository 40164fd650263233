// A Qt generic plugin that plays the user of an installed program: loaded
// into it through QT_QPA_GENERIC_PLUGINS=orvanecloser:REPORT, it answers each
// message box with its accepting button, then closes the main window as the
// user would, and writes what it saw to REPORT, one line each:
//   box: TEXT                a message box it answered
//   window: NAME=TEXT ...    the main window's selection when it closed it
// The program itself is not changed: its own close path writes the settings.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGenericPlugin>
#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace {

class Closer : public QObject {
public:
    explicit Closer(const QString& report) : report_(report)
    {
        connect(&timer_, &QTimer::timeout, this, &Closer::step);
        timer_.start(20);
    }

private:
    void write(const QString& line)
    {
        QFile file(report_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(line.toUtf8() + '\n');
    }

    void step()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible() || answered_ == box)
                continue;
            answered_ = box;
            write(QStringLiteral("box: ") + box->text());
            for (QAbstractButton* button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::AcceptRole) {
                    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
                    return;
                }
            }
            write(QStringLiteral("box without an accepting button"));
            return;
        }
        if (QApplication::activeModalWidget())
            return;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<QMainWindow*>(widget);
            if (!window || !window->isVisible() || closed_ == window)
                continue;
            closed_ = window;
            QString line = QStringLiteral("window:");
            for (const char* name : {"ComboBox_sort", "ComboBox_type", "ComboBox_port", "ComboBox_rate"}) {
                const auto* combo = window->findChild<QComboBox*>(QLatin1String(name));
                line += QStringLiteral(" %1=%2").arg(QLatin1String(name), combo ? combo->currentText() : "?");
            }
            write(line);
            // Queued: a box the close shows runs its own loop, in which this
            // timer must fire again to answer it.
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
            return;
        }
    }

    QString report_;
    QTimer timer_;
    QPointer<QMessageBox> answered_;
    QPointer<QMainWindow> closed_;
};

class CloserPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "closer.json")

public:
    QObject* create(const QString& key, const QString& arguments) override
    {
        return key == QLatin1String("orvanecloser") ? new Closer(arguments) : nullptr;
    }
};

} // namespace

#include "closer.moc"
