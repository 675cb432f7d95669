/*
 * Shows and edits the properties of one container object in a card applet: name, AID, OID, key
 * size, buffer sizes and five access rules. PkiDetailBase lays out the form, and ObjectDetail
 * adapts it to the kind of object. ObjectDetail::exec() copies the object into the widgets, runs
 * the dialog and, after OK, writes back just the groups the caller allowed to be edited. OK passes
 * through accept(), which keeps the dialog open while an identifier is malformed. Rules and key
 * sizes travel between numbers and combo boxes by comparing display texts. The applet and object
 * are held by pointer and have to outlive the dialog.
 */
#include "ObjectDetail.h"

#include "HelpDesk.h"
#include "Helpers.h"
#include "MyApp.h"
#include "Named.h"

#include "gscinit/ProfileItems.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

using gscinit::CGSCObject;
using gscinit::CGSCSrvApplet;

namespace {

// Translates in the ObjectDetail context. The results are compared with combo box items, so a rule
// name must come out the same here as where the items are filled in.
QString DetailTr(const char* text) { return QCoreApplication::translate("ObjectDetail", text); }

// The named access-rule codes.
QString RuleName(int code)
{
    switch (code) {
    case 0: return DetailTr("Always");
    case 1: return DetailTr("Never");
    case 2: return DetailTr("External Authentication");
    case 3: return DetailTr("External Authentication OR PIN");
    case 4: return DetailTr("Secure Channel GP");
    case 5: return DetailTr("PIN Always");
    case 6: return DetailTr("PIN");
    case 7: return DetailTr("External Authentication THEN PIN");
    case 8: return DetailTr("Update Once");
    case 9: return DetailTr("PIN THEN External Authentication");
    case 12: return DetailTr("External Authentication AND PIN");
    // Codes without a name, such as 10 and 11, give an empty string, which matches no item in the
    // combo box.
    default: return {};
    }
}

QString KeySizeText(int bits)
{
    switch (bits) {
    case 2048: return "2048 bit";
    case 1024: return "1024 bit";
    case 768: return "768 bit";
    case 512: return "512 bit";
    default: return {};
    }
}

// When no item matches, the selection stays as it was. setCurrentIndex() does not emit activated,
// so filling in a value does not count as a choice by the user.
void SelectText(QComboBox* combo, const QString& text)
{
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i) == text) {
            combo->setCurrentIndex(i);
            return;
        }
}

} // namespace

void SelectAccessCondition(QComboBox* combo, int code) { SelectText(combo, RuleName(code)); }

int AccessConditionFromCombo(const QComboBox* combo)
{
    const QString text = combo->currentText();
    // The reverse of RuleName(): tries each named code until its text equals the selected one, so
    // "PIN" gives 6. The order of the codes does not matter, as no two share a text. 255 is
    // returned when nothing matches.
    for (int code : {1, 0, 6, 5, 2, 3, 7, 12, 9, 8, 4})
        if (text == RuleName(code))
            return code;
    return 255;
}

int KeySizeFromCombo(const QComboBox* combo)
{
    const QString text = combo->currentText();
    for (int bits : {2048, 1024, 768, 512})
        if (text == KeySizeText(bits))
            return bits;
    // A text that names none of the four sizes counts as 1024.
    return 1024;
}

// A size other than the four known ones leaves the current selection in place.
void SelectKeySize(QComboBox* combo, int bits) { SelectText(combo, KeySizeText(bits)); }

// The form.

