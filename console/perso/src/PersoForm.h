// The Personalize page: turns the card in the current reader into a GSC-IS
// card from a profile file through the GSC-IS initialisation engine, takes a
// personalisation off again, and runs the profile wizard.
#pragma once

#include "qtapp/Secret.h"

#include <QString>
#include <QWidget>

#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QRegularExpressionValidator;
class CPersoEngine;
class ImplSelectKeys;
class PersoWizard;

namespace gscinit {
class CGSCCardProfile;
}

// The designer form "PersoForm": widgets and empty slots.
class PersoForm : public QWidget {
    Q_OBJECT
public:
    explicit PersoForm(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});

    QGroupBox* Perso_ProfileButtonGroup;
    QLabel* TextLabel1;
    QLineEdit* Perso_ProfilePathLineEdit;
    QPushButton* Perso_NewPushButton;
    QPushButton* Perso_EditPushButton;
    QPushButton* Perso_Advanced_PushButton;

    QGroupBox* PersoForm_EtcButtonGroup;
    QLabel* textLabel1;
    QLineEdit* PersoForm_LabelLineEdit;
    QLabel* Perso_UserPinTextLabel;
    qtapp::SecretLineEdit* Perso_UserPinLineEdit;
    QLabel* PukTextLabel;
    qtapp::SecretLineEdit* Perso_PukLineEdit;
    QLabel* textLabel1_2;
    QLineEdit* lineEditXAuth;
    QLabel* textLabel2;
    QLineEdit* lineEditIntAuth;

    QGroupBox* buttonGroupRSA;
    QCheckBox* checkBoxRSAForPIN;
    QRadioButton* radioButtonGenOnHost;
    QRadioButton* radioButtonGenOnCard;
    QRadioButton* radioButtonLoadFromFile;
    QLabel* textLabel2_2;
    QLineEdit* lineEditRSAFilePath;
    QPushButton* pushButtonRSABrowse;

    QGroupBox* Perso_KeysButtonGroup;
    QLabel* Perso_AuthKeyTextLabel;
    QLineEdit* Perso_AuthKeyLineEdit;
    QLabel* Perso_MacKeyTextLabel;
    QLineEdit* Perso_MacKeyLineEdit;
    QLabel* Perso_KeyKeyTextLabel;
    QLineEdit* Perso_KekKeyLineEdit;
    QCheckBox* KeyCB;

    QGroupBox* PersoForm_BottomBG;
    QPushButton* PersoSelectKeysPB;
    QPushButton* pushButtonRemovePerso;
    QPushButton* PersoPersonalizePB;

public slots:
    virtual void onDefaultKeysSelectedSlot(bool on);
    virtual void onPinTextChanged();
    virtual void onPersoAdvancedPBClickedSlot();
    virtual void onPersoSelectKeysPBClickedSlot();
    virtual void onPersoNewPBClickedSlot();
    virtual void onPersoPersonalizePBClickedSlot();
    virtual void onPersoFormEditClickedSlot();
    virtual void onRSABrowsePBClicked();
    virtual void onPinProtectionRSAClicked();
    virtual void onRemovePersoClicked();
    virtual void onPersoSetPathPBClickedSlot();
    virtual void onPersoSettingsPBClickedSlot();
    virtual void onSelectDefaultKeysSelectedSlot();
    virtual void onCardKeysChanged(const QString& text);

signals:
    void CardPersonalized();

protected slots:
    virtual void languageChange();
};

class ImplPersoForm : public PersoForm {
    Q_OBJECT
public:
    explicit ImplPersoForm(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    ~ImplPersoForm() override;

    void RefreshControls();
    void ResetCardInit();
    void ApplyTabSettings();
    void UpdateControls();
    bool LoadProfile();

    // The text of a progress step code; empty for unknown codes.
    static QString PersoProgressText(int code);
    // The engine's progress callback: 1 goes on, 0 stops the work.
    static int PersoProgressCallback(int totalSteps, int step, int code);

    const QString& ProfilePath() const { return m_profilePath; }
    gscinit::CGSCCardProfile* Profile() const { return m_profile; }
    CPersoEngine* Engine() const { return m_engine.get(); }
    bool IsBound() const { return m_bound; }
    PersoWizard* Wizard() const { return m_wizard; }
    // The settings read for the five groups, in the order of ApplyTabSettings.
    int TabSetting(int group) const { return m_tabSettings[group]; }

public slots:
    void onDefaultKeysSelectedSlot(bool on) override;
    void onPinTextChanged() override;
    void onPersoAdvancedPBClickedSlot() override;
    void onPersoSelectKeysPBClickedSlot() override;
    void onPersoNewPBClickedSlot() override;
    void onPersoPersonalizePBClickedSlot() override;
    void onPersoFormEditClickedSlot() override;
    void onRSABrowsePBClicked() override;
    void onPinProtectionRSAClicked() override;
    void onRemovePersoClicked() override;

signals:
    void MessageToStatusBar(const QString& message);
    void MessageToStatusBar(const QString& message, int milliseconds);
    void clearStatusBar();

private:
    enum { kSecureMessagingGroup = 2, kGroupCount = 5 };

    void EnsureGscInit();
    // Binds the engine to the connected card once; false when there is no card.
    bool Bind();
    bool ValidatePinAndPuk();
    bool ValidateAuthKeys();
    // The console's modal file dialog "Choose a file"; the null text when cancelled.
    QString ChooseProfileFile(const QString& folder);
    // Loads the wizard's file and shows the path.
    void TakeWizardProfile();
    void CloseProgress();

    QString m_profilePath;
    gscinit::CGSCCardProfile* m_profile = nullptr;
    std::unique_ptr<CPersoEngine> m_engine;
    bool m_bound = false;
    QProgressDialog* m_progress = nullptr;
    PersoWizard* m_wizard = nullptr;
    ImplSelectKeys* m_keySets = nullptr;
    QRegularExpressionValidator* m_hexValidator = nullptr;
    int m_tabSettings[kGroupCount] = {};
    QString m_settingsKey;
};
