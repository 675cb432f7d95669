// Zeph ("vrlZeph.Zeph"): the object editor control. Its form holds the main
// tab strip with the digital-ID, card, PIN, personalisation and logon pages;
// it reports progress, status and messages to its host through events, and
// shows every message through handleMsgBox (modMain.h).
#pragma once

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/CTreeView.h"
#include "vrlZeph/modMain.h"

#include "ax/Control.h"
#include "ax/StdControls.h"

#include <QLabel>

#include <functional>
#include <vector>

namespace vrlZeph {

// Creates the message boxes of the form by ProgID (tests put a double here).
using MsgBoxFactory = std::function<ax::Control*(const QString& progId, QWidget* parent)>;
// An empty factory restores the default: ax::LoadControl from the folders of
// VIDEVOV_CONTROL_PATH and the folder of this library. Returns the previous one.
MsgBoxFactory SetMsgBoxFactory(MsgBoxFactory factory);

// Error 394: a write-only property was read.
inline constexpr long kErrWriteOnly = 394;

class Zeph : public ax::Control {
    Q_OBJECT
    Q_PROPERTY(float ProgressMax READ ProgressMax WRITE SetProgressMax)
    Q_PROPERTY(float ProgressValue READ ProgressValue WRITE SetProgressValue)
    Q_PROPERTY(bool ProgressVisible READ WriteOnlyBool WRITE SetProgressVisible)
    Q_PROPERTY(QString StatusText READ WriteOnlyText WRITE SetStatusText)
    Q_PROPERTY(short MsgStandardMsg READ WriteOnlyShort WRITE SetMsgStandardMsg)
    Q_PROPERTY(short MsgStandardError READ WriteOnlyShort WRITE SetMsgStandardError)
    Q_PROPERTY(short MsgTimeoutError READ WriteOnlyShort WRITE SetMsgTimeoutError)
    Q_PROPERTY(short MsgVerifyUnblockError READ WriteOnlyShort WRITE SetMsgVerifyUnblockError)
    Q_PROPERTY(short MsgVerifyPINError READ WriteOnlyShort WRITE SetMsgVerifyPINError)
    Q_PROPERTY(short MsgPersoMsg READ WriteOnlyShort WRITE SetMsgPersoMsg)
    Q_PROPERTY(short MsgNewOldPINMsg READ WriteOnlyShort WRITE SetMsgNewOldPINMsg)
    Q_PROPERTY(short MsgUnblockNewPINMsg READ WriteOnlyShort WRITE SetMsgUnblockNewPINMsg)
    Q_PROPERTY(short MsgDeleteCardDataMsg READ WriteOnlyShort WRITE SetMsgDeleteCardDataMsg)
    Q_PROPERTY(short MsgDeleteIdentityObjectMsg READ WriteOnlyShort WRITE SetMsgDeleteIdentityObjectMsg)
    Q_PROPERTY(short MsgChangeOjectNameMsg READ WriteOnlyShort WRITE SetMsgChangeOjectNameMsg)
    Q_PROPERTY(short MsgInitialPINSet READ WriteOnlyShort WRITE SetMsgInitialPINSet)
    Q_PROPERTY(short MsgContinue READ WriteOnlyShort WRITE SetMsgContinue)
    Q_PROPERTY(short MsgSaveFileMsg READ WriteOnlyShort WRITE SetMsgSaveFileMsg)

public:
    static constexpr const char* kProgId = "vrlZeph.Zeph";
    static constexpr const char* kMsgBoxProgId = "vrlCustomMsgBoxes.CustomMsgBox";
    static constexpr double kWidth = 6000, kHeight = 6810; // twips

    // Tabs of vsTabMain.
    enum Tab : std::int16_t { TabDigitalIDs = 0, TabCard = 1, TabPIN = 2, TabPersonalize = 3, TabGINA = 4 };

    explicit Zeph(QWidget* parent = nullptr);
    ~Zeph() override;

    ax::DispTable Dispids() const override;

    void InitProperties() override;

    // Host reporting.
    float ProgressMax() const { return static_cast<float>(m_progressMax); }
    void SetProgressMax(float m);
    float ProgressValue() const { return static_cast<float>(m_progressValue); }
    void SetProgressValue(float v);
    void SetProgressVisible(bool b);
    void SetStatusText(const QString& t);

