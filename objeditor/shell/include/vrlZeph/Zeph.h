// Zeph ("vrlZeph.Zeph"): the object editor control. Its form holds the main
// tab strip with the digital-ID, card, PIN, personalisation and logon pages;
// it reports progress, status and messages to its host through events, and
// shows every message through handleMsgBox (modMain.h).
#pragma once

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/CTreeView.h"
#include "vrlZeph/modMain.h"
#include "vrlZeph/ProfileRecord.h"

#include "ax/CommonDialog.h"
#include "ax/Control.h"
#include "ax/FileControls.h"
#include "ax/PictureBox.h"
#include "ax/StdControls.h"
#include "cardobjects/CSILib.h"
#include "ax/UpDown.h"
#include "cardobjects/IOPLib.h"
#include "cardobjects/RUDEdi.h"

#include <QLabel>
#include <QPointer>

#include <functional>
#include <map>
#include <vector>

namespace vrlZeph {

// Creates the message boxes of the form by ProgID (tests put a double here).
using MsgBoxFactory = std::function<ax::Control*(const QString& progId, QWidget* parent)>;
// An empty factory restores the default: ax::LoadControl from the folders of
// VIDEVOV_CONTROL_PATH and the folder of this library. Returns the previous one.
MsgBoxFactory SetMsgBoxFactory(MsgBoxFactory factory);
// A message box control made by that factory for a dialog (null when none is installed).
ax::Control* CreateMessageBox(QWidget* parent);

// The interface styles, logon-tab modes and card optimisations of the control.
enum ZephStyle : std::int32_t { AdminStyle = 0, UserStyle = 1 };
enum GINAStyle : std::int32_t { No_GINA = 0, Admin_GINA = 1, GINA_Reg_Only = 2, GINA_Add_Only = 3 };
enum CardOptimization : std::int32_t { Signing_Speed = 0, Card_Space = 1 };

// Error 394: a write-only property was read.
inline constexpr long kErrWriteOnly = 394;

class Zeph : public ax::Control, public ProfileRecord {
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
    Q_PROPERTY(std::int32_t InterfaceStyle READ InterfaceStyle WRITE SetInterfaceStyle)
    Q_PROPERTY(bool SelectKey READ SelectKey WRITE SetSelectKey)
    Q_PROPERTY(bool AutoConnect READ AutoConnect WRITE SetAutoConnect)
    Q_PROPERTY(bool ShowLogo READ ShowLogo WRITE SetShowLogo)
    Q_PROPERTY(bool GINAUser READ GINAUser WRITE SetGINAUser)
    Q_PROPERTY(std::int32_t GINAUserEX READ GINAUserEX WRITE SetGINAUserEX)
    Q_PROPERTY(bool SetDefaultContainer READ SetDefaultContainer WRITE SetSetDefaultContainer)
    Q_PROPERTY(bool DeleteObject READ DeleteObject WRITE SetDeleteObject)
    Q_PROPERTY(bool ClearCard READ ClearCard WRITE SetClearCard)
    Q_PROPERTY(bool ChangeCardLabel READ ChangeCardLabel WRITE SetChangeCardLabel)
    Q_PROPERTY(bool ChangePIN READ ChangePIN WRITE SetChangePIN)
    Q_PROPERTY(bool UnblockPIN READ UnblockPIN WRITE SetUnblockPIN)
    Q_PROPERTY(QString AppletsFolder READ AppletsFolder WRITE SetAppletsFolder)
    Q_PROPERTY(QString GetReader READ GetReader)
    // The profile record's public members.
    Q_PROPERTY(QString m_NumIDs MEMBER m_NumIDs)
    Q_PROPERTY(QString m_NumIDs_2048 MEMBER m_NumIDs_2048)
    Q_PROPERTY(QString m_PubSpace MEMBER m_PubSpace)
    Q_PROPERTY(QString m_PriSpace MEMBER m_PriSpace)
    Q_PROPERTY(QString m_MinPIN MEMBER m_MinPIN)
    Q_PROPERTY(QString m_MaxPIN MEMBER m_MaxPIN)
    Q_PROPERTY(QString m_HistoryPIN MEMBER m_HistoryPIN)
    Q_PROPERTY(QString m_MinPINUnblock MEMBER m_MinPINUnblock)
    Q_PROPERTY(QString m_MaxPINUnblock MEMBER m_MaxPINUnblock)
    Q_PROPERTY(QString m_HistoryPINUnblock MEMBER m_HistoryPINUnblock)
    Q_PROPERTY(short m_KeyGen MEMBER m_KeyGen)
    Q_PROPERTY(std::int32_t m_FavorSpeed MEMBER m_FavorSpeed)
    // The applet scheme (held only), the key texts and the profile folder.
    Q_PROPERTY(QString PKIPackageAID READ PKIPackageAID WRITE SetPKIPackageAID)
    Q_PROPERTY(QString PKIAppletAID READ PKIAppletAID WRITE SetPKIAppletAID)
    Q_PROPERTY(QString PKIInstanceAID READ PKIInstanceAID WRITE SetPKIInstanceAID)
    Q_PROPERTY(QString PKIIJCPath READ PKIIJCPath WRITE SetPKIIJCPath)
    Q_PROPERTY(QString PinPackageAID READ PinPackageAID WRITE SetPinPackageAID)
    Q_PROPERTY(QString PinAppletAID READ PinAppletAID WRITE SetPinAppletAID)
    Q_PROPERTY(QString PinInstanceAID READ PinInstanceAID WRITE SetPinInstanceAID)
    Q_PROPERTY(QString PinIJCPath READ PinIJCPath WRITE SetPinIJCPath)
    Q_PROPERTY(QString PackageAID READ PackageAID WRITE SetPackageAID)
    Q_PROPERTY(QString AppletAID READ AppletAID WRITE SetAppletAID)
    Q_PROPERTY(QString AuthIJCPath READ AuthIJCPath WRITE SetAuthIJCPath)
    Q_PROPERTY(QString AuthPackageAID READ AuthPackageAID WRITE SetAuthPackageAID)
    Q_PROPERTY(QString CapFilePath READ CapFilePath WRITE SetCapFilePath)
    Q_PROPERTY(QString ZephPath READ ZephPath)
    Q_PROPERTY(QString GINAIJCPath READ GINAIJCPath WRITE SetGINAIJCPath)
    Q_PROPERTY(QString GINAAppletAID READ GINAAppletAID WRITE SetGINAAppletAID)
    Q_PROPERTY(QString GINAInstanceAID READ GINAInstanceAID WRITE SetGINAInstanceAID)
    Q_PROPERTY(QString GINAPackageAID READ GINAPackageAID WRITE SetGINAPackageAID)
    Q_PROPERTY(QString LoaderAID READ LoaderAID WRITE SetLoaderAID)
    Q_PROPERTY(QString SharePackageAID READ SharePackageAID WRITE SetSharePackageAID)
    Q_PROPERTY(QString ShareIJCPath READ ShareIJCPath WRITE SetShareIJCPath)
    Q_PROPERTY(QString SelectAUTHKeyText READ WriteOnlyText WRITE SetSelectAUTHKeyText)
    Q_PROPERTY(QString SelectMACKeyText READ WriteOnlyText WRITE SetSelectMACKeyText)
    Q_PROPERTY(QString SelectKEKKeyText READ WriteOnlyText WRITE SetSelectKEKKeyText)
    Q_PROPERTY(QString SelectKeyText READ WriteOnlyText WRITE SetSelectKeyText)
    Q_PROPERTY(QString SetInitPath READ WriteOnlyText WRITE SetSetInitPath)
    Q_PROPERTY(QString GetVersion READ GetVersion)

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
    void ReadProperties(const ax::PropertyBag& PropBag) override;
    void WriteProperties(ax::PropertyBag& PropBag) const override;

