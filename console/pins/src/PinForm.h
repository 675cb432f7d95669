// The PIN page: change, unblock and set the PIN and PUK, view and edit their
// policies. PKI-card operations go through the main window's pkv::CCard;
// setting PINs and policies through the page's own GSC-IS engine.
#pragma once

#include "qtapp/Secret.h"

#include "gscinit/PinPolicy.h"

#include <QDialog>
#include <QString>

#include <memory>

// Forward declarations are enough here because the form only holds pointers to these classes. A
// source file that calls into a widget has to include that widget's own header.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QRegularExpressionValidator;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class ImplAdvPinPolicy;
class PINPolicy;

namespace gscinit {
// Incomplete in this header although m_engine owns one through a unique_ptr, so code that creates,
// replaces or destroys the engine must see the full class.
class CKsmGscInit;
}
namespace pkv {
class CCard;
}
namespace scu {
class Exception;
}

// The designer form: widgets, page state and the page's virtual functions
// with empty bodies.
class KSV_PIN_Form : public QDialog {
    Q_OBJECT
public:
    // Has to be defined where CKsmGscInit is complete, since a constructor that throws after
    // m_engine is set up destroys it again. The widget pointers below have no initialisers, so the
    // constructor must assign each one before anything reads it.
    explicit KSV_PIN_Form(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                          Qt::WindowFlags flags = {});
    // Declared here and defined in a source file because destroying m_engine needs the complete
    // CKsmGscInit. An inline or defaulted destructor in this header would not compile for users
    // that see only the forward declaration.
    ~KSV_PIN_Form() override;

    // The eight button groups in the order of their settings.
    enum Group {
        // The values are array indexes into m_groupSettings and arguments of ButtonGroup, so
        // inserting or reordering an entry shifts the meaning of the settings. For example,
        // gUnblock is index 2 and gHelpDesk is index 7.
        gChgPin,
        gSetPin,
        gUnblock,
        gChgPinPolicy,
        gChgPuk,
        gSetPuk,
        gChgPukPolicy,
        gHelpDesk,
        // Must stay last: counting from 0, it equals the number of groups, 8, and sizes
        // m_groupSettings.
        kGroupCount,
    };

    virtual void SetCard(pkv::CCard* card, bool loggedIn);
    virtual void InitPage();
    virtual void ApplyButtonGroupSettings();
    virtual bool IsInitialized();
    virtual void UpdateSetPinButtons();
    virtual void ClearCard();
    virtual void UpdateChangePinPolicyButton();
    virtual void UpdateSetPukButtons();
    virtual void UpdateChangePukPolicyButton();
    virtual void ClearKeys();
    virtual bool ReadPolicyFromCard(gscinit::CGSCPinPolicy& policy, int which);
    // Here 1 selects the PUK policy, as the PUK policy button's slot passes it. showReadOnlyPolicy
    // follows the same numbering, with 0 for the PIN.
    virtual void ChangePolicy(int which);
    virtual void ClearPolicyDescription();
    virtual bool IsHelpDeskInProgress();
    virtual bool ConfirmHelpDeskAbort(bool ask);

    QTabWidget* PinTabWidget;
    QWidget* UserPinTab;
    QWidget* PUKTab;

    QGroupBox* ChgPinBtnGrp;
    QLabel* PinForm_UsrOldPinTextLabel_2_2;
    QLabel* PinForm_UserNewPinTextLabel_3_3;
    QLabel* PinForm_UsrConfirmTextLabel_2_2;
    qtapp::SecretLineEdit* ChgPinOldPinLineEdit;
    qtapp::SecretLineEdit* ChgPinNewPinLineEdit;
    qtapp::SecretLineEdit* ChgPinConfirmPinLineEdit;
    QPushButton* ChangePinBtn;
    QPushButton* ChgPinPINPolicyBtn;

    QGroupBox* Unblock_BUTTON_GROUP;
    QLabel* PinForm_UsrOldPinTextLabel_4_2;
    QLabel* PinForm_UserNewPinTextLabel_3_2_2;
    QLabel* PinForm_UsrConfirmTextLabel_4_2;
    qtapp::SecretLineEdit* UnblkCardPUKLineEdit;
    qtapp::SecretLineEdit* UnblkCardNewPinLineEdit;
    qtapp::SecretLineEdit* UnblkCardConfirmPinLineEdit;
    QPushButton* UnblkCardPinBtn;
    QPushButton* UnblkCardPinPolicyBtn;

