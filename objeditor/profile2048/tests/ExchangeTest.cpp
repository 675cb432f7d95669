// The profile code and the real Java-card dialogs: Advanced on the Java-card
// pane opens the dialog that the card's 2048-bit answer picks, and takes the
// values back after OK only.
#include "ProfileFixture.h"

#include "vrlZeph/CPFAdvancedForm.h"

#include "ax/StdControls.h"

#include <QDir>

#include <functional>

using namespace profiletest;

namespace {

constexpr const char* kReader = "Reader A";

// Each test sets the profile in zeph's members, opens the dialog through Advanced and compares the
// profile before and after.
class ExchangeTest : public ProfileFixture {
protected:
    void SetUp() override
    {
        ProfileFixture::SetUp();
        // Keeps a second reference to the system that the editor receives, so that a test can
        // raise a card removal on it.
        IOPLib::SetSystemFactory([this] {
            auto made = std::make_shared<cardobjects::testing::FakeSystem>();
            system = made;
            return made;
        });
        // An unpersonalised Java card: it stays connected without a PIN.
        RUDEdi::SetCardFactory([] {
            auto card = std::make_shared<cardobjects::testing::FakeCard>();
            card->readers << kReader;
            card->personalized = false;
            card->iop->cardType = 3;
            card->iop->atr = QByteArray::fromHex("3B021450");
            return card;
        });
        // The editor again, on these card objects, as the fixture makes it.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        // The factories take effect only for an editor made after them. Replacing the editor also
        // drops the old message box and signal connection, so box and the log are hooked up anew.
        zeph = std::make_unique<vrlZeph::Zeph>();
        box = static_cast<MsgBoxDouble*>(zeph->ksmMsgBox);
        QObject::connect(zeph.get(), &vrlZeph::Zeph::MessageLog,
                         [this](QString& t, QString& m, QString& a, bool& e) { log.push_back({t, m, a, e}); });
        QDir().mkpath(Path("p"));
        Put(Path("p/a.cpf"), kNewJava);
        zeph->dirSelect->SetPath(Path("p"));
        zeph->fileSelect->SetFileName("a.cpf");
        zeph->m_MaxPIN = "14";
        zeph->m_MaxPINUnblock = "14";
    }

    void TearDown() override
    {
        // The editor goes first, while the factories and the base fixture it was built on are
        // still in place.
        zeph.reset();
        vrlZeph::SetMsgBoxFactory({});
        ProfileFixture::TearDown();
    }

    // Every value of the Java-card profile's two sections, by its file key.
    std::map<QString, QString> Profile() const
    {
        // The key names come from kNewJava but the values from the editor. An entry of the form
        // Pins/name=value is filed under name alone, so both sections share one map.
        std::map<QString, QString> p;
        for (const std::string& entry : Entries(kNewJava)) {
            const QString key = QString::fromStdString(entry.substr(0, entry.find('=')));
            if (key.startsWith("Personalization/") || key.startsWith("Pins/"))
                p[key.section('/', 1)] = zeph->ProfileValue(key.section('/', 1)).toString();
        }
        return p;
    }

    // A profile with every feature switched on and values apart from the defaults.
    void Distinct()
    {
        // Tests call this again for each round, which undoes values that an earlier OK took back.
        // It does not touch m_AllowPINChange, m_AllowUnblock or m_AllowOffline.
        vrlZeph::Zeph& z = *zeph;
        z.m_NumIDs = "3";
        z.m_NumIDs_2048 = "2";
        z.m_PriSpace = "4000";
        z.m_PubSpace = "900";
        z.m_KeyGen = 1;
        z.m_MinPIN = "5";
        z.m_MaxRepeat = 1;
        z.m_MaxRepeatChar = "3";
        z.m_AlphanumericRequire = "4";
        z.m_NumberRequire = "2";
        z.m_NonAlphaRequire = "1";
        z.m_NonAsciiAllow = 1;
        z.m_NonAsciiRequire = "1";
        z.m_PINAttempts = "6";
        z.m_HistoryPIN = "4";
        z.m_RestrictUnblock = 1;
        z.m_RestrictUnblockTimes = "7";
        z.m_RestrictOfflineTimes = "11";
        z.m_MinPINUnblock = "6";
        z.m_MaxRepeatUnblock = 1;
        z.m_MaxRepeatCharUnblock = "2";
        z.m_AlphanumericRequireUnblock = "2";
        z.m_AlphabeticRequireUnblock = "2";
        z.m_LowercaseRequireUnblock = "2";
        // Zero attempts are accepted for the unblock PIN, whereas the user PIN needs at least 1.
        z.m_UnblockAttempts = "0";
        z.m_HistoryPINUnblock = "3";
    }

