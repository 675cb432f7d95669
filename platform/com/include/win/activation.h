// Local servers that COM starts: their HKCR registration and the switches a
// server program is started with.
#pragma once

#include "win/com.h"

#include <string>

namespace com {

struct LocalServerRegistration {
    CLSID clsid;
    std::string progId;
    std::string program; // absolute path, the LocalServer32 default value
    GUID typeLib;
    IID iid;             // the class's interface
};

// The running program's own path, for a server registering itself; empty
// when it cannot be read.
std::string ThisProgram();

// Writes CLSID\{…} (LocalServer32, ProgID, TypeLib), <ProgID>\CLSID and
// Interface\{…}\TypeLib under HKEY_CLASSES_ROOT. False when a key cannot be written.
bool RegisterLocalServer(const LocalServerRegistration& server);
// Removes those keys; true also when they are absent.
bool UnregisterLocalServer(const LocalServerRegistration& server);

enum class ServerSwitch { None, Embedding, RegServer, UnregServer };

// The first of "-Embedding", "/RegServer", "/UnregServer" (each with "/" or
// "-", in any case) among the arguments.
ServerSwitch ServerSwitchOf(int argc, char** argv);

} // namespace com
