/*
 * Ties objects to their card and storage class; two bindings count as the same card when their
 * handles compare equal, without asking the card or comparing reader names.
 */
#include "cci/CardObject.h"

#include "cci/Card.h"

namespace cci {

CCardBinding::CCardBinding(const CCardHandle& card) : m_card(card) {}

CCardBinding::~CCardBinding() = default;

bool CCardBinding::SameCard(const CCardBinding& other) const { return m_card == other.m_card; }

CCardObject::CCardObject(const CCardHandle& card, std::int32_t storageClass)
    : CCardBinding(card), m_storageClass(storageClass)
{
}

bool CCardObject::SameCardAndClass(const CCardObject& other) const
{
    return SameCard(other) && m_storageClass == other.m_storageClass;
}

} // namespace cci
