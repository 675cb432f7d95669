// Whole personalisations through the page on the simulated Java cards that
// run the suite's applets from the suite's load files: the card image after
// the run, as a golden dump.
#include "JavaCardRun.h"
#include "PulledCard.h"

#include "vrlZeph/AppletDeletions.h"
#include "vrlZeph/JavaPerso.h"
#include "vrlZeph/frmSetPIN.h"

#include "OpenSslTool.h"
#include "OutsideClients.h"
#include "Processes.h"

#include "cardsim/CardImage.h"
#include "cardsim/EditorCards.h"
#include "cardsim/SimulatedCard.h"
#include "cci/Card.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "errortrap/ErrorTrap.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <cstring>

namespace {

using vrlZeph::Zeph;

// A blank card of each generation, then the same card personalised again:
// each run leaves the golden image (the card key the PKI applet draws
// masked), the control reconnected with the user PIN verified, and the run's
// endings.
TEST_F(CardRunTest, BlankAndEarlierPersonalisedCardsGiveTheGoldenImage)
{
    struct Case {
        const char* model;
        const char* golden;
    } cases[] = {{"java-32k", "java-32k.dump"}, {"java-dev-32k", "java-dev-32k.dump"}};
    for (const Case& c : cases) {
        Connect(c.model);
        for (const char* round : {"blank", "again"}) {
            SCOPED_TRACE(round);
            zeph->SetGINAUserEX(vrlZeph::Admin_GINA);
            zeph->chkPersoGina[0]->SetValue(1);
            zeph->txtNumUserID[0]->SetText("2");
            ShowJavaPage(*zeph);
            zeph->m_bProfileChanged = true;
            events.clear();
            MsgBoxDouble::Reset();
            trapped.clear();
            zeph->cmdPersonalize->click();
            EXPECT_EQ(ShownTexts(), QStringList{"Personalization completed!"}) << c.model;
            EXPECT_TRUE(trapped.empty()) << c.model;
            const QStringList dump = Dump();
            EXPECT_EQ(dump, Golden(c.golden)) << c.model;
            if (dump != Golden(c.golden))
                Keep(c.golden);
            EXPECT_EQ(events.count("PersoCompleted"), 1) << c.model;
            ExpectCompletedRun(*zeph, events, c.model);
            EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabPersonalize) << c.model;
            // The tabs read the new card without a reconnection.
            EXPECT_EQ(zeph->m_CardState, 2) << c.model;
            EXPECT_EQ(zeph->vsTabMain->tabText(Zeph::TabPersonalize), "Repersonalize") << c.model;
            EXPECT_EQ(zeph->frmTab[Zeph::TabPIN]->text(), "\r\n   personalized") << c.model;
            EXPECT_EQ(zeph->txtCardLabel->text(), "Golden card") << c.model;
            EXPECT_TRUE(zeph->fraPINS[0]->isEnabled()) << c.model;

            // The card library reads the card as the profile made it.
            ASSERT_TRUE(zeph->m_cciCard) << c.model;
            RUDEdi::Card& card = *zeph->m_cciCard;
            EXPECT_EQ(card.Label(), "Golden card") << c.model;
            EXPECT_TRUE(card.CryptoAPIEnabled()) << c.model;
            EXPECT_TRUE(card.PKCS11Enabled()) << c.model;
            EXPECT_FALSE(card.KeyGenOnCard()) << c.model;
            EXPECT_TRUE(card.VerifyPin("1234", 0)) << c.model;
            EXPECT_FALSE(card.VerifyPin(vrlZeph::javaperso::kDefaultPersoPin, 1)) << c.model;
            const RUDEdi::PinPolicyPtr policy = card.GetPinPolicy();
            policy->SelectPin(0);
            EXPECT_EQ(policy->MinLength(), 4) << c.model;
            EXPECT_EQ(policy->MaxLength(), 8) << c.model;
            EXPECT_EQ(policy->AllowedClasses(), 0x3F) << c.model;
            EXPECT_TRUE(policy->ChangeAllowed()) << c.model;
            policy->SelectPin(2);
            EXPECT_EQ(policy->MinLength(), 8) << c.model;
            // Only the second generation writes the flag word that carries the change right.
            if (QString(c.model) == "java-32k") {
                EXPECT_FALSE(policy->ChangeAllowed()) << c.model;
            }
        }
    }
}