PkiDetailBase::PkiDetailBase(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "PkiDetailBase");
    setModal(modal);
    auto* layout = new QVBoxLayout(this);

    auto* fields = new QGridLayout;
    textLabel1 = Named(new QLabel(this), "textLabel1");
    NameEdit = Named(new QLineEdit(this), "NameEdit");
    TextLabel5_3 = Named(new QLabel(this), "TextLabel5_3");
    AidEdit = Named(new QLineEdit(this), "AidEdit");
    // The field holds four hexadecimal digits, two bytes. The limit also cuts longer text passed
    // to setText().
    AidEdit->setMaxLength(4);
    TextLabel5_2_2 = Named(new QLabel(this), "TextLabel5_2_2");
    OidEdit = Named(new QLineEdit(this), "OidEdit");
    OidEdit->setMaxLength(4);
    textLabelKeySize = Named(new QLabel(this), "textLabelKeySize");
    KeySizeCombo = Named(new QComboBox(this), "KeySizeCombo");
    textLabelKeyType = Named(new QLabel(this), "textLabelKeyType");
    KeyTypeCombo = Named(new QComboBox(this), "KeyTypeCombo");
    // Shown for information only: exec() sets it to the first entry, and its value is not read
    // back.
    KeyTypeCombo->setEnabled(false);
    fields->addWidget(textLabel1, 0, 0);
    fields->addWidget(NameEdit, 0, 1, 1, 3);
    fields->addWidget(TextLabel5_3, 1, 0);
    fields->addWidget(AidEdit, 1, 1);
    fields->addWidget(TextLabel5_2_2, 1, 2);
    fields->addWidget(OidEdit, 1, 3);
    fields->addWidget(textLabelKeySize, 2, 0);
    fields->addWidget(KeySizeCombo, 2, 1);
    fields->addWidget(textLabelKeyType, 2, 2);
    fields->addWidget(KeyTypeCombo, 2, 3);
    layout->addLayout(fields);

    GroupBox6 = Named(new QGroupBox(this), "GroupBox6");
    auto* capacity = new QGridLayout(GroupBox6);
    TextLabel6_3 = Named(new QLabel(GroupBox6), "TextLabel6_3");
    VBufSizeSpin = Named(new QSpinBox(GroupBox6), "VBufSizeSpin");
    // A spin box clamps what it is given, so a buffer size of 0 would be shown as 2.
    VBufSizeSpin->setRange(2, 32236);
    TextLabel6_3_2 = Named(new QLabel(GroupBox6), "TextLabel6_3_2");
    TBufSizeSpin = Named(new QSpinBox(GroupBox6), "TBufSizeSpin");
    TBufSizeSpin->setRange(2, 32236);
    capacity->addWidget(TextLabel6_3, 0, 0);
    capacity->addWidget(VBufSizeSpin, 0, 1);
    capacity->addWidget(TextLabel6_3_2, 1, 0);
    capacity->addWidget(TBufSizeSpin, 1, 1);
    layout->addWidget(GroupBox6);

    groupBox3 = Named(new QGroupBox(this), "groupBox3");
    auto* rules = new QGridLayout(groupBox3);
    AcrButtonGroup = Named(new QGroupBox(groupBox3), "AcrButtonGroup");
    auto* kinds = new QHBoxLayout(AcrButtonGroup);
    StandardRB = Named(new QRadioButton(AcrButtonGroup), "StandardRB");
    CustRB = Named(new QRadioButton(AcrButtonGroup), "CustRB");
    // Checked before the connections below are made, so this does not switch the combo boxes off.
    StandardRB->setChecked(true);
    kinds->addWidget(StandardRB);
    kinds->addWidget(CustRB);
    rules->addWidget(AcrButtonGroup, 0, 0, 1, 2);
    Label = Named(new QLabel(groupBox3), "Label");
    ReadAcrCombo = Named(new QComboBox(groupBox3), "ReadAcrCombo");
    Label_2 = Named(new QLabel(groupBox3), "Label_2");
    WriteAcrCombo = Named(new QComboBox(groupBox3), "WriteAcrCombo");
    textLabelGenAcr = Named(new QLabel(groupBox3), "textLabelGenAcr");
    GenAcrCombo = Named(new QComboBox(groupBox3), "GenAcrCombo");
    textLabelSignAcr = Named(new QLabel(groupBox3), "textLabelSignAcr");
    SignAcrCombo = Named(new QComboBox(groupBox3), "SignAcrCombo");
    textLabelLoadAcr = Named(new QLabel(groupBox3), "textLabelLoadAcr");
    LoadKeyAcrCombo = Named(new QComboBox(groupBox3), "LoadKeyAcrCombo");
    const std::pair<QLabel*, QComboBox*> rows[] = {{Label, ReadAcrCombo},
                                                   {Label_2, WriteAcrCombo},
                                                   {textLabelGenAcr, GenAcrCombo},
                                                   {textLabelSignAcr, SignAcrCombo},
                                                   {textLabelLoadAcr, LoadKeyAcrCombo}};
    // Row 0 holds the Standard/Custom group, so the five rules take rows 1 to 5.
    int row = 1;
    for (const auto& [label, combo] : rows) {
        rules->addWidget(label, row, 0);
        rules->addWidget(combo, row++, 1);
        combo->setEnabled(true);
        // Choosing Custom enables the rule boxes and leaving it disables them. They start enabled,
        // and ObjectDetail hides the two radio buttons, so there the boxes stay usable.
        connect(CustRB, &QRadioButton::toggled, combo, &QComboBox::setEnabled);
    }
    layout->addWidget(groupBox3);

    auto* buttons = new QHBoxLayout;
    pushButtonDefaults = Named(new QPushButton(this), "pushButtonDefaults");
    OkButton = Named(new QPushButton(this), "OkButton");
    OkButton->setDefault(true);
    CancelButton = Named(new QPushButton(this), "CancelButton");
    buttons->addWidget(pushButtonDefaults);
    buttons->addStretch();
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    // accept() is virtual in QDialog, so OK runs ObjectDetail's checks first. Cancel goes straight
    // to reject().
    connect(OkButton, &QPushButton::clicked, this, [this] { accept(); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    languageChange();
}

void PkiDetailBase::languageChange()
{
    setWindowTitle(tr("PKI Container Properties"));
    textLabel1->setText(tr("Name:"));
    TextLabel5_3->setText(tr("AID:"));
    TextLabel5_2_2->setText(tr("OID"));
    textLabelKeySize->setText(tr("Key Size:"));
    // Refilling a combo box loses its selection, so this has to run before values are loaded into
    // the form.
    KeySizeCombo->clear();
    KeySizeCombo->addItems({tr("2048 bit"), tr("1024 bit"), tr("768 bit"), tr("512 bit")});
    textLabelKeyType->setText(tr("<p align=\"right\">Key Type:</p>"));
    KeyTypeCombo->clear();
    KeyTypeCombo->addItems({tr("RSA"), tr("DSA")});
    GroupBox6->setTitle(tr("Capacity"));
    TextLabel6_3->setText(tr("Value Buffer:"));
    TextLabel6_3_2->setText(tr("Tag Buffer:"));
    groupBox3->setTitle(tr("Access Control"));
    StandardRB->setText(tr("Standard"));
    CustRB->setText(tr("Custom"));
    Label->setText(tr("Read:"));
    Label_2->setText(tr("Write:"));
    textLabelGenAcr->setText(tr("Generate Key:"));
    textLabelSignAcr->setText(tr("Sign/Decrypt:"));
    textLabelLoadAcr->setText(tr("Load Key:"));
    // These five names are only the form's own set; the ObjectDetail constructor replaces them
    // with the full list of eleven.
    for (QComboBox* combo : {ReadAcrCombo, WriteAcrCombo, GenAcrCombo, SignAcrCombo, LoadKeyAcrCombo}) {
        combo->clear();
        combo->addItems({tr("Always"), tr("PIN"), tr("Never"), tr("External Authentication"), tr("PIN Always")});
    }
    pushButtonDefaults->setText(tr("Defaults"));
    OkButton->setText(tr("OK"));
    CancelButton->setText(tr("Cancel"));
}

// The dialog.

ObjectDetail::ObjectDetail(QWidget* parent, QString ridText, CGSCSrvApplet* applet, CGSCObject* object,
                           bool nameEditable, bool aidOidEditable, bool rulesEditable, bool sizesEditable)
    : PkiDetailBase(parent, nullptr, true,
                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_applet(applet), m_object(object), m_ridText(std::move(ridText)), m_nameEditable(nameEditable),
      m_aidOidEditable(aidOidEditable), m_rulesEditable(rulesEditable), m_sizesEditable(sizesEditable)
{
    // The base class names itself when it gets a null name; this takes that name away again.
    setObjectName(QString());
    AcrButtonGroup->hide();
    connect(pushButtonDefaults, &QPushButton::clicked, this, &ObjectDetail::onDefaultClicked);
    const bool pki = object->isPki();
    setWindowTitle(pki ? tr("PKI Container Properties") : tr("Generic Container Properties"));
    // A generic container has no key, so the key fields and the sign, load and generate rules are
    // hidden. The widgets still exist, and exec() fills them as usual.
    if (!pki)
        for (QWidget* widget : std::initializer_list<QWidget*>{textLabelKeySize, KeySizeCombo, textLabelKeyType,
                                                               KeyTypeCombo, textLabelGenAcr, GenAcrCombo,
                                                               textLabelSignAcr, SignAcrCombo, textLabelLoadAcr,
                                                               LoadKeyAcrCombo})
            widget->hide();

    // The pattern takes 2 to 16 byte pairs, that is 4 to 32 digits. Together with the field's
    // limit of four characters it leaves exactly four: "12AB" is accepted, "12A" is still
    // incomplete.
    const QRegularExpression pairs("([0-9A-Fa-f]{2}){2,16}");
    m_aidValidator = new QRegularExpressionValidator(pairs, this);
    AidEdit->setValidator(m_aidValidator);
    m_oidValidator = new QRegularExpressionValidator(pairs, this);
    OidEdit->setValidator(m_oidValidator);

    // The order is only that of the drop-down list and has nothing to do with the codes. Each text
    // must equal one from RuleName(), or choosing it would be read back as 255.
    const QStringList names = {tr("Always"),
                               tr("PIN"),
                               tr("PIN Always"),
                               tr("External Authentication"),
                               tr("External Authentication OR PIN"),
                               tr("External Authentication THEN PIN"),
                               tr("External Authentication AND PIN"),
                               tr("PIN THEN External Authentication"),
                               tr("Update Once"),
                               tr("Secure Channel GP"),
                               tr("Never")};
    const auto combos = RuleCombos();
    for (std::size_t i = 0; i < combos.size(); ++i) {
        combos[i]->clear();
        combos[i]->addItems(names);
        // activated is emitted for a choice by the user, not for a change made in code, so
        // m_touched records real edits. The index is captured by value because the loop variable
        // is gone when the signal arrives.
        connect(combos[i], &QComboBox::activated, this, [this, i] { m_touched[i] = true; });
    }
}

std::array<QComboBox*, 5> ObjectDetail::RuleCombos() const
{
    // The position in this array is the index into accessRules and m_touched: 0 read, 1 write, 2
    // sign, 3 load, 4 generate. It differs from the order on screen, so it must not be rearranged
    // to match the form.
    return {ReadAcrCombo, WriteAcrCombo, SignAcrCombo, LoadKeyAcrCombo, GenAcrCombo};
}

void ObjectDetail::Warn(const QString& caption, const QString& text)
{
    ShowHelpDeskBox({caption, text, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, this});
}

// Returns 1 after OK and 0 after Cancel, in which case the object and applet are untouched. The
// widgets are loaded anew on each call, so the dialog can be run more than once.
int ObjectDetail::exec()
{
    NameEdit->setEnabled(m_nameEditable);
    AidEdit->setEnabled(m_aidOidEditable);
    OidEdit->setEnabled(m_aidOidEditable);
    KeySizeCombo->setEnabled(m_sizesEditable);
    VBufSizeSpin->setEnabled(m_sizesEditable);
    TBufSizeSpin->setEnabled(m_sizesEditable);

    VBufSizeSpin->setValue(m_object->getVBufferSize());
    TBufSizeSpin->setValue(m_object->getTBufferSize());
    const QString aid = BlobToHexString(m_applet->getInstanceAid());
    // Only the last four digits can be edited: an AID of 1122334455ABCD shows as ABCD. A text
    // shorter than that leaves the field blank.
    AidEdit->setText(aid.size() < 4 ? QString() : aid.right(4));
    OidEdit->setText(BlobToHexString(m_object->getOidBlob()));
    NameEdit->setText(StdStringToQString(m_object->getName()));
    const auto combos = RuleCombos();
    for (std::size_t i = 0; i < combos.size(); ++i)
        SelectAccessCondition(combos[i], m_object->accessRules[i]);
    // Cleared after the rules are loaded, so that edits from an earlier run are not written again.
    m_touched = {};
    SelectKeySize(KeySizeCombo, m_object->keySize);
    KeyTypeCombo->setCurrentIndex(0);

    if (QDialog::exec() != QDialog::Accepted)
        return 0;

    if (m_nameEditable)
        m_object->setName(QStringToStdString(NameEdit->text()));
    if (m_aidOidEditable) {
        // The full AID is rebuilt from the RID text given to the constructor plus the four digits:
        // 1122334455 and "abcd" give 1122334455ABCD. The old instance AID is replaced as a whole.
        scu::BlobEx instance(HexStringToBlob(m_ridText));
        instance += HexStringToBlob(AidEdit->text().toUpper());
        m_applet->instanceAid = instance;
        m_object->setOid(scu::BlobEx(HexStringToBlob(OidEdit->text().toUpper())));
    }
    if (m_sizesEditable) {
        m_object->setKeySize(KeySizeFromCombo(KeySizeCombo));
        // The dialog has already closed here, so a buffer too small for its data cannot be
        // corrected by the user. After the warning both sizes go back to those of the object, even
        // if only one was too small.
        if (VBufSizeSpin->value() < m_object->getDataVBufferSize() ||
            TBufSizeSpin->value() < m_object->getDataTBufferSize()) {
            Warn(tr("Buffer size error"), tr("The Buffer Size cannot be less than the sum of the data element sizes."));
            VBufSizeSpin->setValue(m_object->getVBufferSize());
            TBufSizeSpin->setValue(m_object->getTBufferSize());
        }
        // Just the room beyond the data elements is stored: a value buffer of 300 with 100 in use
        // stores 200. The check above has to come first, since a negative difference would wrap
        // round in the unsigned 16-bit field.
        m_object->extraVBuffer = static_cast<std::uint16_t>(VBufSizeSpin->value() - m_object->getDataVBufferSize());
        m_object->extraTBuffer = static_cast<std::uint16_t>(TBufSizeSpin->value() - m_object->getDataTBufferSize());
    }
    if (m_rulesEditable)
        for (std::size_t i = 0; i < combos.size(); ++i)
            if (m_touched[i]) // a rule the user left keeps its code, also one without a name
                m_object->accessRules[i] = static_cast<std::uint8_t>(AccessConditionFromCombo(combos[i]));
    return 1;
}

void ObjectDetail::accept()
{
    QString aid = AidEdit->text();
    int position = 0;
    // validate() takes its arguments by non-const reference, hence the local copies. Returning
    // without QDialog::accept() keeps the dialog open for a correction.
    if (m_aidValidator->validate(aid, position) != QValidator::Acceptable) {
        Warn(tr("AID invalid"), tr("The AID is invalid. The AID must consist four hexadecimal characters."));
        return;
    }
    QString oid = OidEdit->text();
    // The pattern alone would allow up to 32 digits, so the length is tested as well. An OID that
    // cannot be edited is not checked, as exec() will not write it back.
    if (m_aidOidEditable && (oid.size() != 4 || m_oidValidator->validate(oid, position) != QValidator::Acceptable)) {
        Warn(tr("OID invalid"), tr("The OID is invalid. The OID must consist four hexadecimal characters."));
        return;
    }
    QDialog::accept();
}

void ObjectDetail::onDefaultClicked()
{
    // Reading is set to code 0, Always, and the other four rules to code 6, PIN.
    SelectAccessCondition(ReadAcrCombo, 0);
    for (QComboBox* combo : {WriteAcrCombo, SignAcrCombo, GenAcrCombo, LoadKeyAcrCombo})
        SelectAccessCondition(combo, 6);
    // Changes made in code do not emit activated, so the rules are marked by hand; without this
    // exec() would not store the defaults. Nothing reaches the object until OK.
    m_touched.fill(true);
}

bool ObjectDetail::event(QEvent* event)
{
    // event() sees a key before it is passed on to the key handlers, so the help key is caught
    // here; true reports it as handled.
    if (CMyApp::HelpKey(event))
        return true;
    return PkiDetailBase::event(event);
}
