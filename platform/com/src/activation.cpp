#include "win/activation.h"

#include "win/inproc.h"
#include "win/text.h"

#include <cstring>
#include <strings.h>

namespace com {
namespace {

std::u16string Text(const GUID& guid)
{
    return win::ToWide(GuidText(guid));
}

} // namespace

bool RegisterLocalServer(const LocalServerRegistration& server)
{
    const std::u16string clsid = u"CLSID\\" + Text(server.clsid);
    const std::u16string progId = win::ToWide(server.progId);
    return SetClassesText(clsid + u"\\LocalServer32", nullptr, win::ToWide(server.program))
        && SetClassesText(clsid + u"\\ProgID", nullptr, progId)
        && SetClassesText(clsid + u"\\TypeLib", nullptr, Text(server.typeLib))
        && SetClassesText(progId + u"\\CLSID", nullptr, Text(server.clsid))
        && SetClassesText(u"Interface\\" + Text(server.iid) + u"\\TypeLib", nullptr, Text(server.typeLib));
}

bool UnregisterLocalServer(const LocalServerRegistration& server)
{
    bool removed = DeleteClassesTree(u"CLSID\\" + Text(server.clsid));
    removed = DeleteClassesTree(win::ToWide(server.progId)) && removed;
    return DeleteClassesTree(u"Interface\\" + Text(server.iid)) && removed;
}

ServerSwitch ServerSwitchOf(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '/' && arg[0] != '-')
            continue;
        if (strcasecmp(arg + 1, "Embedding") == 0)
            return ServerSwitch::Embedding;
        if (strcasecmp(arg + 1, "RegServer") == 0)
            return ServerSwitch::RegServer;
        if (strcasecmp(arg + 1, "UnregServer") == 0)
            return ServerSwitch::UnregServer;
    }
    return ServerSwitch::None;
}

} // namespace com
