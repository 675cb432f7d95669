// The key-entry handlers of the form and the relays of the dialogs' key
// selection into the host's events.
#include "vrlZeph/Zeph.h"

#include "Procedure.h"

namespace vrlZeph {

void Zeph::optAsciiHex_Click(std::int16_t Index)
{
    Procedure("optAsciiHex_Click", [&] {
        if (m_interfaceStyle != AdminStyle)
            return;
        if (Index < 0 || Index > 3)
            throw ax::RuntimeError(ax::errSubscript, kModuleName);
        changeHexAscii(*txtTransportKey[Index < 2 ? 0 : 1], static_cast<std::int16_t>(Index % 2));
    });
}

void Zeph::cmdSelect_Click(std::int16_t Index)
{
    Procedure("cmdSelect_Click", [&] {
        switch (Index) {
        case 0:
            emit SelectKeyClick2();
            break;
        case 1:
            emit AdvancedCAPClick();
            break;
        case 2:
            emit SelectKeyClick();
            break;
        default:
            break;
        }
    });
}

void Zeph::SelectKeyProc()
{
    Procedure("SelectKeyProc", [&] { emit SelectKeyClick(); });
}

void Zeph::SelectKey2Proc()
{
    Procedure("SelectKey2Proc", [&] { emit SelectKeyClick2(); });
}

} // namespace vrlZeph
