/*
 * Gathers the services the console's windows share: registry settings, hex and text conversion,
 * message boxes and the wait cursor, folders and shortcuts, and the wording of card and PIN
 * errors. Settings are looked up under a key made of a fixed path plus the command line text, so
 * SetCommandLineText has to run before SettingsKey is asked. Most readers fall back to a default
 * or an empty result when something is missing, so callers seldom see an error. The data folder
 * and the CAPICOM test are worked out once and kept for the run.
 */
#include "Helpers.h"

#include "AboutDlg.h"

#include "win/com.h"
#include "win/errors.h"
#include "win/find.h"
#include "win/folders.h"
#include "win/module.h"
#include "win/olerun.h"
#include "win/shell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

constexpr const char* kSettingsKey = "SOFTWARE\\Vorlent\\Videvov\\KSV\\User";
// The longest key name accepted right after the fixed path; ReadDwordSetting answers with the
// default beyond it.
constexpr int kMaxArgumentText = 255;
constexpr DWORD kValueBuffer = 512;

// A static inside a function is built at its first use, so it does not depend on the order in
// which other global objects are set up. Hook does the same.
QString& CommandLine()
{
    static QString text;
    return text;
}

MessageBoxHook& Hook()
{
    static MessageBoxHook hook;
    return hook;
}

// A negative style means "look it up". Style 1 makes the default 1, any other style 0. Stored
// values 0 to 3 are taken as they are and larger ones give the default: with style 1, a stored 3
// stays 3 but a stored 7 becomes 1.
DWORD TabSetting(const QString& settingsKey, const char* tab, const char* value, int interfaceStyle)
{
    if (interfaceStyle < 0)
        interfaceStyle = ReadInterfaceStyle(settingsKey);
    DWORD defaultValue = interfaceStyle == 1 ? 1 : 0;
    DWORD setting = ReadDwordSetting(settingsKey + "\\" + tab, value, defaultValue);
    return setting >= 4 ? defaultValue : setting;
}

} // namespace

void SetCommandLineText(const QString& text) { CommandLine() = text; }
const QString& CommandLineText() { return CommandLine(); }

// The text is joined on without a separator: "2" gives a key ending in "User2", so a text meant as
// a subkey must bring its own backslash.
QString SettingsKey() { return QString(kSettingsKey) + CommandLine(); }

