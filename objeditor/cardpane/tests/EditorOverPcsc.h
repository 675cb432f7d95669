// The editor's tests through pcscd: the control over the real PC/SC library.
#pragma once

#include "EditorFixture.h"

#include "vrlZeph/modMain.h"

#include "win/module.h"

#include <filesystem>

// The editor over a real PC/SC library (tests through pcscd): links
// "winscard.dll" to the library at `winscard`, gives the card objects their
// own factories and the control the scripted message box. Returns the
// message-box factory it replaced.
inline vrlZeph::MsgBoxFactory PrepareEditorOverPcsc(const char* winscard)
{
    qttesting::Application();
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(winscard, win::LibraryFile("winscard.dll"));
    IOPLib::SetSystemFactory({});
    RUDEdi::SetCardFactory({});
    vrlZeph::MsgBoxFactory previous = vrlZeph::SetMsgBoxFactory(
        [](const QString&, QWidget* parent) -> ax::Control* { return new MsgBoxDouble(parent); });
    MsgBoxDouble::Reset();
    vrlZeph::ZeroRecordValues();
    return previous;
}