    // The persisted properties: a set stores the value and tells the container.
    std::int32_t InterfaceStyle() const { return m_interfaceStyle; }
    void SetInterfaceStyle(std::int32_t style);
    bool SelectKey() const { return m_selectKey; }
    void SetSelectKey(bool newVal);
    bool AutoConnect() const { return m_autoConnect; }
    void SetAutoConnect(bool b) { SetSwitch(m_autoConnect, b, "AutoConnect"); }
    bool ShowLogo() const { return m_showLogo; }
    void SetShowLogo(bool New_ShowLogo);
    bool GINAUser() const { return m_ginaUser; }
    void SetGINAUser(bool b);
    std::int32_t GINAUserEX() const { return m_ginaUserEx; }
    void SetGINAUserEX(std::int32_t New_GINAUser);
    bool SetDefaultContainer() const { return m_setDefaultContainer; }
    void SetSetDefaultContainer(bool b) { SetSwitch(m_setDefaultContainer, b, "SetDefaultContainer"); }
    bool DeleteObject() const { return m_deleteObject; }
    void SetDeleteObject(bool b) { SetSwitch(m_deleteObject, b, "DeleteObject"); }
    bool ClearCard() const { return m_clearCard; }
    void SetClearCard(bool b) { SetSwitch(m_clearCard, b, "ClearCard"); }
    bool ChangeCardLabel() const { return m_changeCardLabel; }
    void SetChangeCardLabel(bool New_ChangeCardLabel);
    bool ChangePIN() const { return m_changePIN; }
    void SetChangePIN(bool New_ChangePIN);
    bool UnblockPIN() const { return m_unblockPIN; }
    void SetUnblockPIN(bool b) { SetSwitch(m_unblockPIN, b, "UnblockPIN"); }
    QString AppletsFolder() const { return m_appletsFolder; }
    void SetAppletsFolder(const QString& folder);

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
    std::vector<ax::PictureBox*> picTabs;        // one page container per tab of vsTabMain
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
    // The profile file choosers: the Java card page's and the file-system card page's.
    ax::DriveListBox* drvSelect = nullptr;
    ax::DirListBox* dirSelect = nullptr;
    ax::FileListBox* fileSelect = nullptr;
    ax::DriveListBox* drvSelectFile = nullptr;
    ax::DirListBox* dirSelectFile = nullptr;
    ax::FileListBox* fileSelectFile = nullptr;

