// The reports of the plug-in tests: running an entry and parsing its report.
#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

namespace diag {

using Rows = QVector<QPair<QString, QString>>;

// The connection test: a (reader, result) row per record, ";" and "|" both
// separating fields; the field after the last separator makes no row.
Rows IopConnectRows(const QString& report);
// The reader names of the connection test's records, in report order.
QStringList ReaderNames(const QString& report);
// The card list: a (card, manufacturer) row per ","-separated record.
Rows CardRows(const QString& report);

// Runs a plug-in entry through the main window, logs the report unchanged and
// gives it decoded. With input, DiagCallInput is used.
QString RunReport(const char* library, const char* entry, bool log = true);
QString RunReportWithInput(const char* library, const char* entry, const QString& input);

} // namespace diag
