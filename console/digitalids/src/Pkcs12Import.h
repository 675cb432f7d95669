// The Import button's calls into the PKCS#12 import library vrlCPKCS12,
// loaded from its registered path on first use and freed at clean-up.
#pragma once

#include <QString>

class QWidget;

// HKLM "SOFTWARE\Vorlent\Videvov\Applications\vrlCPKCS12" "Path"; read until
// one read succeeds, then kept.
bool GetPKCS12LibraryPath(QString& path);
bool IsPKCS12LibraryAvailable();
void LoadPKCS12Library();
// The main window's clean-up: frees the library and forgets its entry points.
void FreePKCS12Library();
// Tests: forgets the kept path and the chosen-file flag as well.
void ResetPKCS12Import();

bool ImportPKCS12File(const QString& file, const QString& reader, QString& message, QWidget* parent, bool& refresh);
bool ImportRawCertificateFile(const QString& file, const QString& reader, QString& message, bool& refresh);

// Whether an import file has been chosen in this run (the dialog then opens
// without a start folder).
bool& ImportFileChosen();
