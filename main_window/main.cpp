// The program's start: the application, the main window and its start-up,
// the boot-loader mode lines, then the message loop unless the serial
// debugger has already ended the program during start-up.
#include "main_window/mainform.h"

#include "platform/application.h"
#include "platform/fonts.h"
#include "platform/messagebox.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <exception>
#include <memory>

int main(int argc, char* argv[])
{
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setFont(SongtiFont(12));

    // Qt's own texts (file dialogs, edit menus) in Chinese, like the program's.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    try {
        auto window = std::make_unique<TMain_form>();
        Main_form = window.get();
        window->FormCreate();
        window->EnterIspMode();
        if (window->ProgramEnded())
            return 0;
        window->show();
        app.exec();
    } catch (const std::exception& e) {
        ShowMessage(QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
