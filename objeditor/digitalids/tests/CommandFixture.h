// The editor connected to a simulated Java card that holds the digital IDs of
// the tests' card, with a message box that records every argument it is
// shown with.
#pragma once

#include "DigitalIdCard.h"
#include "EditorFixture.h"
#include "TreeTable.h"

#include "cardobjects/Fake.h"
#include "certstore/certstore.h"
#include "errortrap/ErrorTrap.h"
#include "cardsim/AppletCards.h"
#include "cardsim/EditorCards.h"
#include "cci/Card.h"
#include "cci/Pin.h"
#include "iop/testing/SimulatedCard.h"

#include <QFile>
#include "testing/root.h"
#include <unistd.h>
#include <QTemporaryDir>

namespace command_testing {

using cardobjects::testing::FakeCard;
using vrlZeph::CNode;
using vrlZeph::Zeph;

inline constexpr const char* kFakeReader = "Reader A";

// The message box's answers Yes and No.
inline constexpr int kYes = 6, kNo = 7;

// The host's events of the commands, in order.
inline QStringList HostEvents(const QStringList& events)
{
    QStringList kept;
    for (const QString& e : events)
        if (e.startsWith("SyncLog") || e.startsWith("ButtonConnect"))
            kept << e;
    return kept;
}

inline void AddToStore(const char* store, const QByteArray& der)
{
    HCERTSTORE handle = CertOpenSystemStoreA(0, store);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(handle, X509_ASN_ENCODING,
                                                 reinterpret_cast<const BYTE*>(der.constData()),
                                                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(handle, 0);
}

inline std::filesystem::path UserStore(const char* folder)
{
    return ::videvov::testing::CurrentRoot() / "certstore" / "users" / std::to_string(::getuid()) / folder;
}


// One message as the host and the box see it.
struct Message {
    QString text;
    int icon, style, defaultButton;
    QString title, logTitle;
    bool logError;
};

inline QString Describe(const Message& m)
{
    return QString("%1 | %2 %3 %4 | %5 | %6 | %7")
        .arg(m.text)
        .arg(m.icon)
        .arg(m.style)
        .arg(m.defaultButton)
        .arg(m.title, m.logTitle, m.logError ? "error" : "-");
}

class CommandTest : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        m_previousTrap = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
    }
    void TearDown() override
    {
        EditorTest::TearDown();
        errortrap::SetDialogHook(m_previousTrap);
    }

    // A new personalised Java card holding the tests' digital IDs, in the
    // simulated reader, reached through the real card objects.
    void NewCard()
    {
        iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), true));
        cci::CCardHandle card(iop::testing::kReader);
        card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
        digitalid_testing::WriteObjects(card);
        RUDEdi::SetCardFactory({});
    }

    // Connects, the PIN entered once; the commands then ask for it again.
    void Connect()
    {
        dialogs.actions = {DialogScript::EnterPin("1234")};
        ASSERT_TRUE(zeph->ConnectToReader(iop::testing::kReader));
        ASSERT_TRUE(zeph->m_bConnected) << MessageLines().join("; ").toStdString();
        ASSERT_EQ(zeph->m_iTransCount, 0);
        dialogs.actions.clear();
        dialogs.seen.clear();
    }

    // The editor in a style, listening to its messages as the host does, connected.
    void Start(std::int32_t style = vrlZeph::AdminStyle, bool connect = true)
    {
        MakeEditor(style);
        QObject::connect(zeph.get(), &Zeph::MessageLog,
                         [this](QString& title, QString& text, QString&, bool& error) {
                             logged.push_back({text, title, error});
                         });
        if (connect) {
            NewCard();
            Connect();
            zeph->m_bPINVerified = false;
        }
        events.clear();
        MsgBoxDouble::allShown.clear();
        logged.clear();
    }

    void Select(const QString& key)
    {
        ASSERT_TRUE(zeph->NodeExists(key)) << key.toStdString();
        zeph->tvwDigIDs->SetSelectedItem(&zeph->tvwDigIDs->Nodes().Item(key));
    }

    // The messages shown, joined with what the host's log got for each.
    std::vector<Message> Messages() const
    {
        std::vector<Message> messages;
        for (const auto& shown : MsgBoxDouble::allShown) {
            Message m{shown.text, shown.icon, shown.style, shown.defaultbutton, shown.title, {}, false};
            for (const auto& entry : logged)
                if (entry.text == shown.text) {
                    m.logTitle = entry.title;
                    m.logError = entry.error;
                }
            messages.push_back(m);
        }
        return messages;
    }
    QStringList MessageLines() const
    {
        QStringList lines;
        for (const Message& m : Messages())
            lines << Describe(m);
        return lines;
    }

    struct Logged {
        QString text, title;
        bool error;
    };
    std::vector<Logged> logged;
    std::vector<long> trapped;

private:
    errortrap::DialogHook m_previousTrap;
};

} // namespace command_testing
