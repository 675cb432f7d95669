// Test support for the configuration utility: registry set-up, a recorder
// that answers the modal boxes, and the window with its logic laid open.
#pragma once

#include "ImpldlgMain.h"
#include "Start.h"

#include "qttesting/Application.h"
#include "qttesting/Modal.h"
#include "testing/root.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/services.h"
#include "win/version.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace configtest {

// HKLM helpers; every call must succeed.
inline void CreateKey(const char* path)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void SetValue(const char* path, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void SetNumber(const char* path, const char* name, DWORD value)
{
    SetValue(path, name, REG_DWORD, &value, sizeof value);
}

inline void SetText(const char* path, const char* name, const std::string& text)
{
    SetValue(path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

inline void SetBytes(const char* path, const char* name, const std::string& bytes)
{
    SetValue(path, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

inline void DeleteValue(const char* path, const char* name)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, name), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline bool KeyExists(const char* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The machine store as text.
inline std::string Dump()
{
    std::ifstream in(videvov::testing::CurrentRoot() / "registry" / "machine.reg");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

enum class Windows { W98, NT4, XP, Vista, Seven };

inline void UseWindows(Windows version)
{
    switch (version) {
    case Windows::W98: win::SetWindowsVersion(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222); break;
    case Windows::NT4: win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, 4, 0, 1381); break;
    case Windows::XP: win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, 5, 1, 2600); break;
    case Windows::Vista: win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, 6, 0, 6000); break;
    case Windows::Seven: win::SetWindowsVersion(VER_PLATFORM_WIN32_NT, 6, 1, 7600); break;
    }
}

// Answers every modal box that opens while it lives and keeps their texts.
// A file dialog is answered with the next path of Choose (or cancelled).
class ModalRecorder {
public:
    ModalRecorder()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Answer(); });
        m_timer.start(5);
    }

    std::vector<std::string> texts;    // the texts of the message boxes, in order
    std::vector<std::string> titles;   // their titles
    std::vector<std::string> dialogs;  // the object names of the file dialogs
    std::vector<QString> choices;      // what the next file dialogs choose; empty: cancel

private:
    void Answer()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            texts.push_back(box->text().toStdString());
            titles.push_back(box->windowTitle().toStdString());
            box->accept();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialogs.push_back(dialog->objectName().toStdString());
            if (choices.empty() || choices.front().isEmpty()) {
                dialog->reject();
            } else {
                qttesting::SelectFile(dialog, choices.front());
                static_cast<QDialog*>(dialog)->accept();
            }
            if (!choices.empty())
                choices.erase(choices.begin());
        } else if (auto* other = qobject_cast<QDialog*>(modal)) {
            dialogs.push_back(other->objectName().toStdString());
            other->close();
        }
    }

    QTimer m_timer;
};

// The window with its members and slots reachable, writes logged, and chosen
// writes made to fail.
class TestWindow : public ImpldlgMain {
public:
    using ImpldlgMain::ApplySettings;
    using ImpldlgMain::CanWriteKey;
    using ImpldlgMain::GetOsName;
    using ImpldlgMain::m_canWriteCam;
    using ImpldlgMain::m_canWriteCertProp;
    using ImpldlgMain::m_canWriteCk;
    using ImpldlgMain::m_canWriteCsp;
    using ImpldlgMain::m_canWriteGina;
    using ImpldlgMain::m_ginaDll;
    using ImpldlgMain::m_ginaMode;
    using ImpldlgMain::m_signature;
    using ImpldlgMain::m_winCertPropChanged;
    using ImpldlgMain::m_wrappedGina;
    using ImpldlgMain::lblNotice;
    using ImpldlgMain::mnuHelp_Click;
    using ImpldlgMain::ToHexText;

    std::vector<std::string> written;  // "key-leaf\value" in the order of writing
    std::set<std::string> failing;     // value names whose writes fail

protected:
    LONG WriteValue(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) override
    {
        written.push_back(name);
        if (failing.count(name))
            return ERROR_ACCESS_DENIED;
        return ImpldlgMain::WriteValue(key, name, type, data, size);
    }
};

class ConfigTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qttesting::Application();
        config::InitImages();
    }

    void SetUp() override { UseWindows(Windows::XP); }

    // Builds the window (which probes and loads), answering its warnings.
    TestWindow& Open()
    {
        m_window = std::make_unique<TestWindow>();
        return *m_window;
    }

    ModalRecorder recorder;
    std::unique_ptr<TestWindow> m_window;
};

} // namespace configtest
