// The files that find and describe an ISO 7816-15 application (EF.DIR with
// its templates and their DDO, CIAInfo, the ODF) read from a card, and the
// directory records. The first byte picks the decoder, the rest is the file.
#include "../Fuzz.h"

#include "iso/ApplicationFiles.h"
#include "iso/Card.h"
#include "iso/CardTransport.h"

#include "iop/SmartCard.h"

#include <algorithm>
#include <cstring>

namespace {

using Bytes = scu::SecureArray<unsigned char>;

// A card with one transparent EF of the given content, whatever is selected.
class CFileCard : public iso::CCardTransport {
public:
    explicit CFileCard(Bytes content) : m_content(std::move(content)) {}

    void SendCardAPDUEx(BYTE, BYTE ins, BYTE p1, BYTE p2, BYTE, const BYTE*, DWORD& replyLength, BYTE* reply,
                        BYTE leByte, WORD& status) override
    {
        Bytes answer;
        status = 0x9000;
        if (ins == 0xA4) {
            if (p2 != 0x0C)
                answer = Fcp();
        } else if (ins == 0xB0 && !(p1 & 0x80)) {
            std::size_t offset = static_cast<std::size_t>(p1 << 8 | p2);
            std::size_t length = leByte ? leByte : 256;
            if (offset < m_content.size())
                answer = m_content.substr(offset, std::min(length, m_content.size() - offset));
            else
                status = 0x6B00;
        } else {
            status = 0x6D00;
        }
        replyLength = static_cast<DWORD>(std::min<std::size_t>(answer.size(), replyLength));
        if (replyLength)
            std::memcpy(reply, answer.data(), replyLength);
        if (status != 0x9000)
            throw iop::CSmartCard::Exception(status);
    }
    void ResetCard() override {}

private:
    // 62 { 80 size, 82 01 (transparent EF), 8A 05 (activated), 8C 00 (no
    // conditions) }: the parser requires the last two.
    Bytes Fcp() const
    {
        auto size = static_cast<std::uint16_t>(std::min<std::size_t>(m_content.size(), 0x7FFF));
        return Bytes{0x62, 0x0D, 0x80, 0x02, static_cast<unsigned char>(size >> 8),
                     static_cast<unsigned char>(size), 0x82, 0x01, 0x01, 0x8A, 0x01, 0x05, 0x8C, 0x01, 0x00};
    }

    Bytes m_content;
};

iso::CPath PathOf(const Bytes& efid)
{
    iso::CPath path;
    path.SetEfidOrPath(efid);
    return path;
}

void ReadTemplate(const iso::CApplicationTemplate& application)
{
    application.Encode();
    if (!application.DiscretionaryTemplate().empty())
        fuzz::Refusable([&] { iso::CDDO(application.DiscretionaryTemplate()).Encode(); });
}

void Decode(std::uint8_t selector, const Bytes& content)
{
    const Bytes aid{0xA0, 0x00, 0x00, 0x00, 0x63};
    CFileCard transport(content);
    iso::CCard card(&transport);
    switch (selector % 6) {
    case 0: {
        iso::CDIRFile dir(&card, PathOf({0x2F, 0x00}));
        dir.Load();
        for (const iso::CApplicationTemplate& application : dir.Templates())
            ReadTemplate(application);
        dir.Encode();
        break;
    }
    case 1: {
        iso::CCIAInfoFile info(&card, aid, PathOf({0x50, 0x32}));
        info.Load();
        info.Encode();
        break;
    }
    case 2: {
        iso::CODFFile odf(&card, aid, PathOf({0x50, 0x31}));
        odf.Load();
        odf.Encode();
        break;
    }
    case 3:
        iso::SplitDirectoryRecords(content);
        break;
    case 4:
        ReadTemplate(iso::CApplicationTemplate(content));
        break;
    default:
        iso::CDDO(content).Encode();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    fuzz::Refusable([&] { Decode(data[0], Bytes(data + 1, size - 1)); });
    return 0;
}