// A PIN below the stored policy's minimum is refused by the card (64 xx)
// until the retry dialog gives one that meets it.
TEST_F(CardRunTest, TheCardRefusesAPinBelowItsPolicy)
{
    Connect("java-32k");
    zeph->m_MinPIN = "6";
    QStringList offered;
    for (const char* pin : {"12345", "123456"})
        dialogs.actions.push_back([&offered, pin](QWidget* w) {
            auto* dialog = qobject_cast<vrlZeph::frmSetPIN*>(w);
            ASSERT_NE(dialog, nullptr);
            offered << dialog->txtPIN->Text();
            dialog->txtPIN->setText(pin);
            dialog->cmdMain[0]->click();
        });
    zeph->cmdPersonalize->click();
    EXPECT_EQ(dialogs.seen, (QStringList{"frmSetPIN", "frmSetPIN"}));
    EXPECT_EQ(offered, (QStringList{"1234", "12345"}));
    EXPECT_EQ(zeph->txtPerso[1]->Text(), "123456");
    EXPECT_EQ(zeph->m_strUserPIN, "123456");
    EXPECT_TRUE(Dump().filter(QRegularExpression("^pmpin \\S+ 0001 ")).value(0).endsWith("value=313233343536"));
    EXPECT_TRUE(trapped.empty());
}

