// orvane-cli: program, verify, read, erase, blank-check, identify and
// configure a target from the command line.
#include "cli/commands.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORVANE_VERSION));
    return cli::Run(QCoreApplication::arguments());
}
