#include "../../shell/tests/MsgBoxDouble.h"

#include "vrlZeph/Diversify.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modCryptoAPI.h"

#include "Openssl.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Runtime.h"
#include "cardobjects/Fake.h"
#include "errortrap/ErrorTrap.h"
#include "qttesting/Application.h"
#include "win/root.h"

#include <gtest/gtest.h>

namespace {

using vrlZeph::Zeph;

const QString kMasters[3] = {"0123456789ABCDEFFEDCBA9876543210", "00112233445566778899AABBCCDDEEFF",
                             "404142434445464748494A4B4C4D4E4F"};
constexpr const char* kTitle = "Zeph -Get Diversified Keys";

QString Fixture(const char* name) { return QString(FIXTURES) + "/" + name; }

// A card manager that answers SELECT of its AID and GET DATA with its block.
class ScriptedLoader : public QObject {
    Q_OBJECT
public:
    QByteArray aid, data;
    QStringList* apdus = nullptr;

public slots:
    bool SelectAID(const QByteArray& selected)
    {
        *apdus << "SELECT " + selected.toHex().toUpper();
        return selected == aid;
    }
    bool ReadCardData(QByteArray& block)
    {
        *apdus << "GET DATA";
        block = data;
        return true;
    }
};

// A card I/O object whose "Loader" is the scripted card manager, new at each fetch.
class LoaderCard : public IOPLib::Card {
    Q_OBJECT
public:
    QStringList apdus;
    QByteArray aid, data;
    int depth = 0;

    QString CardName() override { return "Java card"; }
    QByteArray ATR() override { return {}; }
    std::int32_t CardType() override { return 4; }
    bool RsaCryptoPublKeyNeeded() override { return false; }
    bool RsaKeyGenPublKeyNeeded() override { return false; }
    bool CanGenerateKeys() override { return true; }
    IOPLib::StatusPtr GetLastError() override { return std::make_shared<IOPLib::Status>(true, 0, ""); }
    IOPLib::FileSystemPtr GetFileSystem() override { return nullptr; }
    IOPLib::SecurityPtr GetSecurity() override { return nullptr; }
    bool BeginTransaction() override
    {
        apdus << "begin";
        ++depth;
        return true;
    }
    bool EndTransaction() override
    {
        apdus << "end";
        return depth-- > 0;
    }
    bool KeySizeSupported(int) override { return true; }
    bool SendCommand(int, int, int, int, const QByteArray&, int) override { return true; }

public slots:
    QObject* Loader()
    {
        m_loader = std::make_unique<ScriptedLoader>();
        m_loader->aid = aid;
        m_loader->data = data;
        m_loader->apdus = &apdus;
        return m_loader.get();
    }

private:
    std::unique_ptr<ScriptedLoader> m_loader;
};

struct Logged {
    QString title, message, action;
    bool error;
};

class ZephDiversifyTest : public ::testing::Test {
protected:
    ZephDiversifyTest()
    {
        vrlZeph::ZeroRecordValues();
        previousSystem = IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        previousCard = RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        QObject::connect(zeph.get(), &Zeph::MessageLog, [this](QString& t, QString& m, QString& a, bool& e) {
            logged.push_back({t, m, a, e});
        });
        previousHook = errortrap::SetDialogHook([this](const errortrap::Report& r) { trapped.push_back(r.number); });
    }
    ~ZephDiversifyTest() override
    {
        errortrap::SetDialogHook(previousHook);
        IOPLib::SetSystemFactory(previousSystem);
        RUDEdi::SetCardFactory(previousCard);
        ax::Screen::SetMousePointer(ax::vbDefault);
    }
    MsgBoxDouble& Box() const { return static_cast<MsgBoxDouble&>(*zeph->ksmMsgBox); }

    bool Derive(QString file)
    {
        for (int i = 0; i < 3; ++i)
            keys[i] = kMasters[i];
        return zeph->GetDiversifiedKeys(file, keys[0], keys[1], keys[2]);
    }

    QApplication& application = qttesting::Application();
    std::unique_ptr<Zeph> zeph;
    std::vector<Logged> logged;
    std::vector<long> trapped;
    errortrap::DialogHook previousHook;
    IOPLib::SystemFactory previousSystem;
    RUDEdi::CardFactory previousCard;
    QString keys[3];
};

TEST_F(ZephDiversifyTest, GivesTheKeysOfTheCore)
{
    ASSERT_TRUE(Derive(Fixture("static.dkf")));
    QString core[3] = {kMasters[0], kMasters[1], kMasters[2]};
    ASSERT_TRUE(vrlZeph::DeriveDiversifiedKeys(Fixture("static.dkf"), "", {}, [](const QString&) {}, core[0], core[1],
                                               core[2]));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(keys[i], core[i]);
        EXPECT_EQ(keys[i], openssl::CardKey(kMasters[i], "0102030405060708090A0B0C0D0E0F10"));
    }
    EXPECT_TRUE(Box().shown.empty());
}

