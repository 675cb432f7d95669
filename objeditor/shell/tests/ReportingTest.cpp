/*
 * Checks what a Zeph control reports outwards: progress and status events, property-change
 * notices, trapped errors and the message records its instances share. The fixture funnels these
 * signals and the error hook into one ordered list of strings, so a test can compare both what was
 * raised and in which sequence. Properties are mostly written by name through ax::SetProperty, and
 * the typed getters or RecordValue then show what was kept.
 */
#include "MsgBoxDouble.h"

#include "vrlZeph/Zeph.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Form.h"
#include "qttesting/Application.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using vrlZeph::Zeph;

class ReportingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory is set only around this one construction, so Zeph objects built later in a
        // test do not get the double.
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<Zeph>();
        vrlZeph::SetMsgBoxFactory({});
        // The connections are made after construction, so events starts empty whatever the
        // constructor raised.
        QObject::connect(zeph.get(), &Zeph::ProgValue, [this](float& v) { events.push_back("ProgValue " + QString::number(v)); });
        QObject::connect(zeph.get(), &Zeph::ProgVisible, [this](bool& b) { events.push_back(QString("ProgVisible ") + (b ? "True" : "False")); });
        QObject::connect(zeph.get(), &Zeph::StatusMsg, [this](QString& t) { events.push_back("StatusMsg " + t); });
        QObject::connect(zeph.get(), &ax::Control::propertyChanged, [this](const QString& k) { events.push_back("changed " + k); });
        // An error raised while a property is set by name ends up here as an "error N" line
        // instead of a dialog. The hook captures the fixture, so TearDown has to put the earlier
        // one back.
        previous = errortrap::SetDialogHook([this](const errortrap::Report& r) { events.push_back("error " + QString::number(r.number)); });
    }
    void TearDown() override { errortrap::SetDialogHook(previous); }

    QApplication& application = qttesting::Application();
    std::unique_ptr<Zeph> zeph;
    QStringList events;
    errortrap::DialogHook previous;
};

TEST_F(ReportingTest, Progress)
{
    // The rows build on each other, so their order matters. Values are held within 0 and the
    // maximum: 150 becomes 100, -5 becomes 0, and lowering the maximum to 50 pulls 80 down with
    // it. Events carry the unrounded value while the getters return whole numbers with halves
    // going to the even side, so 2.5 reads as 2 and 3.5 as 4. A maximum of 3e10 overflows with
    // error 6 and leaves 2 in place. With a maximum of 0 or -3 no ProgValue is raised.
    struct Step {
        const char* property;
        QVariant value;
        QStringList events;
        float max, value_after;
    } steps[] = {
        {"ProgressValue", 5.0f, {}, 0, 0},
        {"ProgressMax", 100.0f, {"ProgValue 0"}, 100, 0},
        {"ProgressValue", 150.0f, {"ProgValue 100"}, 100, 100},
        {"ProgressValue", -5.0f, {"ProgValue 0"}, 100, 0},
        {"ProgressValue", 2.5f, {"ProgValue 2.5"}, 100, 2},
        {"ProgressValue", 3.5f, {"ProgValue 3.5"}, 100, 4},
        {"ProgressValue", 80.0f, {"ProgValue 80"}, 100, 80},
        {"ProgressMax", 50.0f, {"ProgValue 50"}, 50, 50},
        {"ProgressVisible", true, {"ProgVisible True", "ProgValue 50"}, 50, 50},
        {"ProgressVisible", false, {"ProgVisible False"}, 50, 50},
        {"ProgressMax", 2.5f, {"ProgValue 2"}, 2, 2},
        {"ProgressMax", 3e10f, {"error 6"}, 2, 2},
        {"ProgressMax", -3.0f, {}, -3, 0},
        {"ProgressVisible", true, {"ProgVisible True"}, -3, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.property << " " << step.value.toString().toStdString());
        events.clear();
        ax::SetProperty(*zeph, step.property, step.value);
        // The whole list is compared, so showing the bar must raise ProgVisible before ProgValue.
        EXPECT_EQ(events, step.events);
        EXPECT_EQ(zeph->ProgressMax(), step.max);
        EXPECT_EQ(zeph->ProgressValue(), step.value_after);
    }
}