    // The outside card objects (m_cciCard only while the system's status succeeded).
    IOPLib::SystemPtr m_sys;
    RUDEdi::CardPtr m_cciCard;
    std::shared_ptr<QObject> m_iopCardWriteEvents;
    bool m_bConnected = false;
    std::int16_t m_CardState = 0;

    // The profile record (ProfileRecord) by its key in the profile file; an
    // invalid variant for a key held in a box.
    QVariant ProfileValue(const QString& key) const;

    // Seams that later work fills: the switch handler of vsTabMain, the
    // computer branch of tvwDigIDs and the logon helper's caller token.
    void vsTabMain_Switch(std::int16_t& OldTab, std::int16_t& newTab, std::int16_t& Cancel);
    void InitGINAKey();

    // The digital-ID tree.
    bool NodeExists(const QString& key) const;
    void DeleteNodesChildren(CNode& ndParent);
    void RefreshDigIDPane();
    // The computer branch below "MyComputer": the node "registryRoot" with
    // one node per certificate store.
    void RefreshRegistryCerts();
    // The enable rules of the digital-ID buttons for the selected node.
    void tvwDigIDs_Click();
    void tvwDigIDs_NodeClick(CNode* Node);
    // The digital-ID tree's reset, store refill and card-object nodes (objeditor/digitalids).
    void ResetDigIDTree();
    void RefreshRegistryStore(CNode* ndStore, CSILib::Stores* csiTemp);
    void AddCertToTree(CNode& ndParent, const RUDEdi::CertPtr& cert, std::int16_t& iCount, bool fHomeless = false);
    void AddPublicKeyToTree(CNode& ndParent, const RUDEdi::PublicKeyPtr& pubkey, std::int16_t& iCount,
                            bool fHomeless = false);
    void AddPrivateKeyToTree(CNode& ndParent, const RUDEdi::PrivateKeyPtr& prikey, std::int16_t& iCount,
                             bool fHomeless = false);
    void AddDataObjectToTree(CNode& ndParent, const RUDEdi::DataObjPtr& dataobj, std::int16_t& iCount);

