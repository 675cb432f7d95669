/*
 * Fetches one text per page from the information library and cuts it into the rows of tree lists.
 * ReadInformation is the common way in: it calls through the main window, logs the reply and
 * returns it as text, and the pages differ in how they split it. The file checks also read a
 * version block for the files named. Those two pages and the summary fill themselves in their
 * constructors, so the main window must be reachable by then; the drivers page fills when
 * onReaderselect runs. Sorting is switched off before rows are added, which keeps them in the
 * text's order.
 */
#include "DataPages.h"

#include "ImplDiagMain.h"
#include "Loader.h"
#include "TestPageWidgets.h"

#include "win/verres.h"

#include <QListWidget>
#include <QRegularExpression>
#include <QTreeWidget>

#include <iterator>
#include <vector>

namespace diag {
namespace {

// Fields beyond the end are empty.
QString FieldAt(const QStringList& fields, qsizetype index)
{
    // The index is signed on purpose: onReaderselect passes negative ones when no reader is
    // current, and they must give empty text too.
    return index >= 0 && index < fields.size() ? fields[index] : QString();
}

// The constructor appends the item to the list, which then owns it, so the pointer need not be
// kept.
void AddRow(QTreeWidget* list, const QStringList& columns) { new QTreeWidgetItem(list, columns); }

// One row per entry of the list text; a file's version block fills the other columns.
void FillFileList(QTreeWidget* list, const char* entry)
{
    list->setSortingEnabled(false);
    const QString text = ReadInformation(entry);
    for (const QString& name : text.split(',')) {
        QStringList columns{name};
        // Such an entry is a message in place of a path, so it is shown alone without a version
        // lookup.
        if (!name.contains("cannot find file")) {
            const QByteArray path = name.toUtf8();
            // A size of 0 means that no version block can be read; the row then shows just the
            // name.
            const DWORD size = GetFileVersionInfoSizeA(path.constData(), nullptr);
            std::vector<char> block(size);
            void* value = nullptr;
            UINT length = 0;
            // Each call relies on the one before it, so the order matters. The length must cover a
            // whole VS_FIXEDFILEINFO before the cast, and value points into block, which has to
            // outlive its use.
            if (size && GetFileVersionInfoA(path.constData(), 0, size, block.data())
                && VerQueryValueA(block.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
                const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
                // Each 32-bit value holds two 16-bit numbers, the higher first: 0x00020001 and
                // 0x00030004 give v2.1.3.4.
                columns << QString("v%1.%2.%3.%4")
                               .arg(fixed->dwFileVersionMS >> 16)
                               .arg(fixed->dwFileVersionMS & 0xFFFF)
                               .arg(fixed->dwFileVersionLS >> 16)
                               .arg(fixed->dwFileVersionLS & 0xFFFF)
                        << FileOsName(fixed->dwFileOS) << FileTypeName(fixed->dwFileType)
                        << FileSubtypeName(fixed->dwFileSubtype);
            }
        }
        AddRow(list, columns);
    }
    testpages::FitColumns(list);
}

} // namespace

QString ReadInformation(const char* entry)
{
    // Without a main window the result is empty and nothing is logged.
    ImplDiagMain* window = MainWindow();
    if (!window)
        return {};
    const QString reply = window->DiagCall("vrlDiag", entry);
    LogReport(reply.toLatin1());
    return AnsiToQString(reply);
}

QString FileOsName(quint32 os)
{
    // The whole value is compared, so a half-filled one such as 0x40000 is "Unknown".
    switch (os) {
    case 0x10001: return "DOS-Win16";
    case 0x10004: return "DOS-Win32";
    case 0x20002: return "OS/2-16 PM-16";
    case 0x30003: return "OS/2-16 PM-32";
    case 0x40004: return "NT-Win32";
    default: return "Unknown";
    }
}

QString FileTypeName(quint32 type)
{
    switch (type) {
    case 1: return "App";
    case 2: return "DLL";
    case 3: return "Driver";
    case 4: return "Font";
    case 5: return "VxD";
    case 7: return "Lib";
    default: return "Unknown";
    }
}

QString FileSubtypeName(quint32 subtype)
{
    // The position is the subtype: 1 gives "Printer drv" and 10 "Comm drv". 0 and anything from 11
    // up give an empty text.
    static const char* const kNames[] = {"",          "Printer drv", "Keyboard drv", "Language drv",
                                         "Display drv", "Mouse drv", "Network drv",  "System drv",
                                         "Installable", "Sound drv", "Comm drv"};
    return subtype < std::size(kNames) ? kNames[subtype] : "";
}

} // namespace diag

// --- File checks

ImplFileChkMdlware::ImplFileChkMdlware(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : FileChkMdlware(parent, name, modal, flags)
{
    FileChkMiddleware();
}

// Qt turns Escape in a dialog into a call of reject, so the empty body is what keeps the page
// open.
void ImplFileChkMdlware::reject() {}

void ImplFileChkMdlware::FileChkMiddleware() { diag::FillFileList(lstFileChkMdlware, "GetMiddlewareFiles"); }

ImplFileChkPCSCEnvrmt::ImplFileChkPCSCEnvrmt(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : FileChkPCSCEnvrmt(parent, name, modal, flags)
{
    FileChk();
}

void ImplFileChkPCSCEnvrmt::reject() {}

void ImplFileChkPCSCEnvrmt::FileChk() { diag::FillFileList(lstPCSCFilechk, "GetBaseComponentFiles"); }

// --- PC/SC drivers

ImplPCSCDrivers::ImplPCSCDrivers(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : PCSCDrivers(parent, name, modal, flags)
{
}

void ImplPCSCDrivers::reject() {}

void ImplPCSCDrivers::onReaderselect()
{
    // This runs again for another reader, whose rows must replace the old ones.
    lstDeviceInfo->clear();
    lstDriverInfo->clear();
    lstDeviceInfo->setSortingEnabled(false);
    lstDriverInfo->setSortingEnabled(false);
    const QStringList fields = diag::ReadInformation("GetPnPReaderInfo").split(QRegularExpression("[|,;:]"));
    // The readers' blocks of 22 fields stand in the order of the names; without
    // a current reader every row is empty.
    const int row = lbxPCSCDrivers->currentRow();
    // A block is 6 device pairs and 5 driver pairs, 12 + 10 fields. Row 1 starts at 22, with
    // device fields 22 to 33 and driver fields 34 to 43. Starting at -22 without a reader, the
    // last index is -1, so FieldAt finds nothing.
    const qsizetype first = row < 0 ? -qsizetype{22} : 22 * qsizetype{row};
    for (int j = 0; j < 6; ++j)
        diag::AddRow(lstDeviceInfo, {diag::FieldAt(fields, first + 2 * j), diag::FieldAt(fields, first + 2 * j + 1)});
    for (int j = 0; j < 5; ++j)
        diag::AddRow(lstDriverInfo,
                     {diag::FieldAt(fields, first + 12 + 2 * j), diag::FieldAt(fields, first + 13 + 2 * j)});
    diag::testpages::FitColumns(lstDeviceInfo);
    diag::testpages::FitColumns(lstDriverInfo);
}

// --- Summary

ImplSummaryInfo::ImplSummaryInfo(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : SummaryInfo(parent, name, modal, flags)
{
    SummaryDisplay();
}

void ImplSummaryInfo::reject() {}

void ImplSummaryInfo::SummaryDisplay()
{
    lstSummaryInfo->setSortingEnabled(false);
    // With both separators made equal, records and fields form one flat list, which the loop below
    // walks by step width.
    const QStringList fields = diag::ReadInformation("GetSummaryInfo").replace(';', '|').split('|');
    // "A|1;B|Product Not Found|x;C|2" has 7 fields; i runs 0, 2, 5 and gives the rows A, B and C.
    // A name at the very end without data gets an empty second column.
    for (qsizetype i = 0; i < fields.size();) {
        const QString data = diag::FieldAt(fields, i + 1);
        diag::AddRow(lstSummaryInfo, {fields[i], data});
        // A product that is not there carries one further field.
        i += data == "Product Not Found" ? 3 : 2;
    }
    diag::testpages::FitColumns(lstSummaryInfo);
}