// Personalised with one 1024-bit and one 2048-bit slot and key generation on,
// then let go by the editor: keys generated on the card through the card
// library sign as openssl checks. The first generation's install block has
// no 2048-bit count, so that card has 1024-bit slots only.
TEST_F(CardRunTest, KeysGeneratedOnThePersonalisedCardSign)
{
    const scu::Blob exponent = {0x01, 0x00, 0x01};
    const scu::Blob digestInfo = scu::BlobFromHexString("3021300906052B0E03021A05000414") + scu::Blob(20, 0x5C);
    struct Case {
        const char* model;
        unsigned slots2048;
    } cases[] = {{"java-32k", 1}, {"java-dev-32k", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Connect(c.model);
        zeph->m_NumIDs_2048 = "1";
        zeph->m_KeyGen = 1;
        zeph->cmdPersonalize->click();
        ASSERT_EQ(events.count("PersoCompleted"), 1) << ShownTexts().join('|').toStdString();
        zeph.reset();

        cci::CCardHandle card(iop::testing::kReader);
        EXPECT_TRUE(card->IsKeyGenerationEnabled());
        EXPECT_EQ(card->KeySlotCount(3), 1u);
        EXPECT_EQ(card->KeySlotCount(4), c.slots2048);
        card->Pin(0)->Verify(scu::SecureBytes(reinterpret_cast<const unsigned char*>("1234"), 4));
        for (int sizeIndex : {3, 4}) {
            SCOPED_TRACE(sizeIndex);
            const bool supported = sizeIndex == 3 || c.slots2048 > 0;
            EXPECT_EQ(card->IsKeyOperationSupported(sizeIndex, cci::coRsaKeyGeneration), supported);
            if (!supported)
                continue;
            cci::CPrivateKeyHandle key(card, 2);
            key->SetSign(true);
            const scu::Blob modulus = key->GenerateKeyPair(sizeIndex, exponent);
            EXPECT_EQ(modulus.size(), sizeIndex == 3 ? 128u : 256u);
            const auto publicKey = openssl::PublicKeyFile(modulus, exponent);
            EXPECT_TRUE(openssl::Verifies(publicKey, digestInfo, key->DoSign(scu::Reversed(digestInfo))));
        }
    }
}

// pkcs11-dump and PyKCS11 see the personalised card's token and its label.
TEST_F(CardRunTest, OutsideClientsSeeTheTokenWithTheLabel)
{
    Connect("java-32k");
    zeph->cmdPersonalize->click();
    ASSERT_EQ(events.count("PersoCompleted"), 1) << ShownTexts().join('|').toStdString();
    zeph.reset();
    ExpectOutsideClientsSeeToken("Golden card");
}

// Abort in the retry dialog: the clean-up leaves no package or instance of the run.
TEST_F(CardRunTest, AbortLeavesNothingOfTheRun)
{
    for (const char* model : {"java-32k", "java-dev-32k"}) {
        Connect(model);
        zeph->m_MinPIN = "6";
        zeph->cmdPersonalize->click();
        EXPECT_EQ(dialogs.seen.count("frmSetPIN"), 1) << model;
        dialogs.seen.clear();
        const QStringList dump = Dump();
        EXPECT_TRUE(dump.filter(QRegularExpression("^(instance|hosted|pmpin|pinmanager) ")).isEmpty())
            << model << dump.join('\n').toStdString();
        // The second generation keeps its Share package.
        EXPECT_EQ(dump.filter(QRegularExpression("^package ")).size(), QString(model) == "java-32k" ? 1 : 0) << model;
        EXPECT_TRUE(zeph->m_bConnected) << model;
        EXPECT_EQ(zeph->vsTabMain->CurrTab(), Zeph::TabPersonalize) << model;
        EXPECT_TRUE(trapped.empty()) << model;
    }
}

// An instance refused by the card (INSTALL for install answered 6A 80, the
// commands of its instruction before it passing), or the first generation's
// load: the clean-up of each leaves no instance and no package of the run
// but the second generation's Share package, which only the Pin Manager's
// clean-up deletes.
TEST_F(CardRunTest, RefusedInstancesAndLoadsAreCleanedUp)
{
    constexpr int kInstall = 0xE6, kLoad = 0xE8;
    struct Case {
        const char* model;
        int ins;
        unsigned before;  // commands of that instruction that pass (INSTALL for load and for install alike)
        const char* message;
        bool shareKept;
    } cases[] = {
        {"java-32k", kInstall, 3, "Error creating Pin Manager applet instance", false},
        {"java-32k", kInstall, 6, "Error creating PKI applet instance", true},
        {"java-32k", kInstall, 7, "Error creating GINA applet instance", true},
        // The PKI and GINA loads refused: the Pin Manager instance, which holds the personalisation PIN, goes too.
        {"java-32k", kInstall, 4, "Error loading PKI applet", false},
        {"java-32k", kInstall, 5, "Error loading GINA applet", false},
        {"java-dev-32k", kInstall, 1, "Error creating applet instance", false},
        {"java-dev-32k", kInstall, 2, "Error creating GINA applet instance", false},
        {"java-dev-32k", kLoad, 3, "Error loading applet", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Connect(c.model);
        zeph->SetGINAUserEX(vrlZeph::Admin_GINA);
        zeph->chkPersoGina[0]->SetValue(1);
        cardsim::InjectFault(image, {c.ins, cardsim::Fault::fkStatus, 0x6A80, c.before});
        cardsim::StartTrace(image);
        zeph->cmdPersonalize->click();
        EXPECT_EQ(ShownTexts(), QStringList{c.message}) << c.model;
        if (c.ins == kLoad) {
            // One delete of the package, after the refused block.
            const QStringList trace = Masked(cardsim::ReadTrace(image));
            const qsizetype refused = trace.lastIndexOf(QRegularExpression("84E8.*"));
            ASSERT_GE(refused, 0);
            EXPECT_EQ(trace.mid(refused + 1).filter(QRegularExpression("^84E4")),
                      QStringList{"84E40000104F06A00000011610" + QString(16, 'x')});
        }
        const QStringList dump = Dump();
        EXPECT_TRUE(dump.filter(QRegularExpression("^(instance|hosted|pmpin|pinmanager) ")).isEmpty())
            << c.model << dump.join('\n').toStdString();
        QStringList packages;
        for (const QString& line : dump.filter(QRegularExpression("^package ")))
            packages << line.split(QLatin1Char(' ')).value(1);
        EXPECT_EQ(packages, c.shareKept ? QStringList{"A00000011602"} : QStringList{}) << c.model;
        EXPECT_EQ(events.count("PersoCompleted"), 0) << c.model;
        EXPECT_EQ(events.last(1), QStringList{"ButtonConnect True"}) << c.model;
        EXPECT_TRUE(trapped.empty()) << c.model;
    }
}

// The card pulled in the middle of a load (the power lost after part of a
// command reached the card): the run lets go of the card and of the page, and
// the card, back in the reader, connects again.
TEST_F(CardRunTest, APulledCardLeavesNoLockProgressOrStatusBehind)
{
    for (const char* model : {"java-32k", "java-dev-32k"}) {
        SCOPED_TRACE(model);
        Connect(model);
        bool progress = false;
        QObject::connect(zeph.get(), &Zeph::ProgVisible, [&](bool& visible) { progress = visible; });
        cardsim::InjectFault(image, {0xE8, cardsim::Fault::fkTorn, 20, 1});
        zeph->cmdPersonalize->click();
        ExpectPulledCardLetGo(*zeph, events, *system, image, progress);
        ASSERT_FALSE(HasFatalFailure());
        trapped.clear();
    }
}

// A user PIN the card's policy refuses goes round the retry dialog on both
// generations, whatever the kind of refusal: a character of a class the
// default profile does not allow (64 03, a PIN the card cannot take, which the
// card-error box names first), a class minimum (64 04) or the repeat limit
// (64 05). Abort there leaves no PIN of the run valid, the built-in
// personalisation PIN least of all.
TEST_F(CardRunTest, APinRefusedForThePolicyGoesRoundTheRetryDialog)
{
    struct Kind {
        const char* name;
        const char* pin;
        std::function<void(vrlZeph::Zeph&)> profile;
        QStringList errors; // shown before the retry dialog
    } kinds[] = {
        {"a class not allowed", "1234\u00e9567", [](vrlZeph::Zeph&) {},
         {"Error: Could not set User PIN - The card cannot take this PIN."}},
        {"a class minimum", "1234567",
         [](vrlZeph::Zeph& z) {
             z.m_NumberAllow = 1;
             z.m_NumberRequire = "8";
         },
         {}},
        {"the repeat limit", "11123456",
         [](vrlZeph::Zeph& z) {
             z.m_MaxRepeat = 1;
             z.m_MaxRepeatChar = "2";
         },
         {}},
    };
    for (const Kind& kind : kinds) {
        for (const char* model : {"java-32k", "java-dev-32k"}) {
            for (const bool retry : {true, false}) {
                SCOPED_TRACE(std::string(kind.name) + " " + model + (retry ? " retry" : " abort"));
                Connect(model);
                kind.profile(*zeph);
                zeph->txtPerso[1]->SetText(QString::fromUtf8(kind.pin));
                dialogs.actions.push_back([retry](QWidget* w) {
                    auto* dialog = qobject_cast<vrlZeph::frmSetPIN*>(w);
                    ASSERT_NE(dialog, nullptr) << w->objectName().toStdString();
                    if (retry) {
                        dialog->txtPIN->setText("24681357");
                        dialog->cmdMain[0]->click();
                    } else {
                        dialog->cmdMain[1]->click();
                    }
                });
                zeph->cmdPersonalize->click();
                EXPECT_EQ(dialogs.seen, QStringList{"frmSetPIN"});
                EXPECT_EQ(ShownTexts().filter("Could not set"), kind.errors);
                EXPECT_TRUE(trapped.empty()) << trapped.front();
                EXPECT_EQ(events.count("PersoCompleted"), retry ? 1 : 0);
                if (!retry) {
                    // Nothing of the run is left: no instance holds a PIN.
                    const QStringList dump = Dump();
                    EXPECT_TRUE(dump.filter(QRegularExpression("^(instance|hosted|pmpin|pinmanager) ")).isEmpty())
                        << dump.join('\n').toStdString();
                } else {
                    zeph.reset();
                    EXPECT_FALSE(VerifiesOnCard(0, vrlZeph::javaperso::kDefaultPersoPin));
                    EXPECT_FALSE(VerifiesOnCard(1, vrlZeph::javaperso::kDefaultPersoPin));
                    EXPECT_TRUE(VerifiesOnCard(0, "24681357"));
                }
                dialogs.seen.clear();
                trapped.clear();
            }
        }
    }
}

// Label writes the card answers 90 00 without carrying them out: after the
// third the run says so and goes on to its end; the card keeps no label.
TEST_F(CardRunTest, ALabelWriteNotCarriedOutIsGivenUpAfterThreeWrites)
{
    for (const char* model : {"java-32k", "java-dev-32k"}) {
        Connect(model);
        for (int write = 0; write < 3; ++write)
            cardsim::InjectFault(image, {0xD6, cardsim::Fault::fkStatus, 0x9000});
        cardsim::StartTrace(image);
        zeph->cmdPersonalize->click();
        EXPECT_EQ(ShownTexts(), (QStringList{"Could not set the card's label", "Personalization completed!"})) << model;
        const QStringList writes =
            Masked(cardsim::ReadTrace(image)).filter(QRegularExpression("^C0D6002B0C476F6C64656E2063617264"));
        EXPECT_EQ(writes.size(), 3) << model;
        EXPECT_FALSE(std::filesystem::exists(image.string() + ".faults")) << model;
        EXPECT_FALSE(Dump().join('\n').contains("476F6C64656E2063617264")) << model;
        EXPECT_EQ(events.count("PersoCompleted"), 1) << model;
        EXPECT_TRUE(zeph->m_bPINVerified) << model;
        EXPECT_TRUE(trapped.empty()) << model;
    }
}

// The first generation's run in the trace of the simulated java-dev-32k:
// the first ten rows of the deletion list only, one package, then the PIN
// phase in its order (the personalisation PIN, policy and PIN of the user,
// policy and PIN of the unblock PIN, the label, the invalidation).
TEST_F(CardRunTest, TheFirstGenerationsCommandsInOrder)
{
    Connect("java-dev-32k");
    cardsim::StartTrace(image);
    zeph->cmdPersonalize->click();
    ASSERT_EQ(events.count("PersoCompleted"), 1) << ShownTexts().join('|').toStdString();
    const QStringList trace = Masked(cardsim::ReadTrace(image));
    QStringList deleted;
    for (const QString& line : trace.filter(QRegularExpression("^84E4")))
        deleted << line.mid(14, line.mid(12, 2).toInt(nullptr, 16) * 2);
    EXPECT_EQ(deleted, vrlZeph::PersonalisationDeletions(*zeph).mid(0, 10));
    EXPECT_EQ(trace.filter(QRegularExpression("^84E602")).size(), 1);
    // The page's profile has No_GINA: no logon store instance.
    EXPECT_TRUE(Dump().filter(QRegularExpression("^instance 52495A49564F44 ")).isEmpty());

    // The applet's PIN commands: verify, policy write, set, and the label write.
    QStringList steps;
    for (const QString& line : trace) {
        if (line.startsWith("C020"))
            steps << "verify " + line.mid(6, 2);
        else if (line.startsWith("C030"))
            steps << "policy " + line.mid(6, 2);
        else if (line.startsWith("C024"))
            steps << "set " + line.mid(6, 2);
        else if (line.startsWith("C0D6002B"))
            steps << "label";
    }
    // The control reconnected asks whether the personalisation PIN still
    // verifies (a run left unfinished), then verifies the user PIN.
    EXPECT_EQ(steps, (QStringList{"verify 03", "policy 01", "set 01", "policy 02", "set 02", "label", "set 03",
                                  "verify 03", "verify 01"}));

}

} // namespace
