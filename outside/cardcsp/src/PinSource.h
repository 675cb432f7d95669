// Where the provider's user PIN comes from: the PIN cache (the reader, PIN
// type 1), else the host's prompt hook, else the provider's own box or
// terminal prompt (PinPrompt.h).
#pragma once

#include "cardcsp/cardcsp.h"
#include "scu/SecureArray.h"

#include <string>

namespace cardcsp {

void SetPinPrompt(CardCspPinPrompt prompt, void* context);

class PinSource {
public:
    PinSource(std::string reader, bool silent) : m_reader(std::move(reader)), m_silent(silent) {}

    // The cached PIN, else the prompt's. Failure: NTE_SILENT_CONTEXT when
    // silent and nothing is cached, SCARD_W_CANCELLED_BY_USER on a cancel or
    // when there is nowhere to ask.
    scu::SecureBytes Pin();
    // The card took the PIN: a prompted PIN goes into the cache.
    void Keep(const scu::SecureBytes& pin);
    // The card refused it: it leaves the cache.
    void Forget();

private:
    std::string m_reader;
    bool m_silent;
    bool m_prompted = false;
};

} // namespace cardcsp