DWORD ReadDwordSetting(const QString& subkey, const char* value, DWORD defaultValue)
{
    static const QString prefix = kSettingsKey;
    // Looks at the part between the fixed path and the next backslash: for a key ending in
    // "User2\CardTab" that is "2". Keys outside the fixed path are not measured.
    if (subkey.startsWith(prefix) && subkey.mid(prefix.size()).section('\\', 0, 0).size() > kMaxArgumentText)
        return defaultValue;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey.toUtf8().constData(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return defaultValue;
    DWORD data = 0;
    DWORD size = sizeof(data);
    DWORD type = 0;
    LONG rv = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    // A value longer than four bytes does not fit and makes the query fail, which gives the
    // default. Since data starts at zero, a shorter value leaves the remaining bytes zero.
    return rv == ERROR_SUCCESS && size <= sizeof(data) ? data : defaultValue;
}

// Reduces the setting to two cases: 1 stays 1, and a missing value or any other number counts as
// 0.
int ReadInterfaceStyle(const QString& settingsKey)
{
    return ReadDwordSetting(settingsKey, "InterfaceStyle", 0) == 1 ? 1 : 0;
}

// This and the four functions below differ only in the subkey they name; TabSetting holds the
// rules for defaults and range.
DWORD GetCardTabSetting(const QString& key, const char* value, int style)
{
    return TabSetting(key, "CardTab", value, style);
}
DWORD GetGinaTabSetting(const QString& key, const char* value, int style)
{
    return TabSetting(key, "GinaTab", value, style);
}
DWORD GetPinTabSetting(const QString& key, const char* value, int style)
{
    return TabSetting(key, "PinTab", value, style);
}
DWORD GetPersonliseTabSetting(const QString& key, const char* value, int style)
{
    return TabSetting(key, "PersonliseTab", value, style);
}
DWORD GetDigitalIdTabSetting(const QString& key, const char* value, int style)
{
    return TabSetting(key, "DigitalIdTab", value, style);
}

// The caller's buffer must have room for 512 bytes, because size is only written, never read as a
// capacity. Reading goes into a local array first, so on failure, on a wrong type or on a longer
// value the buffer and size stay as they were.
bool ReadRegistryValue(HKEY key, const char* name, DWORD type, BYTE* buffer, DWORD& size)
{
    BYTE data[kValueBuffer];
    DWORD length = sizeof(data);
    DWORD actual = 0;
    if (RegQueryValueExA(key, name, nullptr, &actual, data, &length) != ERROR_SUCCESS || actual != type)
        return false;
    std::copy(data, data + length, buffer);
    size = length;
    return true;
}

// Walks a table that ends with an entry whose name is null. True means only that the key could be
// opened; a value that is missing or of another type yields an empty string. If the key cannot be
// opened, no output is touched.
bool ReadRegistryStrings(const QString& keyPath, const RegistryStringEntry* entries)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.toUtf8().constData(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    for (; entries && entries->name; ++entries) {
        BYTE buffer[kValueBuffer] = {};
        DWORD size = 0;
        bool read = ReadRegistryValue(key, entries->name, entries->type, buffer, size);
        if (read && entries->type == REG_SZ) {
            std::size_t length = 0;
            // A registry string need not be stored with a terminating zero, so the scan is bounded
            // by the size read as well as by the buffer.
            while (length < size && length < kValueBuffer - 1 && buffer[length])
                ++length;
            *entries->out = QString::fromLatin1(reinterpret_cast<const char*>(buffer), static_cast<int>(length));
        } else if (!(read && entries->type == REG_BINARY)) {
            *entries->out = QString();
        }
    }
    RegCloseKey(key);
    return true;
}

// Accepts digits and letters of either case. On a bad character it returns false and leaves byte
// unchanged.
bool HexCharsToByte(QChar high, QChar low, BYTE& byte)
{
    auto nibble = [](QChar c, int& out) {
        char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            out = u - '0';
        else if (u >= 'a' && u <= 'f')
            out = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            out = u - 'A' + 10;
        else
            return false;
        return true;
    };
    int h = 0;
    int l = 0;
    if (!nibble(high, h) || !nibble(low, l))
        return false;
    // The first character fills the upper four bits: '4' and 'f' give 4 * 16 + 15 = 79, or 0x4F.
    byte = static_cast<BYTE>(h << 4 | l);
    return true;
}

// An odd length gives an empty result. A bad pair ends the conversion but keeps what came before:
// "12zz34" yields the single byte 0x12. A caller that needs the whole text converted must compare
// the result's size with half the text's length.
scu::Blob HexStringToBlob(const QString& text)
{
    scu::Blob bytes;
    if (text.size() % 2)
        return bytes;
    for (int i = 0; i + 1 < text.size(); i += 2) {
        BYTE byte = 0;
        if (!HexCharsToByte(text[i], text[i + 1], byte))
            break;
        bytes.push_back(byte);
    }
    return bytes;
}

scu::SecureBytes HexStringToSecureArray(const QString& text)
{
    scu::Blob bytes = HexStringToBlob(text);
    scu::SecureBytes secure(bytes.data(), bytes.size());
    // Overwrites the plain bytes before the blob frees them. This must come after the secure array
    // is built, which would otherwise receive zeros. The text passed in is left as it is.
    scu::SecureZero(bytes.data(), bytes.size());
    return secure;
}

QString BlobToHexString(const scu::Blob& bytes)
{
    static const char* digits = "0123456789abcdef";
    QString text;
    for (BYTE b : bytes) {
        // The upper half of the byte comes first, in lower case: 0xA5 becomes "a5".
        // HexStringToBlob turns the result back into the same bytes.
        text += QChar(digits[b >> 4]);
        text += QChar(digits[b & 15]);
    }
    return text;
}

QString WordToHexString(WORD value)
{
    // Puts the high byte first whatever the machine's byte order, so 0x6A82 reads "6a82".
    return BlobToHexString(scu::Blob{static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)});
}

