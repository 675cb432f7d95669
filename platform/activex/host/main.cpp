// vrlAxHost: shows one ActiveX control, created by its ProgID from the control
// libraries, and runs commands on it.
//
//   vrlAxHost PROGID [--width TWIPS] [--height TWIPS] [--bag FILE] [--set NAME=VALUE]... [--script FILE|-]
//
// The libraries are looked for in the folders of VIDEVOV_CONTROL_PATH and next
// to the program. The control opens at its own size unless a size is given;
// each --set then sets a property as late binding does. Without --script the
// control is shown for a person to use, its events and notifications are
// printed, and commands are read from standard input while the window is
// live; with one the commands of the file ("-": standard input) run and the
// program ends.
#include "Host.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Loader.h"
#include "errortrap/ErrorTrap.h"
#include "qtapp/StartBeside.h"
#include "qtapp/StartUpPreload.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <memory>
#include <thread>

namespace {

void AddOptions(QCommandLineParser& parser)
{
    parser.addPositionalArgument("progid", "The control to show.");
    parser.addOptions({{"width", "Width in twips (the control's own by default).", "twips"},
                       {"height", "Height in twips (the control's own by default).", "twips"},
                       {"bag", "Saved properties to load.", "file"},
                       {"set", "Sets a property after loading (repeatable).", "name=value"},
                       {"script", "Commands to run (- for standard input).", "file"}});
    parser.addHelpOption();
}

// The ProgID of a command line that goes on to load it, read before the
// application object as main reads it after; empty for one that ends the
// program first (help, a wrong command line) and for one with the toolkit's
// own options, which the application object takes out.
QString ProgIdToLoad(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    AddOptions(parser);
    if (!parser.parse(arguments) || parser.isSet("help") || parser.isSet("help-all")
        || parser.positionalArguments().size() != 1)
        return {};
    return parser.positionalArguments().first();
}

// The program's folder, as QCoreApplication::applicationDirPath() gives it.
QString ProgramFolder()
{
    return QFileInfo(QFileInfo(QFile::symLinkTarget("/proc/self/exe")).canonicalFilePath()).path();
}

} // namespace

int main(int argc, char** argv)
{
    // The control's libraries load while the toolkit starts, as ax::LoadControl
    // would load them after it.
    auto preload = std::make_unique<qtapp::StartUpPreload>();
    std::jthread controls;
    if (QString progId = ProgIdToLoad(argc, argv); !progId.isEmpty())
        controls = qtapp::StartBeside([progId, folders = ax::ControlPath()] {
            ax::LoadAhead(progId, QStringList(folders) << ProgramFolder());
        });
    QApplication application(argc, argv);
    // Only the font configuration: the host shows no picture before its window,
    // and the parser may end the process (--help) while a thread still ran.
    preload.reset();
    // Before the parser may end the process, and before LoadControl loads the
    // same libraries.
    if (controls.joinable())
        controls.join();
    QCommandLineParser parser;
    AddOptions(parser);
    parser.process(application);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    QTextStream out(stdout);
    bool scripted = parser.isSet("script");
    if (!scripted)
        errortrap::SetDialogHook([](const errortrap::Report& report) {
            QMessageBox::critical(nullptr, "Error", QString::fromStdString(errortrap::Format(report)));
        });

    QStringList folders = ax::ControlPath();
    folders << QCoreApplication::applicationDirPath();
    QString progId = parser.positionalArguments().first();
    ax::Control* control = ax::LoadControl(progId, folders);
    if (!control) {
        out << "no control library serves " << progId << Qt::endl;
        return 1;
    }
    int status = 0;
    {
        ax::Host host(*control, parser.value("width").toDouble(), parser.value("height").toDouble(),
                      parser.value("bag"), out);
        for (const QString& setting : parser.values("set")) {
            const qsizetype equals = setting.indexOf(u'=');
            if (equals <= 0) {
                out << "error 5: --set takes NAME=VALUE: " << setting << Qt::endl;
                status = 1;
                break;
            }
            try {
                ax::SetProperty(*control, setting.left(equals), ax::ParseValue(setting.mid(equals + 1)));
            } catch (const ax::RuntimeError& error) {
                out << "error " << error.Number() << ": " << QString::fromStdString(error.Description()) << Qt::endl;
                status = 1;
                break;
            }
        }
        // A setting that failed ends the host at once: the control would not be the one asked for.
        if (status == 0 && !scripted) {
            host.Window().show();
            host.Window().activateWindow();
            host.ReadStandardInput();
            status = application.exec() ? 1 : status;
        } else if (status == 0) {
            QFile script;
            QString path = parser.value("script");
            bool opened = path == "-" ? script.open(stdin, QIODevice::ReadOnly | QIODevice::Text)
                                      : (script.setFileName(path), script.open(QIODevice::ReadOnly | QIODevice::Text));
            if (!opened) {
                out << "cannot read " << path << Qt::endl;
                status = 1;
            }
            while (opened && !script.atEnd())
                if (!host.Run(QString::fromUtf8(script.readLine()).trimmed()))
                    status = 1;
        }
    }
    delete control;
    return status;
}
