/*
 * Turns cause codes into texts and builds the exception that carries them. The type of the code
 * picks the table: the layer's own causes and the card's causes are looked up separately. The
 * exception composes its narrow and wide texts once, in its constructor, so the description calls
 * only hand out pointers, valid as long as the exception lives.
 */
#include "iop/Errors.h"
#include "iop/SmartCard.h"

#include "scu/LocaleInterface.h"
#include "win/text.h"

#include <iterator>

namespace iop {

const CauseDescriptionEntry kCauseTexts[] = {
    {ccInvalidParameter, 21001}, {ccBadResponse, 21002}, {ccBufferTooSmall, 21003},
    {ccCardImage, 21004},        {ccReaderConfiguration, 21005}, {ccSharedState, 21006},
};
const std::size_t kCauseTextCount = std::size(kCauseTexts);

const CauseDescriptionEntry kCardCauseTexts[] = {
    {scUnknownStatus, 22001},        {scWrongLength, 22002},         {scWrongLe, 22003},
    {scWrongParameters, 22004},      {scInsNotSupported, 22005},     {scClaNotSupported, 22006},
    {scFileNotFound, 22007},         {scRecordNotFound, 22008},      {scDataNotFound, 22009},
    {scSecurityNotSatisfied, 22010}, {scChvFailed, 22011},           {scChvBlocked, 22012},
    {scConditionsNotSatisfied, 22013}, {scCommandNotAllowed, 22014}, {scSecureMessaging, 22015},
    {scFileIncompatible, 22016},     {scNotEnoughMemory, 22017},     {scFunctionNotSupported, 22018},
    {scEndOfFile, 22019},            {scMemoryFailure, 22020},       {scWarning, 22021},
    {scPinPolicy, 22022},            {scLastCommandExpected, 22023}, {scInvalidData, 22024},
};
const std::size_t kCardCauseTextCount = std::size(kCardCauseTexts);

const char* DescribeCauseA(CauseCode cause) { return LookupCauseDescriptionA(cause, kCauseTexts, kCauseTextCount); }

const WCHAR* DescribeCauseW(CauseCode cause) { return LookupCauseDescriptionW(cause, kCauseTexts, kCauseTextCount); }

const char* DescribeCauseA(CardCauseCode cause)
{
    return LookupCauseDescriptionA(cause, kCardCauseTexts, kCardCauseTextCount);
}

const WCHAR* DescribeCauseW(CardCauseCode cause)
{
    return LookupCauseDescriptionW(cause, kCardCauseTexts, kCardCauseTextCount);
}

Exception::Exception(CauseCode cause, const std::string& detail) : ExcTemplate(cause), m_detail(detail)
{
    const char* text = iop::DescribeCauseA(cause);
    // A null lookup result still gives a message: the code's number stands in for the text. A
    // detail follows after one space, so an empty detail leaves no trailing blank.
    m_narrow = text ? text : "Card I/O error " + std::to_string(cause) + ".";
    if (!m_detail.empty())
        m_narrow += " " + m_detail;
    // Converted last, so that the wide text holds the detail too.
    m_wide = win::ToWide(m_narrow);
}

// The caller owns the copy, and gets null when there is no memory for the object.
scu::Exception* Exception::Clone() const { return new (std::nothrow) Exception(*this); }

void Exception::Raise() const { throw *this; }

const char* Exception::DescriptionA() const { return m_narrow.c_str(); }

const WCHAR* Exception::DescriptionW() const { return m_wide.c_str(); }

} // namespace iop