    // Personalisation profiles.
    bool SaveProfile();
    void drvSelect_Change();
    void drvSelectFile_Change();
    void dirSelect_Change();
    void dirSelectFile_Change();
    // The profile writers: an empty name asks for one through dlgMain and
    // comes back as chosen. True when the profile was written.
    bool WriteCPFFile(QString& strFileName);
    bool WriteCPFFileFile(QString& strFileName);
    // A new profile into the record and the page's boxes.
    void ResetCPFDataToDefault();
    void ResetCPFDataToDefaultFile();
    // The loaders: defaults of missing keys are written back, limits corrected in the record.
    void ReadCPFFile(QString& strFileName);
    void ReadCPFFileFile(QString& strFileName);

    // The boxes of the profile record on the Java card page (2) and the file-system card page (0).
    std::vector<ax::CheckBox*> chkPerso, chkPersoGina, chkEncrypt;
    std::vector<ax::TextBox*> txtPerso, txtNumUserID;
    std::vector<ax::UpDown*> updGINA;
    std::vector<ax::CheckBox*> chkPersoFile, chkPersoGinaFile, chkEncryptFile;
    std::vector<ax::TextBox*> txtPersoFile, txtNumUserIDFile;
    std::vector<ax::UpDown*> updGINAFile;
    // The one common file dialog.
    ax::CommonDialog dlgMain{this};

    // Reader connection, card transactions and card events.
    QString GetReader() const { return m_strReader; }
    std::int16_t m_iTransCount = 0;
    std::int16_t m_iAutoPrompts = 0;
    // Open now: ConnectToReader calls (recognition and the PIN check run
    // inside), and questions of handleMsgBox.
    std::int16_t m_iConnecting = 0;
    std::int16_t m_iQuestionsOpen = 0;
    // Something started earlier waits on the person (a connection, a
    // question, a modal dialog of the editor): a card inserted meanwhile
    // starts no connection under it.
    bool WaitingOnPerson() const;
    bool m_bPINVerified = false;
    bool m_bPINCancelled = false;
    QString m_strUserPIN;               // the verified user PIN of this connection; never logged
    bool m_bCardSpaceRead = false;
    bool m_bSupports2048 = false;
    std::int16_t m_iAvailableSpace = 0;
    IOPLib::CardPtr iopCardEvents;      // the connected card's I/O object
    void EndAllTransactions();
    void On_Disconnect();
    void On_Connect();
    void SetErrorMsg(const QString& errMsg);
    void m_sys_CardInserted(const QString& ReaderName);
    void m_sys_CardRemoved(const QString& ReaderName);
    void m_sys_ReaderRemoved(const QString& ReaderName);
    void m_iopCardWriteEvents_DataSent(const QByteArray& Data);
    // Holds the I/O object whose DataSent events drive the progress (null: none).
    void SetCardWriteEvents(const IOPLib::CardPtr& iopCard);
    // The loaded dialogs, in loading order (each enters on load, leaves on unload).
    std::vector<QWidget*> m_forms;
    // The PIN check and its dialogs.
    bool VerifyPIN();
    // The PIN road (objeditor/pinkeys). In UserStyle VerifyPersKey answers
    // False and GetBinaryTransportKey leaves bKey alone. fUseCHV: the file-card
    // page's user PIN as CHV 1 (kinds 1, 2) or through the card object (3, 4);
    // else the transport key of txtTransportKey(0) as key 255.
    bool VerifyPersKey(bool fUseCHV);
    void GetBinaryTransportKey(ax::TextBox& txt, ax::OptionButton& optAscii, std::vector<std::uint8_t>& bKey);
    // The entry rules of transport-key box Index (0 file-card page, 1 PIN tab).
    void txtTransportKey_KeyPress(std::int16_t Index, std::int16_t& KeyAscii);
    void txtTransportKey_KeyDown(std::int16_t Index, std::int16_t& KeyCode);
    void WireTransportKeys();
    // The card pane: label, flags, object chart and space figures.
    void RefreshCardPane();
    std::int32_t GetCardDirTotalSize(IOPLib::FileSystem& fs, const QString& strDir);
    // The pies drawn, one line each (picture, shapes, free share, clear): a trace for the host's checks.
    QStringList m_cardPaneCalls;
    // The key and PIN-tab handlers.
    void optAsciiHex_Click(std::int16_t Index);
    void cmdSelect_Click(std::int16_t Index);
    // Form children of the reader connection and card recognition.
    std::vector<ax::Label*> frmTab;     // the pane containers' captions, tabs 0 to 4
    std::vector<ax::Label*> lblSpace;
    std::map<int, ax::Label*> lblLabels;
    std::vector<ax::TextBox*> txtChange;
    // The card tab: the feature flags, the object chart ("vrlZeph.Chart",
    // null when not available) and the older-format warning.
    std::vector<ax::CheckBox*> chkEnableds;
    std::vector<ax::Label*> lblCheckbox;
    ax::Control* chartObjects = nullptr;
    ax::Label* lblV1Warning = nullptr;
    void comCardLabelApply_Click();
    // The file-card page's Personalize button (objeditor/fileperso).
    ax::CommandButton* cmdPersonalizeFile = nullptr;
    void BuildFilePersoControls();

public slots:
    bool ConnectToReader(const QString& strReader = {});
    bool DisconnectFromReader();
    void BeginTransaction();
    void EndTransaction();
    void ConnectedProc(QObject* iopCard, const QString& strReader);
    void DisconnectedProc();
    void SelectKeyProc();
    void SelectKey2Proc();

