// The card-bound part of every card object.
#pragma once

#include "cci/Handles.h"

#include <cstdint>

namespace cci {

// Holds a handle to the object's card, so an object keeps its card alive.
class CCardBinding {
public:
    explicit CCardBinding(const CCardHandle& card);
    virtual ~CCardBinding();

    const CCardHandle& CardHandle() const { return m_card; }

    // The same card object, or cards that compare equal (the same reader).
    bool SameCard(const CCardBinding& other) const;
    bool DifferentCard(const CCardBinding& other) const { return !SameCard(other); }

private:
    CCardHandle m_card;
};

// Containers, certificates, keys and data objects: bound to a card and
// stored in one storage class (1..4; 2 and 4 hold private objects).
class CCardObject : public CCardBinding {
public:
    CCardObject(const CCardHandle& card, std::int32_t storageClass);

    std::int32_t StorageClass() const { return m_storageClass; }

    bool SameCardAndClass(const CCardObject& other) const;
    bool DifferentCardOrClass(const CCardObject& other) const { return !SameCardAndClass(other); }

private:
    std::int32_t m_storageClass;
};

} // namespace cci
