// The card models of the object editor, each with an ATR of its own that
// the card I/O layer's table knows (name, kind): the Morvalis file-system
// cards of 8K and 4K, the 16K file-system card and the two 32K Java cards.
//
// File-system cards come blank (the MF alone) or personalised (the native
// layout; the fixed layout on the 4K card), with CHV 1 "1234" (3 tries), its
// unblocking key "87654321" (10 tries), the transport key 01..08 (10 tries)
// and a serial number. Java cards come personalised with the crypto applet
// (0x0101 on the developer card, 0x0107 on the other) or blank: the card
// manager alone (cardsim/JavaCard.h) with its factory keys.
#pragma once

#include "cardsim/CardModel.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cardsim {

struct EditorModel {
    const char* name;     // "fs-morvalis", ...
    const char* historical; // the ATR's historical bytes
    bool javaCard;
};

// fs-morvalis, fs-morvalis-4k, fs-16k, java-dev-32k, java-32k.
const std::vector<EditorModel>& EditorModels();
const EditorModel* FindEditorModel(const std::string& name);

extern const Bytes kEditorChv1;         // "1234" padded with FF to 8 bytes
extern const Bytes kEditorUnblockKey1;  // "87654321"
extern const Bytes kEditorTransportKey; // 01 02 .. 08

// The model's card; atr replaces the model's own.
std::unique_ptr<CCardModel> MakeEditorCard(const EditorModel& model, bool personalised,
                                           const std::optional<Bytes>& atr = std::nullopt);

} // namespace cardsim
