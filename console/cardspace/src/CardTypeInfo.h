// The card's total memory, its mask's size and its name, with the fallback
// figures of the maker's 32K Java card, and the names of the card OS families.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <map>

namespace gscp {
class CGscCard;
}

class CCardTypeInfo {
    Q_DECLARE_TR_FUNCTIONS(CCardTypeInfo)
public:
    static constexpr std::uint32_t kDefaultMaskSize = 4768;
    static constexpr std::uint32_t kDefaultCardSize = 32768;

    CCardTypeInfo();
    virtual ~CCardTypeInfo() = default;
    CCardTypeInfo(const CCardTypeInfo&) = default;
    CCardTypeInfo& operator=(const CCardTypeInfo&) = default;

    // Reads the properties; true in every case.
    bool Identify(gscp::CGscCard& card);
    // Any failure gives the 32K card's figures and name.
    void ReadProperties(gscp::CGscCard& card);
    // What the card reported: a size of 0 takes its default.
    void SetProperties(std::uint32_t maskSize, std::uint32_t cardSize, const QString& cardName);
    // The 32K card's figures and name.
    void SetUnreadable();

    std::uint32_t m_maskSize = 0;
    std::uint32_t m_cardSize = 0;
    QString m_cardName;
    std::map<std::uint8_t, QString> m_typeNames;
};