    // The space pies: the used share 1 - pctFree as a slanted disc between the
    // rectangles of shp0 (top face) and shp1 (bottom), with its percentage.
    void DrawPie(ax::PictureBox* pic, ax::Shape* shp0, ax::Shape* shp1, float pctFree, bool fClear);

    // The applet scheme: each text is held as set (nothing saved, nothing
    // notified); AppletAID holds nothing and reads "0"; ZephPath is the folder
    // of this library.
    QString PKIPackageAID() const { return m_strPKIPackageAID; }
    void SetPKIPackageAID(const QString& newAID) { m_strPKIPackageAID = newAID; }
    QString PKIAppletAID() const { return m_strPKIAppletAID; }
    void SetPKIAppletAID(const QString& aid) { m_strPKIAppletAID = aid; }
    QString PKIInstanceAID() const { return m_strPKIInstanceAID; }
    void SetPKIInstanceAID(const QString& aid) { m_strPKIInstanceAID = aid; }
    QString PKIIJCPath() const { return m_strPKIIJCPath; }
    void SetPKIIJCPath(const QString& newPath) { m_strPKIIJCPath = newPath; }
    QString PinPackageAID() const { return m_strPinPackageAID; }
    void SetPinPackageAID(const QString& newAID) { m_strPinPackageAID = newAID; }
    QString PinAppletAID() const { return m_strPinAppletAID; }
    void SetPinAppletAID(const QString& aid) { m_strPinAppletAID = aid; }
    QString PinInstanceAID() const { return m_strPinInstanceAID; }
    void SetPinInstanceAID(const QString& aid) { m_strPinInstanceAID = aid; }
    QString PinIJCPath() const { return m_strPinIJCPath; }
    void SetPinIJCPath(const QString& newPath) { m_strPinIJCPath = newPath; }
    QString PackageAID() const { return m_strPackageAID; }
    void SetPackageAID(const QString& newAID) { m_strPackageAID = newAID; }
    QString AppletAID() const { return "0"; }
    void SetAppletAID(const QString&) {}
    QString AuthIJCPath() const { return m_strAuthIJCPath; }
    void SetAuthIJCPath(const QString& newPath) { m_strAuthIJCPath = newPath; }
    QString AuthPackageAID() const { return m_strAuthPackageAID; }
    void SetAuthPackageAID(const QString& newAID) { m_strAuthPackageAID = newAID; }
    QString CapFilePath() const { return m_strCapFilePath; }
    void SetCapFilePath(const QString& newPath) { m_strCapFilePath = newPath; }
    QString ZephPath() const;
    QString GINAIJCPath() const { return m_strGINAIJCPath; }
    void SetGINAIJCPath(const QString& newPath) { m_strGINAIJCPath = newPath; }
    QString GINAAppletAID() const { return m_strGINAAppletAID; }
    void SetGINAAppletAID(const QString& aid) { m_strGINAAppletAID = aid; }
    QString GINAInstanceAID() const { return m_strGINAInstanceAID; }
    void SetGINAInstanceAID(const QString& aid) { m_strGINAInstanceAID = aid; }
    QString GINAPackageAID() const { return m_strGINAPackageAID; }
    void SetGINAPackageAID(const QString& newAID) { m_strGINAPackageAID = newAID; }
    QString LoaderAID() const { return m_strLoaderAID; }
    void SetLoaderAID(const QString& aid) { m_strLoaderAID = aid; }
    QString SharePackageAID() const { return m_strSharePackageAID; }
    void SetSharePackageAID(const QString& newAID) { m_strSharePackageAID = newAID; }
    QString ShareIJCPath() const { return m_strShareIJCPath; }
    void SetShareIJCPath(const QString& newPath) { m_strShareIJCPath = newPath; }

