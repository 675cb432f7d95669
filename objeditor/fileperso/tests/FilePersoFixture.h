// An editor in AdminStyle over a connected fake card of a chosen kind.
#pragma once

#include "MsgBoxDouble.h"

#include "vrlZeph/FilePerso.h"
#include "vrlZeph/Zeph.h"

#include "cardobjects/Fake.h"
#include "errortrap/ErrorTrap.h"
#include "qttesting/Application.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace fileperso {

using cardobjects::testing::FakeCard;

// The box and the card are doubles handed to the editor through its factories, so a test changes
// them directly and reads back what was shown or trapped.
class FilePersoFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        // The factories must be set before Zeph is built, and the static casts below hold because
        // its box and card come from them.
        IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        RUDEdi::SetCardFactory([] { return std::make_shared<FakeCard>(); });
        vrlZeph::ZeroRecordValues();
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<vrlZeph::Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        box = static_cast<MsgBoxDouble*>(zeph->ksmMsgBox);
        errortrap::SetDialogHook([this](const errortrap::Report& report) { trapped.push_back(report.number); });
        card = std::static_pointer_cast<FakeCard>(zeph->m_cciCard);
        card->readers = {"Reader 0"};
        card->Connect("Reader 0");
        card->iop->cardType = 1;
    }
    // The hook captures this fixture, so it has to go before the fixture does.
    void TearDown() override { errortrap::SetDialogHook({}); }

    void Kind(std::int32_t kind) { card->iop->cardType = kind; }

    QApplication& application = qttesting::Application();
    std::unique_ptr<vrlZeph::Zeph> zeph;
    MsgBoxDouble* box = nullptr;
    std::shared_ptr<FakeCard> card;
    std::vector<long> trapped;
};

// Hex text with a blank between bytes, as the tables write it.
inline QString Spaced(const QString& hex)
{
    QString out;
    // Steps two digits at a time: "01FF" becomes "01 FF". With an odd count the last digit stands
    // alone, as mid(i, 2) stops at the end of the text.
    for (int i = 0; i < hex.size(); i += 2) {
        if (i)
            out += ' ';
        out += hex.mid(i, 2);
    }
    return out;
}

inline QString Spaced(const vrlZeph::Bytes& bytes) { return Spaced(vrlZeph::ByteArrayToHexString(bytes)); }

} // namespace fileperso
