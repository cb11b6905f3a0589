#include "api/Configuration.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(ombrix::api::cliCommandName());
    QCoreApplication::setApplicationVersion(QStringLiteral(OMBRIX_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Drive Ombrix from the command line: start recordings, "
                                                    "import shared projects and edit hosted projects."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    if (parser.positionalArguments().isEmpty()) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    QTextStream(stderr) << "Unknown command: " << parser.positionalArguments().first() << "\n"
                        << "Run '" << ombrix::api::cliCommandName() << " --help' for the commands.\n";
    return 2;
}
