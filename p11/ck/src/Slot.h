// A slot: one PC/SC reader, holding a token when the card library
// recognises the card in it.
#pragma once

#include "Cryptoki.h"

#include "cci/Handles.h"
#include "iop/Marker.h"

#include <cstdint>
#include <optional>
#include <string>

namespace p11 {

class CSlot {
public:
    CSlot(CK_SLOT_ID id, std::string reader);

    CK_SLOT_ID Id() const { return m_id; }
    const std::string& Reader() const { return m_reader; }

    bool HasToken() const;
    void GetSlotInfo(CK_SLOT_INFO& info) const;
    // Without a token raises CError: CKR_TOKEN_NOT_PRESENT for an empty
    // reader, CKR_TOKEN_NOT_RECOGNIZED for a card of no known format,
    // CKR_DEVICE_ERROR when the card cannot be read.
    void GetTokenInfo(CK_TOKEN_INFO& info) const;

private:
    // What the token reported: its texts, that the reader is empty, or that
    // the card is of no known format. It is kept while no card came or went
    // and the content marker stays as it was after the reading, so that a
    // query of a known token sends nothing to the card. A reset changes
    // nothing a token reports, so it does not count.
    struct Report {
        std::uint32_t cardEvents = 0;
        iop::CMarker content{iop::mtContent};
        CK_RV rv = CKR_OK;
        CK_TOKEN_INFO info{};
    };
    bool Current(const Report& report) const;
    Report Token() const;
    Report ReadToken() const;

    CK_SLOT_ID m_id;
    std::string m_reader;
    iop::CSharedMarker m_markers;
    mutable std::optional<Report> m_token;
};

} // namespace p11
