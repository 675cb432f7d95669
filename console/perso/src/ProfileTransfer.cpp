// The profile wizard's transfer of its pages into the profile, reading a
// profile file into the pages, and writing the file at Finish.
#include "PersoWizard.h"

#include "DigitalIds.h"
#include "Helpers.h"
#include "ProfileGuard.h"
#include "ViewItems.h"

#include "gscinit/CardProfile.h"
#include "gscinit/DataModel.h"
#include "gscinit/PinPolicy.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

using gscinit::CDataModel;
using gscinit::CGSCACApplet;
using gscinit::CGSCCardProfile;
using gscinit::CGSCObject;
using gscinit::CGSCPinPolicy;
using gscinit::CGSCSrvApplet;

// Moves settings between the wizard's pages and one profile object, in both directions. Reading a
// file replaces the profile and fills the working PIN policies and the widgets from it; arriving
// at the last page copies the widgets back into the profile and then rebuilds the summary; Finish
// renders that same profile to disk. The two working policies belong to the wizard yet may sit
// inside the profile's access-control applet, so they have to be detached before a profile is
// deleted. Both directions keep m_dmPkiCount, which separates the data model's PKI containers from
// the additional ones counted in MaxRsaKeysBox.
void PersoWizard::PageChanged(const QString& title)
{
    // Pages are told apart by title text alone, so the last page's title has to stay unique among
    // the pages.
    if (title != LastPage->title())
        return;
    EditButton->setEnabled(false);
    const bool applied = perso::Guarded(this, [this] {
        ApplyPagesToProfile();
        FillSummaryTree();
    });
    // Complete only if both steps ran through; a failure in either leaves the page incomplete.
    LastPage->SetComplete(applied);
}

// Runs at each arrival on the last page, so the policy code first looks at what the applet already
// holds, and the container count is brought to a target instead of being added to.
void PersoWizard::ApplyPagesToProfile()
{
    if (!m_profile)
        return;
    // ReadProfile restores the space boxes and the API check boxes only from a profile with this
    // flag set.
    m_profile->apiSettingsPresent = true;
    m_profile->protectedMode = checkBoxEnableProtectedMode->isChecked();
    m_profile->keysOnCard = checkBoxGenKeysOnCard->isChecked();
    m_profile->pkcs11Enabled = checkBoxEnablePkcs11->isChecked();
    m_profile->cryptoApiEnabled = checkBoxEnableCSP->isChecked();
    // The casts keep the low 16 bits: 65535 survives, 65536 would be stored as 0. The spin boxes'
    // ranges have to stay below that.
    m_profile->publicSpace = static_cast<std::uint16_t>(spinBoxPublicSpace->value());
    m_profile->privateSpace = static_cast<std::uint16_t>(spinBoxPrivateSpace->value());
    m_profile->publicROSpace = static_cast<std::uint16_t>(spinBoxPublicROSpace->value());
    m_profile->privateROSpace = static_cast<std::uint16_t>(spinBoxPrivateROSpace->value());

    CGSCACApplet* aca = m_profile->getDefaultACA();
    // Without this applet the data model and the PKI containers are not applied either.
    if (!aca)
        return;
    aca->setName(QStringToStdString(tr("ACA Container")));

    m_userPolicy->setMaxAttempts(MaxPinAttempts->value());
    m_userPolicy->setMaxLength(MaxPinBox->value());
    m_userPolicy->setMinLength(MinPinBox->value());
    m_userPolicy->setAllocatedPinSize(AllocPinLength->value());
    m_userPolicy->setAllocatedHistorySize(AllocHistoryLength->value());
    // Three cases: the applet holds the working policy itself, which the setters above have just
    // changed; it holds a policy read from a file, which takes a copy of the values; or it holds
    // none, and the working policy is put in.
    if (CGSCPinPolicy* held = aca->getPin(0)) {
        if (held != m_userPolicy)
            *held = *m_userPolicy;
    } else {
        aca->addPin(m_userPolicy);
    }

    // Index 1 is the PUK's place. It relies on the user policy standing at index 0, which the step
    // above ensures.
    CGSCPinPolicy* puk = aca->getPin(1);
    if (EnabledPUKCheckBox->isChecked()) {
        if (!puk)
            aca->addPin(m_pukPolicy);
        else if (puk != m_pukPolicy)
            *puk = *m_pukPolicy;
    } else if (puk) {
        // m_pukPolicy has to survive its removal, because checking the box again adds the same
        // object.
        CGSCPinPolicy* released = aca->removePin(puk);
        if (released != m_pukPolicy)
            delete released; // a policy read from the file: the profile owned it
    }

    // ReadProfile turns a stored 255 back into a checked box, so 255 entered as a number and the
    // check box give the same profile.
    aca->xAuthMaxAttempts = checkBoxXAuth->isChecked() ? 255 : static_cast<std::uint8_t>(MaxXAuthAttempts->value());
    aca->setting1 = 5;
    aca->setting2 = 10;
    aca->enforcePinProtection = checkBoxPinProtection->isChecked();
    aca->maxSecureMessagingSessions = static_cast<std::uint8_t>(spinBoxMaxConSecMsg->value());

    // Button ids are positions in the data-model list, not the models' own ids. checkedId() is -1
    // with nothing checked, and the cast would turn that into a huge index.
    const CDataModel* model = m_dmAppropriate && m_dataModels && m_dataModelButtons->checkedId() >= 0
                                  ? m_dataModels->getDataModel(static_cast<std::size_t>(m_dataModelButtons->checkedId()))
                                  : nullptr;
    // The data model's key containers in the profile are not the additional
    // ones the person asked for, whether the model file or a click checked them.
    m_dmPkiCount = 0;
    if (model) {
        m_profile->AllocAddObjects(*model);
        m_profile->dataModelId = static_cast<std::uint8_t>(model->id);
        // Counted after AllocAddObjects and against the profile: if a model has three PKI objects
        // and the profile holds two of them, the count is 2.
        for (const auto& object : model->objects)
            if (object->isPki() && m_profile->getObject(object->oid, nullptr))
                ++m_dmPkiCount;
    } else {
        // ReadProfile accepts 0 as the id of a profile without a data model.
        m_profile->dataModelId = 0;
    }
    ApplyPkiContainerCount();
}

