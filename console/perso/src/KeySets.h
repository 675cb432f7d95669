// The card key-set file and its dialog: a list of named master-key sets
// (AUTH, MAC, KEK as 32 hexadecimal digits each), picked, created and edited.
#pragma once

#include <QDialog>
#include <QDomDocument>
#include <QStringList>

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRegularExpressionValidator;
class ImplKeyEdDlg;

// The designer form "Select the Card Key Set"; its slots only warn.
class SelectKeyDialog : public QDialog {
    Q_OBJECT
public:
    explicit SelectKeyDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                             Qt::WindowFlags flags = {});

    QListWidget* KeyMgrOpen_LB;
    QPushButton* KeyMgrDlg_SelectPushButton;
    QPushButton* KeyMgrDlg_NewPushButton;
    QPushButton* KeyMgrDlg_EditPushButton;
    QPushButton* KeyMgrDlg_ClosePushButton;

public slots:
    virtual void onNewKeysClickedSlot();
    virtual void onKeyMgrListBoxDoubleClicked();
    virtual void onCloseKeysClickedSlot();
    virtual void onSelectClickedSlot();
    virtual void onEditKeysClickedSlot();
    virtual void onSaveKeysClickedSlot();
    virtual void onKeyMgrListBoxClicked();

protected slots:
    virtual void languageChange();
};

// The designer form "Key Editor Open Platform".
class KeyEdDlg : public QDialog {
    Q_OBJECT
public:
    explicit KeyEdDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                      Qt::WindowFlags flags = {});

    QGroupBox* KeyEdDlg_OuterButtonGroup;
    QGroupBox* ButtonGroup7;
    QLabel* KeyEdDlg_NameTextLabel;
    QLineEdit* NameLineEdit;
    QLabel* KeyEdDlg_AuthKeyTextLabel;
    QLineEdit* AuthKeyLineEdit;
    QLabel* KeyEdDlg_MacKeyTextLabel;
    QLineEdit* MacKeyLineEdit;
    QLabel* KeyEdDlg_KekKeyTextLabel;
    QLineEdit* KekKeyLineEdit;
    QPushButton* KeyEdDlg_SavePushButton;
    QPushButton* KeyEdDlg_CancelPushButton;

protected slots:
    virtual void languageChange();
};

class ImplKeyEdDlg : public KeyEdDlg {
    Q_OBJECT
public:
    explicit ImplKeyEdDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = true,
                          Qt::WindowFlags flags = {});

    void ClearFields();
    void SetEditMode(int mode) { m_mode = mode; }
    int EditMode() const { return m_mode; }
    void SetEditIndex(int index) { m_index = index; }
    int EditIndex() const { return m_index; }
    // True when each key field holds exactly 32 hexadecimal digits.
    bool ValidateKeys() const;

private:
    int m_mode = 0; // 0 new key set, 1 edit
    int m_index = 0;
    QRegularExpressionValidator* m_validator;
};

class ImplSelectKeys : public SelectKeyDialog {
    Q_OBJECT
public:
    enum LoadState { lsOk = 0, lsNoPath = 1, lsCannotOpen = 2, lsParseError = 3 };

    // The program's one dialog (no parent, modal), made and loaded on first use.
    static ImplSelectKeys* Instance();
    // Deletes the program's dialog so that the next Instance() reads the file
    // again (tests).
    static void ReleaseInstance();

    explicit ImplSelectKeys(QWidget* parent = nullptr, const char* name = nullptr, bool modal = true,
                            Qt::WindowFlags flags = {});

    // True when the file was read; otherwise a critical box with the reason.
    bool CheckKeyFile();
    // AUTH, MAC, KEK of the last Select; false when none or the file is unusable.
    bool GetKeys(QStringList& keys);
    // Never supplies keys (after the file check).
    bool UseDefaultKeys(QStringList& keys);
    void LoadKeyFile();
    // The CardKeys setting; null when there is none.
    QString GetKeyFilePath() const;

    int State() const { return m_state; }
    const QDomDocument& Document() const { return m_document; }
    // The key-set editor, made when first opened (again after each reload).
    ImplKeyEdDlg* Editor();

    // Called by the writer after each block; returning false stops it there (tests).
    using WriteHook = std::function<bool(qint64 written)>;
    static void SetWriteHook(WriteHook hook);

public slots:
    void onNewKeysClickedSlot() override;
    void onKeyMgrListBoxDoubleClicked() override;
    void onCloseKeysClickedSlot() override;
    void onSelectClickedSlot() override;
    void onEditKeysClickedSlot() override;
    void onSaveKeysClickedSlot() override;
    void onKeyMgrListBoxClicked() override;
    void EnterPressed();

protected slots:
    void languageChange() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Enter in the list box is Select.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Writes the document over the file through a temporary file in its folder.
    bool WriteDocument();

    QDomDocument m_document;
    QString m_path;
    int m_state = lsNoPath;
    QStringList m_keys;
    ImplKeyEdDlg* m_editor = nullptr;
};
