#include "vrlZeph/PinCards.h"

#include "ax/Dispatch.h"

namespace vrlZeph::pincards {
namespace {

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
    return answer.typeId() == QMetaType::Bool && answer.toBool();
}

bool Call(QObject& object, const char* member, const QVariantList& args)
{
    return IsExactTrue(ax::CallMethod(object, QString::fromLatin1(member), args));
}

QString HexNumber(std::int32_t number)
{
    return QString::number(static_cast<std::uint32_t>(number), 16).toUpper();
}

QString StatusText(const IOPLib::Status& status)
{
    // A card's refusal names its status word already ("... (63C9)"): the number is given once.
    QString description = status.Description();
    const QString word = " (" + QString::number(static_cast<std::uint32_t>(status.Code()) & 0xFFFFU, 16)
                                    .toUpper()
                                    .rightJustified(4, QLatin1Char('0')) + ")";
    if (description.endsWith(word))
        description.chop(word.size());
    return description + " (0x" + HexNumber(status.Code()) + ")";
}

QString LastStatusText(const RUDEdi::CardPtr& cci)
{
    return StatusText(*IopCardOf(cci)->GetLastError());
}

bool IsPinError(long number)
{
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
    RUDEdi::PinPolicyPtr policy = PolicyOf(cci);
    policy->SelectPin(pin);
    QString text;
    for (const QString& line : policy->Description())
        text += line + "\r\n";
    return text;
}

} // namespace vrlZeph::pincards
