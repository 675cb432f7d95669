// The Qt Assistant client: starts the help viewer as a child process and asks
// it for pages over its remote-control input.
//
// The client speaks the older client's terms and translates them: the
// arguments "-profile <name>.dcf" become "-collectionFile <name>.qhc", and a
// page path becomes a file URL for the viewer's setSource command.
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

// The viewer to run: the program that VIDEVOV_ASSISTANT names (an absolute
// path), else "assistant" beside the running program, else the toolkit's own
// viewer. Never a program of the current folder. Empty when none exists.
QString FindAssistant();

class QAssistantClient : public QObject {
    Q_OBJECT
public:
    QAssistantClient(const QString& path, QObject* parent = nullptr);
    ~QAssistantClient() override;

    void setArguments(const QStringList& arguments);
    bool isOpen() const;

public slots:
    void openAssistant();
    void closeAssistant();
    // Starts the viewer when it does not run, then shows the page.
    void showPage(const QString& page);

signals:
    void assistantOpened();
    void assistantClosed();
    void error(const QString& message);

private:
    QString m_path;
    QStringList m_arguments;
    QProcess m_process;
};
