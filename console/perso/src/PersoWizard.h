// The profile wizard: creates or edits a personalisation profile page by
// page (data model, its containers, PIN policy, cryptography, API support,
// summary).
#pragma once

#include <QString>
#include <QTreeWidget>
#include <QWizard>
#include <QWizardPage>

#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class ImplAdvPinPolicy;

namespace gscinit {
class CProfileItem;
class CDataModelSet;
class CGSCCardProfile;
class CGSCDataElement;
class CGSCObject;
class CGSCPinPolicy;
} // namespace gscinit

// A wizard page whose completeness the wizard sets.
class CPersoWizardPage : public QWizardPage {
public:
    using QWizardPage::QWizardPage;
    bool isComplete() const override { return m_complete; }
    void SetComplete(bool complete)
    {
        m_complete = complete;
        emit completeChanged();
    }

private:
    bool m_complete = true;
};

// A list view of checkable items that reports a space press on its current
// item after the press has toggled it.
class CCheckListView : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;

signals:
    void spacePressed(QTreeWidgetItem* item);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The designer form "Perso Wizard": six pages, their widgets, no connections.
class PersoWizardBase : public QWizard {
    Q_OBJECT
public:
    enum PageId { pSelectDM, pDM, pPin, pPki, pApi, pLast };

    explicit PersoWizardBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                             Qt::WindowFlags flags = {});

    CPersoWizardPage* SelectDMPage;
    QLabel* PersoWizImg_1;
    QFrame* DMFrame;

    CPersoWizardPage* DMPage;
    QLabel* PersoWizImg_2;
    QLabel* textLabel1;
    CCheckListView* DataModelContainers;

    CPersoWizardPage* PinPage;
    QLabel* PersoWizImg_3;
    QLabel* textLabel1_2;
    QGroupBox* GroupBox2;
    QLabel* TextLabel4_2;
    QSpinBox* MaxPinBox;
    QLabel* TextLabel4;
    QSpinBox* MinPinBox;
    QLabel* AllocPinLengthLabel;
    QSpinBox* AllocPinLength;
    QLabel* AllocHistoryLengthLabel;
    QSpinBox* AllocHistoryLength;
    QGroupBox* GroupBox3;
    QLabel* textLabel2_4;
    QSpinBox* spinBoxMaxConSecMsg;
    QCheckBox* checkBoxPinProtection;
    QLabel* TextLabel4_2_2;
    QSpinBox* MaxPinAttempts;
    QCheckBox* EnabledPUKCheckBox;
    QPushButton* PersoWizAdvPinPolicyButton;
    QPushButton* AdvPUKPolicyButton;
    QGroupBox* groupBox6;
    QLabel* textLabel1_4;
    QSpinBox* MaxXAuthAttempts;
    QCheckBox* checkBoxXAuth;

    CPersoWizardPage* PkiPage;
    QLabel* PersoWizImg_4;
    QLabel* textLabel2;
    QGroupBox* GroupBox1;
    QLabel* TextLabel1;
    QSpinBox* MaxRsaKeysBox;

    CPersoWizardPage* ApiPage;
    QLabel* PersoWizImg_5;
    QGroupBox* groupBox7;
    QSpinBox* spinBoxPublicSpace;
    QLabel* textLabel1_3;
    QSpinBox* spinBoxPrivateSpace;
    QLabel* textLabel2_2;
    QSpinBox* spinBoxPublicROSpace;
    QLabel* textLabel1_3_2;
    QSpinBox* spinBoxPrivateROSpace;
    QLabel* textLabel1_3_3;
    QCheckBox* checkBoxEnableProtectedMode;
    QCheckBox* checkBoxGenKeysOnCard;
    QCheckBox* checkBoxEnableCSP;
    QCheckBox* checkBoxEnablePkcs11;

    CPersoWizardPage* LastPage;
    QLabel* textLabel3;
    QTreeWidget* MasterList;
    QLabel* textLabel4;
    QLabel* TotalSizeText;
    QPushButton* EditButton;
    QPushButton* DeleteButton;
    QPushButton* AddButton;
    QComboBox* comboBoxItemType;
    QGroupBox* buttonGroupProfileAction;
    QRadioButton* radioButton9;
    QRadioButton* radioButton10;
    QRadioButton* radioButton11;

signals:
    // The title of each page shown.
    void selected(const QString& title);

protected slots:
    virtual void languageChange();
};

// An item of the data-model page: a check box for a data-model object or one
// of its data elements (not owned).
class CDataModelObjectItem : public QTreeWidgetItem {
public:
    CDataModelObjectItem(QTreeWidget* view, const QString& name, gscinit::CGSCObject* object);
    CDataModelObjectItem(QTreeWidgetItem* parent, const QString& name, gscinit::CGSCDataElement* element);

