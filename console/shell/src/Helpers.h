// The console's settings, conversions, message box and small helpers.
#pragma once

#include "iop/SmartCard.h"
#include "scu/SecureArray.h"
#include "scu/Strings.h"
#include "win/registry.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QWidget;

// The arguments the console was started with, joined by single blanks; the
// settings key ends with it.
void SetCommandLineText(const QString& text);
const QString& CommandLineText();

// HKLM "SOFTWARE\Vorlent\Videvov\KSV\User" followed directly by the command-line text.
QString SettingsKey();

// A DWORD of HKLM subkey; the default when the key or value cannot be read,
// the value is longer than 4 bytes, or the key's text after "User" is longer
// than 255 characters.
DWORD ReadDwordSetting(const QString& subkey, const char* value, DWORD defaultValue);
// 1 Admin, 0 User ("InterfaceStyle"; any other value is User).
int ReadInterfaceStyle(const QString& settingsKey);
// The tab rule: 0 hidden, 1 shown, 2 disabled, 3 enabled; a missing or
// unreadable value and any value of 4 or more give 1 in Admin style, else 0.
// The style is ReadInterfaceStyle's, read here unless a caller that reads
// several settings at once passes what it read (0 or 1).
DWORD GetCardTabSetting(const QString& settingsKey, const char* value, int interfaceStyle = -1);
DWORD GetGinaTabSetting(const QString& settingsKey, const char* value, int interfaceStyle = -1);
DWORD GetPinTabSetting(const QString& settingsKey, const char* value, int interfaceStyle = -1);
DWORD GetPersonliseTabSetting(const QString& settingsKey, const char* value, int interfaceStyle = -1);
DWORD GetDigitalIdTabSetting(const QString& settingsKey, const char* value, int interfaceStyle = -1);

// A value into a 512-byte buffer: false when missing, longer, or of another type.
bool ReadRegistryValue(HKEY key, const char* name, DWORD type, BYTE* buffer, DWORD& size);
struct RegistryStringEntry {
    const char* name; // null ends the list
    DWORD type;
    QString* out;
};
// False only when the key cannot be opened. A text value is stored as
// Latin-1; a missing value or another type gives an empty text, except that a
// readable REG_BINARY value leaves its output as it was.
bool ReadRegistryStrings(const QString& keyPath, const RegistryStringEntry* entries);

bool HexCharsToByte(QChar high, QChar low, BYTE& byte);
// An odd length gives nothing; conversion stops at the first invalid pair.
scu::Blob HexStringToBlob(const QString& text);
scu::SecureBytes HexStringToSecureArray(const QString& text);
QString BlobToHexString(const scu::Blob& bytes);
QString WordToHexString(WORD value);
QString StdStringToQString(const std::string& text);
scu::stringEx QStringToStdString(const QString& text);
// Bytes of the ANSI code page (UTF-8 here), held one per character.
QString AnsiToQString(const QString& bytes);
QString AnsiToQString(const char* text);

// Kinds of ShowErrMsgBox.
enum MessageKind { mkNone = 0, mkInformation = 1, mkWarning = 2, mkCritical = 3 };
// The console's message box (caption "Vorlent KSV", one OK button).
void ShowErrMsgBox(const QString& text, int kind, QWidget* parent);
// Replaces the box (tests); an empty function restores it.
using MessageBoxHook = std::function<void(const QString& text, int kind, QWidget* parent)>;
void SetMessageBoxHook(MessageBoxHook hook);

void SetWaitCursor();
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// The running commands of a part of a window that an event may take away
// while one of them runs a nested event loop (a PIN prompt, a question, a
// file dialog): the card's removal there retires the part, and what it frees
// waits until the last running command has returned. A command holds a
// CCommand for its whole run and, after each step that may have run a loop,
// asks whether its part is still there.
class CCommandScope {
public:
    CCommandScope() = default;
    CCommandScope(const CCommandScope&) = delete;
    CCommandScope& operator=(const CCommandScope&) = delete;

    // Runs release at once when no command runs, else after the last one.
    void Retire(std::function<void()> release);

private:
    friend class CCommand;
    int m_running = 0;
    std::vector<std::function<void()>> m_retired;
};

class CCommand {
public:
    explicit CCommand(CCommandScope& scope) : m_scope(scope) { ++m_scope.m_running; }
    ~CCommand();
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

private:
    CCommandScope& m_scope;
};

// The running program's folder.
QString GetExeFolder();
// The console data folder (local application data + "/Vorlent/Videvov/KSV",
// else the program's folder), computed once.
QString GetAppDataFolder();
// Loads the library through platform/module and frees it again.
bool IsLibraryLoadable(const QString& name);
HRESULT CreateShortcut(const QString& target, const QString& shortcut, const QString& description);
void UpdateSamplesShortcut(bool create);
// The samples link's path in the data folder.
QString SamplesShortcutPath();
bool IsCapicomAvailable();
void RunAboutDialog(QWidget* parent);
QString GetHelpFilePath(int interfaceStyle);

QString CardStatusText(const iop::CSmartCard::Exception& error);
// A refused user PIN in words, with the tries the card told (-1: none told;
// 0: the PIN is blocked).
QString RefusedPinText(int triesLeft);
QString PinPolicyErrorText(int code, const QString& subject);
