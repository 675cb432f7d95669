// What the plug-in's tests share: the plug-in in the system folder as
// "vrlCmPC.dll", the GSC-IS proxy in the suite's library folder, a
// personalised GSC-IS card with an X Auth key, and the card's side of the
// help desk (responses made by the openssl command line).
#pragma once

#include "unblock/CardModule.h"

#include "cardsim/GscisEdgeCard.h"

#include <memory>
#include <string>

namespace plugintest {

extern const cardsim::Bytes kXAuthKey;

// The standard GSC-IS card-edge card (user PIN "12345678", 3 tries) with
// the X Auth key and 3 X-auth tries.
cardsim::CGscisEdgeCard PersonalisedCard();

// Installs the proxy library and the plug-in, and loads the plug-in.
std::unique_ptr<unblock::CCardModule> LoadPlugin();

// openssl enc -des-ede -nopad -K <key> of the challenge.
cardsim::Bytes Response(const cardsim::Bytes& challenge, const cardsim::Bytes& key = kXAuthKey);

// Wrong PINs through the card library until the user PIN is blocked.
void BlockUserPin(const std::string& reader);
// The X-auth tries left, read from the card.
int XAuthTries(const std::string& reader);
// The user PIN verified through the PKI object library; false when refused.
bool PkvVerifies(const std::string& reader, const std::string& pin);

} // namespace plugintest
