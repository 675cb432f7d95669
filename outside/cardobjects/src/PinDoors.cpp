// Default bodies of the PIN and key doors, for objects that lack them.
#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include "ax/Error.h"

namespace IOPLib {

bool FileSystem::VerifyTransportKey(int, const QByteArray&)
{
    throw ax::RuntimeError(438, kSource);
}

bool FileSystem::VerifyCHV(int, const QByteArray&)
{
    throw ax::RuntimeError(438, kSource);
}

bool FileSystem::ChangeUnblockKey(int, const QByteArray&)
{
    throw ax::RuntimeError(438, kSource);
}

} // namespace IOPLib

namespace RUDEdi {

bool Card::ChangeUnblockPin(const QString&, const QString&)
{
    Enter("ChangeUnblockPin");
    throw ax::RuntimeError(438, kSource);
}

} // namespace RUDEdi
