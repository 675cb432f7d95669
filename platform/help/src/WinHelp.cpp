/*
 * Keeps one viewer client for each help file, keyed by absolute path so that different spellings
 * of a relative path meet. Opening creates the client or reuses it, and quitting removes and
 * deletes it.
 */
#include "help/winhelp.h"

#include "help/AssistantClient.h"

#include "win/errors.h"
#include "win/lasterror.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <map>

namespace {

// The viewers by help file; they live as long as the application object.
std::map<QString, QAssistantClient*>& Viewers()
{
    // Never destroyed, so clients deleted late at exit can still remove their entries.
    static auto* viewers = new std::map<QString, QAssistantClient*>;
    return *viewers;
}

} // namespace

BOOL WinHelpA(HWND, LPCSTR helpFile, UINT command, std::uintptr_t)
{
    if (!helpFile || !*helpFile || (command != HELP_CONTEXT && command != HELP_QUIT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const QString file = QFileInfo(QString::fromUtf8(helpFile)).absoluteFilePath();
    auto& viewers = Viewers();
    auto it = viewers.find(file);
    if (command == HELP_QUIT) {
        if (it != viewers.end()) {
            QAssistantClient* client = it->second;
            // Removed before the delete: the destroyed handler below erases by key and would
            // otherwise invalidate this iterator. It then finds nothing, which is harmless.
            viewers.erase(it);
            client->closeAssistant();
            delete client;
        }
        return TRUE;
    }
    const QString viewer = FindAssistant();
    if (viewer.isEmpty() || !QFileInfo(file).isFile()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (it == viewers.end()) {
        auto* client = new QAssistantClient(viewer, QCoreApplication::instance());
        client->setArguments({"-collectionFile", file});
        it = viewers.emplace(file, client).first;
        QObject::connect(client, &QObject::destroyed, [file] { Viewers().erase(file); });
    }
    it->second->openAssistant();
    return TRUE;
}
