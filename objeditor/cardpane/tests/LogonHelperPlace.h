// The logon helper where the control looks for it, in the test's root.
#pragma once

#include "win/folders.h"
#include "win/root.h"

#include <filesystem>
#include <fstream>
#include <string>

// The module mark "vrlgina.dll" in the system folder, which the logon tab asks for.
inline void MarkLogonModule()
{
    char folder[260] = {};
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    std::ofstream(std::string(folder, length) + "/vrlgina.dll") << "module";
}

// The helper itself in the root's library folder (VRL_HGINA: the built helper).
inline void PlaceLogonHelper()
{
    std::filesystem::create_directories(videvov::RootDir() / "lib");
    std::filesystem::create_symlink(VRL_HGINA, videvov::RootDir() / "lib" / "libvrlHGina.so");
}