    QGroupBox* SetPinBtnGrp;
    QLabel* PinForm_UsrOldPinTextLabel_2;
    QLabel* PinForm_UsrConfirmTextLabel_2;
    qtapp::SecretLineEdit* SetPinNewLineEdit;
    qtapp::SecretLineEdit* SetPinConfirmLineEdit;
    QPushButton* SetPinSelectKeysBtn;
    QPushButton* SetPinBtn;
    QCheckBox* SetPinInitialPinCheckBox;
    QPushButton* SetPinPinPolicyBtn;

    QGroupBox* ChgPINPolicyBtnGrp;
    QPushButton* ChgPinPolicySelectKeysBtn;
    QPushButton* ChangePinPolicyBtn;

    QGroupBox* HelpDeskUnblockBtnGrp;
    QLabel* textLabel1;
    QComboBox* UnblockLocationCombo;
    QLabel* textLabel2;
    QLineEdit* UnblockPhoneLineEidt;
    QLabel* textLabelChallenge_2;
    // Challenge and response are split into five groups each, one line edit per group.
    // ChallengeField and ResponseField give access to them by group number, so code can loop over
    // the groups instead of naming the widgets.
    QLineEdit* UnblockChallengelineEdit1;
    QLineEdit* UnblockChallengelineEdit2;
    QLineEdit* UnblockChallengelineEdit3;
    QLineEdit* UnblockChallengelineEdit4;
    QLineEdit* UnblockChallengelineEdit5;
    QLabel* textLabelResponse_2;
    // The five response fields correspond in number to m_responseGroupValid, which keeps one flag
    // for each group. A change in the number of fields has to be made in both places.
    QLineEdit* UnblockResponselineEdit1;
    QLineEdit* UnblockResponselineEdit2;
    QLineEdit* UnblockResponselineEdit3;
    QLineEdit* UnblockResponselineEdit4;
    QLineEdit* UnblockResponselineEdit5;
    QLabel* textLabelNewPin_2;
    qtapp::SecretLineEdit* UnblockNewPINlineEdit;
    QLabel* textLabelConfirmNewPIN_2;
    qtapp::SecretLineEdit* UnblockConfirmNewPINlineEdit;
    QPushButton* UnblockUnblockBtn;
    QPushButton* UnblockOKBtn;
    QPushButton* UnblockCancelBtn;
    QPushButton* HelpDeskPinPolicyBtn;

    QGroupBox* ChgPUKBtnGrp;
    QLabel* PinForm_UsrOldPinTextLabel_3_2;
    QLabel* PinForm_UserNewPinTextLabel_2_2;
    QLabel* PinForm_UsrConfirmTextLabel_3_2;
    qtapp::SecretLineEdit* ChgPUKOldPUKLineEdit;
    qtapp::SecretLineEdit* ChgPUKNewPUKLineEdit;
    qtapp::SecretLineEdit* ChgPUKConfirmPUKLineEdit;
    QPushButton* ChgPUKBtn;
    QPushButton* ChgPUKPUKPolicyBtn;

    QGroupBox* SetPUKBtnGrp;
    QLabel* PinForm_UsrOldPinTextLabel_2_3;
    QLabel* PinForm_UsrConfirmTextLabel_2_3;
    qtapp::SecretLineEdit* SetPUKNewLineEdit;
    qtapp::SecretLineEdit* SetPUKConfirmLineEdit;
    QPushButton* SetPUKSelectKeysBtn;
    QPushButton* SetPUKBtn;
    QPushButton* SetPUKPUKPolicyBtn;

    QGroupBox* ChgPUKPolicyBtnGrp;
    QPushButton* ChgPUKSelectKeysBtn;
    QPushButton* ChangePUKPolicyBtn;

