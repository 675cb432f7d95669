/*
 * Builds marker values for a reader from the counters in its shared state. The card marker also
 * carries a count of card events, taken from the shared state for a simulated reader and from
 * pcscd for others.
 */
#include "iop/Marker.h"

#include "PcscApi.h"
#include "ReaderState.h"
#include "ScardCodes.h"

#include "iop/Errors.h"
#include "iop/SimulatedReaders.h"

#include <cctype>

namespace iop {
namespace {

// A "%10d" session prefix: blanks, an optional minus, digits, ten characters.
bool HasSessionPrefix(const std::string& name)
{
    if (name.size() < 10)
        return false;
    std::size_t at = 0;
    while (at < 10 && name[at] == ' ')
        ++at;
    if (at < 10 && name[at] == '-')
        ++at;
    // Ten blanks, or a minus in the tenth place, leave no room for a digit.
    if (at == 10)
        return false;
    for (; at < 10; ++at)
        if (!std::isdigit(static_cast<unsigned char>(name[at])))
            return false;
    return true;
}

} // namespace

// Nine blanks, "7" and "Reader" give "Reader"; a simulated reader whose own name looks like that
// keeps it whole.
CSharedMarker::CSharedMarker(const std::string& name)
    : m_reader(HasSessionPrefix(name) && !CSimulatedReaders::ImageOf(name) ? name.substr(10) : name)
{
}

detail::CReaderState& CSharedMarker::State() const
{
    // Sets m_simulated along with the state, so CardEvents must call State() before it reads the
    // flag.
    if (!m_state) {
        m_simulated = CSimulatedReaders::ImageOf(m_reader).has_value();
        m_state = &detail::CReaderState::For(m_reader);
    }
    return *m_state;
}

std::uint32_t CSharedMarker::CardEvents() const
{
    auto& state = State();
    if (m_simulated)
        return state.CardEvents();
    std::uint32_t events = 0;
    if (pcsc::EventCount(m_reader, events) != scard::kSuccess)
        events = 0;  // no pcscd, or no such reader: the shared count alone
    return events;
}

CMarker CSharedMarker::Marker(MarkerType type) const
{
    if (type > mtCard)
        throw Exception(ccInvalidParameter, "marker type " + std::to_string(type));
    std::uint64_t value = State().Counter(type);
    // With 2 events and a counter of 5 the value is 0x200000005.
    if (type == mtCard)
        value |= static_cast<std::uint64_t>(CardEvents()) << 32;
    return CMarker(type, value);
}

} // namespace iop
