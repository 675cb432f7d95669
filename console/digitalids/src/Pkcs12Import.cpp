/*
 * Imports PKCS#12 files and single certificates for a named reader through two entry points of a
 * DLL that is loaded at run time. Both imports share one process-wide record with the registered
 * path, the module handle and the functions found so far. Each import has Resolve load the DLL and
 * find its function, calls it, and turns the result code into a message and a refresh flag. The
 * PKCS#12 import repeats its call with a password from a dialog while the DLL reports a bad one.
 * The record is unsynchronised, so keep these calls on one thread.
 */
#include "Pkcs12Import.h"

#include "Base64.h"
#include "Helpers.h"
#include "PwdDlg.h"

#include "pkcs12/pkcs12.h"
#include "qtapp/Secret.h"
#include "scu/LocaleInterface.h"
#include "scu/SecureArray.h"
#include "win/formatmessage.h"
#include "win/messages.h"
#include "win/module.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <algorithm>
#include <iterator>

namespace {

constexpr const char* kLibraryKey = "SOFTWARE\\Vorlent\\Videvov\\Applications\\vrlCPKCS12";
const char16_t kProvider[] = u"Vorlent Cryptographic Service Provider";

// The two function pointers point into module and are valid only while it stays loaded, so code
// that frees it must clear them too. The path outlives the module, and a later load takes it from
// here without reading the registry again.
struct Library {
    bool pathKnown = false;
    QString path;
    HMODULE module = nullptr;
    PFN_InstallP12File installFile = nullptr;
    PFN_InstallRawCertificate installCertificate = nullptr;
};

Library& State()
{
    static Library library;
    return library;
}

QString Tr(const char* text) { return QCoreApplication::translate("ImplGscisZephMainWin", text); }

QString NotAvailable() { return Tr("The Vorlent PKCS 12 DLL is not available on the system."); }

QString Resource(unsigned int id)
{
    const WCHAR* text = scu::CLocaleInterface::GetLocaleStringW(id);
    return text ? QString::fromUtf16(text) : QString();
}

// The system's text for a result, else "Unknown error: 0x…", with the
// suite's words for a PC/SC code beside the number (a card taken out during
// the import: "(the card was removed)").
QString SystemText(HRESULT rc)
{
    WCHAR buffer[1024] = {};
    // IGNORE_INSERTS is needed because no arguments are passed: system texts may contain
    // placeholders such as %1, which the call would otherwise try to fill in.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(rc), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                  static_cast<DWORD>(std::size(buffer)), nullptr);
    if (length > 0)
        return QString::fromUtf16(buffer, static_cast<qsizetype>(length));
    // The cast to the unsigned DWORD keeps a failure code from printing as a negative number:
    // 0x80100069 gives "Unknown error: 0x80100069".
    QString text = Tr("Unknown error: 0x%1").arg(static_cast<DWORD>(rc), 0, 16);
    if (const char* words = win::SmartCardErrorText(static_cast<DWORD>(rc)))
        text += QString(" (%1)").arg(QString::fromUtf8(words));
    return text;
}

// Looks an entry point up after loading the library when needed; on a
// missing one the library is freed again.
template <typename Entry>
bool Resolve(Entry& entry, const char* name)
{
    Library& library = State();
    if (!library.module) {
        LoadPKCS12Library();
        // Addresses found in an earlier module are worthless after a new load, so both are dropped
        // before the lookup.
        library.installFile = nullptr;
        library.installCertificate = nullptr;
    }
    if (!entry && library.module)
        entry = reinterpret_cast<Entry>(GetProcAddress(library.module, name));
    if (entry)
        return true;
    // One missing entry point unloads the whole DLL, so the other pointer has to go as well. The
    // next call starts again with a fresh load.
    if (library.module)
        FreeLibrary(library.module);
    library.module = nullptr;
    library.installFile = nullptr;
    library.installCertificate = nullptr;
    return false;
}

std::u16string Wide(const QString& text) { return text.toStdU16String(); }

using qtapp::Wipe;

} // namespace

bool& ImportFileChosen()
{
    static bool chosen = false;
    return chosen;
}

// A failed read leaves path untouched and is not remembered, so the next call asks the registry
// again. An empty value counts as a failure.
bool GetPKCS12LibraryPath(QString& path)
{
    Library& library = State();
    if (!library.pathKnown) {
        QString value;
        // The entry with the null name ends the list.
        RegistryStringEntry entries[] = {{"Path", REG_SZ, &value}, {nullptr, 0, nullptr}};
        if (!ReadRegistryStrings(kLibraryKey, entries) || value.isEmpty())
            return false;
        library.path = value;
        library.pathKnown = true;
    }
    path = library.path;
    return true;
}

bool IsPKCS12LibraryAvailable()
{
    QString path;
    return GetPKCS12LibraryPath(path) && QFileInfo::exists(path);
}

