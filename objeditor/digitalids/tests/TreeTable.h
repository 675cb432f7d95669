// The digital-ID tree as lines of text, and the card branch the tests' card gives.
#pragma once

#include "vrlZeph/Zeph.h"

#include "cardobjects/RUDEdi.h"

#include <QStringList>

namespace tree_testing {

using vrlZeph::CNode;
using vrlZeph::Zeph;

// One node as a line: key, text, picture (normal and selected) and tag.
inline QString Describe(const CNode& node)
{
    // The tag's type picks the form: none gives "-", a short its number, a string itself, and the
    // card objects a kind word with their label. Any other type gives "? " and its name, so it
    // stands out in a comparison.
    const QVariant tag = node.Tag();
    QString described;
    if (!tag.isValid())
        described = "-";
    else if (tag.typeId() == QMetaType::Short)
        described = QString::number(tag.value<short>());
    else if (tag.typeId() == QMetaType::QString)
        described = tag.toString();
    else if (auto cert = tag.value<RUDEdi::CertPtr>())
        described = "Cert " + cert->Label();
    else if (auto key = tag.value<RUDEdi::PublicKeyPtr>())
        described = "pubkey " + key->Label();
    else if (auto key = tag.value<RUDEdi::PrivateKeyPtr>())
        described = "prikey " + key->Label();
    else
        described = QString("? ") + tag.typeName();
    // The selected picture is added after a slash only when it differs, so a node with one picture
    // for both reads just "cert".
    QString picture = node.Image();
    if (node.SelectedImage() != node.Image())
        picture += "/" + node.SelectedImage();
    return node.Key() + " | " + node.Text() + " | " + picture + " | " + described;
}

// The nodes below the item in tree order, each indented by its depth.
inline void Walk(const vrlZeph::CTreeView& tree, QTreeWidgetItem* item, int depth, QStringList& lines)
{
    const CNode* node = tree.Nodes().NodeOf(item);
    lines << QString(depth * 2, ' ') + Describe(*node);
    for (int i = 0; i < item->childCount(); ++i)
        Walk(tree, item->child(i), depth + 1, lines);
}

// Gives the node with all below it, or an empty list when the key is not in the tree.
inline QStringList Branch(Zeph& zeph, const QString& key)
{
    QStringList lines;
    if (zeph.NodeExists(key)) {
        QTreeWidgetItem* item = zeph.tvwDigIDs->Nodes().Item(key).Item();
        // Depth is counted from the root of the tree, not from the branch: a node with one parent
        // starts with two spaces, as "Card" does in the tables.
        int depth = 0;
        for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
            ++depth;
        Walk(*zeph.tvwDigIDs, item, depth, lines);
    }
    return lines;
}

// The whole card branch in AdminStyle: objects of a container are indented below it, the rest
// follow directly under the card. %1 is where the card's name goes.
inline const QStringList kAdminCard = {
    "  Card | %1 | card | -",
    "    cont1 |  (default) | Container | 1",
    "      cert1 | Alpha | cert | Cert Alpha",
    "      pubkey1 | alpha pub | PubKey | pubkey alpha pub",
    "      prikey1 | alpha key | PriKey | prikey alpha key",
    "    cont2 | empty | Container | 2",
    "    cont3 | keys only | Container | 3",
    "      pubkey2 | beta pub | PubKey | pubkey beta pub",
    "      prikey2 | beta key | PriKey | prikey beta key",
    "    cert1HL | Issuer | cert | Cert Issuer",
    "    cert2HL | not der | cert | Cert not der",
    "    pubkey1HL | stray pub | PubKey | pubkey stray pub",
    "    prikey1HL | stray key | PriKey | prikey stray key",
    "    dataobj1 | data one | DataObj | 1",
    "    dataobj2 | data two | DataObj | 2",
};

// In UserStyle only the certificates remain, all directly under the card, with the same keys as in
// AdminStyle.
inline const QStringList kUserCard = {
    "  Card | %1 | card | -",
    "    cert1 | Alpha | cert | Cert Alpha",
    "    cert1HL | Issuer | cert | Cert Issuer",
    "    cert2HL | not der | cert | Cert not der",
};

inline QStringList WithCardName(QStringList lines, const QString& name)
{
    // Only the first line holds the %1, and the list must not be empty. It is a copy, so the
    // shared tables keep their placeholder.
    lines[0] = lines[0].arg(name);
    return lines;
}

} // namespace tree_testing
