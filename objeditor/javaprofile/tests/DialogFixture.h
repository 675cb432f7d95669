// A fresh Java-card profile dialog on an editor with a recording message box
// and fake card objects; beeps and MessageLog events are counted.
#pragma once

#include "MsgBoxDouble.h"

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmCPFAdvanced.h"
#include "vrlZeph/frmCPFAdvanced2048.h"
#include "vrlZeph/modMain.h"

#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"
#include "cardobjects/Fake.h"
#include "errortrap/ErrorTrap.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace javaprofiletest {

// The dialog the tables run on: frmCPFAdvanced, or frmCPFAdvanced2048 when
// JAVAPROFILE_DIALOG names it (the second run of the shared tables).
inline bool For2048()
{
    const char* name = std::getenv("JAVAPROFILE_DIALOG");
    return name && std::string(name) == "frmCPFAdvanced2048";
}

inline vrlZeph::CPFAdvancedForm* MakeDialog(vrlZeph::Zeph& owner)
{
    if (For2048())
        return new vrlZeph::frmCPFAdvanced2048(owner);
    return new vrlZeph::frmCPFAdvanced(owner);
}

class DialogFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        IOPLib::SetSystemFactory([] { return std::make_shared<cardobjects::testing::FakeSystem>(); });
        RUDEdi::SetCardFactory([] { return std::make_shared<cardobjects::testing::FakeCard>(); });
        vrlZeph::ZeroRecordValues();
        vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) { return new MsgBoxDouble(parent); });
        zeph = std::make_unique<vrlZeph::Zeph>();
        dialog = MakeDialog(*zeph);
        vrlZeph::SetMsgBoxFactory({});
        box = static_cast<MsgBoxDouble*>(dialog->ksmMsgBox);
        // The owner that Init keeps; the controls stay in their design state.
        dialog->m_cv = zeph.get();
        QObject::connect(zeph.get(), &vrlZeph::Zeph::MessageLog,
                         [this](QString&, QString& message, QString&, bool&) { logged.push_back(message); });
        ax::SetBeepHook([this] { ++beeps; });
        errortrap::SetDialogHook([this](const errortrap::Report& report) { trapped.push_back(report.number); });
    }
    void TearDown() override
    {
        ax::SetBeepHook({});
        errortrap::SetDialogHook({});
        delete dialog;
        zeph.reset();
    }

    // Shows the dialog as the active window (focus changes need one).
    void ShowActive()
    {
        dialog->show();
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    }

    template <class T = QWidget>
    T* Find(const QString& name) const
    {
        T* widget = dialog->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    ax::TextBox* Text(const QString& name) const { return Find<ax::TextBox>(name); }
    ax::CheckBox* Check(const QString& name) const { return Find<ax::CheckBox>(name); }
    ax::UpDown* UpDown(const QString& name) const { return Find<ax::UpDown>(name); }

    QApplication& application = qttesting::Application();
    std::unique_ptr<vrlZeph::Zeph> zeph;
    vrlZeph::CPFAdvancedForm* dialog = nullptr;
    MsgBoxDouble* box = nullptr;
    std::vector<QString> logged;
    std::vector<long> trapped;
    int beeps = 0;
};

} // namespace javaprofiletest
