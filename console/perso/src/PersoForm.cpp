/*
 * Lays out the personalisation page and drives the engine that writes a profile to a card.
 * PersoForm builds the widgets and connects them to slots with empty bodies, and ImplPersoForm
 * supplies the behaviour. Loading a profile creates the engine on demand and yields m_profile,
 * which decides which credentials can be entered. Personalising then checks the input, binds the
 * engine to the card, hands over the secrets, serialises the profile and clears the secrets again.
 * The static progress callback finds its dialog through a pointer shared at file level.
 */
#include "PersoForm.h"

#include "Helpers.h"
#include "KeySets.h"
#include "MyApp.h"
#include "Named.h"
#include "PersoEngine.h"
#include "PersoWizard.h"
#include "ViewItems.h"

#include "gscinit/CardProfile.h"
#include "gscinit/Errors.h"
#include "qtapp/Secret.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <iterator>

namespace {

// A function-local static is built on first use, so SetFactory works regardless of the order in
// which static objects of different files are initialised.
CPersoEngine::Factory& EngineFactory()
{
    static CPersoEngine::Factory factory;
    return factory;
}

// The dialog of the running personalisation, for the progress callback.
QPointer<QProgressDialog>& CurrentProgress()
{
    // The progress callback is static and has no page to ask, so the dialog is reached through
    // here. QPointer turns null by itself when the dialog is deleted, which the callback takes as
    // "no dialog".
    static QPointer<QProgressDialog> dialog;
    return dialog;
}

// The settings names of the five groups, in the order of ApplyTabSettings.
const char* const kGroupValues[] = {"SelectProfileButgrp", "UserCredentialsButGrp", "SecureMessagingButGrp",
                                    "MasterKeysButGrp", "BottomButGrp"};

// A secret's Latin-1 bytes for the profile's checks.
scu::Blob Latin1Blob(const qtapp::SecretText& text)
{
    // The SecureBytes is only a stepping stone. The returned Blob is a further copy of the secret,
    // and the caller has to pass it to WipeBlob after use.
    const scu::SecureBytes bytes = qtapp::Latin1Secret(text);
    return scu::Blob(bytes.data(), bytes.size());
}

// Overwrites the bytes while the size is still known, then empties the blob. Clearing first would
// leave nothing for SecureZero to measure.
void WipeBlob(scu::Blob& blob)
{
    if (!blob.empty())
        scu::SecureZero(blob.data(), blob.size());
    blob.clear();
}

// The destructive-operation question: Yes or No, No the default and escape.
bool AskAdmin(QWidget* parent, const QString& text)
{
    // A free function has no tr(), so the context is named by hand to keep the caption with the
    // page's other translations.
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("ImplPersoForm", "KSV Admin"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    // Closing the box counts as its escape button, so anything other than choosing Yes gives
    // false.
    return box.exec() == QMessageBox::Yes;
}

// A maxLength of 0 leaves Qt's own limit in place. It is used for the paths and for the two
// authentication keys, whose length is checked by a validator instead.
QLineEdit* Field(QWidget* parent, const char* name, int maxLength, bool masked)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    if (maxLength > 0)
        field->setMaxLength(maxLength);
    if (masked)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

qtapp::SecretLineEdit* SecretField(QWidget* parent, const char* name)
{
    auto* field = new qtapp::SecretLineEdit(parent);
    field->setObjectName(name);
    field->setMaxLength(63);
    return field;
}

} // namespace

// Affects only engines made afterwards. A page creates its engine once, on first need, so a
// factory must be set before that page loads a profile.
void CPersoEngine::SetFactory(Factory factory) { EngineFactory() = std::move(factory); }

// A factory's result is returned as it is. It must not be null, because EnsureGscInit calls
// methods on it at once.
std::unique_ptr<CPersoEngine> CPersoEngine::Make(int persoMode, int supportedDataModel)
{
    if (EngineFactory())
        return EngineFactory()(persoMode, supportedDataModel);
    return std::make_unique<CPersoEngine>(persoMode, supportedDataModel);
}

// The form.

PersoForm::PersoForm(QWidget* parent, const char* name, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setObjectName(name ? name : "PersoForm");
    auto* layout = new QVBoxLayout(this);

    Perso_ProfileButtonGroup = Named(new QGroupBox(this), "Perso_ProfileButtonGroup");
    auto* profile = new QGridLayout(Perso_ProfileButtonGroup);
    TextLabel1 = Named(new QLabel(Perso_ProfileButtonGroup), "TextLabel1");
    Perso_ProfilePathLineEdit = Field(Perso_ProfileButtonGroup, "Perso_ProfilePathLineEdit", 0, false);
    Perso_NewPushButton = Named(new QPushButton(Perso_ProfileButtonGroup), "Perso_NewPushButton");
    Perso_EditPushButton = Named(new QPushButton(Perso_ProfileButtonGroup), "Perso_EditPushButton");
    Perso_Advanced_PushButton = Named(new QPushButton(Perso_ProfileButtonGroup), "Perso_Advanced_PushButton");
    profile->addWidget(TextLabel1, 0, 0);
    profile->addWidget(Perso_ProfilePathLineEdit, 0, 1, 1, 3);
    profile->addWidget(Perso_NewPushButton, 1, 1);
    profile->addWidget(Perso_EditPushButton, 1, 2);
    profile->addWidget(Perso_Advanced_PushButton, 1, 3);
    layout->addWidget(Perso_ProfileButtonGroup);

    PersoForm_EtcButtonGroup = Named(new QGroupBox(this), "PersoForm_EtcButtonGroup");
    auto* credentials = new QGridLayout(PersoForm_EtcButtonGroup);
    textLabel1 = Named(new QLabel(PersoForm_EtcButtonGroup), "textLabel1");
    PersoForm_LabelLineEdit = Field(PersoForm_EtcButtonGroup, "PersoForm_LabelLineEdit", 64, false);
    Perso_UserPinTextLabel = Named(new QLabel(PersoForm_EtcButtonGroup), "Perso_UserPinTextLabel");
    Perso_UserPinLineEdit = SecretField(PersoForm_EtcButtonGroup, "Perso_UserPinLineEdit");
    PukTextLabel = Named(new QLabel(PersoForm_EtcButtonGroup), "PukTextLabel");
    Perso_PukLineEdit = SecretField(PersoForm_EtcButtonGroup, "Perso_PukLineEdit");
    textLabel1_2 = Named(new QLabel(PersoForm_EtcButtonGroup), "textLabel1_2");
    lineEditXAuth = Field(PersoForm_EtcButtonGroup, "lineEditXAuth", 0, true);
    textLabel2 = Named(new QLabel(PersoForm_EtcButtonGroup), "textLabel2");
    lineEditIntAuth = Field(PersoForm_EtcButtonGroup, "lineEditIntAuth", 0, true);
    // The pairs bring plain and secret fields to the common type QLineEdit*, so one loop can place
    // them. The row number goes up only with the field, after its label has been placed in the
    // same row.
    const std::pair<QLabel*, QLineEdit*> rows[] = {{textLabel1, PersoForm_LabelLineEdit},
                                                   {Perso_UserPinTextLabel, Perso_UserPinLineEdit},
                                                   {PukTextLabel, Perso_PukLineEdit},
                                                   {textLabel1_2, lineEditXAuth},
                                                   {textLabel2, lineEditIntAuth}};
    int row = 0;
    for (const auto& [label, field] : rows) {
        credentials->addWidget(label, row, 0);
        credentials->addWidget(field, row++, 1);
    }
    layout->addWidget(PersoForm_EtcButtonGroup);

    buttonGroupRSA = Named(new QGroupBox(this), "buttonGroupRSA");
    auto* rsa = new QGridLayout(buttonGroupRSA);
    checkBoxRSAForPIN = Named(new QCheckBox(buttonGroupRSA), "checkBoxRSAForPIN");
    radioButtonGenOnHost = Named(new QRadioButton(buttonGroupRSA), "radioButtonGenOnHost");
    radioButtonGenOnCard = Named(new QRadioButton(buttonGroupRSA), "radioButtonGenOnCard");
    radioButtonLoadFromFile = Named(new QRadioButton(buttonGroupRSA), "radioButtonLoadFromFile");
    textLabel2_2 = Named(new QLabel(buttonGroupRSA), "textLabel2_2");
    lineEditRSAFilePath = Field(buttonGroupRSA, "lineEditRSAFilePath", 0, false);
    pushButtonRSABrowse = Named(new QPushButton(buttonGroupRSA), "pushButtonRSABrowse");
    // Radio buttons with the same parent exclude each other, so checking one here means that a
    // source is selected from the start. Personalisation relies on that when it picks one of the
    // three.
    radioButtonGenOnHost->setChecked(true);
    rsa->addWidget(checkBoxRSAForPIN, 0, 0, 2, 1);
    rsa->addWidget(radioButtonGenOnHost, 0, 1);
    rsa->addWidget(radioButtonGenOnCard, 1, 1);
    rsa->addWidget(radioButtonLoadFromFile, 2, 1);
    rsa->addWidget(textLabel2_2, 3, 0);
    rsa->addWidget(lineEditRSAFilePath, 3, 1);
    rsa->addWidget(pushButtonRSABrowse, 3, 2);
    layout->addWidget(buttonGroupRSA);

    Perso_KeysButtonGroup = Named(new QGroupBox(this), "Perso_KeysButtonGroup");
    auto* keys = new QGridLayout(Perso_KeysButtonGroup);
    Perso_AuthKeyTextLabel = Named(new QLabel(Perso_KeysButtonGroup), "Perso_AuthKeyTextLabel");
    Perso_AuthKeyLineEdit = Field(Perso_KeysButtonGroup, "Perso_AuthKeyLineEdit", 32, true);
    Perso_MacKeyTextLabel = Named(new QLabel(Perso_KeysButtonGroup), "Perso_MacKeyTextLabel");
    Perso_MacKeyLineEdit = Field(Perso_KeysButtonGroup, "Perso_MacKeyLineEdit", 32, true);
    Perso_KeyKeyTextLabel = Named(new QLabel(Perso_KeysButtonGroup), "Perso_KeyKeyTextLabel");
    Perso_KekKeyLineEdit = Field(Perso_KeysButtonGroup, "Perso_KekKeyLineEdit", 32, true);
    KeyCB = Named(new QCheckBox(Perso_KeysButtonGroup), "KeyCB");
    const std::pair<QLabel*, QLineEdit*> keyRows[] = {{Perso_AuthKeyTextLabel, Perso_AuthKeyLineEdit},
                                                      {Perso_MacKeyTextLabel, Perso_MacKeyLineEdit},
                                                      {Perso_KeyKeyTextLabel, Perso_KekKeyLineEdit}};
    row = 0;
    for (const auto& [label, field] : keyRows) {
        keys->addWidget(label, row, 0);
        keys->addWidget(field, row++, 1);
    }
    // The loop leaves row at 3, so the check box lands just below the three key fields.
    keys->addWidget(KeyCB, row, 1);
    layout->addWidget(Perso_KeysButtonGroup);

    PersoForm_BottomBG = Named(new QGroupBox(this), "PersoForm_BottomBG");
    auto* bottom = new QHBoxLayout(PersoForm_BottomBG);
    PersoSelectKeysPB = Named(new QPushButton(PersoForm_BottomBG), "PersoSelectKeysPB");
    pushButtonRemovePerso = Named(new QPushButton(PersoForm_BottomBG), "pushButtonRemovePerso");
    PersoPersonalizePB = Named(new QPushButton(PersoForm_BottomBG), "PersoPersonalizePB");
    bottom->addWidget(PersoSelectKeysPB);
    bottom->addStretch();
    bottom->addWidget(pushButtonRemovePerso);
    bottom->addWidget(PersoPersonalizePB);
    layout->addWidget(PersoForm_BottomBG);
    layout->addStretch();

    // Has to follow the creation of the widgets, since it sets texts through their pointers.
    languageChange();

    connect(KeyCB, &QCheckBox::toggled, this, [this](bool on) { onDefaultKeysSelectedSlot(on); });
    connect(Perso_UserPinLineEdit, &QLineEdit::textChanged, this, [this] { onPinTextChanged(); });
    connect(Perso_Advanced_PushButton, &QPushButton::clicked, this, [this] { onPersoAdvancedPBClickedSlot(); });
    connect(PersoSelectKeysPB, &QPushButton::clicked, this, [this] { onPersoSelectKeysPBClickedSlot(); });
    connect(Perso_NewPushButton, &QPushButton::clicked, this, [this] { onPersoNewPBClickedSlot(); });
    connect(PersoPersonalizePB, &QPushButton::clicked, this, [this] { onPersoPersonalizePBClickedSlot(); });
    connect(Perso_EditPushButton, &QPushButton::clicked, this, [this] { onPersoFormEditClickedSlot(); });
    connect(pushButtonRSABrowse, &QPushButton::clicked, this, [this] { onRSABrowsePBClicked(); });
    // These use clicked and not toggled, so a setChecked() from code does not run the slot.
    // UpdateControls therefore calls it directly after ticking the box.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(checkBoxRSAForPIN),
                                    static_cast<QAbstractButton*>(radioButtonGenOnHost),
                                    static_cast<QAbstractButton*>(radioButtonGenOnCard),
                                    static_cast<QAbstractButton*>(radioButtonLoadFromFile)})
        connect(button, &QAbstractButton::clicked, this, [this] { onPinProtectionRSAClicked(); });
    connect(pushButtonRemovePerso, &QPushButton::clicked, this, [this] { onRemovePersoClicked(); });
    for (QLineEdit* key : {Perso_AuthKeyLineEdit, Perso_MacKeyLineEdit, Perso_KekKeyLineEdit})
        connect(key, &QLineEdit::textChanged, this, [this](const QString& text) { onCardKeysChanged(text); });
}