// Brings the additional PKI containers to the number in MaxRsaKeysBox. m_dmPkiCount must be up to
// date before the call.
void PersoWizard::ApplyPkiContainerCount()
{
    if (!m_profile)
        return;
    CGSCACApplet* aca = m_profile->getDefaultACA();
    if (!aca)
        return;
    CGSCSrvApplet* applet = m_profile->getDefaultPkiSrvApplet();
    const int wanted = MaxRsaKeysBox->value();
    const int fromModel = m_dmPkiCount;
    // Removes from the highest number down. With 5 containers, 2 of them from the model and 1
    // wanted, i runs over 5 and 4, which removes the default containers 3 and 2 and leaves 1.
    for (int i = m_profile->getPkiCount(); i >= wanted + fromModel + 1; --i)
        m_profile->RemoveObject(CGSCCardProfile::getDefaultPkiOid(i - fromModel));
    if (!applet)
        return;
    // The count is taken again after the removals. With 3 containers, 2 from the model and 3
    // wanted, j starts at 2 and adds the containers 2 and 3.
    for (int j = m_profile->getPkiCount() - fromModel + 1; j <= wanted; ++j) {
        const std::uint16_t oid = CGSCCardProfile::getDefaultPkiOid(j);
        // An OID already present in the applet is skipped, so no object is doubled.
        if (m_profile->getObject(applet, oid))
            continue;
        auto* object = new CGSCObject(gscinit::otPki, 10, 1500, true, CGSCCardProfile::getDefaultPkiAcrs(), oid);
        object->setName(QStringToStdString(tr("Pki Object instance number ") + QString::number(j)));
        applet->addObject(object);
    }
    // Reached with nothing in the applet, for example when no container is wanted and no model
    // supplies one. The pointer must not be used after this.
    if (applet->objects.empty())
        aca->removeSrvApplet(applet);
}

// Closes the wizard only after a successful write; a cancelled file dialog or a failure returns
// early and leaves it open with the profile intact.
void PersoWizard::accept()
{
    if (!m_profile)
        return;
    const QString folder = GetAppDataFolder();
    QString file;
    for (;;) {
        QString chosenFilter;
        file = RunFileDialog(this, QFileDialog::AcceptSave, tr("Select File To Save"), folder, "*.xml", chosenFilter);
        if (file.isNull())
            return;
        // Added before the existence check, so that the check sees the final name: "card" is
        // tested as "card.xml".
        if (!file.endsWith(".xml"))
            file += ".xml";
        if (!QFileInfo::exists(file))
            break;
        // Any answer but Yes goes round the loop and opens the file dialog again.
        if (AskQuestion(this, tr("Overwrite?"),
                        tr("The file you selected already exists, do you wish to overwrite it?")) == QMessageBox::Yes)
            break;
    }
    bool written = false;
    if (!perso::Guarded(this, [&] {
            // Has to come before rendering, or the file would get the identifiers as they were.
            m_profile->setCorrectAidAndOid();
            written = m_profile->RenderToDom(QStringToStdString(file));
        }))
        return;
    if (!written) {
        ShowErrMsgBox(tr("Unable to write the profile file: ") + file, mkCritical, this);
        return;
    }
    m_profilePath = file;
    QWizard::accept();
}

