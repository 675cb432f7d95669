/*
 * Checks the digital-ID objects by calling their members by name, as a script does, and comparing
 * labels, counts and error numbers with the card laid out in DigitalIdCard.cpp. Member and Labels
 * do most of the reading; a few checks use the typed lists where they need the objects themselves.
 * Checks that change the card read it again over a fresh connection, so that a change held only in
 * memory does not pass. Each check expects the untouched layout at its start, so they cannot be
 * run one after another on the same card.
 */
#include "DigitalIdContract.h"

#include "DigitalIdCard.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "axtesting/ErrorOf.h"

#include <gtest/gtest.h>

namespace digitalid_testing {
namespace {

using axtest::ErrorOf;

// Gives null when the answer holds no object, for example the certificate of a pair that is not
// there. Errors raised by the member pass through to the caller.
QObject* Member(QObject& object, const char* name, const QVariantList& args = {})
{
    return ax::CallMethod(object, name, args).value<QObject*>();
}

QString LabelOf(QObject* object) { return object ? ax::GetProperty(*object, "Label").toString() : "<none>"; }

// The labels of a by-name collection, in Item order.
QStringList Labels(RUDEdi::Card& card, const char* collection)
{
    // The collection is asked for anew on each call, so the result shows what the card object
    // holds now.
    QObject* list = Member(card, collection);
    QStringList labels;
    const int count = ax::GetProperty(*list, "Count").toInt();
    // Positions run from 1 to Count, and are passed as doubles, the way a script's numbers may
    // arrive.
    for (int i = 1; i <= count; ++i)
        labels << LabelOf(Member(*list, "Item", {double(i)}));
    return labels;
}

} // namespace

void ItemTakesANumberOrDecimalText(Subject& s)
{
    for (const char* collection : {"Containers", "DataObjects"}) {
        SCOPED_TRACE(collection);
        QObject* list = Member(*s.card, collection);
        ASSERT_NE(list, nullptr);
        // Object pointers are compared: a number and its decimal text have to lead to the very
        // same object, not to an equal copy.
        EXPECT_EQ(Member(*list, "Item", {2.0}), Member(*list, "Item", {QString("2")}));
        EXPECT_EQ(Member(*list, "Item", {2}), Member(*list, "Item", {QString("2")}));
        const int count = ax::GetProperty(*list, "Count").toInt();
        struct Bad {
            QVariant position;
            long error;
        };
        // Error 9 is for a well-formed position outside 1 to Count: 0, "0", or 4 with three
        // containers. Error 13 is for what is not a whole number in plain digits: 1.5, a leading
        // space, an exponent, empty text, a boolean. "-1" belongs to these, because a sign is not
        // a digit, although "0" is merely out of range.
        for (const Bad& bad : {Bad{0.0, 9}, Bad{double(count + 1), 9}, Bad{QString("0"), 9}, Bad{1.5, 13},
                               Bad{QString(" 1"), 13}, Bad{QString("1e0"), 13}, Bad{QString(), 13},
                               Bad{QString("-1"), 13}, Bad{QVariant(true), 13}})
            EXPECT_EQ(ErrorOf([&] { Member(*list, "Item", {bad.position}); }), bad.error)
                << bad.position.toString().toStdString();
    }
}

void ContainersAndTheirPairs(Subject& s)
{
    EXPECT_EQ(Labels(*s.card, "Containers"), QStringList({"", "empty", "keys only"}));
    EXPECT_EQ(Labels(*s.card, "DataObjects"), QStringList({"data one", "data two"}));
    auto containers = s.card->CollectionOf("Containers")->As<RUDEdi::Container>();
    ASSERT_EQ(containers.size(), 3u);
    struct Row {
        bool isDefault;
        bool pairs[2];
        const char* cert[2];
        const char* publicKey[2];
        const char* privateKey[2];
    };
    // One row per container in card order; in each inner pair, index 0 is the exchange pair and 1
    // the signature pair. The middle row is the container without pairs, for which each lookup has
    // to give no object rather than an error.
    const Row rows[] = {
        {true, {true, false}, {"Alpha", "<none>"}, {"alpha pub", "<none>"}, {"alpha key", "<none>"}},
        {false, {false, false}, {"<none>", "<none>"}, {"<none>", "<none>"}, {"<none>", "<none>"}},
        {false, {false, true}, {"<none>", "<none>"}, {"<none>", "beta pub"}, {"<none>", "beta key"}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QObject& c = *containers[i];
        EXPECT_EQ(ax::GetProperty(c, "IsDefault").toBool(), rows[i].isDefault);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(ax::CallMethod(c, "HasKeyPair", {k}).toBool(), rows[i].pairs[k]) << k;
            EXPECT_EQ(LabelOf(Member(c, "Certificate", {k})), rows[i].cert[k]) << k;
            EXPECT_EQ(LabelOf(Member(c, "PublicKey", {k})), rows[i].publicKey[k]) << k;
            EXPECT_EQ(LabelOf(Member(c, "PrivateKey", {k})), rows[i].privateKey[k]) << k;
        }
        // The pair kinds are 0 and 1, so 2 is the first invalid one and raises error 5 instead of
        // answering false.
        EXPECT_EQ(ErrorOf([&] { ax::CallMethod(c, "HasKeyPair", {2}); }), 5);
    }
}

// A homeless list is the full list less what a key pair refers to: "Alpha" is among the three
// certificates but not among the two homeless ones.
void HomelessListsHoldWhatNoPairRefersTo(Subject& s)
{
    EXPECT_EQ(Labels(*s.card, "HomelessCertificates"), QStringList({"Issuer", "not der"}));
    EXPECT_EQ(Labels(*s.card, "HomelessPublicKeys"), QStringList({"stray pub"}));
    EXPECT_EQ(Labels(*s.card, "HomelessPrivateKeys"), QStringList({"stray key"}));
    EXPECT_EQ(Labels(*s.card, "Certificates"), QStringList({"Alpha", "Issuer", "not der"}));
    // Refreshing a single collection must neither lose nor reorder its entries.
    ax::CallMethod(*Member(*s.card, "PrivateKeys"), "Refresh");
    EXPECT_EQ(Labels(*s.card, "PrivateKeys"), QStringList({"alpha key", "beta key", "stray key"}));
}

// Renames one object of each of four kinds: a container, a certificate inside a pair, a homeless
// public key and a data object.
void LabelsSetByNameReadBackOnAFreshConnection(Subject& s)
{
    QObject* containers = Member(*s.card, "Containers");
    QObject* empty = Member(*containers, "Item", {QString("2")});
    ax::SetProperty(*empty, "Label", QString("renamed"));
    QObject* cert = Member(*Member(*containers, "Item", {1.0}), "Certificate", {0});
    ax::SetProperty(*cert, "Label", QString("Alpha renamed"));
    QObject* key = Member(*Member(*s.card, "HomelessPublicKeys"), "Item", {1.0});
    ax::SetProperty(*key, "Label", QString("pub renamed"));
    QObject* data = Member(*Member(*s.card, "DataObjects"), "Item", {2.0});
    ax::SetProperty(*data, "Label", QString("data renamed"));

    // On the fake this reconnects the same card object, so the objects fetched above are not used
    // after this point.
    RUDEdi::CardPtr fresh = s.fresh();
    EXPECT_EQ(Labels(*fresh, "Containers"), QStringList({"", "renamed", "keys only"}));
    EXPECT_EQ(Labels(*fresh, "HomelessPublicKeys"), QStringList({"pub renamed"}));
    EXPECT_EQ(Labels(*fresh, "DataObjects"), QStringList({"data one", "data renamed"}));
    EXPECT_EQ(LabelOf(Member(*Member(*Member(*fresh, "Containers"), "Item", {1.0}), "Certificate", {0})),
              "Alpha renamed");
}

// Deletes "not der", "data one" and "keys only". Each comes from a different collection, so no
// deletion shifts the position the next one uses.
void DeleteByName(Subject& s)
{
    ax::CallMethod(*Member(*Member(*s.card, "HomelessCertificates"), "Item", {2.0}), "Delete");
    ax::CallMethod(*Member(*Member(*s.card, "DataObjects"), "Item", {1.0}), "Delete");
    ax::CallMethod(*Member(*Member(*s.card, "Containers"), "Item", {3.0}), "Delete");
    // The same connection's collections read the card again after a deletion.
    EXPECT_EQ(Labels(*s.card, "Containers"), QStringList({"", "empty"}));
    EXPECT_EQ(Labels(*s.card, "HomelessCertificates"), QStringList({"Issuer"}));
    RUDEdi::CardPtr fresh = s.fresh();
    EXPECT_EQ(Labels(*fresh, "HomelessCertificates"), QStringList({"Issuer"}));
    EXPECT_EQ(Labels(*fresh, "DataObjects"), QStringList({"data two"}));
    EXPECT_EQ(Labels(*fresh, "Containers"), QStringList({"", "empty"}));
    // The container took its pair's keys with it.
    EXPECT_EQ(Labels(*fresh, "PublicKeys"), QStringList({"alpha pub", "stray pub"}));
}

// Moves the default from the first container to the third, "keys only".
void MovingTheDefault(Subject& s)
{
    QObject* containers = Member(*s.card, "Containers");
    QObject* third = Member(*containers, "Item", {3.0});
    ax::SetProperty(*third, "IsDefault", true);
    EXPECT_TRUE(ax::GetProperty(*third, "IsDefault").toBool());
    // Setting one container has to clear the flag of the one before, also on an object of the same
    // connection.
    EXPECT_FALSE(ax::GetProperty(*Member(*containers, "Item", {1.0}), "IsDefault").toBool());
    // The default can be moved but not switched off: assigning false raises error 380.
    EXPECT_EQ(ErrorOf([&] { ax::SetProperty(*third, "IsDefault", false); }), 380);
    RUDEdi::CardPtr fresh = s.fresh();
    auto again = fresh->CollectionOf("Containers")->As<RUDEdi::Container>();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_FALSE(again[0]->IsDefault());
    EXPECT_TRUE(again[2]->IsDefault());
}

// The containers are read before clearing, so that Clear also has to drop a list already in
// memory.
void ClearEmptiesTheCard(Subject& s)
{
    ASSERT_EQ(s.card->CollectionOf("Containers")->Count(), 3);
    ax::CallMethod(*s.card, "Clear");
    for (const char* collection : {"Containers", "Certificates", "PublicKeys", "PrivateKeys", "DataObjects",
                                   "HomelessCertificates"}) {
        // The list is checked on the connection that cleared the card first, then on a fresh one,
        // for each collection.
        EXPECT_EQ(ax::GetProperty(*Member(*s.card, collection), "Count").toInt(), 0) << collection;
        EXPECT_EQ(ax::GetProperty(*Member(*s.fresh(), collection), "Count").toInt(), 0) << collection;
    }
}

void RefreshSeesAnotherConnectionsContainer(Subject& s)
{
    // This first read fills the list that the second read below is expected to repeat.
    EXPECT_EQ(Labels(*s.card, "Containers").size(), 3);
    s.addElsewhere("from elsewhere");
    EXPECT_EQ(Labels(*s.card, "Containers").size(), 3); // kept until Refresh
    ax::CallMethod(*s.card, "Refresh");
    // Refresh on the card, not on the collection, brings in the new container, and it comes last.
    EXPECT_EQ(Labels(*s.card, "Containers"), QStringList({"", "empty", "keys only", "from elsewhere"}));
}

void DecodedCertificatesAnswerTheStoreMembers(Subject& s)
{
    // The order is "Alpha", "Issuer", "not der", so index 2 is the one that cannot be decoded.
    auto certs = s.card->CollectionOf("Certificates")->As<RUDEdi::Cert>();
    ASSERT_EQ(certs.size(), 3u);
    EXPECT_TRUE(ax::GetProperty(*certs[0], "IsDecoded").toBool());
    EXPECT_TRUE(ax::GetProperty(*certs[1], "IsDecoded").toBool());
    EXPECT_FALSE(ax::GetProperty(*certs[2], "IsDecoded").toBool());
    EXPECT_EQ(ax::GetProperty(*certs[0], "Subject").toString(), "C=DE\r\nO=Videvov\r\nCN=Alpha");
    EXPECT_EQ(ax::GetProperty(*certs[0], "Version").toInt(), 3);
    // A certificate that does not decode still answers the members, with empty text or false, and
    // raises nothing.
    EXPECT_EQ(ax::GetProperty(*certs[2], "Subject").toString(), "");
    EXPECT_FALSE(ax::CallMethod(*certs[2], "Validate").toBool());
    EXPECT_FALSE(ax::CallMethod(*certs[2], "ExportToRegistry").toBool());
    // Value gives the stored bytes unchanged, whether or not they decode.
    EXPECT_EQ(certs[0]->Value(), AlphaDer());
    EXPECT_EQ(certs[2]->Value(), kNotDer);
}

} // namespace digitalid_testing
