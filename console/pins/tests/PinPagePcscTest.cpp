// Set PIN on the GSC-IS card in the virtual reader of a real pcscd.
#include "BridgedCard.h"

#include "GscisCards.h"
#include "Helpers.h"
#include "MyApp.h"
#include "PinForm.h"

#include "cardsim/GscisEdgeCard.h"
#include "pkv/pkv.h"
#include "qttesting/Application.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

class PinPagePcsc : public iop::testing::CBridgedCardTest {
protected:
    // Insert takes a card built on the spot, so each test of this fixture has a card object of its
    // own and a changed PIN stays with it.
    void InsertCard() override { Insert(cardsim::CGscisEdgeCard()); }
};

TEST_F(PinPagePcsc, SetPinGoesToTheCardAndTheCache)
{
    qttesting::Application();
    SetCommandLineText("");
    std::vector<std::pair<QString, int>> boxes;
    SetMessageBoxHook([&](const QString& text, int kind, QWidget*) { boxes.push_back({text, kind}); });
    gscistest::InstallGscProxy();
    ImplKSV_PIN_Form::ForgetGscResult();
    {
        // The block ends the three objects in reverse order: the page, which holds a pointer to
        // the card, then the card, then the application object.
        CMyApp app;
        app.SetReader(iop::testing::kVirtualReader);
        app.SetCardPresent(true);
        pkv::CCard card;
        card.Connect(iop::testing::kVirtualReader);
        ImplKSV_PIN_Form page;
        page.SetCard(&card, true);
        page.SetPinNewLineEdit->setText("13572468");
        page.SetPinConfirmLineEdit->setText("13572468");
        page.SetPinInitialPinCheckBox->setChecked(true);
        page.SetPinBtn->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], std::make_pair(QString("PIN set successfully."), int(mkNone)));
        // The cached PIN is looked up under the reader's name, the one both the application and
        // the card were given.
        EXPECT_EQ(app.m_pinCacheClient.GetPin(iop::testing::kVirtualReader, 1, 0), Secure("13572468"));
        // The cache entry alone would not prove that the card took the PIN, so the card is asked
        // too.
        card.VerifyCHV(Secure("13572468"));
        // The page lets go of the card before the connection is closed.
        page.ClearCard();
        card.Disconnect();
    }
    SetMessageBoxHook({});
}

} // namespace