    // The host's answers to the key-selection events: each text goes into
    // the key box that waits for it (an open change-keys dialog, else an
    // open remove-personalisation dialog, else the Java card page).
    void SetSelectAUTHKeyText(const QString& strNewText) { RouteMasterKey(0, strNewText); }
    void SetSelectMACKeyText(const QString& strNewText) { RouteMasterKey(1, strNewText); }
    void SetSelectKEKKeyText(const QString& strNewText) { RouteMasterKey(2, strNewText); }
    void SetSelectKeyText(const QString& strNewText);
    // Both profile choosers to the "*.cpf" files of a folder; not stored.
    void SetSetInitPath(const QString& strNewPath);

public:
    // The profile panes: the file lists' clicks, the edit handlers and the
    // profile buttons New, Delete, Info, Advanced and Save of each pane.
    std::vector<ax::CommandButton*> cmdProfile, cmdProfileFile;
    void fileSelect_Click();
    void fileSelectFile_Click();
    void chkPerso_Click(std::int16_t Index);
    void chkPersoFile_Click(std::int16_t Index);
    void txtPerso_Change(std::int16_t Index);
    void txtPersoFile_Change(std::int16_t Index);
    void txtPerso_KeyPress(std::int16_t Index, std::int16_t& KeyAscii);
    void txtPersoFile_KeyPress(std::int16_t Index, std::int16_t& KeyAscii);
    void chkPersoGina_Click(std::int16_t Index);
    void chkPersoGinaFile_Click(std::int16_t Index);
    void txtNumUserID_Change(std::int16_t Index);
    void txtNumUserIDFile_Change(std::int16_t Index);
    void updGINA_Change(std::int16_t Index);
    void updGINAFile_Change(std::int16_t Index);
    void chkEncrypt_Click(std::int16_t Index);
    void chkEncryptFile_Click(std::int16_t Index);
    void cmdProfile_Click(std::int16_t Index);
    void cmdProfileFile_Click(std::int16_t Index);
    // The file-card page's space display (objeditor/fileperso); counts its calls.
    Q_INVOKABLE void UpdateTotalGraph();
    int m_totalGraphUpdates = 0;
    // Java-card personalisation (objeditor/javaperso): the page's button and
    // key-file switch, the input checks and the runs of both generations.
    ax::CommandButton* cmdPersonalize = nullptr;
    ax::CheckBox* chkDiversified = nullptr;
    void cmdPersonalize_Click();
    bool ValidInputData();
    bool ValidCAPFileAIDData();
    void PersonalizeVOPCard1();
    void PersonalizeVOPCard2();
    bool m_bPersonalizing = false; // a run is under way
    void BuildJavaPersoControls();

