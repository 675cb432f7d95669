// The editor's flows under the interruption harness: the real message box
// and dialogs, a simulated card of an editor model taken out (and put back)
// at each dialog, and the checks every interrupted run must pass.
#pragma once

#include "EditorFixture.h"

#include "vrlZeph/frmChangeKeys.h"
#include "vrlZeph/frmChangeTransportKey.h"
#include "vrlZeph/frmEnterPIN.h"

#include "cardsim/EditorCards.h"
#include "cci/Card.h"
#include "cci/Pin.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Interruption.h"
#include "qttesting/Modal.h"
#include "win/root.h"

#include <QCoreApplication>
#include <QFileDialog>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace interruption_testing {

inline constexpr const char* kCardReader = iop::testing::kReader;

// The PINs the editor has built in (first user and unblock PINs, the
// personalisation PIN): none may verify on a card a run left.
inline const std::vector<std::string> kBuiltInPins = {"48261537", "73950284", "90817263"};

// The card models a flow serves: a narrow pair, or all with the wide matrix.
inline std::vector<std::string> Models(std::vector<std::string> narrow, std::vector<std::string> wide)
{
    return qttesting::WideInterruptionMatrix() ? wide : narrow;
}

// The caption of a visible button of the real message box or a form, clicked as a mouse does.
inline bool PressCaption(QWidget* dialog, const QStringList& captions)
{
    for (const QString& caption : captions)
        for (ax::Control* button : dialog->findChildren<ax::Control*>())
            if (button->isVisible() && button->property("Caption").toString() == caption) {
                DialogScript::Press(caption)(dialog);
                return true;
            }
    return false;
}

// The texts of a dialog's labels, joined.
inline QString TextsOf(QWidget* dialog)
{
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts << label->text();
    return texts.join(" ");
}

// The Java cards' factory key set (AUTH, MAC and KEK alike here) and a new one.
inline constexpr const char* kFactoryKey = "404142434445464748494A4B4C4D4E4F";
inline constexpr const char* kNewMasterKey = "505152535455565758595A5B5C5D5E5F";

// The PINs a person gives the editor's PIN prompt: in turn, the last one
// again. A prompt that keeps coming back after kMaxPrompts answers since the
// PINs were given (the card refuses them all) fails the test and is
// cancelled, so that the flow ends in place of asking forever.
class CPinAnswers {
public:
    static constexpr int kMaxPrompts = 8;

    CPinAnswers(std::deque<QString> given = {}) : m_pins(std::move(given)) {}
    CPinAnswers& operator=(std::deque<QString> given)
    {
        m_pins = std::move(given);
        m_prompts = 0;
        m_given.clear();
        return *this;
    }
    // The PIN for the next prompt; none once the prompts have run away.
    std::optional<QString> Next()
    {
        if (++m_prompts > kMaxPrompts) {
            if (m_prompts == kMaxPrompts + 1)
                ADD_FAILURE() << "the PIN prompt came back " << kMaxPrompts << " times after the PINs "
                              << Given().toStdString() << " were given: the card refuses them; cancelled";
            return std::nullopt;
        }
        m_given << (m_pins.empty() ? QString("1234") : m_pins.front());
        const QString pin = m_given.back();
        if (m_pins.size() > 1)
            m_pins.pop_front();
        return pin;
    }
    bool RanAway() const { return m_prompts > kMaxPrompts; }

private:
    QString Given() const
    {
        QStringList distinct = m_given;
        distinct.removeDuplicates();
        return distinct.join(", ");
    }

    std::deque<QString> m_pins;
    int m_prompts = 0;
    QStringList m_given;
};

class EditorInterruptionTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        dialogs.Stop(); // the harness answers every dialog
        setenv("VIDEVOV_CONTROL_PATH", CONTROL_PATH, 1);
        vrlZeph::SetMsgBoxFactory({});
    }

    // A fresh personalised card of the model in the reader and a fresh editor.
    void FreshCard(const std::string& model, std::int32_t style = vrlZeph::AdminStyle)
    {
        FreshCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), true), style);
    }
    void FreshCard(const cardsim::CCardModel& card, std::int32_t style = vrlZeph::AdminStyle)
    {
        zeph.reset();
        FreshEditor(iop::testing::AddSimulatedCard(card), style);
    }
    // A copy of a card image made beforehand (by vrlMakeCard) in the reader and a fresh editor.
    void FreshMadeCard(const std::filesystem::path& made, std::int32_t style = vrlZeph::AdminStyle)
    {
        zeph.reset();
        const std::filesystem::path copy = videvov::RootDir() / "interrupted.card";
        std::filesystem::copy_file(made, copy, std::filesystem::copy_options::overwrite_existing);
        iop::CSimulatedReaders::Add(kCardReader, copy);
        FreshEditor(copy, style);
    }
    void FreshEditor(const std::filesystem::path& inReader, std::int32_t style)
    {
        image = inReader;
        RUDEdi::SetCardFactory({});
        MakeEditor(style);
        zeph->SetAutoConnect(true); // a card put back is offered at once
        trapped.numbers.clear();
        cardOut = false;
    }

    // Connected with the PIN, no dialog left, for a flow that starts connected.
    void Connected()
    {
        pins = {"1234"};
        qttesting::CDialogWatch watch([this](QWidget* d) { return Answer(d); });
        ASSERT_TRUE(zeph->ConnectToReader(kCardReader));
        qttesting::CDialogWatch::WaitForNoDialog();
        ASSERT_TRUE(zeph->m_bConnected);
        ASSERT_EQ(zeph->m_CardState, 2);
    }

    // A person's answers: the PIN (pins in turn, the last one again), Yes
    // to a question, OK to a notice; the PIN change and unblock dialogs take
    // the three texts of changePins.
    bool Answer(QWidget* dialog)
    {
        const QString name = dialog->objectName();
        if (name == "frmEnterPIN") {
            if (const std::optional<QString> pin = pins.Next())
                DialogScript::EnterPin(*pin)(dialog);
            else if (auto* prompt = qobject_cast<vrlZeph::frmEnterPIN*>(dialog))
                prompt->comOK[1]->click();  // Cancel
            return true;
        }
        if (pins.RanAway() && PressCaption(dialog, {"&No", "&Cancel", "Cancel"}))
            return true;
        if (name == "frmChangeUserPIN" || name == "frmUnblockUserPIN") {
            DialogScript::ThreePins(changePins[0], changePins[1], changePins[2])(dialog);
            return true;
        }
        if (auto* keys = qobject_cast<vrlZeph::frmChangeTransportKey*>(dialog)) {
            keys->txtTransportKey[1]->setText(transportKeys[0]);
            keys->txtTransportKey[2]->setText(transportKeys[1]);
            keys->comChange[3]->click();
            return true;
        }
        if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
            qttesting::SelectFile(files, QString::fromStdString((videvov::RootDir() / "saved.crt").string()));
            static_cast<QDialog*>(files)->accept();
            return true;
        }
        if (auto* keys = qobject_cast<vrlZeph::frmChangeKeys*>(dialog)) {
            for (int i = 0; i < 6; ++i)
                keys->txtFields[static_cast<std::size_t>(i)]->setText(i < 3 ? kFactoryKey : kNewMasterKey);
            keys->cmdChange[0]->click();
            return true;
        }
        return PressCaption(dialog, {"&Yes", "&OK", "OK"});
    }

    qttesting::CInterruption TakeOut()
    {
        return {"card out", [this](QWidget*) {
                    iop::CSimulatedReaders::RemoveCard(kCardReader);
                    cardOut = true;
                    system->RaiseCardRemoved(kCardReader);
                }};
    }
    qttesting::CInterruption TakeOutAndIn()
    {
        return {"card out and in", [this](QWidget*) {
                    iop::CSimulatedReaders::RemoveCard(kCardReader);
                    system->RaiseCardRemoved(kCardReader);
                    iop::CSimulatedReaders::InsertCard(kCardReader);
                    system->RaiseCardInserted(kCardReader);
                }};
    }

    // After a run: nothing crashed or was trapped, the reader's lock is free
    // for another holder within a second, the editor is unlocked, and a
    // person can go on: the card (back in) connects with one of userPins,
    // tried in turn; connected runs the flow's own look at the card then.
    // Then no built-in PIN verifies on the card.
    void ExpectSoundAfter(const qttesting::CInterruptionRun& run, const std::deque<QString>& userPins = {"1234"},
                          const std::function<void()>& connected = {})
    {
        SCOPED_TRACE(run.Describe());
        EXPECT_TRUE(trapped.numbers.empty()) << trapped.numbers.front();
        EXPECT_TRUE(iop::testing::IsReaderLockFreeWithin(kCardReader));
        EXPECT_EQ(zeph->m_iTransCount, 0);
        EXPECT_TRUE(zeph->vsTabMain->isEnabled());
        EXPECT_EQ(ax::Screen::MousePointer(), ax::vbDefault);
        EXPECT_EQ(zeph->m_iAutoPrompts, 0);
        EXPECT_EQ(zeph->m_iQuestionsOpen, 0);
        if (cardOut)
            iop::CSimulatedReaders::InsertCard(kCardReader);
        {
            pins = userPins;
            qttesting::CDialogWatch watch([this](QWidget* d) { return Answer(d); });
            if (!zeph->m_bConnected)
                zeph->ConnectToReader(kCardReader);
            qttesting::CDialogWatch::WaitForNoDialog();
            EXPECT_TRUE(zeph->m_bConnected) << watch.Titles().join(" | ").toStdString();
            EXPECT_EQ(zeph->m_CardState, 2);
            if (connected && zeph->m_bConnected)
                connected();
        }
        zeph->DisconnectFromReader();
        EXPECT_TRUE(iop::testing::IsReaderLockFreeWithin(kCardReader));
        cci::CCardHandle card(kCardReader);
        for (const std::string& pin : kBuiltInPins) {
            bool verified = true;
            try {
                card->Pin(0)->Verify(scu::SecureBytes(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size()));
            } catch (...) {
                verified = false;
            }
            EXPECT_FALSE(verified) << pin;
        }
    }

    // The counts of a flow, for the record of what the harness covered.
    static void Record(const char* flow, const std::string& model, const qttesting::CInterruptionCounts& counts)
    {
        std::cout << "interrupted editor " << flow << " on " << model << ": " << counts.dialogs << " dialogs, "
                  << counts.runs << " runs\n";
        EXPECT_GT(counts.dialogs, 0) << flow;
    }

    std::filesystem::path image;
    TrappedErrors trapped;
    CPinAnswers pins;
    QString changePins[3] = {"1234", "5678", "5678"};
    QString transportKeys[2] = {"0102030405060708", "1112131415161718"}; // old, new (hex)
    bool cardOut = false;
};

} // namespace interruption_testing
