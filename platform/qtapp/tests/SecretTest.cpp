#include "qtapp/Secret.h"
#include "qtapp/testing/MemorySearch.h"

#include <gtest/gtest.h>

namespace {

using qtapp::testing::ShiftedSecret;

QString Built(const ShiftedSecret& secret, qsizetype room, const QString& before = {})
{
    QString text;
    text.reserve(room);
    text.append(before);
    secret.ForEachCharacter([&](char c) { text.append(QLatin1Char(c)); });
    return text;
}

TEST(Secret, WipeOverwritesTheWholeStorageButNotAStringItShares)
{
    const ShiftedSecret pin("84:26579");
    {
        // Emptied: the characters stay in the spare room of the storage.
        QString text = Built(pin, 64, "x");
        text.resize(0);
        EXPECT_FALSE(pin.FindInMemory().empty());
        qtapp::Wipe(text);
        EXPECT_TRUE(text.isEmpty());
        EXPECT_EQ(pin.FindInMemory(), std::vector<std::string>{});
    }
    {
        QString kept = Built(pin, 0), copy = kept;
        qtapp::Wipe(copy);
        EXPECT_TRUE(copy.isEmpty());
        EXPECT_EQ(kept.size(), static_cast<qsizetype>(pin.size())) << "the other owner's text is left alone";
        qtapp::Wipe(kept);
        EXPECT_EQ(pin.FindInMemory(), std::vector<std::string>{});
    }
    {
        QString text = Built(pin, 0);
        QByteArray bytes = text.toLatin1();
        qtapp::Wipe(text);
        qtapp::Wipe(bytes);
        QString literal = QStringLiteral("read-only");
        qtapp::Wipe(literal); // storage the string does not own is only dropped
        EXPECT_TRUE(literal.isEmpty());
        EXPECT_EQ(pin.FindInMemory(), std::vector<std::string>{});
    }
}

TEST(Secret, Latin1BytesOfTextAndBuffer)
{
    const QString text = QString::fromUtf8("a\xC3\xA9\xC5\x82");
    const scu::SecureBytes expected{'a', 0xE9, '?'};
    EXPECT_EQ(qtapp::Latin1Secret(text), expected);
    EXPECT_EQ(qtapp::Latin1Secret(qtapp::SecretOf(text)), expected);
    EXPECT_EQ(qtapp::TextOf(qtapp::SecretOf(text)), text);
}

} // namespace
