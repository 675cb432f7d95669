/*
 * Turns a model name into a ready simulated card. A caller looks the name up in the fixed table
 * and hands the entry to MakeEditorCard, which picks the card class from the entry and from
 * whether the card is personalised. Later steps compare the name again, so renaming a table entry
 * also changes which version, layout and memory size it gets.
 */
#include "cardsim/EditorCards.h"

#include "cardsim/AppletCards.h"
#include "cardsim/FileSystemCard.h"
#include "cardsim/FileSystemLayouts.h"
#include "cardsim/JavaCard.h"

namespace cardsim {

const Bytes kEditorChv1 = {'1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kEditorUnblockKey1 = {'8', '7', '6', '5', '4', '3', '2', '1'};
const Bytes kEditorTransportKey = {1, 2, 3, 4, 5, 6, 7, 8};

const std::vector<EditorModel>& EditorModels()
{
    static const std::vector<EditorModel> models = {
        {"fs-morvalis", "VDV-MORV 8K", false},
        {"fs-morvalis-4k", "VDV-MORV 4K", false},
        {"fs-16k", "VDV-FS 16K", false},
        {"java-dev-32k", "VDV-JDEV 32K", true},
        {"java-32k", "VDV-JAVA 32K", true},
    };
    return models;
}

const EditorModel* FindEditorModel(const std::string& name)
{
    for (const EditorModel& model : EditorModels())
        if (name == model.name)
            return &model;
    return nullptr;
}

std::unique_ptr<CCardModel> MakeEditorCard(const EditorModel& model, bool personalised, const std::optional<Bytes>& atr)
{
    std::unique_ptr<CCardModel> card;
    const std::string name = model.name;
    if (model.javaCard) {
        // A personalised Java model is an applet card of version 0x0101 or 0x0107; a blank one is
        // a CJavaCard with 32768 bytes and no applets yet.
        if (personalised)
            card = std::make_unique<CCryptoAppletCard>(PersonalisedAppletCard(name == "java-dev-32k" ? 0x0101 : 0x0107));
        else {
            auto java = std::make_unique<CJavaCard>();
            java->SetEditorRules(32768);
            card = std::move(java);
        }
    } else {
        auto fs = std::make_unique<CFileSystemCard>();
        if (personalised) {
            if (name == "fs-morvalis-4k")
                AddFixedLayout(*fs);
            else
                AddNativeLayout(*fs);
        }
        // These follow the layout, so they replace a secret it stored under the same reference.
        // SetEditorRules also has to come after it: a blank MF gets its ACL there, an MF with
        // files does not.
        fs->SetChv(1, kEditorChv1, 3);
        fs->SetUnblockKey(1, kEditorUnblockKey1, 10);
        fs->SetTransportKey(kEditorTransportKey, 10);
        // Kind 1 (the Morvalis cards) or 2 (the 16K card), with the card's memory.
        if (name == "fs-16k")
            fs->SetEditorRules(2, 16384);
        else
            fs->SetEditorRules(1, name == "fs-morvalis-4k" ? 4096 : 8192);
        fs->SetSerialNumber({0x56, 0x44, 0x56, 0x00, 0x45, 0x44, 0x00, 0x01});
        card = std::move(fs);
    }
    card->SetAtr(atr ? *atr : MakeAtr(model.historical));
    return card;
}

} // namespace cardsim
