// The data pages: the two file checks, the PC/SC drivers page and the
// summary. Each reads its text from the information library vrlDiag, logs it
// as received and fills its lists in the text's order; Escape leaves every
// page in place.
#pragma once

#include "PageForms.h"

class QTreeWidget;

namespace diag {

// Calls the information library's entry without input, writes the reply to
// the diagnostic log as one report and gives it back read as ANSI text.
QString ReadInformation(const char* entry);

// The words the file checks show for a version block's OS, type and subtype.
QString FileOsName(quint32 os);
QString FileTypeName(quint32 type);
QString FileSubtypeName(quint32 subtype);

} // namespace diag

class ImplFileChkMdlware : public FileChkMdlware {
    Q_OBJECT
public:
    ImplFileChkMdlware(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                       Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    // Lists the suite's files with their versions.
    void FileChkMiddleware() override;
};

class ImplFileChkPCSCEnvrmt : public FileChkPCSCEnvrmt {
    Q_OBJECT
public:
    ImplFileChkPCSCEnvrmt(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                          Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    // Lists pcsc-lite's files with their versions.
    void FileChk();
};

class ImplPCSCDrivers : public PCSCDrivers {
    Q_OBJECT
public:
    ImplPCSCDrivers(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                    Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    // Shows the device and driver information of the current reader.
    void onReaderselect() override;
};

class ImplSummaryInfo : public SummaryInfo {
    Q_OBJECT
public:
    ImplSummaryInfo(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                    Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    void SummaryDisplay() override;
};
