// The console's main window: its pages and settings over the form
// (MainWinForm.h). The connection steps are in MainWinConnection.cpp over
// CConnectionState, the PIN prompt and the PIN checks in MainWinPin.cpp.
#pragma once

#include "ConnectionState.h"
#include "Helpers.h"
#include "MainWinForm.h"
#include "PkiCard.h"

#include <QPixmap>

#include <array>
#include <functional>
#include <memory>

class CardSpaceDisplay;
class CMyQListViewItem;
class ImplGina_Form;
class ImplGscisZephPwdDlg;
class ImplKSV_PIN_Form;
class ImplNotConnectedForm;
class ImplNotPersonalizedForm;
class ImplPersoForm;
class QTreeWidgetItem;

namespace pkv {
class CContainer;
}

namespace gscp {
class CGscCard;
}

class ImplGscisZephMainWin : public GscisZephMainWin {
    Q_OBJECT
public:
    explicit ImplGscisZephMainWin(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    ~ImplGscisZephMainWin() override;

    // What ends the process after Exit or a close (tests replace it); by
    // default the application's event loop ends with the code.
    using ExitHook = std::function<void(int code)>;
    static void SetExitHook(ExitHook hook);

    bool IsCardPersonalized();
    bool VerifyPin();
    void ResetCard();
    bool CheckCardPresent();
    // The Digital IDs page (console/digitalids).
    virtual bool ListCardObjects();
    virtual void AddContainerItem(CMyQListViewItem* cardNode, pkv::CContainer* container, int index);
    virtual int ResetObjectCounts();
    void ListRegistryObjectsFromStore(CMyQListViewItem* parent, const QString& storeName);
    QTreeWidgetItem* FindItemInChildren(QTreeWidgetItem* parent, QString& text);
    bool StillShown(const QTreeWidgetItem* item) const;
    bool DeleteZephObject(CMyQListViewItem* item);
    int DigIdActions() const { return m_actionMask; }
    const QMap<QString, void*>& CertStores() const { return m_certStores; }
    // Containers, data objects, certificates, private keys, public keys.
    std::array<int, 5> ObjectCounts() const
    {
        return {m_containers, m_dataObjects, m_certificates, m_privateKeys, m_publicKeys};
    }

    // State for the pages and tests.
    const QString& SettingsKeyText() const { return m_settingsKey; }
    int InterfaceStyle() const { return m_interfaceStyle; }
    const QString& CurrentReader() const { return m_currentReader; }
    bool IsConnected() const { return m_connection.IsConnected(); }
    bool IsLoggedIn() const { return m_connection.IsLoggedIn(); }
    const QString& PinText() const { return m_pinText; }
    CPkiCard* PkiCard() const { return m_pkiCard.get(); }
    gscp::CGscCard* GscCard() const { return m_gscCard.get(); }
    // The PIN prompt, a hidden dialog of the window until asked for; made at the first call.
    ImplGscisZephPwdDlg* PinDialog();
    CardSpaceDisplay* CardPage() const { return m_cardPage; }
    ImplKSV_PIN_Form* PinPage() const { return m_pinPage; }
    // Null where the settings remove the Personalize tab.
    ImplPersoForm* PersoPage() const { return m_persoPage; }
    ImplGina_Form* GinaForm() const { return m_ginaForm; }
    // The note in place of the tabs while the settings offer none.
    QLabel* NoPagesNote() const { return m_noPagesNote; }
    CWidgetStack* CardStack() const { return m_cardStack; }
    CWidgetStack* PinStack() const { return m_pinStack; }
    CWidgetStack* PersoStack() const { return m_persoStack; }
    CWidgetStack* GinaStack() const { return m_ginaStack; }

public slots:
    void fileNew() override;
    void fileOpen() override;
    void filePrint() override;
    void fileSave() override;
    void fileSaveAs() override;
    void fileExit() override;
    void helpIndex() override;
    void helpAbout() override;
    void helpContents() override;
    void onRdrSelected(const QString& strRdr) override;
    void updateConnectionDisp(bool bConnected, bool loggedIn);
    void setRdrs();
    void onDigIds_RefreshClicked();
    void RemoveTokenFromList();
    void ListRegistryObjects();
    void setButFlagsFromReg();
    void InitPixmap();
    void onZephDigIdsListViewClicked(QTreeWidgetItem* item);
    void onZephDigIdsListViewDoubleClicked(QTreeWidgetItem* item);
    void onZephDigIdsListViewItemRenamed(QTreeWidgetItem* item, int column, const QString& text);
    void onDigIds_SetDefaultClicked();
    void onDigIds_DeleteObjectClicked();
    void onDigIds_ClearCardClicked();
    void onDigIds_ExportClicked();
    void onDigIds_SaveAsClicked();
    void onDigIds_ImportP12Clicked();
    void onConnectionClicked() override;
    void init();
    void popUpPinDlg(bool bShowErrText, bool changePin);
    // Asks for the PIN with the PIN prompt; empty when it was cancelled or
    // closed. The prompt's field is wiped once read.
    void getPin(QString& strPin);
    void destroy();
    void CardEvent(QString& qtstrReader, unsigned int code);
    void MessageToStatusBar(const QString& message);
    void MessageToStatusBar(const QString& message, int milliseconds);
    void clearStatusBar();
    bool LoginToCard();
    void setUIValuesFromReg();
    void cleanup();
    void onCardPersonalized();
    void UpdateLabel(QString& label);
    bool connectPKIVE();
    void onSelectedTabChanged(QWidget* currentTab) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void FailurePath();
    void WipePin();
    void ApplyTabSetting(QWidget* page, DWORD setting);
    void SetCurrentReader(const QString& reader);
    void ReleaseGscCard();
    void PkiDisconnect();
    // The Digital IDs page's wiring, pixmaps, root node, stores and the
    // refresh's disconnect path.
    void InitDigIdsPage();
    const QPixmap* DigIdsPixmap(const char* name) const;
    CMyQListViewItem* MakeRoot();
    void CloseCertStores();
    void DigIdsDisconnect();
    // The PIN dialog with the wait cursor lifted; false when it was cancelled.
    bool RunPinDialog(bool showError, bool changePin);
    // Why a must-change log-in refused the new PIN, with the policy's rules.
    QString NewPinRefusalText(const scu::Exception& error);
    // Verifies the GSC-IS card's PIN (the window's, the cached or a typed
    // one) and shows the card page of the card; false when the prompt was
    // cancelled. A card error goes to the caller.
    bool ShowGscCardSpace();
    // Shows the note and hides the empty tab set while no page is offered.
    void UpdateNoPagesNote();

    QString m_settingsKey;
    int m_interfaceStyle = 0;
    DWORD m_pinTab = 0;
    DWORD m_ginaTab = 0;
    DWORD m_persoTab = 0;
    DWORD m_digIdTab = 0;
    DWORD m_cardTab = 0;
    QString m_currentReader;
    CConnectionState m_connection;
    QString m_pinText;
    std::unique_ptr<CPkiCard> m_pkiCard;
    std::unique_ptr<gscp::CGscCard> m_gscCard;
    QString m_tokenItemName;
    // The Digital IDs commands that may run a nested loop: the card's branch
    // that a removal takes out of the tree meanwhile is deleted after them.
    CCommandScope m_digIdsCommands;
    int m_containers = 0;
    int m_dataObjects = 0;
    int m_certificates = 0;
    int m_privateKeys = 0;
    int m_publicKeys = 0;
    int m_actionMask = 0; // the DigIdAction mask the settings allow
    QMap<QString, void*> m_certStores; // system stores by name, a failed one as null
    QPixmap m_digIdPixmaps[8];
    ImplGscisZephPwdDlg* m_pinDialog = nullptr; // see PinDialog()
    ImplPersoForm* m_persoPage = nullptr;
    ImplKSV_PIN_Form* m_pinPage = nullptr;
    CardSpaceDisplay* m_cardPage = nullptr;
    ImplGina_Form* m_ginaForm = nullptr;
    QLabel* m_noPagesNote = nullptr;
    ImplNotConnectedForm* m_notConnectedCard = nullptr;
    ImplNotConnectedForm* m_notConnectedPin = nullptr;
    ImplNotPersonalizedForm* m_notPersonalized = nullptr;
    CWidgetStack* m_cardStack = nullptr;
    CWidgetStack* m_pinStack = nullptr;
    CWidgetStack* m_persoStack = nullptr;
    CWidgetStack* m_ginaStack = nullptr;
    bool m_labelConnected = false;
};
