/*
 * Turns three master key texts into keys diversified for one card. A layout text from the settings
 * file is parsed into 16 entries, each filling or leaving alone one byte of a 16-byte block, and
 * the card is read only when an entry needs its data. The blocks are then encrypted through the
 * modCryptoAPI state, one key after the other, and the cipher text replaces the caller's strings.
 * That state is shared by the process, so one derivation must release it before the next begins.
 */
#include "vrlZeph/Diversify.h"

#include "vrlZeph/ScopedTransaction.h"
#include "vrlZeph/inifile.h"
#include "vrlZeph/modCryptoAPI.h"
#include "vrlZeph/modMain.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Runtime.h"
#include "qtapp/Secret.h"

#include <QMetaObject>
#include <QStringList>

#include <array>
#include <cmath>
#include <optional>

namespace vrlZeph {
namespace {

constexpr int kEntries = 16;

struct Entry {
    enum Kind { Keep, CardByte, Fixed } kind = Keep;
    // Kept as a double until Apply has compared it with the data's size, so a huge number in the
    // text is refused there instead of overflowing an integer cast.
    double position = 0; // CardByte
    std::uint8_t value = 0; // Fixed
};
using Layout = std::array<Entry, kEntries>;

// The first 16 entries of a layout; nullopt for bad data.
std::optional<Layout> ParseLayout(const QString& text)
{
    QStringList entries = text.split(';');
    // Entries past the sixteenth are ignored, so a trailing semicolon after a full layout does no
    // harm.
    if (entries.size() < kEntries)
        return std::nullopt;
    Layout layout;
    for (int i = 0; i < kEntries; ++i) {
        const QString& entry = entries[i];
        if (entry.isEmpty())
            return std::nullopt;
        QString type = entry.section('|', 0, 0);
        bool hasValue = entry.contains('|');
        QString value = entry.section('|', 1, 1);
        if (type.compare("C", Qt::CaseInsensitive) == 0) {
            if (!hasValue || value.isEmpty())
                return std::nullopt;
            // Rounded to a whole index, halves to the even one in the default rounding mode: C|2.5
            // gives 2, C|3.5 gives 4.
            double position = std::nearbyint(ax::Val(value));
            if (!std::isfinite(position) || position < 0)
                return std::nullopt;
            layout[i].kind = Entry::CardByte;
            layout[i].position = position;
        } else if (type.compare("S", Qt::CaseInsensitive) == 0) {
            // Only the first two digits count: S|1F and S|1F99 both fix the byte at 1F. An entry
            // of some other type stays Keep.
            if (!hasValue || value.size() < 2 || !isHex(value.left(2)))
                return std::nullopt;
            layout[i].kind = Entry::Fixed;
            layout[i].value = HexStrToByte(value.left(2));
        }
    }
    return layout;
}

bool UsesCard(const Layout& layout)
{
    for (const Entry& entry : layout)
        if (entry.kind == Entry::CardByte)
            return true;
    return false;
}

// Sets the layout's C and S bytes; false when a position lies outside the data.
bool Apply(const Layout& layout, const std::vector<std::uint8_t>& cardData,
           std::initializer_list<std::array<std::uint8_t, kEntries>*> blocks)
{
    for (int i = 0; i < kEntries; ++i) {
        const Entry& entry = layout[i];
        std::uint8_t value = entry.value;
        // Keep leaves what an earlier layout put there, or the zero the block started with.
        if (entry.kind == Entry::Keep)
            continue;
        if (entry.kind == Entry::CardByte) {
            if (entry.position >= static_cast<double>(cardData.size()))
                return false;
            value = cardData[static_cast<std::size_t>(entry.position)];
        }
        for (auto* block : blocks)
            (*block)[i] = value;
    }
    return true;
}

// Reads the card's data block inside its own transaction.
bool ReadCard(const DiversifyCardSource& source, const QString& loaderAid, std::vector<std::uint8_t>& data)
{
    const QByteArray checked = CheckedAidBytes(loaderAid);
    const std::vector<std::uint8_t> aid(checked.begin(), checked.end());
    std::unique_ptr<DiversifyCard> card = source ? source() : nullptr;
    if (!card || aid.empty())
        return false;
    ScopedTransaction<DiversifyCard> transaction(*card);
    if (!transaction.Begun() || !card->SelectLoader(aid))
        return false;
    data.clear();
    return card->ReadCardData(data);
}

// Releases what the module holds, in the order of the success path.
class CryptoHandles {
public:
    // Covers the early returns and exceptions. After an explicit Release this is a second call, so
    // the module's three functions must accept having nothing left to free.
    ~CryptoHandles() { Release(); }
    void Release()
    {
        modCryptoAPI::DestroySessionKey();
        modCryptoAPI::DestroyExponentOfOne();
        modCryptoAPI::ReleaseContext();
    }
};

} // namespace

bool DeriveDiversifiedKeys(const QString& strFileName, const QString& loaderAid, const DiversifyCardSource& card,
                           const MessageReporter& report, QString& strAUTKey, QString& strMACKey,
                           QString& strKEKKey)
{
    auto fail = [&report](const QString& message) {
        report(message);
        return false;
    };

    clsIniFile ini;
    ini.File = strFileName;
    QString useMultiText = ini.GetSetting(kDkfSection, "UseMulti");
    // An empty UseMulti, or a value other than 1, means one layout for all three keys.
    bool useMulti = !useMultiText.isEmpty() && ax::Val(useMultiText) == 1;

    std::optional<Layout> common = ParseLayout(ini.GetSetting(kDkfSection, "Setting"));
    if (!common)
        return fail(kBadDkfText);
    std::optional<Layout> macLayout, kekLayout;
    if (useMulti) {
        macLayout = ParseLayout(ini.GetSetting(kDkfSection, "Setting2"));
        if (!macLayout)
            return fail(kBadDkfText);
        kekLayout = ParseLayout(ini.GetSetting(kDkfSection, "Setting3"));
        if (!kekLayout)
            return fail(kBadDkfText);
    }

    std::vector<std::uint8_t> cardData;
    // Setting2 and Setting3 count only under UseMulti. A failed card read returns false without a
    // report, unlike the other failures here.
    if (UsesCard(*common) || (useMulti && (UsesCard(*macLayout) || UsesCard(*kekLayout)))) {
        if (!ReadCard(card, loaderAid, cardData))
            return false;
    }

    std::array<std::uint8_t, kEntries> aut{}, mac{}, kek{};
    // The common layout goes to all three blocks, then Setting2 overlays MAC and Setting3 KEK.
    // With S|01 first in the common layout and S|02 first in Setting2, AUT starts with 01 and MAC
    // with 02.
    if (!Apply(*common, cardData, {&aut, &mac, &kek}))
        return fail(kBadDkfText);
    if (useMulti && (!Apply(*macLayout, cardData, {&mac}) || !Apply(*kekLayout, cardData, {&kek})))
        return fail(kBadDkfText);

    CryptoHandles handles;
    if (!modCryptoAPI::AcquireContext(modCryptoAPI::kEnhancedProvider))
        return fail(kAcquireContextText);
    if (!modCryptoAPI::ImportExponentOfOne()) {
        handles.Release();
        return fail(kImportExponentOfOneText);
    }
    struct Work {
        QString& key;
        const char* word;
        const std::array<std::uint8_t, kEntries>& block;
    };
    // The keys are references and change in place: if MAC fails, AUT already holds its derived
    // text and the MAC text may be 48 digits long. After a failure in this loop the texts must not
    // be taken for the master keys.
    for (const Work& work : {Work{strAUTKey, "AUT", aut}, Work{strMACKey, "MAC", mac}, Work{strKEKKey, "KEK", kek}}) {
        if (!modCryptoAPI::Create3DESSessionKey(work.key)) {
            handles.Release();
            return fail(QString(kSessionKeyText).arg(work.word));
        }
        QString cipher[2];
        // Each half, bytes 0 to 7 and 8 to 15, is encrypted on its own from the zero IV. Padding
        // turns its 8 bytes into 16, or 32 hex digits; only the first 16 digits, the cipher text
        // of the half itself, are used below.
        for (int half = 0; half < 2; ++half) {
            std::vector<std::uint8_t> data(work.block.begin() + 8 * half, work.block.begin() + 8 * half + 8);
            if (!modCryptoAPI::EncryptData(data, cipher[half])) {
                handles.Release();
                return fail(QString(kEncryptText).arg(work.word));
            }
        }
        // The derived key replaces the master key's text, which goes wiped.
        QString derived;
        // Room for both halves up front, so appending does not reallocate and leave a copy of key
        // text in freed memory.
        derived.reserve(32);
        derived.append(QStringView(cipher[0]).left(16)).append(QStringView(cipher[1]).left(16));
        qtapp::Wipe(work.key);
        work.key.swap(derived);
        qtapp::Wipe(cipher[0]);
        qtapp::Wipe(cipher[1]);
        modCryptoAPI::DestroySessionKey();
    }
    handles.Release();
    return true;
}

namespace {

class IopDiversifyCard : public DiversifyCard {
public:
    explicit IopDiversifyCard(IOPLib::CardPtr card) : m_card(std::move(card)) {}

    bool BeginTransaction() override { return m_card->BeginTransaction(); }
    bool EndTransaction() override { return m_card->EndTransaction(); }

    bool SelectLoader(const std::vector<std::uint8_t>& aid) override
    {
        QByteArray bytes(reinterpret_cast<const char*>(aid.data()), static_cast<qsizetype>(aid.size()));
        return Loader().SelectAID(bytes);
    }

    bool ReadCardData(std::vector<std::uint8_t>& data) override
    {
        QByteArray bytes;
        const bool ok = Loader().ReadCardData(bytes);
        data.assign(bytes.begin(), bytes.end());
        return ok;
    }

private:
    // The card manager object, one for the selection and the read.
    IOPLib::Loader& Loader()
    {
        if (!m_loader)
            m_loader = m_card->NewLoader();
        return *m_loader;
    }

    IOPLib::CardPtr m_card;
    IOPLib::LoaderPtr m_loader;
};

} // namespace

std::unique_ptr<DiversifyCard> DiversifyCardOf(IOPLib::CardPtr card)
{
    // A null card gives a null adapter, which ReadCard answers with false.
    if (!card)
        return nullptr;
    return std::make_unique<IopDiversifyCard>(std::move(card));
}

} // namespace vrlZeph
