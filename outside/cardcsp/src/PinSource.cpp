/*
 * Finds the user PIN for a reader and keeps the cache in step with the card's verdict. A caller
 * takes a PIN from Pin, presents it, then reports back with Keep or Forget. The prompt hook is
 * shared by all sources under a mutex. Cache errors are swallowed, so without a working cache the
 * user is merely asked again.
 */
#include "PinSource.h"

#include "Context.h"

#include "PinPrompt.h"
#include "cam/PinCacheClient.h"
#include "win/errors.h"

#include <array>
#include <mutex>

namespace cardcsp {
namespace {

constexpr DWORD kUserPin = 1;

struct Prompt {
    std::mutex mutex;
    CardCspPinPrompt prompt = nullptr;
    void* context = nullptr;
};

Prompt& PromptHook()
{
    static Prompt hook;
    return hook;
}

// One client for the library's life; never destroyed, so that no exit-time
// destructor races another one.
cam::CPinCacheClient& Cache()
{
    static cam::CPinCacheClient* client = new cam::CPinCacheClient(-1);
    return *client;
}

} // namespace

void SetPinPrompt(CardCspPinPrompt prompt, void* context)
{
    Prompt& hook = PromptHook();
    std::lock_guard<std::mutex> lock(hook.mutex);
    hook.prompt = prompt;
    hook.context = context;
}

scu::SecureBytes PinSource::Pin()
{
    scu::SecureBytes cached;
    try {
        cached = Cache().GetPin(m_reader, kUserPin, 0);
    } catch (const scu::Exception&) {
    }
    if (!cached.empty())
        return cached;
    if (m_silent)
        throw Failure{static_cast<DWORD>(NTE_SILENT_CONTEXT)};
    CardCspPinPrompt prompt;
    void* context;
    {
        // Only the copy is made under the lock. The hook runs without it, since it may wait long
        // for the user or call SetPinPrompt itself.
        Prompt& hook = PromptHook();
        std::lock_guard<std::mutex> lock(hook.mutex);
        prompt = hook.prompt;
        context = hook.context;
    }
    scu::SecureBytes pin;
    bool given = false;
    if (prompt) {
        std::array<char, 256> buffer{};
        // Goes in as the capacity, 256, and comes back as the PIN's length; 0 or 257 counts as not
        // given.
        DWORD length = buffer.size();
        // An empty answer is a cancel, as on the provider's own prompt: it would cost a try.
        given = prompt(context, m_reader.c_str(), buffer.data(), &length) && length > 0 && length <= buffer.size();
        if (given)
            pin = scu::SecureBytes(reinterpret_cast<const unsigned char*>(buffer.data()), length);
        scu::SecureZero(buffer.data(), buffer.size());
    } else {
        given = AskPin(m_reader, pin);
    }
    if (!given)
        throw Failure{SCARD_W_CANCELLED_BY_USER};
    m_prompted = true;
    return pin;
}

void PinSource::Keep(const scu::SecureBytes& pin)
{
    // A PIN that came from the cache need not be written back.
    if (!m_prompted)
        return;
    try {
        Cache().SetPin(m_reader, kUserPin, pin, false);
    } catch (const scu::Exception&) {
    }
}

void PinSource::Forget()
{
    try {
        Cache().ClearPin(m_reader, kUserPin);
    } catch (const scu::Exception&) {
    }
}

} // namespace cardcsp