// Maps each byte to the character of the same number. The size is passed along, so zero bytes
// inside the text are kept.
QString StdStringToQString(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The reverse of StdStringToQString for characters up to U+00FF; those beyond have no Latin-1 byte
// and are lost.
scu::stringEx QStringToStdString(const QString& text)
{
    QByteArray bytes = text.toLatin1();
    return scu::stringEx(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// For a string that holds one UTF-8 byte in each character, as StdStringToQString produces. The
// bytes are recovered and decoded properly: the characters 0xC3 and 0xA9 become the single
// character U+00E9.
QString AnsiToQString(const QString& bytes) { return QString::fromUtf8(bytes.toLatin1()); }
QString AnsiToQString(const char* text) { return QString::fromUtf8(text ? text : ""); }

// While a hook is set, ShowErrMsgBox calls it and opens no window; an empty hook brings the
// message box back.
void SetMessageBoxHook(MessageBoxHook hook) { Hook() = std::move(hook); }

void ShowErrMsgBox(const QString& text, int kind, QWidget* parent)
{
    // overrideCursor returns null when no override is set, so it is tested before its shape is
    // read. Only a wait cursor is lifted; other override cursors stay during the message.
    bool waiting = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    if (waiting)
        QApplication::restoreOverrideCursor();
    if (Hook()) {
        Hook()(text, kind, parent);
    } else {
        QMessageBox box(parent);
        box.setWindowTitle(QCoreApplication::translate("KSV", "Vorlent KSV"));
        box.setText(text);
        box.setStandardButtons(QMessageBox::Ok);
        box.setIcon(kind == mkInformation ? QMessageBox::Information
                    : kind == mkWarning   ? QMessageBox::Warning
                    : kind == mkCritical  ? QMessageBox::Critical
                                          : QMessageBox::NoIcon);
        box.exec();
    }
    // Puts back the one entry taken off above, so that a surrounding CWaitCursor finds its own
    // entry to remove when it ends.
    if (waiting)
        SetWaitCursor();
}

// Qt keeps override cursors on a stack, so each call needs one matching restoreOverrideCursor.
// CWaitCursor pairs the two by its lifetime.
void SetWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

CWaitCursor::CWaitCursor() { SetWaitCursor(); }
CWaitCursor::~CWaitCursor() { QApplication::restoreOverrideCursor(); }

// Runs the release at once when no command is active; otherwise it waits in the queue until the
// outermost command ends.
void CCommandScope::Retire(std::function<void()> release)
{
    // A deferred delete alone would not wait: one posted from inside a nested
    // loop may run as soon as that loop's handler returns.
    if (m_running == 0)
        release();
    else
        m_retired.push_back(std::move(release));
}

CCommand::~CCommand()
{
    // Nested commands share the count, so only the one that brings it to zero runs the queue:
    // going from 2 to 1 returns here, going from 1 to 0 goes on.
    if (--m_scope.m_running > 0)
        return;
    // The queue is moved into a local list before anything runs. A release may then call Retire
    // again, or begin another command, without changing the list being walked.
    std::vector<std::function<void()>> retired = std::move(m_scope.m_retired);
    m_scope.m_retired.clear();
    for (const auto& release : retired)
        release();
}

QString GetExeFolder()
{
    char path[1024] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    // Zero means failure, and a length equal to the buffer size means the path was cut off. Both
    // fall back to Qt's idea of the program folder.
    if (length == 0 || length >= sizeof(path))
        return QCoreApplication::applicationDirPath();
    return QString::fromUtf8(std::filesystem::path(path).parent_path().string().c_str());
}

QString GetAppDataFolder()
{
    // Worked out at the first call only. A fallback to the program folder is kept as well, even if
    // the data folder could be made later.
    static const QString folder = [] {
        char base[MAX_PATH] = {};
        if (!SHGetSpecialFolderPathA(nullptr, base, CSIDL_LOCAL_APPDATA, TRUE))
            return GetExeFolder();
        QString path = QString::fromUtf8(base);
        for (const char* level : {"Vorlent", "Videvov", "KSV"}) {
            path += '/';
            path += level;
            QDir dir;
            // A failed mkpath is accepted when the directory exists all the same; otherwise the
            // whole result falls back to the program folder.
            if (!dir.mkpath(path) && !QDir(path).exists())
                return GetExeFolder();
        }
        return path;
    }();
    return folder;
}

// Tries a real load, which also runs the library's start-up code, and gives the reference back at
// once. The caller must load the library itself to use it.
bool IsLibraryLoadable(const QString& name)
{
    HMODULE module = LoadLibraryA(name.toUtf8().constData());
    if (!module)
        return false;
    FreeLibrary(module);
    return true;
}

HRESULT CreateShortcut(const QString& target, const QString& shortcut, const QString& description)
{
    QByteArray path = shortcut.toUtf8();
    // Counts UTF-8 bytes, not characters, and leaves room for the terminating zero: with MAX_PATH
    // at 260, the longest path accepted has 259 bytes.
    if (path.size() >= MAX_PATH)
        return E_INVALIDARG;
    return win::CreateShortcut(target.toUtf8().constData(), path.constData(), description.toUtf8().constData());
}

QString SamplesShortcutPath() { return GetAppDataFolder() + "/" + QCoreApplication::translate("KSV", "Samples") + ".desktop"; }

// Removes an existing shortcut in either case, so create decides only whether a fresh one is made
// afterwards.
void UpdateSamplesShortcut(bool create)
{
    // Equal folders mean that GetAppDataFolder had to fall back; no shortcut is then made or
    // removed beside the program.
    if (GetAppDataFolder() == GetExeFolder())
        return;
    QString shortcut = SamplesShortcutPath();
    WIN32_FIND_DATAA data{};
    HANDLE found = FindFirstFileA(shortcut.toUtf8().constData(), &data);
    if (found != INVALID_HANDLE_VALUE) {
        FindClose(found);
        // If the old shortcut cannot be removed, it is left alone and no new one is written over
        // it.
        if (!QFile::remove(shortcut))
            return;
    }
    // A link to samples that are not installed could only fail: none is made.
    const QString samples = GetExeFolder() + "/" + QCoreApplication::translate("KSV", "Samples");
    if (create && QFileInfo(samples).isDir())
        CreateShortcut(samples, shortcut, QCoreApplication::translate("KSV", "KSV personalization profile samples"));
}

// Tests by creating an object and running it. The answer is kept for the run, a negative one
// included, so a later installation is noticed only after a restart.
bool IsCapicomAvailable()
{
    static const bool available = [] {
        static const CLSID kCertificate = {0xE38FD381, 0x6404, 0x4041, {0xB5, 0xE9, 0xB2, 0x73, 0x92, 0x58, 0x94, 0x1F}};
        static const IID kICertificate = {0x6FE450DC, 0xAD32, 0x48D4, {0xA3, 0x66, 0x01, 0xEE, 0x7E, 0x0B, 0x13, 0x74}};
        IUnknown* object = nullptr;
        HRESULT hr = CoCreateInstance(kCertificate, nullptr,
                                      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                      reinterpret_cast<void**>(&object));
        if (FAILED(hr) || !object) // no object at all: not available, whatever the refusal
            return false;
        hr = OleRun(object);
        if (SUCCEEDED(hr)) {
            void* face = nullptr;
            // A reference obtained here is released straight away, since only the result code
            // matters.
            hr = object->QueryInterface(kICertificate, &face);
            if (SUCCEEDED(hr) && face)
                static_cast<IUnknown*>(face)->Release();
        }
        object->Release();
        // E_NOINTERFACE counts as available too: the object could be created and only lacks this
        // one interface.
        return SUCCEEDED(hr) || hr == E_NOINTERFACE;
    }();
    return available;
}

void RunAboutDialog(QWidget* parent)
{
    ImplAboutZephDlg dialog(parent);
    // Comes before exec, which does not return until the dialog is closed.
    dialog.ShowVersion();
    dialog.exec();
}

// Only style 1 selects the administrator's document. The file names go through translation, so a
// translation can point to a document in its own language, which must then lie beside the program.
QString GetHelpFilePath(int interfaceStyle)
{
    return GetExeFolder() + "/" + (interfaceStyle == 1 ? QCoreApplication::translate("KSV", "KSV_Admin.pdf") : QCoreApplication::translate("KSV", "KSV_User.pdf"));
}

// Turns the card's status word into a text for the user. The PIN try counter is handled ahead of
// the switch because it covers a range of values.
QString CardStatusText(const iop::CSmartCard::Exception& error)
{
    WORD sw = error.Status();
    // In 0x63CX the last hex digit is the number of tries left. 0x63C0 therefore means blocked,
    // while 0x63C3, with three left, falls into the range below; the text does not give the
    // number.
    if (sw == 0x63C0)
        return QCoreApplication::translate("KSV", "The PIN is blocked.");
    if (sw >= 0x63C1 && sw <= 0x63CF)
        return QCoreApplication::translate("KSV", "Verify PIN failed, attempts remain.");
    switch (sw) {
    case 0x6300: return QCoreApplication::translate("KSV", "Authorization failed.");
    case 0x6401: return QCoreApplication::translate("KSV", "The PIN is too short.");
    case 0x6402: return QCoreApplication::translate("KSV", "The PIN is too long.");
    case 0x6403: return QCoreApplication::translate("KSV", "The PIN contains at least one character that is not allowed.");
    case 0x6404: return QCoreApplication::translate("KSV", "The PIN is missing character of a type, as required by policy.");
    case 0x6405: return QCoreApplication::translate("KSV", "The PIN contains too many repetitions of a character.");
    case 0x6406: return QCoreApplication::translate("KSV", "The PIN has recently been used.");
    case 0x6408: return QCoreApplication::translate("KSV", "The PIN has not been changed since its initial value.");
    case 0x6409: return QCoreApplication::translate("KSV", "The PIN is undefined.");
    case 0x6700: return QCoreApplication::translate("KSV", "The length of the parameter is incorrect.");
    case 0x6982:
    case 0x6985: return QCoreApplication::translate("KSV", "The applicable access control rule was not fulfilled.");
    case 0x6983: return QCoreApplication::translate("KSV", "The PIN is blocked.");
    case 0x6986: return QCoreApplication::translate("KSV", "This command is not allowed.");
    case 0x6987:
    case 0x6988: return QCoreApplication::translate("KSV", "The secure messaging object required is missing.");
    case 0x6A80: return QCoreApplication::translate("KSV", "Incorrect parameter in the data field.");
    case 0x6A84: return QCoreApplication::translate("KSV", "Insufficient memory.");
    case 0x6A86:
    case 0x6C01:
    case 0x6C20: return QCoreApplication::translate("KSV", "The parameter passed is not valid.");
    case 0x6A88: return QCoreApplication::translate("KSV", "Referenced data was not found.");
    case 0x6D00:
    case 0x6E00: return QCoreApplication::translate("KSV", "Unknown instruction in command.");
    case 0x6F00: return QCoreApplication::translate("KSV", "Technical problem no diagnostic given.");
    // Status words without an entry show the exception's own description, decoded as UTF-8.
    default: return AnsiToQString(error.DescriptionA());
    }
}

// A negative count stands for an unknown number of tries and gives a text without one. For 3 the
// result is "Verify PIN failed, attempts remain. 3 tries left."; 1 has its own text for the
// singular.
QString RefusedPinText(int triesLeft)
{
    if (triesLeft == 0)
        return QCoreApplication::translate("KSV", "The PIN is blocked.");
    if (triesLeft < 0)
        return QCoreApplication::translate("KSV", "Authentication failed, invalid PIN.");
    const QString left = triesLeft == 1 ? QCoreApplication::translate("KSV", "1 try left.")
                                        : QCoreApplication::translate("KSV", "%1 tries left.").arg(triesLeft);
    return QCoreApplication::translate("KSV", "Verify PIN failed, attempts remain.") + " " + left;
}

QString PinPolicyErrorText(int code, const QString& subject)
{
    // The code is the index, so the order must not change. The null entry holds place 11, which
    // has no text, and keeps the later codes in line. QT_TRANSLATE_NOOP only marks the texts for
    // the translators; the lookup happens below.
    static const char* const texts[] = {
        "",
        QT_TRANSLATE_NOOP("KSV", "Invalid %1 length, the %2 does not comply with the policy."),
        QT_TRANSLATE_NOOP("KSV", "Repeatable chars in %1 exceed the limit in the policy"),
        QT_TRANSLATE_NOOP("KSV", "Minimum alphanumeric characters not met in the %1."),
        QT_TRANSLATE_NOOP("KSV", "Minimum alphabetic characters not met in the %1."),
        QT_TRANSLATE_NOOP("KSV", "Minimum lowercase characters not met in the %1."),
        QT_TRANSLATE_NOOP("KSV", "Minimum uppercase characters not met in the %1."),
        QT_TRANSLATE_NOOP("KSV", "Minimum numeric characters not met in the %1."),
        QT_TRANSLATE_NOOP("KSV", "Minimum non-alphanumeric characters not met in the %1."),
        QT_TRANSLATE_NOOP("KSV", "Minimum non-printable characters not met in the %1."),
        QT_TRANSLATE_NOOP("KSV", "Minimum non-ASCII characters not met in the %1."),
        nullptr,
        QT_TRANSLATE_NOOP("KSV", "Alphanumeric characters are not allowed for the %1."),
        QT_TRANSLATE_NOOP("KSV", "Lowercase characters are not allowed for the %1."),
        QT_TRANSLATE_NOOP("KSV", "Uppercase characters are not allowed for the %1."),
        QT_TRANSLATE_NOOP("KSV", "Numeric characters are not allowed for the %1."),
        QT_TRANSLATE_NOOP("KSV", "Non-alphanumeric characters are not allowed for the %1."),
        QT_TRANSLATE_NOOP("KSV", "Non-printable characters are not allowed for the %1."),
        QT_TRANSLATE_NOOP("KSV", "Non-ASCII characters are not allowed for the %1."),
        QT_TRANSLATE_NOOP("KSV", "The %1 policy does not exists in the personalization profile."),
    };
    if (code == 0)
        return QString("");
    // The range is tested before the table is read. Codes below 0, code 11 and codes from 20 up
    // all give the same general text.
    if (code < 0 || code >= static_cast<int>(std::size(texts)) || !texts[code])
        return QCoreApplication::translate("KSV", "Unknown error.");
    QString text = QCoreApplication::translate("KSV", texts[code]);
    // Only text 1 has two placeholders, and both receive the subject. Code 5 with the subject
    // "PIN" gives "Minimum lowercase characters not met in the PIN."
    return code == 1 ? text.arg(subject, subject) : text.arg(subject);
}