    // Runs Advanced (cmdProfile_Click(3)); act runs on the dialog while it is shown.
    void Advanced(const std::function<void(vrlZeph::CPFAdvancedForm&)>& act)
    {
        // Cleared so that a dialog that fails to open cannot pass under the name of the round
        // before.
        shown.clear();
        // The call is queued before the click because cmdProfile_Click does not return while the
        // dialog is up; the dialog's own event loop delivers it. Each act therefore has to end the
        // dialog by OK, Cancel or a card removal.
        QMetaObject::invokeMethod(
            zeph.get(),
            [this, act] {
                ASSERT_FALSE(zeph->m_forms.empty());
                auto* form = qobject_cast<vrlZeph::CPFAdvancedForm*>(zeph->m_forms.back());
                ASSERT_NE(form, nullptr);
                // The name is copied now, since the form is unloaded by the time the test looks at
                // it.
                shown = form->objectName();
                act(*form);
            },
            Qt::QueuedConnection);
        zeph->cmdProfile_Click(3);
    }

    std::shared_ptr<cardobjects::testing::FakeSystem> system;
    QString shown;
};

const char* DialogName(bool wide)
{
    return wide ? "frmCPFAdvanced2048" : "frmCPFAdvanced";
}

TEST_F(ExchangeTest, OkWithoutEditsGivesTheValuesBack)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(DialogName(wide));
        zeph->m_bSupports2048 = wide;
        Distinct();
        const auto before = Profile();
        // Makes sure that the distinct values reached the map, or equal maps below would prove
        // little. The narrow dialog has no box for the 2048-bit count, yet its 2 has to survive
        // too.
        EXPECT_EQ(before.at("NumIDs2048"), "2");
        EXPECT_EQ(before.at("RestrictOfflineTimes"), "11");
        EXPECT_EQ(before.at("NonAsciiAllow"), "1");
        zeph->m_bProfileChanged = false;
        Advanced([](vrlZeph::CPFAdvancedForm& form) { form.cmdOK->click(); });
        EXPECT_EQ(shown, DialogName(wide));
        EXPECT_EQ(Profile(), before);
        // OK marks the profile as changed even when no value differs.
        EXPECT_TRUE(zeph->m_bProfileChanged);
        EXPECT_TRUE(zeph->m_forms.empty()); // unloaded
    }
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(trapped.empty());
}

TEST_F(ExchangeTest, SwitchedOffFeaturesComeBackWithTheirNeutralValues)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(DialogName(wide));
        zeph->m_bSupports2048 = wide;
        Distinct();
        zeph->m_MaxRepeat = 0;         // the limit of 3 is not shown
        zeph->m_AllowPINChange = 0;    // nor the history of 4
        zeph->m_AllowUnblock = 0;      // the restriction stays, for offline unblocking
        zeph->m_AllowOffline = 0;      // now neither: the restriction is cleared
        // Taken after the switches are cleared, so the entries set below are the ones OK has to
        // change by itself. The repeat limit goes from 3 to 1, the history from 4 to 0, and the
        // two restriction counts from 7 and 11 to 1.
        auto expected = Profile();
        expected["MaxRepeatChar"] = "1";
        expected["HistoryPIN"] = "0";
        expected["RestrictUnblock"] = "0";
        expected["RestrictUnblockTimes"] = "1";
        expected["RestrictOffline"] = "0";
        expected["RestrictOfflineTimes"] = "1";
        // The unblock-PIN rules do not run without unblocking.
        zeph->m_UnblockAttempts = "99";
        // Set in both places because expected was taken before the 99 was stored.
        expected["UnblockAttempts"] = "99";
        Advanced([](vrlZeph::CPFAdvancedForm& form) { form.cmdOK->click(); });
        EXPECT_EQ(Profile(), expected);
    }
    EXPECT_TRUE(trapped.empty());
}