// Does nothing when the module is already loaded. A failed load leaves the handle null, which
// Resolve reports as false and a later call tries again.
void LoadPKCS12Library()
{
    Library& library = State();
    QString path;
    if (library.module || !GetPKCS12LibraryPath(path))
        return;
    // With this flag Windows looks for the DLL's own dependencies in the DLL's folder instead of
    // the program's; it expects a full path.
    library.module = LoadLibraryExA(QStringToStdString(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void FreePKCS12Library()
{
    Library& library = State();
    if (library.module)
        FreeLibrary(library.module);
    library.module = nullptr;
    library.installFile = nullptr;
    library.installCertificate = nullptr;
}

void ResetPKCS12Import()
{
    // Must come before the record is overwritten, or the module handle would be lost with the DLL
    // still loaded.
    FreePKCS12Library();
    State() = Library{};
    ImportFileChosen() = false;
}

// The first attempt uses an empty password, so a file that needs none is imported without a
// prompt. refresh becomes true on success, on lack of memory and on results not listed in the
// switch; it stays false for a missing file, bad data or a cancelled prompt.
bool ImportPKCS12File(const QString& file, const QString& reader, QString& message, QWidget* parent, bool& refresh)
{
    refresh = false;
    message = NotAvailable();
    Library& library = State();
    if (!Resolve(library.installFile, "InstallP12File"))
        return false;

    ImplGscisZephPwdDlg dialog(parent, nullptr, true);
    dialog.m_mode = 1;
    dialog.PwdDlg_buttonOk->setEnabled(true);
    QString password;
    bool first = true;
    const std::u16string wideFile = Wide(file);
    const std::u16string wideReader = Wide(reader);
    for (;;) {
        HRESULT rc;
        {
            scu::SecureBytes narrow = [&] {
                QByteArray bytes = password.toUtf8();
                // The extra zero byte ends the string for the DLL: "abc" takes four bytes. The
                // intermediate QByteArray is a second copy of the password and is zeroed before it
                // is released.
                scu::SecureBytes secure(static_cast<std::size_t>(bytes.size()) + 1, 0); // NUL-terminated
                std::copy(bytes.constBegin(), bytes.constEnd(), secure.begin());
                scu::SecureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
                return secure;
            }();
            rc = library.installFile(wideFile.c_str(), reinterpret_cast<const char*>(narrow.data()), nullptr, kProvider,
                                     wideReader.c_str());
        }
        // Wiped before the result is looked at, so the old password is not kept while the dialog
        // waits for a new one.
        Wipe(password);
        switch (static_cast<DWORD>(rc)) {
        case 0:
            message = Resource(11003);
            refresh = true;
            return true;
        case static_cast<DWORD>(pkcs12::kResultFileNotFound): {
            QString text = Resource(11004);
            // The quoted form has to be replaced first; otherwise '%s' would become '%1' and the
            // quotes would remain around the file name.
            text.replace("'%s'", "%1").replace("%s", "%1");
            message = text.arg(file);
            return false;
        }
        case static_cast<DWORD>(pkcs12::kResultNoMemory):
            message = Resource(11005);
            refresh = true;
            return false;
        case static_cast<DWORD>(pkcs12::kResultBadData):
            message = Resource(11006);
            return false;
        case static_cast<DWORD>(pkcs12::kResultBadPassword): {
            dialog.popUp(!first, false);
            dialog.popUp(!first, false);
            int code = 0;
            dialog.getRetCode(&code);
            if (code != 1) {
                dialog.WipeFields();
                // An empty message tells the caller that the user gave up, as opposed to an import
                // that failed.
                message = QString();
                return false;
            }
            dialog.getPwd(password);
            dialog.WipeFields();
            first = false;
            continue;
        }
        default:
            message = SystemText(rc);
            refresh = true;
            return false;
        }
    }
}

bool ImportRawCertificateFile(const QString& file, const QString& reader, QString& message, bool& refresh)
{
    refresh = false;
    message = NotAvailable();
    if (!QFileInfo::exists(file)) {
        message = Tr("The certificate file %1 specified does not exist.").arg(file);
        return false;
    }
    std::string der;
    QFile input(file);
    if (input.open(QIODevice::ReadOnly)) {
        QByteArray bytes = input.readAll();
        // DER certificates start with the SEQUENCE tag 0x30, which is the character '0'. Such
        // content is used as it is; anything else is taken as Base64, with or without PEM header
        // and footer lines.
        if (!bytes.isEmpty() && bytes.front() == '0') {
            der = bytes.toStdString();
        } else if (!bytes.isEmpty()) {
            std::string text = bytes.toStdString();
            if (text.front() == '-') {
                // Cuts out what lies between the first line and the last line that starts with a
                // dash. In "-----BEGIN X-----\nAAAA\n-----END X-----" begin is 18 and end is 22,
                // which leaves "AAAA".
                std::size_t begin = text.find('\n');
                begin = begin == std::string::npos ? text.size() : begin + 1;
                std::size_t end = text.rfind("\n-");
                // With no footer the body runs to the end of the text. An end before begin occurs
                // when the only match is the header's own line break, and would make the unsigned
                // subtraction wrap.
                if (end == std::string::npos || end < begin)
                    end = text.size();
                text = text.substr(begin, end - begin);
            }
            der = Base64Decode(text);
        }
    }
    // An unreadable file, an empty file and text that decodes to nothing all end here, before the
    // DLL is loaded.
    if (der.empty()) {
        message = Tr("The data in the certificate file %1 is not valid.").arg(file);
        return false;
    }
    Library& library = State();
    if (!Resolve(library.installCertificate, "InstallRawCertificate")) {
        message = NotAvailable();
        return false;
    }
    const std::u16string wideReader = Wide(reader);
    HRESULT rc = library.installCertificate(reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                                            nullptr, kProvider, wideReader.c_str());
    switch (static_cast<DWORD>(rc)) {
    case 0:
        message = Tr("Certifcate imported successfully.");
        refresh = true;
        return true;
    case static_cast<DWORD>(pkcs12::kResultNoMemory):
        message = Tr("Insufficient Memory.");
        refresh = true;
        return false;
    case static_cast<DWORD>(pkcs12::kResultBadData):
        message = Tr("Failed to import certificate because the certificate format is invalid.");
        return false;
    default:
        message = SystemText(rc);
        refresh = true;
        return false;
    }
}
