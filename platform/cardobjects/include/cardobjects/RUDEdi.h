// The card interface object library "vrlCCci" (namespace RUDEdi): the card
// object over the card library.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace RUDEdi {

inline constexpr const char* kSource = "RUDEdi";
inline constexpr const char* kCardClsid = "D0A37A50-7F42-42BD-988B-E6C4F6FC50C1";
inline constexpr const char* kCardIid = "A6F7CC74-7CBE-4873-B1C6-0B8ACC8479AD";

// A card object: new ones are unconnected.
class Card : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::int32_t State READ State)

public:
    // 1 when the object holds no card, else 0.
    virtual std::int32_t State() const = 0;

public slots:
    // True when the card in the named reader is now connected.
    virtual bool Connect(const QString& reader) = 0;
    // True also for an unconnected object.
    virtual bool Disconnect() = 0;
};
using CardPtr = std::shared_ptr<Card>;

using CardFactory = std::function<CardPtr()>;
CardPtr CreateCard();
CardFactory SetCardFactory(CardFactory factory);
CardPtr CreateRealCard();

} // namespace RUDEdi