    // The card file primitives (objeditor/fileperso). CreateFile and
    // DeleteFiles act in AdminStyle only; paths are "/3F00/3F11/0020".
    bool CreateFile(const IOPLib::FileSystemPtr& fs, const QString& strPath, std::int32_t iSize, const QString& acl,
                    std::int32_t newType);
    bool DeleteFiles(const IOPLib::FileSystemPtr& fs, const QString& strPath);
    // A raw create-file command F0 E0 bInitType bNumRecords; strFileInfo gets its blank-free form.
    bool CreateFile2(const IOPLib::CardPtr& card, std::uint8_t bInitType, std::uint8_t bNumRecords,
                     QString& strFileInfo);
    // The transport key of txtTransportKey(0) presented before each create
    // and delete (the key half of the PIN road's VerifyPersKey(False)).
    bool PresentTransportKey();
    // The file-card personalisation (objeditor/fileperso): the page's
    // Personalize button and the run it starts.
    void cmdPersonalizeFile_Click();
    void PersonalizeCard();
    // The digital-ID commands beside the tree, the tree's events and the
    // certificate properties dialog (objeditor/digitalids).
    void BuildDigIDButtons(QWidget& page);
    void cmdDigID_Click(std::int16_t Index);
    void ExportCertToRegistry(const RUDEdi::CertPtr& cert);
    void UpdateDigIDButtons();
    void tvwDigIDs_MouseDown(std::int16_t Button, std::int16_t Shift, float X, float Y);
    void tvwDigIDs_OLEStartDrag(CDataObject& Data, std::int32_t& AllowedEffects);
    void tvwDigIDs_OLEDragOver(CDataObject& Data, std::int32_t& Effect, std::int16_t Button, std::int16_t Shift,
                               float X, float Y, std::int16_t State);
    void tvwDigIDs_OLEGiveFeedback(std::int32_t& Effect, bool& DefaultCursors);
    void tvwDigIDs_OLEDragDrop(CDataObject& Data, std::int32_t& Effect, std::int16_t Button, std::int16_t Shift,
                               float X, float Y);
    void tvwDigIDs_OLECompleteDrag(std::int32_t& Effect);
    void tvwDigIDs_BeforeLabelEdit(std::int16_t& Cancel);
    void tvwDigIDs_AfterLabelEdit(std::int16_t& Cancel, QString& NewString);
    void tvwDigIDs_KeyDown(std::int16_t& KeyCode, std::int16_t Shift);
    void tvwDigIDs_DblClick();

public slots:
    void MessageLogProc(QString& strTitle, QString& strMessage, QString& strAction, bool& bError);
    void UpdateMsgRecordProc(int& msgPS, short& MsgID, short& recVal);
    // Derives the card keys of m_cciCard's card from the diversified key file
    // and the three master keys, which it replaces (objeditor/pinkeys).
    bool GetDiversifiedKeys(QString& strFileName, QString& strAUTKey, QString& strMACKey, QString& strKEKKey);
    // The file-card page's input check and space figures (objeditor/fileperso).
    bool GoodToPers();
    std::int32_t GetPersonalizeSpaceRequired();
    QString GetshpSpaceTag(std::int16_t Index);
    void SetcomPersonalize(bool bSet);
    // When the card object's state is not 0: the card's I/O object to SyncLog
    // (and the write events), then VerifyPersKey(True).
    void ReVerifyPIN();
    // Writes the hex text (blanks ignored; strFileData gets its blank-free
    // form) at iOffset into the file selected last of card, an IOPLib.Card.
    bool WriteBinary(QObject* card, std::int16_t iOffset, QString& strFileData, std::int16_t iDataLength = -1);
    // Opens the remove-personalisation dialog for the reader (administrator
    // style only); raises PersoRemoved (objeditor/pinkeys).
    void RemovePerso(const QString& strReader);
    void PersoRemovedProc();
    // Makes newTab current (the switch handler prepares it); errors are ignored.
    void SetTab(std::int16_t& newTab);

public slots:
    // The PIN tab (objeditor/pinkeys): the text of txtChange(Index); enables
    // (bSet) or disables comChange(Index). Another index is error 340.
    QString GettxtChange(short Index);
    void SetcomChange(short Index, bool bSet);

public:
    // The PIN tab's labels, its places in the three frames, and its
    // handlers: comChange(Index) runs mode Index; txtChange(Index) and
    // txtTransportKey(1) re-decide the button of their frame.
    std::map<int, ax::Label*> lblChange;
    void BuildPinTab();
    void comChange_Click(std::int16_t Index);
    void txtChange_Change(std::int16_t Index);
    QPointer<QWidget> m_pinPolicyWindow; // the modeless policy window of modes 6 and 7

public:
    // major.minor.revision of this library's version block.
    QString GetVersion() const;
    // The notice on a disabled PIN frame or unblock button under the point (twips).
    void picTabs_MouseDown(std::int16_t Index, std::int16_t Button, std::int16_t Shift, float X, float Y);
    void picLogo_DblClick();
    // The logon tab: policy settings, the logon switch and the card's logon identities.
    bool m_bGinaWritable = false;
    bool m_bGinaEnabled = false;
    void cmdGINA_Click(std::int16_t Index);
    void chkGina_Click(std::int16_t Index);
    void optGinaCardRemoval_Click(std::int16_t Index);
    void txtGina_Change();
    void txtGina_KeyPress(std::int16_t& KeyAscii);
    void RefreshUserList();
    void lstGINA_Click();
    // The older small card's page, page 1 of vsTabPerso (objeditor/fileperso).
    std::vector<ax::OptionButton*> optAsciiHex4K;
    ax::TextBox* txtTransportKey4K = nullptr;
    ax::CommandButton* cmdPersonalize4K = nullptr;
    void BuildPersonalize4KControls();
    void cmdPersonalize4K_Click();
    void optAsciiHex4K_Click(std::int16_t Index);
    void txtTransportKey4K_Change();
    void txtTransportKey4K_KeyPress(std::int16_t& KeyAscii);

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
    void ButtonConnect(bool& bEnabled);

protected:
    void OnResize() override;
    void OnKeyUp(std::int16_t& KeyCode, std::int16_t& Shift) override;

private:
    void BuildForm();
    void BuildConnectionControls();
    void BuildCardPaneControls();
    void SetSizeBars();
    void WatchCardEvents();
    ax::Control* CreateAutoMsgBox(int index);
    void BuildProfileBoxes(QWidget& filePage, QWidget& javaPage);
    bool WriteProfile(QString& strFileName, bool javaCard);
    void BuildProfilePanes(QWidget& filePage, QWidget& javaPage);
    void ProfileListClick(bool javaCard);
    void ProfileCommand(std::int16_t Index, bool javaCard);
    void JavaProfileAdvanced();
    void FileProfileAdvanced();
    void StartUp();
    void SetSwitch(bool& value, bool b, const char* name);
    void ApplyGINAStyle();
    void ApplyInterfaceStyle();
    void SetRecord(MsgKind kind, short value, const char* name);
    void WireTabStrip();
    void BuildLogonTab();
    void EnterLogonTab();
    void LogonApply(std::int32_t removal);
    void LogonSwitch();
    void LogonIdentityStart();
    [[noreturn]] bool WriteOnlyBool() const;
    [[noreturn]] QString WriteOnlyText() const;
    [[noreturn]] short WriteOnlyShort() const;