    // The group of a setting (in the order of Group).
    QGroupBox* ButtonGroup(int group) const;

public slots:
    // The slots are virtual, so a connection made to the base class's slot runs the override once
    // the object is an ImplKSV_PIN_Form. Changing a signature here without changing it there
    // breaks the override.
    virtual void onChgPinTextChanged();
    virtual void onChgPinBtnClicked();
    virtual void onChgPinPINPolicyBtnClicked();
    virtual void onUnblkCardTextChanged();
    virtual void onUnblkCardUnblkBtnClicked();
    virtual void onUnblkCardPinPolicyBtnClicked();
    virtual void onSetPinTextChanged();
    virtual void onSetPinSetBtnClicked();
    virtual void onSetPinPINPolicyBtnClicked();
    virtual void onSetPinInitialPinCheckBoxToggled(bool on);
    virtual void onChgPUKTextChanged();
    virtual void onChgPUKChangeBtnClicked();
    virtual void onChgPUKPUKPolicyBtnClicked();
    virtual void onSetPUKTextChanged();
    virtual void onSetPUKSetBtnClicked();
    virtual void onSetPUKPUKPolicyBtnClicked();
    virtual void onChangePUKPolicyBtnClicked();
    virtual void onSetPUKInitialPUKToggled(bool on);
    virtual void selectKeys();
    virtual void selectDefaultKeys(bool on);
    // Takes 0 for the PIN policy and 1 for the PUK policy; the policy buttons of the different
    // groups share this one slot function.
    virtual void showReadOnlyPolicy(int which);
    virtual void onUnblockClicked();
    virtual void onUnblockOKBtnClicked();
    virtual void onUnblockCancelBtnClicked();
    virtual void onUnblockResponseLineEditTextChanged();
    virtual void onUnblockConfirmNewPINTextChanged();
    virtual void onChangePinPolicyBtnClicked();
    virtual void OnUnblockLocationComboClicked();
    virtual void selectedTabChanged(QWidget* tab);
    // Escape never hides the page.
    void reject() override;

signals:
    void PKIVEConnectRequired();

protected:
    virtual bool EnsureGscInit();
    // True sets the PIN and false sets the PUK, so this flag runs opposite to the which arguments,
    // where 0 stands for the PIN.
    virtual bool SetPinOrPuk(bool isPin);
    virtual bool IsGscCard();
    virtual bool GetPolicyDescription(QString& text, int which);
    virtual void ShowPolicyText(const QString& text, int which);
    virtual void ResetHelpDesk(bool focusUnblock);
    // The help-desk set-up of InitPage: module check, location list,
    // response validator, ResetHelpDesk(false).
    virtual void SetUpHelpDesk();
    // 0 valid, 1 too short, 2 invalid, 4 index out of range.
    virtual int CheckResponseGroup(int form, int index, const QString& text);

    // The help-desk group's widgets and their texts (HelpDesk.cpp).
    void BuildHelpDeskGroup();
    void HelpDeskLanguageChange();
    QLineEdit* ChallengeField(int group) const;
    QLineEdit* ResponseField(int group) const;

protected slots:
    virtual void languageChange();

protected:
    // A plain pointer that starts null until a card is set. The form's members do not manage its
    // lifetime, so whoever keeps the card object has to keep it alive while the page can still
    // reach it.
    pkv::CCard* m_card = nullptr;
    bool m_loggedIn = false;
    // Null until an engine is made. As a member it is destroyed before the QDialog base deletes
    // the child widgets, so a child's destructor must not reach for the engine.
    std::unique_ptr<gscinit::CKsmGscInit> m_engine;
    // Belongs to this one page, unlike the process-wide result that ForgetGscResult drops. That
    // function is static and so has no page whose flag it could reset.
    bool m_gscTested = false;
    QString m_authKey, m_macKey, m_kek;
    QString m_lastError;
    // Starts as all zeros and is indexed by Group, so GroupSetting returns 0 for a group whose
    // setting has not been stored yet.
    int m_groupSettings[kGroupCount] = {};
    bool m_initialized = false;
    // Kept between calls, so it has to be cleared through ClearPolicyDescription when the text no
    // longer fits the card.
    QString m_policyDescription;
    PINPolicy* m_policyViewer = nullptr; // made at its first showing
    ImplAdvPinPolicy* m_advPolicy = nullptr;

    // The help-desk state.
    QString m_cardModulePath;
    // One flag for each response group, indexed from 0 to 4 and false at the start.
    bool m_responseGroupValid[5] = {};
    bool m_responseVerified = false;
    bool m_helpDeskInProgress = false;
    QRegularExpressionValidator* m_responseValidator = nullptr;
};

// Supplies the behaviour behind the designer form. It adds no data members: the state lives in the
// base class as protected members, and the public accessors here let other code read it. Slots
// that differ only in PIN or PUK are one-line forwards to a shared method with a selector, so a
// change to that method affects several buttons.
class ImplKSV_PIN_Form : public KSV_PIN_Form {
    Q_OBJECT
public:
    explicit ImplKSV_PIN_Form(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                              Qt::WindowFlags flags = {});
    ~ImplKSV_PIN_Form() override;

    void SetCard(pkv::CCard* card, bool loggedIn) override;
    void InitPage() override;
    void ApplyButtonGroupSettings() override;
    bool IsInitialized() override { return m_initialized; }
    void UpdateSetPinButtons() override;
    void ClearCard() override;
    void UpdateChangePinPolicyButton() override;
    void UpdateSetPukButtons() override;
    void UpdateChangePukPolicyButton() override;
    void ClearKeys() override;
    bool ReadPolicyFromCard(gscinit::CGSCPinPolicy& policy, int which) override;
    void ChangePolicy(int which) override;
    void ClearPolicyDescription() override { m_policyDescription.clear(); }
    bool IsHelpDeskInProgress() override;
    bool ConfirmHelpDeskAbort(bool ask) override;

