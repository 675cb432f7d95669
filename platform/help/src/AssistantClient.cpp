/*
 * Finds a help viewer program, runs it as a child process and sends it page requests through its
 * standard input. The arguments are translated when the process starts, so setArguments has no
 * effect on a viewer already running. The state of the process decides whether there is something
 * to start, write to or close, and its signals are passed on as the client's own.
 */
#include "help/AssistantClient.h"

#include "win/program.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QUrl>

namespace {

QString ProgramFolder() { return QString::fromLocal8Bit(win::ProgramFolder()); }

bool Runnable(const QString& path)
{
    QFileInfo file(path);
    return file.isAbsolute() && file.isFile() && file.isExecutable();
}

// The older client's profile option in the viewer's terms.
QStringList ViewerArguments(QStringList arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-profile") {
            // "Help/a.dcf" becomes "Help/a.qhc"; a name with another ending stays as it is.
            arguments[i] = "-collectionFile";
            if (i + 1 < arguments.size() && arguments[i + 1].endsWith(".dcf"))
                arguments[i + 1].replace(arguments[i + 1].size() - 4, 4, ".qhc");
        }
    }
    return arguments << "-enableRemoteControl";
}

} // namespace

QString FindAssistant()
{
    QString setting = qEnvironmentVariable("VIDEVOV_ASSISTANT");
    // The order is the priority: the first candidate that is an absolute path to an executable
    // file wins.
    const QString candidates[] = {
        setting,
        ProgramFolder().isEmpty() ? QString() : ProgramFolder() + "/assistant",
        QLibraryInfo::path(QLibraryInfo::BinariesPath) + "/assistant",
    };
    for (const auto& candidate : candidates) {
        if (!candidate.isEmpty() && Runnable(candidate))
            return candidate;
    }
    return {};
}

QAssistantClient::QAssistantClient(const QString& path, QObject* parent) : QObject(parent), m_path(path)
{
    connect(&m_process, &QProcess::started, this, &QAssistantClient::assistantOpened);
    connect(&m_process, &QProcess::finished, this, &QAssistantClient::assistantClosed);
    connect(&m_process, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError) { emit error(m_process.errorString()); });
}

QAssistantClient::~QAssistantClient() { closeAssistant(); }

void QAssistantClient::setArguments(const QStringList& arguments) { m_arguments = arguments; }

bool QAssistantClient::isOpen() const { return m_process.state() != QProcess::NotRunning; }

void QAssistantClient::openAssistant()
{
    if (isOpen())
        return;
    if (!Runnable(m_path)) {
        emit error(tr("The help viewer cannot be found."));
        return;
    }
    m_process.start(m_path, ViewerArguments(m_arguments));
}

void QAssistantClient::closeAssistant()
{
    if (!isOpen())
        return;
    m_process.terminate();
    // Asks politely first, then kills after three seconds. The last wait lets the killed process
    // be collected before m_process goes away.
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(1000);
}

void QAssistantClient::showPage(const QString& page)
{
    openAssistant();
    if (!isOpen())
        return;
    // The line break ends the command for the viewer.
    QUrl url = QDir::isAbsolutePath(page) ? QUrl::fromLocalFile(page) : QUrl(page);
    m_process.write("setSource " + url.toString().toUtf8() + "\n");
}
