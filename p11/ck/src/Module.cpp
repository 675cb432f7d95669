/*
 * Keeps the one module state of the process and switches it between initialised and not.
 * Initialize and Finalize both empty the slot list, and the first Slots() call between them fills
 * it from the readers. Slot() goes through Slots(), so it checks initialisation and may trigger
 * the listing too. Nothing here takes the mutex: callers hold Lock() around these calls.
 */
#include "Module.h"

#include "Error.h"

#include "iop/IOP.h"

namespace p11 {
namespace {

void CheckInitializeArgs(const CK_C_INITIALIZE_ARGS& args)
{
    if (args.pReserved)
        throw CError(CKR_ARGUMENTS_BAD);
    const int callbacks = (args.CreateMutex != nullptr) + (args.DestroyMutex != nullptr) +
                          (args.LockMutex != nullptr) + (args.UnlockMutex != nullptr);
    if (callbacks != 0 && callbacks != 4)
        throw CError(CKR_ARGUMENTS_BAD);
    // The module locks with the system's primitives only.
    if (callbacks == 4 && !(args.flags & CKF_OS_LOCKING_OK))
        throw CError(CKR_CANT_LOCK);
}

} // namespace

CModule& CModule::Instance()
{
    static auto* module = new CModule; // outlives static destructors that may still call in
    return *module;
}

void CModule::Initialize(const CK_C_INITIALIZE_ARGS* args)
{
    if (args)
        CheckInitializeArgs(*args);
    if (m_initialized)
        throw CError(CKR_CRYPTOKI_ALREADY_INITIALIZED);
    m_slots.clear();
    m_slotsListed = false;
    m_initialized = true;
}

void CModule::Finalize()
{
    RequireInitialized();
    m_slots.clear();
    m_slotsListed = false;
    m_initialized = false;
}

void CModule::RequireInitialized() const
{
    if (!m_initialized)
        throw CError(CKR_CRYPTOKI_NOT_INITIALIZED);
}

const std::vector<CSlot>& CModule::Slots()
{
    RequireInitialized();
    // A flag, not an empty list, marks the listing as done, so a machine without readers is asked
    // only once too.
    if (!m_slotsListed) {
        CK_SLOT_ID id = 1;
        for (auto& reader : iop::CIOP::ListReaders())
            m_slots.emplace_back(id++, reader);
        m_slotsListed = true;
    }
    return m_slots;
}

const CSlot& CModule::Slot(CK_SLOT_ID id)
{
    const auto& slots = Slots();
    // Id 0 must fail here, as id - 1 would wrap round.
    if (id < 1 || id > slots.size())
        throw CError(CKR_SLOT_ID_INVALID);
    return slots[id - 1];
}

} // namespace p11
