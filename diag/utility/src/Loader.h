// The calls into the diagnostic libraries: each call loads the library, calls
// one entry and unloads it again.
//
// An entry returns a report as a BSTR it allocates and the report's length in
// UTF-16 units; the caller frees the BSTR:
//   void Entry(BSTR* result, UINT* length);
//   void Entry(BSTR* result, UINT* length, BSTR input);
#pragma once

#include <QByteArray>
#include <QString>

namespace diag {

// The entry's report as bytes (each byte one character of the result). The
// libraries vrlCkDiag and vrlCspDiag, and vrlDiag's GetSummaryInfo (the names
// exactly so), give one byte per UTF-16 unit ("?" above U+00FF); every other
// entry gives its report in the ANSI code page (UTF-8). A callee that answers
// null with a length gets a second call with a buffer of length + 1 units to
// fill. Empty when the library or the entry is missing.
QString CallEntry(const QString& library, const QString& entry);

// The same with an input text (passed as the UTF-16 of its UTF-8 bytes); the
// report comes back one byte per unit.
QByteArray CallEntryWithInput(const QString& library, const QString& entry, const QString& input);

} // namespace diag

// Reads the Latin-1 bytes of text as text of the ANSI code page (UTF-8).
QString AnsiToQString(const QString& text);
