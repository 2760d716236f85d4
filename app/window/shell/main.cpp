// zirv2: the uploader's window. Files and folders given on the command line
// are added as if dropped once someone is logged in.

#include "app/window/shell/zirv2MacApp.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    zirv::window::setApplicationIdentity();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("zirv2"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Uploads music and notes to your ZIRV account."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("paths"),
                                 QStringLiteral("Files and folders to add once you are logged in."),
                                 QStringLiteral("[PATH...]"));
    parser.process(application);

    zirv::window::zirv2MacApp app(parser.positionalArguments());
    app.start();
    return QApplication::exec();
}
