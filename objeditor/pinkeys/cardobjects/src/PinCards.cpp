/*
 * Reaches the card objects through the card-interface card and turns their answers into results
 * and texts for the dialogs. A null card, I/O card or policy raises an error here, so callers need
 * not test for it. Status texts are built in layers: LastStatusText fetches the status, StatusText
 * appends the code, StatusWords chooses the wording. Nothing is kept between calls.
 */
#include "vrlZeph/PinCards.h"

#include "ax/Dispatch.h"

namespace vrlZeph::pincards {
namespace {

// Hands back the caller's own reference, so the result lives only as long as the argument.
const RUDEdi::CardPtr& Require(const RUDEdi::CardPtr& cci)
{
    if (!cci)
        throw ax::RuntimeError(ax::errNoObject, "vrlZeph");
    return cci;
}

} // namespace

IOPLib::CardPtr IopCardOf(const RUDEdi::CardPtr& cci)
{
    IOPLib::CardPtr iop = Require(cci)->GetIOPCard();
    if (!iop)
        throw ax::RuntimeError(ax::errNoObject, "vrlZeph");
    return iop;
}

IOPLib::LoaderPtr LoaderOf(const RUDEdi::CardPtr& cci)
{
    return IopCardOf(cci)->NewLoader();
}

RUDEdi::PinPolicyPtr PolicyOf(const RUDEdi::CardPtr& cci)
{
    RUDEdi::PinPolicyPtr policy = Require(cci)->GetPinPolicy();
    if (!policy)
        throw ax::RuntimeError(ax::errNoObject, "vrlZeph");
    return policy;
}

std::int32_t CardTypeOf(const RUDEdi::CardPtr& cci)
{
    return IopCardOf(cci)->CardType();
}

bool IsExactTrue(const QVariant& answer)
{
    // The type test comes first because toBool alone would also convert the number 1 to true.
    return answer.typeId() == QMetaType::Bool && answer.toBool();
}

bool Call(QObject& object, const char* member, const QVariantList& args)
{
    return IsExactTrue(ax::CallMethod(object, QString::fromLatin1(member), args));
}

QString HexNumber(std::int32_t number)
{
    // Without the unsigned cast a negative code would print with a minus sign; -2146435030 gives
    // 8010002A.
    return QString::number(static_cast<std::uint32_t>(number), 16).toUpper();
}

QString StatusWords(const IOPLib::Status& status, const QString& key)
{
    // A card's refusal names its status word already ("... (63C9)"): the number is given once.
    QString description = status.Description();
    const auto code = static_cast<std::uint32_t>(status.Code());
    const QString word = " (" + QString::number(code & 0xFFFFU, 16).toUpper().rightJustified(4, QLatin1Char('0')) + ")";
    if (description.endsWith(word))
        description.chop(word.size());
    const bool failed = (code & 0xFFF0U) == 0x63C0U, blocked = code == 0x6983U;
    // A named key replaces the card's text entirely: 63C2 with "transport key" ends as "The card
    // refused the transport key. 2 tries left."
    if (!key.isEmpty() && failed)
        description = "The card refused the " + key + ".";
    else if (!key.isEmpty() && blocked)
        description = "The " + key + " is blocked.";
    if (failed) {
        const unsigned tries = code & 0xFU;
        if (!description.isEmpty() && !description.endsWith('.'))
            description += '.';
        description += tries == 0 ? QStringLiteral(" No tries left.")
                       : tries == 1 ? QStringLiteral(" 1 try left.")
                                    : QStringLiteral(" %1 tries left.").arg(tries);
    }
    return description;
}

QString StatusText(const IOPLib::Status& status, const QString& key)
{
    return StatusWords(status, key) + " (0x" + HexNumber(status.Code()) + ")";
}

QString LastStatusText(const RUDEdi::CardPtr& cci, const QString& key)
{
    return StatusText(*IopCardOf(cci)->GetLastError(), key);
}

bool IsPinError(long number)
{
    // The cast keeps the low 32 bits, so a negative error number matches the unsigned constants.
    const auto code = static_cast<std::uint32_t>(number);
    return code == 0x8010002AU || code == 0x8010002BU || code == 0x8010006BU;
}

QString PinErrorText(const QString& prefix, const ax::RuntimeError& error)
{
    QString text = prefix;
    if (!error.Description().empty())
        text += " - " + QString::fromStdString(error.Description());
    return text;
}

QString PolicyText(const RUDEdi::CardPtr& cci, int pin)
{
    // Held in one variable because PolicyOf fetches again at each call, and the PIN selection must
    // apply to the object that is read.
    RUDEdi::PinPolicyPtr policy = PolicyOf(cci);
    policy->SelectPin(pin);
    QString text;
    for (const QString& line : policy->Description())
        text += line + "\r\n";
    return text;
}

} // namespace vrlZeph::pincards