TEST_F(ReportingTest, StatusTextLetsQueuedWorkRun)
{
    bool ran = false;
    // A zero timer fires only when events are processed, so ran can be true only if the StatusText
    // setter runs the event loop before it returns.
    QTimer::singleShot(0, [&] { ran = true; });
    ax::SetProperty(*zeph, "StatusText", QString("Adding Containers"));
    EXPECT_TRUE(ran);
    EXPECT_EQ(events, QStringList{"StatusMsg Adding Containers"});
    EXPECT_EQ(ax::GetProperty(*zeph, "ProgressValue").toFloat(), 0.0f);
}

TEST_F(ReportingTest, MessageKindsAreWriteOnlySharedAndNotified)
{
    Zeph other;
    struct Kind {
        ax::DISPID dispid;
        vrlZeph::MsgKind kind;
    } kinds[] = {
        {0x68030018, vrlZeph::MsgKind::StandardMsg},       {0x68030019, vrlZeph::MsgKind::StandardError},
        {0x68030017, vrlZeph::MsgKind::TimeoutError},      {0x68030014, vrlZeph::MsgKind::VerifyUnblockError},
        {0x68030015, vrlZeph::MsgKind::VerifyPINError},    {0x6803001B, vrlZeph::MsgKind::PersoMsg},
        {0x6803001C, vrlZeph::MsgKind::NewOldPINMsg},      {0x68030016, vrlZeph::MsgKind::UnblockNewPINMsg},
        {0x6803001F, vrlZeph::MsgKind::DeleteCardDataMsg}, {0x6803001E, vrlZeph::MsgKind::DeleteIdentityObjectMsg},
        {0x68030021, vrlZeph::MsgKind::ChangeOjectNameMsg}, {0x6803001D, vrlZeph::MsgKind::InitialPINSet},
        {0x68030020, vrlZeph::MsgKind::Continue},          {0x6803001A, vrlZeph::MsgKind::SaveFileMsg},
    };
    for (const Kind& k : kinds) {
        // The name comes from the dispid, so each row ties an id to its message kind and a
        // renumbered property fails here.
        QString name = ax::Lookup(zeph->Dispids(), k.dispid, ax::DispEntry::Property).name;
        for (int round = 0; round < 2; ++round) { // the same value is notified again
            events.clear();
            ax::SetProperty(*zeph, name, 7);
            EXPECT_EQ(events, QStringList{"changed " + name});
        }
        // RecordValue takes no instance: the value written through one control is kept for all of
        // them.
        EXPECT_EQ(vrlZeph::RecordValue(k.kind), 7) << name.toStdString();
        try {
            ax::GetProperty(other, name);
            ADD_FAILURE() << name.toStdString() << " can be read";
        } catch (const ax::RuntimeError& error) {
            EXPECT_EQ(error.Number(), vrlZeph::kErrWriteOnly);
        }
    }
    ax::Form form;
    Zeph fresh;
    // Each record was left at 7 by the loop above, so the zeros checked next come from placing the
    // new instance.
    form.Place(fresh, 0, 0, 6000, 6810); // a new instance
    for (const Kind& k : kinds)
        EXPECT_EQ(vrlZeph::RecordValue(k.kind), 0);
    // fresh lives on the stack, so it is detached before the form could delete it as a child.
    fresh.setParent(nullptr);
}

TEST_F(ReportingTest, RelaysPassArgumentsByReference)
{
    // The handler writes through its reference. value starts at 2 and reads 1 afterwards only if
    // the relay hands on the caller's own variable and not a copy.
    QObject::connect(zeph.get(), &Zeph::UpdateMsgRecord, [](int&, short&, short& recVal) { recVal = 1; });
    QStringList logged;
    QObject::connect(zeph.get(), &Zeph::MessageLog, [&](QString& t, QString& m, QString& a, bool& e) {
        logged << t << m << a << (e ? "True" : "False");
    });
    int parent = vrlZeph::FileMsg;
    short id = 1, value = 2;
    zeph->UpdateMsgRecordProc(parent, id, value);
    EXPECT_EQ(value, 1);
    QString title = "Zeph -Save", message = "Save?", action = "Yes";
    bool error = false;
    zeph->MessageLogProc(title, message, action, error);
    EXPECT_EQ(logged, (QStringList{"Zeph -Save", "Save?", "Yes", "False"}));
}

} // namespace
