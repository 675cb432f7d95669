// The editor over a simulated Java card in the embedded reader, through the
// real card objects: the suite's load files and AIDs on the page, the host's
// events, the card image and the error trap's reports.
#pragma once

#include "JavaPersoFixture.h"

#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cci/Card.h"
#include "cci/Pin.h"
#include "errortrap/ErrorTrap.h"
#include "iop/testing/SimulatedCard.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// True when value verifies as PIN number on the card in the simulated
// reader, through a card-library connection of its own (a card the library
// cannot open verifies nothing).
inline bool VerifiesOnCard(int number, const char* value)
{
    try {
        cci::CCardHandle card(iop::testing::kReader);
        card->Pin(number)->Verify(
            scu::SecureBytes(reinterpret_cast<const unsigned char*>(value), std::strlen(value)));
        return true;
    } catch (...) {
        return false;
    }
}

class CardRunTest : public JavaPersoTest {
protected:
    void SetUp() override
    {
        JavaPersoTest::SetUp();
        m_previousTrap = errortrap::SetDialogHook([this](const errortrap::Report& r) {
            trapped.push_back(r.number);
            if (std::getenv("VRL_PRINT_TRAPS"))
                std::fprintf(stderr, "trap %ld %s %s at %s\n", r.number, r.source.c_str(), r.description.c_str(),
                             r.trace.empty() ? "" : r.trace.back().c_str());
        });
    }
    void TearDown() override
    {
        errortrap::SetDialogHook(m_previousTrap);
        JavaPersoTest::TearDown();
    }
    void Connect(const char* model)
    {
        image = iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), false));
        RUDEdi::SetCardFactory({});
        MakeEditor();
        FillSuitePage(*zeph);
        ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
        QObject::connect(zeph.get(), &vrlZeph::Zeph::PersoCompleted, [this] { events << "PersoCompleted"; });
        ShowJavaPage(*zeph);
        events.clear();
        MsgBoxDouble::Reset();
    }
    QStringList Dump() const { return ImageDump(image); }
    // Writes the dump of a golden file into the build folder, to compare by eye.
    void Keep(const char* name) const
    {
        QFile out(QString(DUMPS) + "/" + name);
        if (out.open(QIODevice::WriteOnly))
            out.write(Dump().join('\n').toUtf8());
    }
    std::filesystem::path image;
    std::vector<long> trapped;

private:
    errortrap::DialogHook m_previousTrap;
};