void PersoForm::languageChange()
{
    setWindowTitle(tr("PersoForm"));
    Perso_ProfileButtonGroup->setTitle(tr("Select Profile"));
    TextLabel1->setText(tr("Path:"));
    Perso_NewPushButton->setText(tr("&Select Profile..."));
    // The shortcut has to follow the text: setText() replaces a button's shortcut with the one
    // from the "&" in its text. The same order holds for the other buttons below.
    Perso_NewPushButton->setShortcut(QKeySequence(tr("Alt+S")));
    Perso_EditPushButton->setText(tr("&Edit Profile..."));
    Perso_EditPushButton->setShortcut(QKeySequence(tr("Alt+E")));
    Perso_Advanced_PushButton->setText(tr("C&reate Profile..."));
    Perso_Advanced_PushButton->setShortcut(QKeySequence(tr("Alt+R")));
    PersoForm_EtcButtonGroup->setTitle(tr("User Credentials"));
    textLabel1->setText(tr("Card Label:"));
    Perso_UserPinTextLabel->setText(tr("User PIN:"));
    PukTextLabel->setText(tr("PUK:"));
    textLabel1_2->setText(tr("X Auth Key:"));
    textLabel2->setText(tr("Internal Auth Key:"));
    buttonGroupRSA->setTitle(tr("Secure Messaging (PIN Protection)"));
    checkBoxRSAForPIN->setText(tr("Init. RSA Keys for Secure\nMessaging (PIN Protection)."));
    radioButtonGenOnHost->setText(tr("Gen. On Host"));
    radioButtonGenOnCard->setText(tr("Gen. On Card"));
    radioButtonLoadFromFile->setText(tr("Load From File"));
    textLabel2_2->setText(tr("File Path:"));
    pushButtonRSABrowse->setText(tr("Browse..."));
    Perso_KeysButtonGroup->setTitle(tr("Master Keys"));
    Perso_AuthKeyTextLabel->setText(tr("AUTH Key:"));
    Perso_MacKeyTextLabel->setText(tr("MAC Key:"));
    Perso_KeyKeyTextLabel->setText(tr("KEK Key:"));
    KeyCB->setText(tr("Select the Default Key"));
    PersoSelectKeysPB->setText(tr("Select &Keys ..."));
    PersoSelectKeysPB->setShortcut(QKeySequence(tr("Alt+K")));
    pushButtonRemovePerso->setText(tr("Remove Personalization"));
    PersoPersonalizePB->setText(tr("&Personalize"));
    PersoPersonalizePB->setShortcut(QKeySequence(tr("Alt+P")));
}