    std::int32_t m_progressMax = 0;
    std::int32_t m_progressValue = 0;

    // Zero until defaulted or restored.
    std::int32_t m_interfaceStyle = AdminStyle;
    std::int32_t m_ginaUserEx = No_GINA;
    bool m_selectKey = false, m_autoConnect = false, m_showLogo = false, m_ginaUser = false;
    bool m_setDefaultContainer = false, m_deleteObject = false, m_clearCard = false;
    bool m_changeCardLabel = false, m_changePIN = false, m_unblockPIN = false;
    QString m_appletsFolder;
    QString m_strReader;

    void BuildKeyBoxes();
    void RouteMasterKey(int key, const QString& text);
    QString m_strPKIPackageAID, m_strPKIAppletAID, m_strPKIInstanceAID, m_strPKIIJCPath;
    QString m_strPinPackageAID, m_strPinAppletAID, m_strPinInstanceAID, m_strPinIJCPath;
    QString m_strPackageAID, m_strAuthIJCPath, m_strAuthPackageAID, m_strCapFilePath;
    QString m_strGINAIJCPath, m_strGINAAppletAID, m_strGINAInstanceAID, m_strGINAPackageAID;
    QString m_strLoaderAID, m_strSharePackageAID, m_strShareIJCPath;
};

// One level of the control's card transaction, ended once: on its own path or
// on every way out. A removal ends the levels of its connection; a level
// begun there is not ended on a connection made since (the card put back and
// connected again while the level's owner waited on a dialog).
class TransactionLevel {
public:
    explicit TransactionLevel(Zeph& zeph, bool begin = true);
    ~TransactionLevel() { End(); }
    TransactionLevel(const TransactionLevel&) = delete;
    TransactionLevel& operator=(const TransactionLevel&) = delete;
    void Begin();
    void End();

private:
    Zeph& m_zeph;
    bool m_open = false;
    std::weak_ptr<RUDEdi::Card> m_card;
};

} // namespace vrlZeph
