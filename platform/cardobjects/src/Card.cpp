/*
 * Hands out card objects, from an installed factory if there is one and otherwise over the iop
 * library. CreateCard looks the factory up on each call, so a change by SetCardFactory affects
 * later cards and leaves existing ones alone. SetCardFactory returns the previous factory, which
 * lets a caller put it back.
 */
#include "cardobjects/RUDEdi.h"

#include "ax/Error.h"
#include "iop/IOP.h"
#include "scu/Exception.h"

namespace RUDEdi {
namespace {

CardFactory& Factory()
{
    static CardFactory* factory = new CardFactory; // lives as long as the process
    return *factory;
}

class RealCard final : public Card {
public:
    std::int32_t State() const override { return m_card ? 0 : 1; }

    bool Connect(const QString& reader) override
    {
        try {
            m_card = iop::CIOP::Connect(reader.toStdString());
            return true;
        } catch (const scu::Exception& e) {
            // Narrowing to 32 bits first keeps a code such as 0x8010002A negative even where long
            // has 64 bits.
            throw ax::RuntimeError(static_cast<long>(static_cast<std::int32_t>(e.Error())), kSource,
                                   e.DescriptionA() ? e.DescriptionA() : "");
        }
    }

    bool Disconnect() override
    {
        m_card.reset();
        return true;
    }

private:
    std::unique_ptr<iop::CSmartCard> m_card;
};

} // namespace

CardPtr CreateRealCard() { return std::make_shared<RealCard>(); }

CardPtr CreateCard()
{
    if (Factory())
        return Factory()();
    return CreateRealCard();
}

CardFactory SetCardFactory(CardFactory factory)
{
    CardFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

} // namespace RUDEdi
