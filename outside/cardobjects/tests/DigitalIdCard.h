// The digital IDs of the tests' card: written onto a card through the card
// library, or put into the fake, the same objects in the same order.
//   containers: "" (the default; exchange pair: certificate "Alpha", public
//               key "alpha pub", private key "alpha key"), "empty" (no key
//               pairs), "keys only" (signature pair: "beta pub", "beta key")
//   of no container: certificates "Issuer" (a CA's) and "not der" (a value
//               that is not a certificate), "stray pub", "stray key"
//   data objects: "data one", "data two"
#pragma once

#include "cardobjects/Fake.h"

#include "cci/Handles.h"

#include <QByteArray>

namespace digitalid_testing {

// The DER of "Alpha" (CN=Alpha, O=Videvov, C=DE; end entity) and of
// "Issuer" (CN=Issuer; CA); made once per process under the test root.
const QByteArray& AlphaDer();
const QByteArray& IssuerDer();
extern const QByteArray kNotDer;

// The card's user PIN is verified first.
void WriteObjects(const cci::CCardHandle& card);
void PutObjects(cardobjects::testing::FakeCard& card);

} // namespace digitalid_testing