    // The message kinds' record values (write-only; shared by all editors of the thread).
    void SetMsgStandardMsg(short New_Msg) { SetRecord(MsgKind::StandardMsg, New_Msg, "MsgStandardMsg"); }
    void SetMsgStandardError(short New_Msg) { SetRecord(MsgKind::StandardError, New_Msg, "MsgStandardError"); }
    void SetMsgTimeoutError(short New_Msg) { SetRecord(MsgKind::TimeoutError, New_Msg, "MsgTimeoutError"); }
    void SetMsgVerifyUnblockError(short New_Msg)
    {
        SetRecord(MsgKind::VerifyUnblockError, New_Msg, "MsgVerifyUnblockError");
    }
    void SetMsgVerifyPINError(short New_Msg) { SetRecord(MsgKind::VerifyPINError, New_Msg, "MsgVerifyPINError"); }
    void SetMsgPersoMsg(short New_Msg) { SetRecord(MsgKind::PersoMsg, New_Msg, "MsgPersoMsg"); }
    void SetMsgNewOldPINMsg(short New_Msg) { SetRecord(MsgKind::NewOldPINMsg, New_Msg, "MsgNewOldPINMsg"); }
    void SetMsgUnblockNewPINMsg(short New_Msg)
    {
        SetRecord(MsgKind::UnblockNewPINMsg, New_Msg, "MsgUnblockNewPINMsg");
    }
    void SetMsgDeleteCardDataMsg(short New_Msg)
    {
        SetRecord(MsgKind::DeleteCardDataMsg, New_Msg, "MsgDeleteCardDataMsg");
    }
    void SetMsgDeleteIdentityObjectMsg(short New_Msg)
    {
        SetRecord(MsgKind::DeleteIdentityObjectMsg, New_Msg, "MsgDeleteIdentityObjectMsg");
    }
    void SetMsgChangeOjectNameMsg(short New_Msg)
    {
        SetRecord(MsgKind::ChangeOjectNameMsg, New_Msg, "MsgChangeOjectNameMsg");
    }
    void SetMsgInitialPINSet(short New_Msg) { SetRecord(MsgKind::InitialPINSet, New_Msg, "MsgInitialPINSet"); }
    void SetMsgContinue(short New_Msg) { SetRecord(MsgKind::Continue, New_Msg, "MsgContinue"); }
    void SetMsgSaveFileMsg(short New_Msg) { SetRecord(MsgKind::SaveFileMsg, New_Msg, "MsgSaveFileMsg"); }

    // The form's children, under their names on the form.
    CIndexTab* vsTabMain = nullptr;
    CIndexTab* vsTabPerso = nullptr;
    CTreeView* tvwDigIDs = nullptr;
    CImageList imlMain;
    QLabel* picLogo = nullptr;
    std::vector<QWidget*> picTabs;               // one page container per tab of vsTabMain
    ax::Control* ksmMsgBox = nullptr;            // null when the message box control is not installed
    std::vector<ax::Control*> ksmMsgBoxAuto;
    std::vector<ax::CommandButton*> cmdDigID;
    ax::TextBox* txtCardLabel = nullptr;
    ax::CommandButton* comCardLabelApply = nullptr;
    std::vector<ax::Shape*> shpSpace;
    std::vector<ax::Frame*> fraPINS;
    std::vector<ax::CommandButton*> comChange;
    std::vector<ax::OptionButton*> optAsciiHex;
    std::vector<ax::TextBox*> txtTransportKey;
    std::vector<ax::CommandButton*> cmdSelect;
    std::vector<ax::Frame*> freGINA;
    std::vector<ax::CheckBox*> chkGina;
    ax::TextBox* txtGina = nullptr;
    std::vector<ax::OptionButton*> optGinaCardRemoval;
    std::vector<ax::CommandButton*> cmdGINA;
    ax::ListBox* lstGINA = nullptr;
    ax::Label* lblInstall = nullptr;

    // Seams that later work fills: the switch handler of vsTabMain and the
    // computer branch of tvwDigIDs.
    void vsTabMain_Switch(std::int16_t& OldTab, std::int16_t& newTab, std::int16_t& Cancel);
    void RefreshRegistryCerts() {}

public slots:
    void MessageLogProc(QString& strTitle, QString& strMessage, QString& strAction, bool& bError);
    void UpdateMsgRecordProc(int& msgPS, short& MsgID, short& recVal);

signals:
    void StatusMsg(QString& statMsg);
    void ProgValue(float& lngProg);
    void ProgVisible(bool& bProg);
    void ShowAbout();
    void Connected(QObject*& iopCard);
    void Disconnected();
    void SelectKeyClick();
    void PersoCompleted();
    void PersoRemoved();
    void SyncLog(QObject*& iopCard);
    void MessageLog(QString& strTitle, QString& strMessage, QString& strAction, bool& bError);
    void UpdateMsgRecord(int& msgPS, short& MsgID, short& recVal);
    void AdvancedCAPClick();
    void SelectKeyClick2();
    void ButtonConnect();

protected:
    void OnResize() override;

private:
    void BuildForm();
    void SetRecord(MsgKind kind, short value, const char* name);
    [[noreturn]] bool WriteOnlyBool() const;
    [[noreturn]] QString WriteOnlyText() const;
    [[noreturn]] short WriteOnlyShort() const;

    std::int32_t m_progressMax = 0;
    std::int32_t m_progressValue = 0;
};

} // namespace vrlZeph
