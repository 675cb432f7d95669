/*
 * Fetches plug-in reports through the main window and parses them into rows of two texts. The run
 * functions log and decode a reply, and the parsers work on the decoded text alone, so they need
 * no window.
 */
#include "TestReports.h"

#include "ImplDiagMain.h"
#include "Loader.h"

namespace diag {
namespace {

QStringList SplitRecords(QString report)
{
    report.replace(';', '|');
    return report.split('|');
}

} // namespace

Rows IopConnectRows(const QString& report)
{
    Rows rows;
    const QStringList fields = SplitRecords(report);
    for (int k = 0; k + 1 < fields.size(); k += 2)
        if (!fields[k].isEmpty())
            rows.push_back({fields[k], fields[k + 1]});
    return rows;
}

QStringList ReaderNames(const QString& report)
{
    QStringList names;
    for (const auto& row : IopConnectRows(report))
        names << row.first;
    return names;
}

Rows CardRows(const QString& report)
{
    Rows rows;
    if (report.isEmpty())
        return rows;
    for (QString record : report.split(',')) {
        record.replace('|', ':');
        const QStringList fields = record.split(':');
        // The third field from the end: "a:b:c" gives a as the card and c as the second column,
        // while "b:c" leaves the card empty.
        const QString card = fields.size() >= 3 ? fields[fields.size() - 3] : QString();
        rows.push_back({card, fields.last()});
    }
    return rows;
}

QString RunReport(const char* library, const char* entry, bool log)
{
    ImplDiagMain* window = MainWindow();
    if (!window)
        return {};
    const QString reply = window->DiagCall(library, entry);
    // Callers that need only part of a report can pass false to keep it out of the log.
    if (log)
        LogReport(reply.toLatin1());
    return AnsiToQString(reply);
}

QString RunReportWithInput(const char* library, const char* entry, const QString& input)
{
    ImplDiagMain* window = MainWindow();
    if (!window)
        return {};
    const QByteArray reply = window->DiagCallInput(library, entry, input);
    LogReport(reply);
    return AnsiToQString(QString::fromLatin1(reply));
}

} // namespace diag
