/*
 * Keeps a card's sizes, name and family names. Identify goes through ReadProperties, which hands
 * the card's own figures to SetProperties or, on an exception, falls back to SetUnreadable, so
 * both sizes end up nonzero either way.
 */
#include "CardTypeInfo.h"

#include "gscp/GscCard.h"
#include "iop/SmartCard.h"

CCardTypeInfo::CCardTypeInfo()
{
    m_typeNames[1] = tr("File System Card");
    m_typeNames[2] = tr("JavaCard(tm)");
    m_typeNames[3] = tr("Multos Card");
}

bool CCardTypeInfo::Identify(gscp::CGscCard& card)
{
    ReadProperties(card);
    return true;
}

void CCardTypeInfo::ReadProperties(gscp::CGscCard& card)
{
    try {
        const iop::CSmartCard& smartCard = card.SmartCard();
        const iop::CCardProperties& properties = smartCard.Properties();
        // The arguments are evaluated before SetProperties runs, so a getter that throws leaves no
        // half-written mix.
        SetProperties(properties.MaskSize(), properties.CardSize(), QString::fromStdString(smartCard.getCardName()));
    } catch (...) {
        SetUnreadable();
    }
}

void CCardTypeInfo::SetProperties(std::uint32_t maskSize, std::uint32_t cardSize, const QString& cardName)
{
    m_maskSize = maskSize ? maskSize : kDefaultMaskSize;
    m_cardSize = cardSize ? cardSize : kDefaultCardSize;
    m_cardName = cardName;
}

void CCardTypeInfo::SetUnreadable()
{
    m_maskSize = kDefaultMaskSize;
    m_cardSize = kDefaultCardSize;
    m_cardName = tr("Tandrel 32K card");
}