    void UpdateTexts();
    gscinit::CGSCObject* Object() const { return m_object; }
    gscinit::CGSCDataElement* Element() const { return m_element; }
    bool IsOn() const { return checkState(0) == Qt::Checked; }
    void SetOn(bool on) { setCheckState(0, on ? Qt::Checked : Qt::Unchecked); }

private:
    gscinit::CGSCObject* m_object = nullptr;
    gscinit::CGSCDataElement* m_element = nullptr;
};

// A row of the summary tree: one item of the profile (not owned).
class CProfileListItem : public QTreeWidgetItem {
public:
    CProfileListItem(QTreeWidget* view, gscinit::CProfileItem* item, const QString& name);
    CProfileListItem(QTreeWidgetItem* parent, gscinit::CProfileItem* item, const QString& name);

    // "Type" and "Size" from the profile item.
    void UpdateTexts();
    gscinit::CProfileItem* ProfileItem() const { return m_item; }

private:
    gscinit::CProfileItem* m_item = nullptr;
};

class PersoWizard;

// Opens the detail dialog of a container row (rules and sizes editable), then
// refreshes the row and its applet's; other rows: nothing.
void EditProfileObject(QTreeWidgetItem* item, PersoWizard* wizard, const QString& ridText);

class PersoWizard : public PersoWizardBase {
    Q_OBJECT
public:
    // A wizard for a new profile.
    explicit PersoWizard(QWidget* parent);
    // A wizard that edits the profile file at the path.
    PersoWizard(QString& profilePath, QWidget* parent);
    ~PersoWizard() override;

    bool IsValid() const { return m_valid; }
    QString GetProfilePath() const { return m_profilePath; }

    int nextId() const override;
    // Finish: asks for the file, writes the profile and closes.
    void accept() override;
    // The pages into the profile (run on each arrival at the last page).
    void ApplyPagesToProfile();
    void ApplyPkiContainerCount();
    void FillSummaryTree();
    void UpdateTotalSize();
    // Card bytes of the API settings and the key tables.
    int ApiSpaceSize() const;

    gscinit::CGSCCardProfile* Profile() const { return m_profile; }
    gscinit::CDataModelSet* DataModels() const { return m_dataModels; }
    gscinit::CGSCPinPolicy* UserPolicy() const { return m_userPolicy; }
    gscinit::CGSCPinPolicy* PukPolicy() const { return m_pukPolicy; }
    ImplAdvPinPolicy* AdvancedPolicyDialog() const { return m_advPolicy; }
    QButtonGroup* DataModelButtons() const { return m_dataModelButtons; }
    int NoDataModelId() const { return m_noDataModelId; }
    int DataModelPkiCount() const { return m_dmPkiCount; }
    bool IsDataModelPageAppropriate() const { return m_dmAppropriate; }

public slots:
    void onDataModelContainersClicked(QTreeWidgetItem* item);
    bool ReadProfileFile(QString& path);
    void aidDetailEdit(QTreeWidgetItem* item);
    void dataModelSelected(int id);
    void editSelected();
    void addSelected();
    void removeSelected();
    void onEnablePUKToggeled(bool on);
    void onAdvancedPUKClicked();
    void onAdvancedPINClicked();
    void oncheckBoxPinProtectionToggled(bool on);
    void onMaxPinChanged(int value);
    void onMinPinChanged(int value);
    void onMaxPinAttemptsChanged(int value);
    void onMaxXAuthAttemptsChanged(int value);
    void onUnlimitedXAuthToggled(bool on);
    void onMaxAllocPinChanged(int value);
    void onMaxAllocHistoryChanged(int value);
    void PageChanged(const QString& title);
    void MasterListClicked(QTreeWidgetItem* item);

protected:
    bool event(QEvent* event) override;

private:
    void SetupWizard();
    void LoadDataModels();
    void Refused(int code, bool puk);
    // The allocation handlers: the user policy's field through its setter,
    // then the PUK policy's when the PUK is enabled.
    void AllocationChanged(QSpinBox* box, int (gscinit::CGSCPinPolicy::*setter)(int),
                           std::uint8_t gscinit::CGSCPinPolicy::*field, int value);
    void CountPki(bool was, bool now);
    bool ReadProfile(const QString& path);
    QString RidText() const;
    void Warn(const QString& caption, const QString& text);
    void AddContainer();

    int m_noDataModelId = 0;
    ImplAdvPinPolicy* m_advPolicy = nullptr;
    gscinit::CGSCCardProfile* m_profile = nullptr;
    gscinit::CDataModelSet* m_dataModels = nullptr;
    gscinit::CGSCPinPolicy* m_userPolicy = nullptr;
    gscinit::CGSCPinPolicy* m_pukPolicy = nullptr;
    QButtonGroup* m_dataModelButtons = nullptr;
    QString m_profilePath;
    int m_dmPkiCount = 0;
    bool m_reading = false;
    bool m_valid = false;
    bool m_dmAppropriate = false;
};