TEST_F(ZephDiversifyTest, MessagesGoThroughTheMessageRoutine)
{
    Box().answers = {{1, 0}};
    EXPECT_FALSE(Derive(Fixture("missing.dkf")));
    ASSERT_EQ(Box().shown.size(), 1u);
    const MsgBoxDouble::Shown& shown = Box().shown[0];
    EXPECT_EQ(shown.text, vrlZeph::kBadDkfText);
    EXPECT_EQ(shown.icon, 48);
    EXPECT_EQ(shown.style, 0);
    EXPECT_EQ(shown.defaultbutton, 0);
    EXPECT_EQ(shown.title, kTitle);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].title, kTitle);
    EXPECT_EQ(logged[0].message, vrlZeph::kBadDkfText);
    EXPECT_TRUE(logged[0].error);

    // The host's record value of MsgStandardError answers without a box.
    zeph->SetMsgStandardError(1);
    EXPECT_FALSE(Derive(Fixture("missing.dkf")));
    EXPECT_EQ(Box().shown.size(), 1u);
    EXPECT_EQ(logged.size(), 2u);
    EXPECT_TRUE(trapped.empty());
}

TEST_F(ZephDiversifyTest, ReadsTheCardOfItsCardObjectThroughTheLoader)
{
    auto iop = std::make_shared<LoaderCard>();
    iop->aid = QByteArray::fromHex("A000000003000000");
    iop->data = QByteArray::fromHex("D0D1D2D3D4D5");
    auto card = std::make_shared<cardobjects::testing::FakeCard>();
    zeph->SetLoaderAID("a000000003000000");

    // The core over the card I/O object: one SELECT and one GET DATA in one transaction.
    QString core[3] = {kMasters[0], kMasters[1], kMasters[2]};
    ASSERT_TRUE(vrlZeph::DeriveDiversifiedKeys(
        Fixture("kek-card.dkf"), zeph->LoaderAID(), [&] { return vrlZeph::DiversifyCardOf(iop); },
        [](const QString&) {}, core[0], core[1], core[2]));
    EXPECT_EQ(iop->apdus, (QStringList{"begin", "SELECT A000000003000000", "GET DATA", "end"}));
    EXPECT_EQ(core[2], openssl::CardKey(kMasters[2], "0001020304050607D3D40A0B0C0D0E0F"));

    // A wrong loader AID: no GET DATA, no message, the transaction ended.
    iop->apdus.clear();
    iop->aid = QByteArray::fromHex("A0000000030000");
    ASSERT_FALSE(vrlZeph::DeriveDiversifiedKeys(
        Fixture("kek-card.dkf"), zeph->LoaderAID(), [&] { return vrlZeph::DiversifyCardOf(iop); },
        [](const QString&) { ADD_FAILURE() << "a message"; }, core[0], core[1], core[2]));
    EXPECT_EQ(iop->apdus, (QStringList{"begin", "SELECT A000000003000000", "end"}));
    EXPECT_EQ(iop->depth, 0);

    // The control's own card: without a card object the card step fails quietly.
    zeph->m_cciCard.reset();
    EXPECT_FALSE(Derive(Fixture("kek-card.dkf")));
    EXPECT_TRUE(Box().shown.empty());
    EXPECT_TRUE(trapped.empty());

    // A card I/O object without a loader raises: the error goes to the trap,
    // after the transaction was ended.
    card->readers = {"Reader"};
    ASSERT_TRUE(card->Connect("Reader"));
    zeph->m_cciCard = card;
    EXPECT_FALSE(Derive(Fixture("kek-card.dkf")));
    EXPECT_EQ(trapped, std::vector<long>{ax::errNoMember});
    EXPECT_EQ(card->iop->transactionDepth, 0);
    EXPECT_TRUE(Box().shown.empty());
    auto handles = vrlZeph::modCryptoAPI::CurrentHandles();
    EXPECT_EQ(handles.context, 0u);
}

TEST_F(ZephDiversifyTest, LoaderAidIsAPropertyOfTheInterface)
{
    const ax::DispEntry& entry = ax::Lookup(zeph->Dispids(), 0x68030022, ax::DispEntry::Property);
    EXPECT_STREQ(entry.name, "LoaderAID");
    ax::SetProperty(*zeph, "LoaderAID", " a0 00 ");
    EXPECT_EQ(ax::GetProperty(*zeph, "LoaderAID").toString(), " a0 00 ");
}

} // namespace

#include "ZephDiversifyTest.moc"