    // Hands out the stored pointer without passing ownership; it is null when no card is set.
    pkv::CCard* Card() const { return m_card; }
    bool LoggedIn() const { return m_loggedIn; }
    // The engine stays owned by the page. The pointer is null before the engine exists and dangles
    // once the page replaces or destroys it, so callers should fetch it anew and not store it.
    gscinit::CKsmGscInit* Engine() const { return m_engine.get(); }
    // Returns a reference to the member, so the text seen through it changes with the next error
    // stored and must not be used after the page is gone.
    const QString& LastErrorText() const { return m_lastError; }
    // The group indexes the array directly, so it must be from 0 to kGroupCount - 1, that is 0 to
    // 7.
    int GroupSetting(int group) const { return m_groupSettings[group]; }
    // The policy viewer, a top-level dialog of its own; made at the first call.
    PINPolicy* PolicyViewer();
    // Unlike PolicyViewer, this does not create the dialog. It returns the pointer as it stands,
    // which is null until one has been assigned.
    ImplAdvPinPolicy* AdvancedPolicyDialog() const { return m_advPolicy; }
    // The three key getters return by value, so a string a caller has taken keeps its content
    // after the member is changed or cleared.
    QString AuthKey() const { return m_authKey; }
    QString MacKey() const { return m_macKey; }
    QString Kek() const { return m_kek; }
    // Forgets the process-wide GSC-IS card test (tests).
    static void ForgetGscResult();
    // The plug-in file the help desk loads; empty when none was found.
    const QString& CardModulePath() const { return m_cardModulePath; }
    bool IsResponseVerified() const { return m_responseVerified; }

public slots:
    void onChgPinTextChanged() override;
    void onChgPinBtnClicked() override;
    void onChgPinPINPolicyBtnClicked() override { showReadOnlyPolicy(0); }
    void onUnblkCardTextChanged() override;
    void onUnblkCardUnblkBtnClicked() override;
    // Unblocking ends with the user choosing a new PIN, so this button shows the PIN policy (0)
    // and not that of the PUK typed in the same group.
    void onUnblkCardPinPolicyBtnClicked() override { showReadOnlyPolicy(0); }
    // The button state is worked out again from scratch on a text change, by the same method that
    // other state changes can call.
    void onSetPinTextChanged() override { UpdateSetPinButtons(); }
    void onSetPinSetBtnClicked() override;
    void onSetPinPINPolicyBtnClicked() override { showReadOnlyPolicy(0); }
    void onSetPinInitialPinCheckBoxToggled(bool) override {}
    void onChgPUKTextChanged() override;
    void onChgPUKChangeBtnClicked() override;
    void onChgPUKPUKPolicyBtnClicked() override { showReadOnlyPolicy(1); }
    void onSetPUKTextChanged() override { UpdateSetPukButtons(); }
    // The slot drops the bool result, so anything the user is to learn about a failure must come
    // from SetPinOrPuk itself.
    void onSetPUKSetBtnClicked() override { SetPinOrPuk(false); }
    void onSetPUKPUKPolicyBtnClicked() override { showReadOnlyPolicy(1); }
    void onChangePUKPolicyBtnClicked() override { ChangePolicy(1); }
    void onSetPUKInitialPUKToggled(bool) override {}
    void selectKeys() override;
    void selectDefaultKeys(bool on) override;
    void showReadOnlyPolicy(int which) override;
    void onUnblockClicked() override;
    void onUnblockOKBtnClicked() override;
    void onUnblockCancelBtnClicked() override;
    void onUnblockResponseLineEditTextChanged() override;
    void onUnblockConfirmNewPINTextChanged() override;
    void onChangePinPolicyBtnClicked() override;
    void OnUnblockLocationComboClicked() override;
    void selectedTabChanged(QWidget* tab) override;

protected:
    bool EnsureGscInit() override;
    bool SetPinOrPuk(bool isPin) override;
    bool IsGscCard() override;
    bool GetPolicyDescription(QString& text, int which) override;
    void ShowPolicyText(const QString& text, int which) override;
    void ResetHelpDesk(bool focusUnblock) override;
    void SetUpHelpDesk() override;
    int CheckResponseGroup(int form, int index, const QString& text) override;

private:
    // The change paths' text of a failure.
    static QString ChangeErrorText(const scu::Exception& error);
    // The three fields match the old, new and confirm edits that both the Change PIN and the
    // Change PUK group have, and pin tells the two cases apart. Pass fields of one group only.
    void ChangeSecret(qtapp::SecretLineEdit* oldField, qtapp::SecretLineEdit* newField,
                      qtapp::SecretLineEdit* confirmField, bool pin);
    void UpdateAllKeyButtons();
};
