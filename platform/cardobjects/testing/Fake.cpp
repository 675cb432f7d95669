#include "cardobjects/Fake.h"

#include "ax/Error.h"

namespace cardobjects::testing {

IOPLib::StatusPtr FakeSystem::GetStatus()
{
    return std::make_shared<IOPLib::Status>(succeeded, code, description);
}

void FakeCard::Enter(const char* member)
{
    calls << member;
    auto it = raises.find(member);
    if (it != raises.end())
        throw ax::RuntimeError(it->second, RUDEdi::kSource, "Simulated failure");
}

bool FakeCard::Connect(const QString& reader)
{
    Enter("Connect");
    if (!readers.contains(reader))
        return false;
    m_reader = reader;
    return true;
}

bool FakeCard::Disconnect()
{
    Enter("Disconnect");
    m_reader.clear();
    return true;
}

} // namespace cardobjects::testing
