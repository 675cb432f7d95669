// What the digital-ID commands and the tree's handlers take from a node: the
// card object in its tag, the card's container or data object at the number
// it names, and the store certificate its "regcert:" key names.
#pragma once

#include "vrlZeph/CTreeView.h"

#include "cardobjects/CSILib.h"
#include "cardobjects/RUDEdi.h"

namespace vrlZeph {

// The card certificate in the node's tag; error 13 when it holds none.
RUDEdi::CertPtr TagCert(const CNode& node);
// The certificate, public key or private key in the node's tag; error 13 otherwise.
RUDEdi::CardObjectPtr TagObject(const CNode& node);
// The number in the tag of a container or data-object node, as a double.
QVariant TagNumber(const CNode& node);

// Item(position) of the card's collection; position a whole number or a text of digits.
RUDEdi::ContainerPtr CardContainer(RUDEdi::Card& card, const QVariant& position);
RUDEdi::DataObjPtr CardDataObject(RUDEdi::Card& card, const QVariant& position);

// "regcert:My:2": the store "My", position 2.
struct StoreCertKey {
    QString store;
    std::int16_t position = 0;
};
StoreCertKey ParseStoreCertKey(const QString& key);
// Store.Item(position) of Stores.Store(name); error 91 when the store does not open.
CSILib::CertPtr StoreCert(CSILib::Stores& stores, const StoreCertKey& at);

} // namespace vrlZeph
