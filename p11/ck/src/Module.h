// The module's state in the process: initialisation and the slots.
#pragma once

#include "Cryptoki.h"
#include "Slot.h"

#include <mutex>
#include <vector>

namespace p11 {

class CModule {
public:
    static CModule& Instance();

    // The lock that every entry point except C_GetFunctionList holds.
    std::mutex& Lock() { return m_lock; }

    bool IsInitialized() const { return m_initialized; }
    // Raises CError: CKR_ARGUMENTS_BAD for arguments against the standard,
    // CKR_CANT_LOCK for locking callbacks without CKF_OS_LOCKING_OK,
    // CKR_CRYPTOKI_ALREADY_INITIALIZED.
    void Initialize(const CK_C_INITIALIZE_ARGS* args);
    // Forgets the slots; CKR_CRYPTOKI_NOT_INITIALIZED when not initialised.
    void Finalize();
    // CKR_CRYPTOKI_NOT_INITIALIZED unless initialised.
    void RequireInitialized() const;

    // One slot per reader, ids from 1 in reader order; the readers are listed
    // once, on first use after C_Initialize.
    const std::vector<CSlot>& Slots();
    // CKR_SLOT_ID_INVALID for an id that names no slot.
    const CSlot& Slot(CK_SLOT_ID id);

private:
    std::mutex m_lock;
    bool m_initialized = false;
    bool m_slotsListed = false;
    std::vector<CSlot> m_slots;
};

} // namespace p11