TEST_F(ExchangeTest, EditsAreTakenBackAfterOkOnly)
{
    for (bool wide : {false, true}) {
        for (bool ok : {true, false}) {
            SCOPED_TRACE(std::string(DialogName(wide)) + (ok ? " OK" : " Cancel"));
            zeph->m_bSupports2048 = wide;
            Distinct();
            auto expected = Profile();
            zeph->m_bProfileChanged = false;
            Advanced([ok](vrlZeph::CPFAdvancedForm& form) {
                // Index 1 is the private space, 4000 before the edit.
                form.txtPerso[1]->SetText("5000");
                form.unblock.txtPINAttempts->SetText("9");
                // Only the 2048-bit dialog has a txtPerso(4); 0 is the lowest count it allows.
                if (form.txtPerso.size() > 4)
                    form.txtPerso[4]->SetText("0");
                (ok ? form.cmdOK : form.cmdCancel)->click();
            });
            // After Cancel expected stays as Distinct left it, so an edit that leaked through
            // would show here.
            if (ok) {
                expected["PriSpace"] = "5000";
                expected["UnblockAttempts"] = "9";
                if (wide)
                    expected["NumIDs2048"] = "0";
            }
            EXPECT_EQ(Profile(), expected);
            EXPECT_EQ(zeph->m_bProfileChanged, ok);
        }
    }
}

TEST_F(ExchangeTest, ARefusedOkKeepsTheDialogOpenUntilCancel)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(DialogName(wide));
        zeph->m_bSupports2048 = wide;
        Distinct();
        const auto before = Profile();
        // The log is emptied in each round, so the check below sees exactly one message per
        // refused OK.
        log.clear();
        bool stillShown = false;
        Advanced([&](vrlZeph::CPFAdvancedForm& form) {
            form.user.txtPINAttempts->SetText("0");
            form.cmdOK->click();
            // Read between the two clicks, since Cancel closes the dialog and would hide whether
            // OK had done so.
            stillShown = form.isVisible();
            form.cmdCancel->click();
        });
        EXPECT_TRUE(stillShown);
        EXPECT_EQ(Messages(), std::vector<QString>{"User PIN: Number of Pin Attempts cannot be less than 1"});
        EXPECT_EQ(Profile(), before);
    }
}

TEST_F(ExchangeTest, TakingTheCardOutEndsEitherDialogAsCancel)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(DialogName(wide));
        // Connected anew in each round, because the removal at the end of the round before
        // disconnected the editor.
        ASSERT_TRUE(zeph->ConnectToReader(kReader));
        ASSERT_TRUE(zeph->m_bConnected);
        // Set after connecting, so that the value of this round is the one in force when the
        // dialog is picked.
        zeph->m_bSupports2048 = wide;
        Distinct();
        const auto before = Profile();
        zeph->m_bProfileChanged = false;
        Advanced([this](vrlZeph::CPFAdvancedForm& form) {
            form.txtPerso[1]->SetText("5000");
            form.bOK = true; // the removal clears it
            // No button is clicked: the removal alone has to close the dialog and discard the 5000
            // typed above.
            system->RaiseCardRemoved(kReader);
        });
        EXPECT_EQ(shown, DialogName(wide));
        EXPECT_FALSE(zeph->m_bConnected);
        EXPECT_EQ(Profile(), before);
        // Stays false, unlike after an OK, because an ended dialog counts as cancelled.
        EXPECT_FALSE(zeph->m_bProfileChanged);
        EXPECT_TRUE(zeph->m_forms.empty());
    }
}

} // namespace