// Wraps ReadProfile so that a failure of either kind, a false result or one caught by Guarded,
// leaves no half-read profile behind. m_profile is then null, which the other methods test for.
bool PersoWizard::ReadProfileFile(QString& path)
{
    bool read = false;
    if (!perso::Guarded(this, [&] { read = ReadProfile(path); }))
        read = false;
    if (!read) {
        delete m_profile;
        m_profile = nullptr;
    }
    m_reading = false;
    return read;
}

bool PersoWizard::ReadProfile(const QString& path)
{
    // Set before the widgets change, since setValue and setChecked can run connected slots at
    // once, while the pages are half filled. ReadProfileFile clears it.
    m_reading = true;
    // The working policies stay the wizard's when an earlier profile goes.
    if (CGSCACApplet* old = m_profile ? m_profile->getDefaultACA() : nullptr)
        for (CGSCPinPolicy* policy : {m_userPolicy, m_pukPolicy})
            old->removePin(policy);
    delete m_profile;
    m_profile = new CGSCCardProfile;
    if (!m_profile->initFromDom(QStringToStdString(path))) {
        ShowErrMsgBox(tr("Unable to parse the selected XML Profile.!"), mkCritical, this);
        return false;
    }

    const int id = m_profile->dataModelId;
    int index = -1;
    if (m_dataModels) {
        index = m_dataModels->getIndexFromId(id);
        // Id 0 passes without a match; another id must be in the loaded list. With no list loaded,
        // the id is not checked at all.
        if (index == -1 && id != 0) {
            ShowErrMsgBox(tr("The profile cannot be edited because the data model ID of this profile is invalid!"),
                          mkCritical, this);
            return false;
        }
    }

    // The values are copied, not the pointer, so the working policy and the file's policy remain
    // separate objects.
    if (const CGSCPinPolicy* user = m_profile->getUserPIN())
        *m_userPolicy = *user;
    // The boxes are filled from a copy: a slot run by one setValue may change m_userPolicy without
    // altering the values still to be shown.
    const CGSCPinPolicy user = *m_userPolicy;
    MaxPinBox->setValue(user.maxLength);
    MinPinBox->setValue(user.minLength);
    AllocPinLength->setValue(user.allocatedPinSize);
    AllocHistoryLength->setValue(user.allocatedHistorySize);
    MaxPinAttempts->setValue(user.maxAttempts);

    if (const CGSCPinPolicy* puk = m_profile->getPUK()) {
        *m_pukPolicy = *puk;
        EnabledPUKCheckBox->setChecked(true);
    }

    // A profile without an access-control applet has none of its settings.
    if (const CGSCACApplet* aca = m_profile->getDefaultACA()) {
        if (aca->enforcePinProtection) {
            checkBoxPinProtection->setChecked(true);
            spinBoxMaxConSecMsg->setValue(aca->maxSecureMessagingSessions);
        }
        if (aca->xAuthMaxAttempts == 255)
            checkBoxXAuth->setChecked(true);
        MaxXAuthAttempts->setValue(aca->xAuthMaxAttempts);
    }

    if (m_profile->apiSettingsPresent) {
        spinBoxPublicSpace->setValue(m_profile->publicSpace);
        spinBoxPrivateSpace->setValue(m_profile->privateSpace);
        spinBoxPublicROSpace->setValue(m_profile->publicROSpace);
        spinBoxPrivateROSpace->setValue(m_profile->privateROSpace);
        checkBoxEnableCSP->setChecked(true);
        checkBoxEnablePkcs11->setChecked(true);
        checkBoxEnableProtectedMode->setChecked(m_profile->protectedMode);
        checkBoxGenKeysOnCard->setChecked(m_profile->keysOnCard);
    }

    m_dmPkiCount = 0;
    if (m_dataModels) {
        if (CDataModel* model = m_dataModels->getDataModelById(id)) {
            for (const auto& object : model->objects) {
                const CGSCObject* held = m_profile->getObject(object->oid, nullptr);
                if (!held)
                    continue;
                // The marks go into the loaded data model, not into the profile.
                object->checked = true;
                if (object->isPki())
                    ++m_dmPkiCount;
                for (const auto& element : object->elements)
                    if (m_profile->getDataElement(held, element->tag))
                        element->checked = true;
            }
        }
    }
    // Also without a data-model file: the profile's own containers stay.
    MaxRsaKeysBox->setValue(m_profile->getPkiCount() - m_dmPkiCount);
    if (m_dataModels) {
        const int button = index == -1 ? m_noDataModelId : index;
        if (QAbstractButton* choice = m_dataModelButtons->button(button))
            choice->setChecked(true);
        // Called directly, so it also runs when the button was checked before or no such button
        // exists.
        dataModelSelected(button);
    }
    return true;
}