// The empty bodies keep the form usable as pure layout, with its connections already in place.
void PersoForm::onDefaultKeysSelectedSlot(bool) {}
void PersoForm::onPinTextChanged() {}
void PersoForm::onPersoAdvancedPBClickedSlot() {}
void PersoForm::onPersoSelectKeysPBClickedSlot() {}
void PersoForm::onPersoNewPBClickedSlot() {}
void PersoForm::onPersoPersonalizePBClickedSlot() {}
void PersoForm::onPersoFormEditClickedSlot() {}
void PersoForm::onRSABrowsePBClicked() {}
void PersoForm::onPinProtectionRSAClicked() {}
void PersoForm::onRemovePersoClicked() {}
void PersoForm::onPersoSetPathPBClickedSlot() {}
void PersoForm::onPersoSettingsPBClickedSlot() {}
void PersoForm::onSelectDefaultKeysSelectedSlot() {}
void PersoForm::onCardKeysChanged(const QString&) {}

// The page.

ImplPersoForm::ImplPersoForm(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : PersoForm(parent, name, flags), m_settingsKey(SettingsKey())
{
    // With typing ruled out, the path is filled only after a successful LoadProfile and cleared by
    // a failed one. UpdateControls and onPinTextChanged can thus read a non-empty path as "a
    // profile is loaded".
    Perso_ProfilePathLineEdit->setReadOnly(true);
    // A widget hidden explicitly stays hidden when its parent is shown, so the show() calls in
    // ApplyTabSettings do not bring these back.
    for (QWidget* hidden : {static_cast<QWidget*>(KeyCB), static_cast<QWidget*>(radioButtonLoadFromFile),
                            static_cast<QWidget*>(textLabel2_2), static_cast<QWidget*>(lineEditRSAFilePath),
                            static_cast<QWidget*>(pushButtonRSABrowse)})
        hidden->hide();

    // Sixteen pairs of hex digits make 32 characters, or 16 bytes. A shorter entry counts as
    // Intermediate and can still be typed, so fields that may be left unfinished need a check
    // before use.
    m_hexValidator = new QRegularExpressionValidator(QRegularExpression("([0-9A-Fa-f]{2}){16}"), this);
    for (QLineEdit* field :
         {lineEditXAuth, lineEditIntAuth, Perso_AuthKeyLineEdit, Perso_MacKeyLineEdit, Perso_KekKeyLineEdit})
        field->setValidator(m_hexValidator);

    PersoPersonalizePB->setEnabled(false);
    pushButtonRemovePerso->setEnabled(false);

    // The order matters: this call fills m_tabSettings, and UpdateControls reads it to see whether
    // the profile may switch the secure messaging group.
    ApplyTabSettings();
    UpdateControls();
    m_keySets = ImplSelectKeys::Instance();
}

ImplPersoForm::~ImplPersoForm()
{
    // Also resets the shared dialog pointer, so a later callback finds no dialog of this page.
    CloseProgress();
    delete m_wizard;
}

void ImplPersoForm::RefreshControls() { UpdateControls(); }

// Makes the next Bind call Init again with the card that is current then. The engine and the
// loaded profile are kept.
void ImplPersoForm::ResetCardInit() { m_bound = false; }

void ImplPersoForm::ApplyTabSettings()
{
    // The array, kGroupValues and the index kSecureMessagingGroup must all keep the same order,
    // because one index serves the widget, its settings name and its stored value.
    QGroupBox* const groups[kGroupCount] = {Perso_ProfileButtonGroup, PersoForm_EtcButtonGroup, buttonGroupRSA,
                                            Perso_KeysButtonGroup, PersoForm_BottomBG};
    const int style = ReadInterfaceStyle(m_settingsKey);
    for (int i = 0; i < kGroupCount; ++i) {
        m_tabSettings[i] = static_cast<int>(GetPersonliseTabSetting(m_settingsKey, kGroupValues[i], style));
        // 0 hides a group, 2 shows it greyed out and 3 shows it enabled. Any other value leaves
        // the group as it was built, and for the secure messaging group a 1 also hands the
        // decision to the profile in UpdateControls.
        switch (m_tabSettings[i]) {
        case 0: groups[i]->hide(); break;
        case 2:
            groups[i]->show();
            groups[i]->setEnabled(false);
            break;
        case 3:
            groups[i]->show();
            groups[i]->setEnabled(true);
            break;
        default: break;
        }
    }
}

void ImplPersoForm::UpdateControls()
{
    // Only a setting of 1 lets the profile enable or disable the group. With 2 or 3 the state
    // chosen in ApplyTabSettings stands, whatever the profile says.
    const bool profileDecides = m_tabSettings[kSecureMessagingGroup] == 1;
    QLineEdit* const fields[] = {Perso_PukLineEdit, Perso_UserPinLineEdit, PersoForm_LabelLineEdit, lineEditXAuth,
                                 lineEditIntAuth};
    // Without a profile there are no PIN or PUK rules to check against, so the credentials stay
    // locked. As the PIN can be typed only after a profile is shown, its textChanged signal then
    // re-evaluates the Personalize button with the path already in place.
    if (Perso_ProfilePathLineEdit->text().isEmpty()) {
        for (QLineEdit* field : fields)
            field->setEnabled(false);
        if (profileDecides)
            buttonGroupRSA->setEnabled(false);
        return;
    }
    // Opens all five fields first. The PUK field is corrected at the end, once the profile has
    // been asked.
    for (QLineEdit* field : fields)
        field->setEnabled(true);
    if (!m_profile)
        return;
    // When the profile enables secure messaging the box is ticked and locked, so the user chooses
    // only where the RSA keys come from and cannot opt out.
    if (m_profile->isSecureMsgSessionEnabled()) {
        if (profileDecides)
            buttonGroupRSA->setEnabled(true);
        checkBoxRSAForPIN->setChecked(true);
        checkBoxRSAForPIN->setEnabled(false);
        radioButtonLoadFromFile->setEnabled(false);
        onPinProtectionRSAClicked();
    } else {
        checkBoxRSAForPIN->setChecked(false);
        if (profileDecides)
            buttonGroupRSA->setEnabled(false);
    }
    const bool puk = m_profile->isPUKEnabled();
    PukTextLabel->setEnabled(puk);
    // Clearing drops a PUK typed for an earlier profile. The enabled state set next is what
    // personalisation tests later to decide whether a PUK is checked and sent.
    if (!puk)
        Perso_PukLineEdit->clear();
    Perso_PukLineEdit->setEnabled(puk);
}

void ImplPersoForm::onPinProtectionRSAClicked()
{
    const bool on = checkBoxRSAForPIN->isChecked();
    for (QRadioButton* button : {radioButtonGenOnHost, radioButtonGenOnCard, radioButtonLoadFromFile})
        button->setEnabled(on);
    // The file controls need both conditions: with the box unticked they stay off even if "Load
    // From File" is the selected source.
    const bool file = on && radioButtonLoadFromFile->isChecked();
    lineEditRSAFilePath->setEnabled(file);
    pushButtonRSABrowse->setEnabled(file);
}

void ImplPersoForm::onRSABrowsePBClicked() {}

void ImplPersoForm::onPinTextChanged()
{
    // Only the length is tested here, 32 characters being a whole 16-byte key. The hex validator
    // on the fields deals with the digits as they are typed.
    const bool keys = Perso_AuthKeyLineEdit->text().size() == 32 && Perso_MacKeyLineEdit->text().size() == 32 &&
                      Perso_KekKeyLineEdit->text().size() == 32;
    const bool personalize =
        !Perso_UserPinLineEdit->text().isEmpty() && keys && !Perso_ProfilePathLineEdit->text().isEmpty();
    PersoPersonalizePB->setEnabled(personalize);
    // Since personalize already includes keys, this button follows the keys alone. Three full keys
    // without a PIN or profile enable removal while Personalize stays off.
    pushButtonRemovePerso->setEnabled(personalize || keys);
}

// Profiles.

QString ImplPersoForm::ChooseProfileFile(const QString& folder)
{
    QString chosenFilter;
    return RunFileDialog(this, QFileDialog::AcceptOpen, tr("Choose a file"), folder, tr("XML Files (*.xml)"),
                         chosenFilter);
}

void ImplPersoForm::onPersoNewPBClickedSlot()
{
    const QString current = Perso_ProfilePathLineEdit->text();
    // The dialog opens at the current profile, or in the application data folder when none is
    // loaded.
    const QString chosen = ChooseProfileFile(current.isEmpty() ? GetAppDataFolder() : current);
    m_profilePath = chosen;
    // Cancelling the dialog gives an empty path and skips LoadProfile, so the profile in use and
    // its displayed path stay as they were. A failed load clears the displayed path itself.
    if (!chosen.isEmpty() && LoadProfile())
        Perso_ProfilePathLineEdit->setText(QDir::toNativeSeparators(m_profilePath));
    UpdateControls();
}

// Runs only after the wizard was accepted, while m_wizard still exists. The profile is read back
// from its file through the engine, so a wizard result goes through the same parsing and error
// handling as a chosen file.
void ImplPersoForm::TakeWizardProfile()
{
    m_profilePath = m_wizard->GetProfilePath();
    if (LoadProfile())
        Perso_ProfilePathLineEdit->setText(QDir::toNativeSeparators(m_profilePath));
    UpdateControls();
}

void ImplPersoForm::onPersoFormEditClickedSlot()
{
    // The field shows native separators, so the text is converted back before it is used as a Qt
    // path, for example C:\a\b.xml to C:/a/b.xml.
    QString path = QDir::fromNativeSeparators(Perso_ProfilePathLineEdit->text());
    if (path.isEmpty()) {
        path = ChooseProfileFile(GetAppDataFolder());
        if (path.isEmpty())
            return;
    }
    // A finished wizard is kept until the next one is needed or the page goes away, so at most one
    // exists. Deleting a null pointer on the first use does nothing.
    delete m_wizard;
    m_wizard = new PersoWizard(path, this);
    // A wizard that could not take in the given file is never shown, and the current profile
    // stays.
    if (m_wizard->IsValid() && m_wizard->exec() == QDialog::Accepted)
        TakeWizardProfile();
}

void ImplPersoForm::onPersoAdvancedPBClickedSlot()
{
    delete m_wizard;
    m_wizard = new PersoWizard(this);
    if (m_wizard->exec() == QDialog::Accepted)
        TakeWizardProfile();
}

// Returns true only when m_profile points to the newly parsed profile. Errors are reported here,
// so callers only have to refresh the controls and, on success, show the path.
bool ImplPersoForm::LoadProfile()
{
    QString message = tr("Unable to parse the profile, ");
    bool loaded = false;
    if (!m_profilePath.isEmpty()) {
        try {
            // Inside the try block, so that a failure to create or set up the engine is reported
            // like a parse error and does not escape into Qt's event handling.
            EnsureGscInit();
            m_profile = m_engine->setProfileFile(QStringToStdString(m_profilePath));
            if (m_profile)
                loaded = true;
            else
                message += tr("Unknown error.");
        } catch (const scu::Exception& error) {
            message += AnsiToQString(error.DescriptionA());
        } catch (...) {
            message += tr("Unknown error.");
        }
    }
    if (!loaded) {
        // A failed load also drops the profile that was loaded before. Pointer and path are
        // cleared together, so the page never shows a path for a profile it no longer has.
        m_profile = nullptr;
        Perso_ProfilePathLineEdit->clear();
        ShowErrMsgBox(message, mkCritical, this);
    }
    return loaded;
}

// The engine.

void ImplPersoForm::EnsureGscInit()
{
    // One engine serves the page from its first use on. It has to stay the same, because m_profile
    // came from it and is handed back to it for serialising.
    if (m_engine)
        return;
    // A new engine has not seen any card yet, so Bind must call Init on it.
    m_bound = false;
    m_engine = CPersoEngine::Make(0, 1);
    QString folder;
    // The row with the null name ends the table. The folder stays empty if no value is read, and
    // the engine then keeps its own source directory.
    const RegistryStringEntry entries[] = {{"LoadFilePath", REG_SZ, &folder}, {nullptr, 0, nullptr}};
    ReadRegistryStrings(m_settingsKey, entries);
    if (!folder.isEmpty())
        m_engine->SetAppletSourceDir(QStringToStdString(folder));
    m_engine->setProgressCallback(&ImplPersoForm::PersoProgressCallback);
}

// Needs EnsureGscInit to have run, since it uses m_engine unchecked. False means that there is no
// application object or no card. Nothing has changed in that case, so a later call can try again.
bool ImplPersoForm::Bind()
{
    if (m_bound)
        return true;
    CMyApp* app = CMyApp::Instance();
    iop::CSmartCard* card = app ? app->GetSmartCard() : nullptr;
    if (!card)
        return false;
    m_engine->Init(*card);
    // Set only after Init has returned. If Init throws, the page still counts as unbound and the
    // next attempt calls it again.
    m_bound = true;
    return true;
}

// Keys.

void ImplPersoForm::onPersoSelectKeysPBClickedSlot()
{
    if (m_keySets->CheckKeyFile()) {
        m_keySets->exec();
        QStringList keys;
        // The result of exec() is not looked at, because GetKeys tells whether there is a
        // selection. Anything but exactly three keys leaves the fields untouched. The list order
        // is AUTH, MAC, KEK.
        if (m_keySets->GetKeys(keys) && keys.size() == 3) {
            Perso_AuthKeyLineEdit->setText(keys[0]);
            Perso_MacKeyLineEdit->setText(keys[1]);
            Perso_KekKeyLineEdit->setText(keys[2]);
        }
        for (QString& key : keys)
            key.fill(QChar(0));
    }
    // Called directly because the key fields report their changes to onCardKeysChanged, not to
    // this slot.
    onPinTextChanged();
}

void ImplPersoForm::onDefaultKeysSelectedSlot(bool on)
{
    if (on) {
        QStringList keys;
        if (m_keySets->CheckKeyFile())
            m_keySets->UseDefaultKeys(keys);
        KeyCB->setChecked(false); // runs this slot with off
    } else {
        // Also reached from the branch above: setChecked(false) emits toggled at once, so the key
        // fields have already been cleared when that branch continues.
        for (QLineEdit* key : {Perso_AuthKeyLineEdit, Perso_MacKeyLineEdit, Perso_KekKeyLineEdit})
            key->clear();
    }
    onPinTextChanged();
}

// Personalisation.

QString ImplPersoForm::PersoProgressText(int code)
{
    // The engine's progress code is the index, so entries must not be reordered: 0 is the access
    // control applet, 7 the removal and 12 the last package. QT_TR_NOOP only marks the texts for
    // translation, and tr() looks them up when one is needed.
    static const char* const texts[] = {
        QT_TR_NOOP("Creating the access control applet."),
        QT_TR_NOOP("Writing card capability on the card."),
        QT_TR_NOOP("Writing Vorlent specific information in the Vorlent objects."),
        QT_TR_NOOP("Creating GC object."),
        QT_TR_NOOP("Creating Pki object."),
        QT_TR_NOOP("Creating GSC service applet."),
        QT_TR_NOOP("Creating non-GSC applet."),
        QT_TR_NOOP("Removing GSCIS personalization from the card."),
        QT_TR_NOOP("Loading non-GSC package on the card."),
        QT_TR_NOOP("Loading auth package on the card."),
        QT_TR_NOOP("Loading share package on the card."),
        QT_TR_NOOP("Loading GSC ACA package on the card."),
        QT_TR_NOOP("Loading GSC Srv package on the card."),
    };
    // The cast keeps the comparison signed. A code outside 0 to 12 gives an empty label and not a
    // read past the table.
    if (code < 0 || code >= static_cast<int>(std::size(texts)))
        return QString();
    return tr(texts[code]);
}

// Returns 1 to go on and 0 once the user has pressed Cancel. Without a dialog, as during a
// removal, the answer is 1, so that work cannot be cancelled from here.
int ImplPersoForm::PersoProgressCallback(int totalSteps, int step, int code)
{
    QProgressDialog* dialog = CurrentProgress();
    if (!dialog)
        return 1;
    dialog->setLabelText(PersoProgressText(code));
    // The maximum comes first, so that the step falls within the new range. For a modal dialog
    // setValue() also processes pending events, which is how a click on Cancel gets noticed;
    // wasCanceled() therefore has to be read afterwards.
    dialog->setMaximum(totalSteps);
    dialog->setValue(step);
    return dialog->wasCanceled() ? 0 : 1;
}

void ImplPersoForm::CloseProgress()
{
    // Makes repeated calls harmless, so each way out of the personalisation and the destructor can
    // call this without tracking whether the dialog is still open.
    if (!m_progress)
        return;
    // Unhooked before the dialog is closed and deleted, so that a callback arriving in between
    // does not use it.
    CurrentProgress() = nullptr;
    m_progress->close();
    delete m_progress;
    m_progress = nullptr;
}

// A code of 0 means the profile accepts the value. The first failure is shown, its field gets the
// focus and the check stops, so the user deals with one problem at a time. Needs a loaded
// m_profile.
bool ImplPersoForm::ValidatePinAndPuk()
{
    scu::Blob pin = Latin1Blob(Perso_UserPinLineEdit->Secret());
    const int pinCode = m_profile->ValidatePIN(pin);
    // Wiped before the code is examined, so the copy is gone on the rejected path as well as on
    // the accepted one.
    WipeBlob(pin);
    if (pinCode != 0) {
        ShowErrMsgBox(PinPolicyErrorText(pinCode, tr("PIN")), mkCritical, this);
        Perso_UserPinLineEdit->setFocus();
        return false;
    }
    // The field is off when the profile has no PUK, and also when the whole credentials group is
    // disabled, because a child of a disabled widget is disabled too. In both cases the PUK is
    // neither checked here nor sent later.
    if (Perso_PukLineEdit->isEnabled()) {
        scu::Blob puk = Latin1Blob(Perso_PukLineEdit->Secret());
        const int pukCode = m_profile->ValidatePUK(puk);
        WipeBlob(puk);
        if (pukCode != 0) {
            ShowErrMsgBox(PinPolicyErrorText(pukCode, tr("PUK")), mkCritical, this);
            Perso_PukLineEdit->setFocus();
            return false;
        }
    }
    return true;
}

bool ImplPersoForm::ValidateAuthKeys()
{
    const std::pair<QLineEdit*, QString> checks[] = {
        {lineEditXAuth, tr("The XAuth key is invalid. The key must consist of 32 hexadecimal characters.")},
        {lineEditIntAuth, tr("The Internal Auth key is invalid. The key must consist of 32 hexadecimal characters.")},
    };
    for (const auto& [field, text] : checks) {
        QString value = field->text();
        int position = 0;
        // Both keys are optional, so an empty field passes. Otherwise only a complete key is
        // Acceptable: 31 digits would be Intermediate and are refused here, although the field
        // allows them while typing.
        const bool valid = value.isEmpty() || m_hexValidator->validate(value, position) == QValidator::Acceptable;
        value.fill(QChar(0));
        if (!valid) {
            ShowErrMsgBox(text, mkCritical, this);
            field->setFocus();
            return false;
        }
    }
    return true;
}

// Checks come first, then the question, and only then is the engine given anything, so wrong input
// or a No leaves the card untouched. After that point every failure goes through one handler that
// closes the dialog, clears the secrets and tries to undo what was written.
void ImplPersoForm::onPersoPersonalizePBClickedSlot()
{
    const QString prefix = tr("Unable to personalize the card, ");
    if (!m_profile)
        return;
    if (!ValidatePinAndPuk() || !ValidateAuthKeys())
        return;
    CMyApp* app = CMyApp::Instance();
    if (!app)
        return;
    // Lives until the method returns, so it spans the question, the engine's work and the cleanup
    // after a failure.
    const CCommand usesCard(app->CardUsers());
    // The question is asked only when there is something to lose. A card that is not yet
    // personalised goes straight on.
    if (app->IsCardPersonalized() &&
        !AskAdmin(this, tr("Re-personalizing the card will destroy any certificates, keys and data on the card, do "
                           "you want to continue?")))
        return;

    m_progress = new QProgressDialog(this);
    m_progress->setObjectName(tr("Card personalization"));
    m_progress->setWindowTitle(tr("Card Personalization"));
    m_progress->setCancelButtonText(tr("Cancel"));
    m_progress->setModal(true);
    // Zero duration shows the dialog at once instead of after Qt's estimate of the remaining time.
    // With auto-reset and auto-close off, it stays up when the last step is reached, until
    // CloseProgress takes it down.
    m_progress->setMinimumDuration(0);
    m_progress->setAutoReset(false);
    m_progress->setAutoClose(false);
    m_progress->show();
    CurrentProgress() = m_progress;

    try {
        EnsureGscInit();
        // A missing card ends the attempt without a message. The check stands before the first
        // secret is handed over, so the engine has nothing to clear on this path.
        if (!Bind()) {
            CloseProgress();
            return;
        }
        m_engine->SetInitialPinValue(qtapp::Latin1Secret(Perso_UserPinLineEdit->Secret()));
        if (Perso_PukLineEdit->isEnabled())
            m_engine->SetInitialUnblockPinValue(qtapp::Latin1Secret(Perso_PukLineEdit->Secret()));
        // An empty optional key means no call at all, not a call with an empty key.
        if (!lineEditXAuth->text().isEmpty())
            m_engine->SetXAuthKey(HexStringToSecureArray(lineEditXAuth->text()));
        if (!lineEditIntAuth->text().isEmpty())
            m_engine->SetIntAuthKey(HexStringToSecureArray(lineEditIntAuth->text()));
        // The arguments go in as MAC, AUTH, KEK, which is not the order of the fields on the page.
        m_engine->SetMasterKeys(HexStringToSecureArray(Perso_MacKeyLineEdit->text()),
                                HexStringToSecureArray(Perso_AuthKeyLineEdit->text()),
                                HexStringToSecureArray(Perso_KekKeyLineEdit->text()));
        // A disabled group leaves the engine's RSA choice untouched. Hiding a group does not
        // disable it, so with a setting of 0 the selected source, "Gen. On Host" unless changed,
        // is still passed on.
        if (buttonGroupRSA->isEnabled()) {
            if (radioButtonGenOnHost->isChecked())
                m_engine->setGeneratePinProtectionRsaOnHost();
            else if (radioButtonGenOnCard->isChecked())
                m_engine->setGeneratePinProtectionRsaOnCard();
            else
                m_engine->setGeneratePinProtectionRsaFromFile();
        }
        // The label travels inside the profile, so it has to be stored there before the profile is
        // serialised.
        m_profile->cardLabel = QStringToStdString(PersoForm_LabelLineEdit->text());
        m_engine->SerializeProfile(*m_profile);
        m_engine->ClearSecrets();
        // Closed before the message appears, since the modal progress dialog would otherwise still
        // be open beside it.
        CloseProgress();
        ShowErrMsgBox(tr("Your card was successfully personalized."), mkNone, this);
        emit CardPersonalized();
    } catch (...) {
        // One outer handler catches everything and rethrows inside, so the message depends on the
        // exception's type while the cleanup below is written only once.
        QString message = prefix;
        bool silent = false;
        try {
            throw;
        } catch (const scu::Exception& error) {
            const auto* engineError = dynamic_cast<const gscinit::Exception*>(&error);
            // Only an engine exception can carry a cause; for other errors the cast gives null and
            // silent stays false. A cancelled run gets no error box, as the user asked for it, but
            // the cleanup still runs.
            silent = engineError && engineError->Cause() == gscinit::ccCancelled;
            message += AnsiToQString(error.DescriptionA());
        } catch (...) {
            message += tr("Unknown error.");
        }
        // Closed before the removal below. The callback then finds no dialog and answers 1, so an
        // earlier click on Cancel cannot stop the cleanup as well.
        CloseProgress();
        if (m_engine) {
            m_engine->ClearSecrets();
            // Tries to take a half-written personalisation off the card. An error here is
            // swallowed so that the user sees the cause of the original failure. The engine may be
            // null if creating it was what failed.
            try {
                m_engine->RemoveGSCISInitFromCard();
            } catch (...) {
            }
        }
        if (!silent)
            ShowErrMsgBox(message, mkCritical, this);
    }
    CloseProgress();
}

void ImplPersoForm::onRemovePersoClicked()
{
    CWaitCursor wait;
    const QString prefix = tr("Unable to remove personalization from the card, ");
    try {
        // Removal needs the three keys but no profile, so this may be the first use of the engine.
        EnsureGscInit();
    } catch (const scu::Exception& error) {
        ShowErrMsgBox(prefix + AnsiToQString(error.DescriptionA()), mkCritical, this);
        return;
    }
    CMyApp* app = CMyApp::Instance();
    if (!app)
        return;
    const CCommand usesCard(app->CardUsers());
    if (app->IsCardPersonalized()) {
        // Qt keeps override cursors on a stack. The wait cursor is popped so that the question
        // shows a normal pointer, and it is set again before the answer is examined, so the stack
        // is equally deep on both ways out.
        QApplication::restoreOverrideCursor();
        const bool yes = AskAdmin(this, tr("Removing personalization from the card will destroy any certificates, "
                                           "keys and data on the card, do you want to continue?"));
        SetWaitCursor();
        if (!yes)
            return;
    }
    try {
        // Without a card the method ends quietly and CardPersonalized is not emitted, as nothing
        // was attempted.
        if (!Bind())
            return;
        // The channel is opened with the keys from the page before anything is removed; if it
        // throws, the removal is never tried. The argument order is again MAC, AUTH, KEK.
        m_engine->EstablishSecureChannel(HexStringToSecureArray(Perso_MacKeyLineEdit->text()),
                                         HexStringToSecureArray(Perso_AuthKeyLineEdit->text()),
                                         HexStringToSecureArray(Perso_KekKeyLineEdit->text()));
        // A false result is not an exception: the engine ran but could not remove the
        // personalisation, so it gets its own explanation instead of the prefixed error text.
        if (m_engine->RemoveGSCISInitFromCard())
            ShowErrMsgBox(tr("Personalization removed successfully."), mkNone, this);
        else
            ShowErrMsgBox(tr("Unable to remove personalization, either the card is not personalized or package or "
                             "instance are read only."),
                          mkCritical, this);
    } catch (const scu::Exception& error) {
        ShowErrMsgBox(prefix + AnsiToQString(error.DescriptionA()), mkCritical, this);
    } catch (...) {
        ShowErrMsgBox(prefix + tr("Unknown error."), mkCritical, this);
    }
    // Emitted after success, refusal and exceptions alike, since even a failed attempt may have
    // changed the card. The early returns above skip it.
    emit CardPersonalized();
}
