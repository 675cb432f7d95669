/*
 * Checks that Wipe leaves no trace of a secret in the process's memory and that the conversions
 * give the expected bytes. The memory tests build a string from a ShiftedSecret, wipe it, and have
 * FindInMemory look for the characters; each uses a secret of its own, so that one test's remains
 * are not found by another.
 */
#include "qtapp/Secret.h"
#include "qtapp/testing/MemorySearch.h"

#include <gtest/gtest.h>

namespace {

using qtapp::testing::ShiftedSecret;

// Appends the characters one by one straight into the result; with enough room reserved they stay
// in a single block.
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
        // Shows that the search does find the leftover characters, without which the empty result
        // after Wipe would prove nothing.
        EXPECT_FALSE(pin.FindInMemory().empty());
        qtapp::Wipe(text);
        EXPECT_TRUE(text.isEmpty());
        EXPECT_EQ(pin.FindInMemory(), std::vector<std::string>{});
    }
    {
        // Both strings share one storage, so wiping copy only drops its reference. Wiping kept, by
        // then the sole owner, overwrites the characters.
        QString kept = Built(pin, 0), copy = kept;
        qtapp::Wipe(copy);
        EXPECT_TRUE(copy.isEmpty());
        EXPECT_EQ(kept.size(), static_cast<qsizetype>(pin.size())) << "the other owner's text is left alone";
        qtapp::Wipe(kept);
        EXPECT_EQ(pin.FindInMemory(), std::vector<std::string>{});
    }
    {
        QString text = Built(pin, 0);
        // The conversion makes a second copy in storage of its own, which needs its own Wipe.
        QByteArray bytes = text.toLatin1();
        qtapp::Wipe(text);
        qtapp::Wipe(bytes);
        QString literal = QStringLiteral("read-only");
        qtapp::Wipe(literal); // storage the string does not own is only dropped
        EXPECT_TRUE(literal.isEmpty());
        EXPECT_EQ(pin.FindInMemory(), std::vector<std::string>{});
    }
}

#ifdef QTAPP_MEMORY_SEARCH_ASAN
// Copies the secret into a heap block past its first 16 bytes (where a freed
// block keeps the allocator's data) and frees the block unwiped.
[[gnu::noinline]] void LeaveInAFreedBlock(const ShiftedSecret& secret)
{
    auto* block = new std::vector<char>;
    // Reserved in full so that push_back does not move the data: 16 + 8 characters make the one
    // block of 24 bytes that the test looks for.
    block->reserve(16 + secret.size());
    block->assign(16, 'x');
    secret.ForEachCharacter([&](char c) { block->push_back(c); });
    delete block;
}
#endif

TEST(Secret, UnderAddressSanitizerAHitInAFreedBlockTellsWhereTheBlockCameFromAndWent)
{
#ifndef QTAPP_MEMORY_SEARCH_ASAN
    GTEST_SKIP() << "freed blocks are reused and their stacks unknown without AddressSanitizer";
#else
    const ShiftedSecret pin("5:3;7:48"); // a secret of this test's own: the block stays in quarantine
    LeaveInAFreedBlock(pin);
    const std::vector<std::string> found = pin.FindInMemory();
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
    const std::string& hit = found[0];
    EXPECT_NE(hit.find("Latin-1 in heap block"), std::string::npos) << hit;
    EXPECT_NE(hit.find("(24 bytes)"), std::string::npos) << hit;
    const std::size_t allocated = hit.find("allocated at:"), freed = hit.find("freed at:");
    ASSERT_NE(allocated, std::string::npos) << hit;
    ASSERT_NE(freed, std::string::npos) << hit;
    // The function's name has to appear in both stacks, which is why it must not be inlined.
    EXPECT_NE(hit.find("LeaveInAFreedBlock", allocated), std::string::npos) << hit;
    EXPECT_NE(hit.find("LeaveInAFreedBlock", freed), std::string::npos) << hit;
#endif
}

TEST(Secret, Latin1BytesOfTextAndBuffer)
{
    // The text is a, U+00E9 and U+0142: the first two fit in one Latin-1 byte each, and the last
    // lies above 0xFF and becomes '?'.
    const QString text = QString::fromUtf8("a\xC3\xA9\xC5\x82");
    const scu::SecureBytes expected{'a', 0xE9, '?'};
    EXPECT_EQ(qtapp::Latin1Secret(text), expected);
    EXPECT_EQ(qtapp::Latin1Secret(qtapp::SecretOf(text)), expected);
    EXPECT_EQ(qtapp::TextOf(qtapp::SecretOf(text)), text);
}

TEST(Secret, Utf8BytesAreThoseOfQString)
{
    const QString texts[] = {
        "", "plain", QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"), // 2, 3 and 4 bytes
        QString(QChar(0xD83D)) + "x",                                         // a lone high surrogate
        "x" + QString(QChar(0xDD11)),                                         // a lone low surrogate
        QString(QChar(0xD83D)),                                               // a high one at the end
    };
    for (const QString& text : texts) {
        const QByteArray utf8 = text.toUtf8();
        // The expected bytes come from Qt's own conversion, so the handling of lone surrogates is
        // held to what toUtf8 does.
        const scu::SecureBytes expected(reinterpret_cast<const unsigned char*>(utf8.constData()),
                                        static_cast<std::size_t>(utf8.size()));
        EXPECT_EQ(qtapp::Utf8Secret(qtapp::SecretOf(text)), expected) << utf8.toHex().constData();
    }
}

} // namespace
