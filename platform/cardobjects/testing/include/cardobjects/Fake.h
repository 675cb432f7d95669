// Scriptable stand-ins of the card objects, with the same interfaces.
#pragma once

#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include <QStringList>

#include <map>

namespace cardobjects::testing {

class FakeSystem final : public IOPLib::System {
public:
    // The status every Status call answers.
    bool succeeded = true;
    std::int32_t code = 0;
    QString description = "The operation completed successfully.";

    IOPLib::StatusPtr GetStatus() override;

    void RaiseCardInserted(const QString& reader) { emit CardInserted(reader); }
    void RaiseCardRemoved(const QString& reader) { emit CardRemoved(reader); }
    void RaiseReaderRemoved(const QString& reader) { emit ReaderRemoved(reader); }
};

class FakeCard final : public RUDEdi::Card {
public:
    QStringList readers;                   // the readers that answer Connect with True
    QStringList calls;                     // member names, in call order
    std::map<QString, long> raises;        // member name -> error number it raises

    std::int32_t State() const override { return m_reader.isEmpty() ? 1 : 0; }
    bool Connect(const QString& reader) override;
    bool Disconnect() override;
    const QString& ConnectedReader() const { return m_reader; }

private:
    void Enter(const char* member);
    QString m_reader;
};

} // namespace cardobjects::testing
