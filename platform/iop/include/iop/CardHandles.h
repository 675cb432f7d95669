// 32-bit handles of connected cards, one table per process (the shared
// library iop_handles), so that a program hands a card to a library it
// loads as a number: the object editor's native card and the logon helper's
// GetStorage.
#pragma once

#include <cstdint>

namespace iop {

class CSmartCard;

using CardHandle = std::uint32_t;

// The card's handle, a new one on first use; 0 for a null card. The card
// stays the caller's; release the handle before the card goes.
CardHandle RegisterCardHandle(CSmartCard* card);
// The card of a handle, or null for 0, an unknown or a released handle.
CSmartCard* CardFromHandle(CardHandle handle);
// Forgets the handle; its number is not given out again.
void ReleaseCardHandle(CardHandle handle);

} // namespace iop
