// The cards the removal tests take a personalisation from: a file card with
// the suite's directories and files at its root beside others, and a 32K
// Java card with a personalisation's applets and packages installed over its
// card manager.
#pragma once

#include "vrlZeph/AppletDeletions.h"

#include "cardobjects/IOPLib.h"
#include "cardsim/EditorCards.h"
#include "cardsim/FileSystemCard.h"
#include "cardsim/JavaCard.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace removal {

inline const QString kManager = "A000000003000000";
inline const QString kFactoryKey = "404142434445464748494A4B4C4D4E4F";
inline const QString kPkiPackage = "A0000001160201";
inline const QString kPkiInstance = "A000000116020101";

inline QByteArray HexBytes(const QString& hex) { return QByteArray::fromHex(hex.toLatin1()); }

// Root: EFs 0000, 0002, 0005, 0015; DFs 3F11 (EF 0012, DF 3F21 with EF 0001), 3F12 (EF 0020), 3F13.
inline std::unique_ptr<cardsim::CCardModel> FileCard(const char* model,
                                                     const cardsim::Bytes& transportKey = cardsim::kEditorTransportKey)
{
    auto card = cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), false);
    auto& fs = dynamic_cast<cardsim::CFileSystemCard&>(*card);
    for (const char* ef : {"3F00/0000", "3F00/0002", "3F00/0005", "3F00/0015"})
        fs.AddEf(ef, 8);
    fs.AddDf("3F00/3F11");
    fs.AddEf("3F00/3F11/0012", 8);
    fs.AddDf("3F00/3F11/3F21");
    fs.AddEf("3F00/3F11/3F21/0001", 8);
    fs.AddDf("3F00/3F12");
    fs.AddEf("3F00/3F12/0020", 8);
    fs.AddDf("3F00/3F13");
    fs.SetTransportKey(transportKey, 10);
    return card;
}

// The deletes of a removal of FileCard, in order: deepest first, the root's from its last entry.
inline const QStringList kFileDeletes = {"0020", "3F12", "0001", "3F21", "0012", "3F11", "0015", "0005"};

// A blank Java card whose three keys are key (32 hex digits).
inline std::unique_ptr<cardsim::CJavaCard> JavaCard(const QString& key = kFactoryKey)
{
    auto card = std::make_unique<cardsim::CJavaCard>();
    const QByteArray bytes = HexBytes(key);
    const cardsim::Bytes k(bytes.begin(), bytes.end());
    card->SetKeys(k, k, k, 1);
    return card;
}

// What Personalise installs: the old names' package CRYPTPACK with the logon
// store's name and the logon store and crypto applet AIDs, the PKI package
// with its instance.
inline QStringList Installed()
{
    return {vrlZeph::kOldLogonStoreName, vrlZeph::kOldLogonStoreAid, vrlZeph::kOldCryptoAppletAid, kPkiInstance,
            vrlZeph::kOldPackageName, kPkiPackage};
}

inline void Personalise(IOPLib::Card& card, const QString& key = kFactoryKey)
{
    IOPLib::LoaderPtr loader = card.NewLoader();
    ASSERT_TRUE(loader->SelectAID(HexBytes(kManager)));
    ASSERT_TRUE(loader->OpenSecureChannel(0, HexBytes(key), HexBytes(key), HexBytes(key)));
    const QByteArray loadFile(32, '\x5A');
    ASSERT_TRUE(loader->Load(loadFile, HexBytes(vrlZeph::kOldPackageName)));
    for (const char* applet : {vrlZeph::kOldLogonStoreName, vrlZeph::kOldLogonStoreAid, vrlZeph::kOldCryptoAppletAid}) {
        ASSERT_TRUE(loader->Install(HexBytes(vrlZeph::kOldPackageName), HexBytes(applet), {}, -1)) << applet;
    }
    ASSERT_TRUE(loader->Load(loadFile, HexBytes(kPkiPackage)));
    ASSERT_TRUE(loader->Install(HexBytes(kPkiPackage), HexBytes(kPkiInstance), {}, -1));
    loader->EndSession();
}

} // namespace removal
