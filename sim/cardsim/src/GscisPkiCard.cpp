/*
 * Answers two kinds of selected application: a properties applet and a set of PKI applets that
 * hold a certificate buffer and an RSA key. Execute lets SELECT through under class 00 and sends
 * commands of class 80 to the handler of the current selection, so a SELECT has to come first. The
 * PIN, its try counter and the verified flag are shared by all applets: a VERIFY under one applet
 * also opens the private keys of the others until a wrong PIN or a reset. StoreLines and
 * RestoreLines carry the persistent part to and from an image, while selection, read offset and
 * verification are session state.
 */
#include "cardsim/GscisPkiCard.h"

#include "Rsa.h"

#include <algorithm>

namespace cardsim {
namespace {

constexpr std::uint8_t kGscisClass = 0x80;
constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsVerify = 0x20;
constexpr std::uint8_t kInsChange = 0x24;
constexpr std::uint8_t kInsPinChanged = 0x26;
constexpr std::uint8_t kInsReadBuffer = 0x36;
constexpr std::uint8_t kInsCompute = 0x42;
constexpr std::uint8_t kInsGetProperties = 0x56;

constexpr std::size_t kPropertiesLength = 46;
// Index into the properties, so any properties block has to hold at least 19 bytes; RestoreLines
// enforces this.
constexpr std::size_t kMustChangeByte = 18;
constexpr std::size_t kModulusLength = 128;
constexpr std::size_t kPinLength = 8;

const Bytes kPropertiesAid = {0xA0, 0x00, 0x00, 0x00, 0x79, 0x03, 0x00};
// One more byte follows the prefix in a SELECT, and its value is the applet index.
const Bytes kPkiAidPrefix = {0xA0, 0x00, 0x00, 0x00, 0x79, 0x01};

Bytes DefaultProperties()
{
    Bytes properties(kPropertiesLength, 0);
    properties[5] = 6;   // minimum PIN length
    properties[6] = 8;   // maximum PIN length
    properties[19] = 8;  // padded PIN length
    return properties;
}

std::uint16_t MoreToCome(std::size_t remaining)
{
    // The low byte tells how many bytes are left, and 0 stands for 256 or more: 44 left gives
    // 632C, 300 left gives 6300.
    return static_cast<std::uint16_t>(0x6300 | (remaining >= 256 ? 0 : remaining));
}

} // namespace

CGscisPkiCard::CGscisPkiCard() : m_properties(DefaultProperties())
{
    SetAtr(MakeAtr("VDV-GSC PKI"));
    SetSerialNumber({0x56, 0x44, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x01});
    // Six digits filled up with FF to kPinLength. Verify compares all bytes, so the host has to
    // send the filler too.
    SetPin({'1', '2', '3', '4', '5', '6', 0xFF, 0xFF}, 3);
}

void CGscisPkiCard::SetApplet(std::size_t index, const Applet& applet) { m_applets.at(index) = applet; }

void CGscisPkiCard::SetPin(const Bytes& pin, std::uint8_t tries)
{
    // Setting a PIN also refills the counter, because the same number becomes both the tries left
    // and the maximum.
    m_pin = pin;
    m_tries = m_maxTries = tries;
}

ResponseApdu CGscisPkiCard::Execute(const CommandApdu& c)
{
    if (c.cla == 0x00 && c.ins == kInsSelect)
        return Select(c);
    if (c.cla != kGscisClass)
        return swClaNotSupported;
    switch (m_selected) {
    case Selected::Properties:
        return PropertiesCommand(c);
    case Selected::Pki:
        return PkiCommand(c);
    default:
        return swConditionsNotSatisfied;
    }
}

ResponseApdu CGscisPkiCard::Select(const CommandApdu& c)
{
    if (c.p1 != 0x04)
        return swFileNotFound;
    if (c.data == kPropertiesAid) {
        m_selected = Selected::Properties;
        return swOk;
    }
    bool pki = c.data.size() == kPkiAidPrefix.size() + 1 &&
               std::equal(kPkiAidPrefix.begin(), kPkiAidPrefix.end(), c.data.begin());
    // kAppletCount serves as the "no match" index, so one range test covers a foreign AID and an
    // index that is too high. A refused SELECT leaves the earlier selection as it was.
    std::size_t index = pki ? c.data.back() : kAppletCount;
    if (index >= kAppletCount || !m_applets[index])
        return swFileNotFound;
    m_selected = Selected::Pki;
    m_applet = index;
    // Each successful SELECT starts the buffer again from its first byte; ReadBuffer itself never
    // rewinds.
    m_readOffset = 0;
    return swOk;
}

ResponseApdu CGscisPkiCard::PropertiesCommand(const CommandApdu& c)
{
    switch (c.ins) {
    case kInsGetProperties:
        // The expected length has to match exactly. With the default 46 bytes another length is
        // answered with 6C2E, which tells the host what to ask for.
        if (c.ne != m_properties.size())
            return static_cast<std::uint16_t>(0x6C00 | (m_properties.size() & 0xFF));
        return m_properties;
    case kInsChange: {
        if (c.p1 != 0x01 || c.data.size() != 2 * kPinLength)
            return swWrongParameters;
        // The data is the old PIN followed by the new one, 8 bytes each. Checking the old one
        // through Verify means that a wrong value costs a try and a right one also sets
        // m_verified.
        ResponseApdu checked = Verify(Bytes(c.data.begin(), c.data.begin() + kPinLength));
        if (checked.sw != swOk)
            return checked;
        m_pin.assign(c.data.begin() + kPinLength, c.data.end());
        MarkChanged();
        return swOk;
    }
    case kInsPinChanged:
        if (c.data.size() != 1)
            return swWrongLength;
        m_properties[kMustChangeByte] = c.data[0];
        MarkChanged();
        return swOk;
    default:
        return swInsNotSupported;
    }
}

ResponseApdu CGscisPkiCard::PkiCommand(const CommandApdu& c)
{
    switch (c.ins) {
    case kInsVerify:
        return Verify(c.data);
    case kInsReadBuffer:
        return ReadBuffer(c);
    case kInsCompute:
        return Compute(c);
    default:
        return swInsNotSupported;
    }
}

// A blocked counter is tested before the comparison, so once it is 0 even the right PIN is
// refused.
ResponseApdu CGscisPkiCard::Verify(const Bytes& pin)
{
    if (m_tries == 0)
        return swAuthenticationBlocked;
    if (pin != m_pin) {
        --m_tries;
        m_verified = false;
        MarkChanged();
        // The tries left travel in the low bits of the status word: after the first wrong PIN out
        // of three, they hold 2.
        return static_cast<std::uint16_t>(swVerifyFailed | m_tries);
    }
    // The image is marked as changed only when the counter really moves, so repeated good PINs
    // cause no new store.
    if (m_tries != m_maxTries) {
        m_tries = m_maxTries;
        MarkChanged();
    }
    m_verified = true;
    return swOk;
}

ResponseApdu CGscisPkiCard::ReadBuffer(const CommandApdu& c)
{
    const Bytes& buffer = m_applets[m_applet]->buffer;
    if (buffer.empty())
        return swDataNotFound;
    // Each call continues where the last one stopped. A 300-byte buffer read with ne = 128 gives
    // 128 bytes and 63AC (172 left), 128 bytes and 632C (44 left), then 44 bytes and swOk.
    std::size_t part = std::min(c.ne, buffer.size() - m_readOffset);
    Bytes data(buffer.begin() + static_cast<long>(m_readOffset),
               buffer.begin() + static_cast<long>(m_readOffset + part));
    m_readOffset += part;
    std::size_t remaining = buffer.size() - m_readOffset;
    return ResponseApdu(std::move(data), remaining ? MoreToCome(remaining) : std::uint16_t{swOk});
}

ResponseApdu CGscisPkiCard::Compute(const CommandApdu& c)
{
    if (!m_verified)
        return swSecurityNotSatisfied;
    // The input has to be a full block of the modulus length; the host does the padding and none
    // is added here.
    if (c.data.size() != kModulusLength)
        return swWrongLength;
    const Applet& applet = *m_applets[m_applet];
    RsaKey key{applet.modulus, applet.publicExponent, applet.privateExponent};
    std::optional<Bytes> result = RsaPrivate(key, c.data);
    if (!result)
        return swWrongData;
    return *result;
}

void CGscisPkiCard::OnReset()
{
    // The try counter is not touched, so a reset does not give back tries that wrong PINs have
    // used.
    m_selected = Selected::None;
    m_applet = 0;
    m_readOffset = 0;
    m_verified = false;
}

void CGscisPkiCard::StoreLines(std::vector<CImageLine>& lines) const
{
    lines.push_back(CImageLine("properties").SetHex("value", m_properties));
    lines.push_back(CImageLine("pin").SetHex("value", m_pin).SetNumber("tries", m_tries).SetNumber("max", m_maxTries));
    for (std::size_t i = 0; i < kAppletCount; ++i) {
        if (!m_applets[i])
            continue;
        const Applet& applet = *m_applets[i];
        lines.push_back(CImageLine("applet", {std::to_string(i)})
                            .SetHex("buffer", applet.buffer)
                            .SetHex("n", applet.modulus)
                            .SetHex("e", applet.publicExponent)
                            .SetHex("d", applet.privateExponent));
    }
}

void CGscisPkiCard::RestoreLines(const std::vector<CImageLine>& lines)
{
    // The lines are read into a separate card first. If one of them fails by throwing, this card
    // keeps its old contents.
    CGscisPkiCard fresh;
    for (const auto& line : lines) {
        const std::string& keyword = line.Keyword();
        if (keyword == "properties") {
            fresh.m_properties = line.HexAttr("value");
            if (fresh.m_properties.size() <= kMustChangeByte)
                line.Fail("card properties too short");
        } else if (keyword == "pin") {
            fresh.m_pin = line.HexAttr("value");
            fresh.m_tries = static_cast<std::uint8_t>(line.NumberAttr("tries", 15));
            fresh.m_maxTries = static_cast<std::uint8_t>(line.NumberAttr("max", 15));
        } else if (keyword == "applet") {
            std::size_t index = line.Arg(0) == "0" ? 0 : line.Arg(0) == "1" ? 1 : line.Arg(0) == "2" ? 2 : kAppletCount;
            if (index >= kAppletCount)
                line.Fail("no such applet");
            fresh.m_applets[index] =
                Applet{line.HexAttr("buffer"), line.HexAttr("n"), line.HexAttr("e"), line.HexAttr("d")};
        } else {
            line.Fail("unknown line");
        }
    }
    m_properties = std::move(fresh.m_properties);
    m_pin = std::move(fresh.m_pin);
    m_tries = fresh.m_tries;
    m_maxTries = fresh.m_maxTries;
    m_applets = std::move(fresh.m_applets);
    // The new image may lack the applet that is selected. PkiCommand's handlers dereference it
    // unchecked, so the selection has to go.
    if (m_selected == Selected::Pki && !m_applets[m_applet])
        OnReset();
}

} // namespace cardsim
