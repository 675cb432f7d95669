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
#include "qtapp/StartUpPreload.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QMessageBox>

#include <memory>

int main(int argc, char** argv)
{
    auto preload = std::make_unique<qtapp::StartUpPreload>();
    QApplication application(argc, argv);
    // Only the font configuration: the host shows no picture before its window,
    // and the parser may end the process (--help) while a thread still ran.
    preload.reset();
    QCommandLineParser parser;
    parser.addPositionalArgument("progid", "The control to show.");
    parser.addOptions({{"width", "Width in twips (the control's own by default).", "twips"},
                       {"height", "Height in twips (the control's own by default).", "twips"},
                       {"bag", "Saved properties to load.", "file"},
                       {"set", "Sets a property after loading (repeatable).", "name=value"},
                       {"script", "Commands to run (- for standard input).", "file"}});
    parser.addHelpOption();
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
