// The logon identities page: the identities of the card's logon user store,
// added, edited, removed and reordered; the add/edit dialog; the page's
// access object to the store; the domain list of the logon helper.
#pragma once

#include "Helpers.h"

#include "gina/UserStore.h"

#include "qtapp/Secret.h"

#include "win/types.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The domain names of the logon helper vrlHGina ("BuildTrustListString"),
// kept for the process once a call gave them; null while it gives none.
const WCHAR* LoadTrustListString(const WCHAR* serverName);
// For tests of several processes' runs in one: forgets the kept names, as a
// new process starts without them.
void ForgetTrustListString();

// The page's way to the console's on-card user store. Operations marked
// with a PIN verify the user PIN first (cached, else the PIN dialog's) and
// log out after; none lets an exception out.
class CUserStoreClient {
public:
    CUserStoreClient();
    ~CUserStoreClient();
    CUserStoreClient(const CUserStoreClient&) = delete;
    CUserStoreClient& operator=(const CUserStoreClient&) = delete;

    bool IsConnected() const { return m_connected; }
    bool VerifyPin();
    int GetUserCount();
    bool ReadUserRecord(int index, scu::stringEx& user, scu::stringEx& domain);
    bool ReadUser(int index, scu::stringEx& user, gina::Password& password, scu::stringEx& domain);    // PIN
    bool AddUser(const scu::stringEx& user, const gina::Password& password, const scu::stringEx& domain);  // PIN
    bool UpdateUser(int index, const scu::stringEx& user, const gina::Password& password,
                    const scu::stringEx& domain);                                                     // PIN
    bool RemoveUser(int index);                                                                       // PIN
    const WCHAR* GetTrustList();

private:
    // Runs a store operation after the PIN, then logs out.
    bool WithPin(const std::function<void(gina::CStoreConnection&)>& operation);

    gina::CStoreConnection* m_connection = nullptr;
    bool m_connected = false;
};

class AddGinaUserForm : public QDialog {
    Q_OBJECT
public:
    explicit AddGinaUserForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                             Qt::WindowFlags flags = {});

    QLabel* textLabelCaption;
    QLabel* textLabelUserName;
    QLineEdit* lineEditUserName;
    QLabel* textLabelPassword;
    // The passwords live in wiping buffers; the boxes hold only masks.
    qtapp::SecretLineEdit* lineEditPassword;
    QLabel* textLabelConfirmPassword;
    qtapp::SecretLineEdit* lineEditConfirmPassword;
    QLabel* textLabelDomain;
    QComboBox* comboBoxDomain;
    QPushButton* pushButtonOK;
    QPushButton* pushButtonCancel;

public slots:
    virtual void OnOkClicked() {}
    virtual void OnCancelClicked() {}
    virtual void OnTextChanged() {}

protected:
    virtual void languageChange();
};

class ImplAddGinaUserForm : public AddGinaUserForm {
    Q_OBJECT
public:
    explicit ImplAddGinaUserForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                 Qt::WindowFlags flags = {});
    ~ImplAddGinaUserForm() override;

    virtual void Reset();

    // The byte limits of the fields' UTF-8 texts.
    static constexpr int kUserNameBytes = 32;
    static constexpr int kPasswordBytes = 16;

public slots:
    void OnOkClicked() override;
    void OnCancelClicked() override;
    void OnTextChanged() override;

protected:
    void languageChange() override;
};

class Gina_Form : public QDialog {
    Q_OBJECT
public:
    explicit Gina_Form(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                       Qt::WindowFlags flags = {});
    ~Gina_Form() override;

    QGroupBox* buttonGroup10;
    QListWidget* listBoxUserIdentities;
    QPushButton* pushButtonMoveUp;
    QPushButton* pushButtonMoveDown;
    QPushButton* pushButtonAddUser;
    QPushButton* pushButtonEditUser;
    QPushButton* pushButtonRemoveUser;

    ImplAddGinaUserForm* Dialog() const { return m_dialog.get(); }

public slots:
    virtual void OnAddUserClicked() {}
    virtual void OnRemoveUserClicked() {}
    virtual void OnEditUserClicked() {}
    virtual void OnMoveUpClicked() {}
    virtual void OnMoveDownClicked() {}

protected:
    virtual void languageChange();

    QString m_settingsKey;
    CUserStoreClient m_client;
    std::unique_ptr<ImplAddGinaUserForm> m_dialog;
};

class ImplGina_Form : public Gina_Form {
    Q_OBJECT
public:
    explicit ImplGina_Form(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                           Qt::WindowFlags flags = {});

    // Whether the card holds a logon user store the page can show.
    virtual bool IsStoreAvailable() const;
    // Takes the page away (its card is gone): an open identity dialog closes,
    // a running command stops at its next step, and the page is deleted once
    // no command of it runs.
    void Dismiss();

    // The page's information boxes (caption "KSV"); tests replace them, an
    // empty function restores them.
    using InfoBoxHook = std::function<void(const QString& caption, const QString& text)>;
    static void SetInfoBoxHook(InfoBoxHook hook);
    static void ShowInfo(QWidget* parent, const QString& caption, const QString& text);

public slots:
    void OnAddUserClicked() override;
    void OnRemoveUserClicked() override;
    void OnEditUserClicked() override;
    void OnMoveUpClicked() override;
    void OnMoveDownClicked() override;
    virtual void RefreshList();

protected:
    void languageChange() override;

private:
    void Move(int offset);
    CCommandScope m_commands;
    bool m_dismissed = false;
    // The trust list's names into the dialog's combo box.
    QStringList TrustNames();
};
