/*
 * Shows a certificate as a list of fields and extensions, with the full text of the clicked row in
 * a box below. SetCert passes a decoded card certificate on to SetCSICert and otherwise lists just
 * issuer and subject. SetCSICert keeps the certificate and selects the first view; the combo box's
 * change signal then refills the list through cboShow_Click. A row carries two texts: a short
 * value for the column and a tag for the box. The free functions above the form turn raw
 * certificate values into these texts.
 */
#include "vrlZeph/frmCertProps.h"

#include "Place.h"
#include "Procedure.h"

#include "vrlZeph/modMain.h"

#include "ax/Error.h"

#include <QFontDatabase>
#include <QLocale>
#include <QPainter>

#include <cmath>

namespace vrlZeph {
namespace {

// A small picture of a certificate (a sheet with a seal) in a colour.
QPixmap CertPicture(int width, int height, const QColor& seal)
{
    QPixmap picture(width, height);
    // A new QPixmap has undefined contents, so it is cleared before anything is painted.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(QColor(250, 248, 235));
    p.drawRect(0, 1, width - 2, height - 4);
    p.setPen(QColor(150, 150, 150));
    // Text lines every 3 pixels from a quarter of the height to just past half: a height of 32
    // gives y = 8, 11, 14 and 17.
    for (int y = height / 4; y < height / 2 + 2; y += 3)
        p.drawLine(3, y, width - 6, y);
    p.setPen(Qt::NoPen);
    p.setBrush(seal);
    // The seal's radius is a quarter of the height, 8 for 32 and 4 for 16, but at least 3 so that
    // it can still be seen.
    const int r = std::max(3, height / 4);
    p.drawEllipse(width - 2 * r - 2, height - 2 * r - 3, 2 * r, 2 * r);
    return picture;
}

// The names must match the keys under which the constructor adds the pictures to imlCert.
const char* IconKey(int iconType)
{
    switch (iconType) {
    case 1:
        return "ext";
    case 2:
        return "critical";
    default:
        return "default";
    }
}

// True for digits with or without dots, such as "1.2.3.4.5" or "12"; false for an empty name or
// one made of dots alone. Extensions named this way are shown as a hex dump.
bool IsDottedNumber(const QString& name)
{
    QString digits = name;
    digits.remove('.');
    if (digits.isEmpty())
        return false;
    for (QChar c : digits)
        if (!c.isDigit())
            return false;
    return true;
}

// Chooses the text for the box below the list. Names not treated here keep the value with its line
// breaks.
QString ExtensionTag(const QString& name, const QString& value, const QString& oneLine)
{
    if (name == "Key Usage" || name == "NetscapeCertType")
        return oneLine;
    if (name == "CRL Distribution Points")
        return DistributionPointsText(value);
    if (IsDottedNumber(name))
        return HexDump(value);
    return value;
}

} // namespace

// Reverses the byte order and groups the digits by four: "0A1B2C" is split into 0A, 1B, 2C, joined
// as "2C1B0A" and shown as "2C1B 0A". An empty piece from the split adds nothing.
QString SerialText(const QString& serialNumber)
{
    const QStringList pieces = AddSpaces(serialNumber, 2).split(' ');
    QString reversed;
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it)
        reversed += *it;
    return AddSpaces(reversed, 4).trimmed();
}

// Joins the lines of a name from last to first: "C=XX", "O=Org", "CN=Name" becomes "CN=Name,
// O=Org, C=XX". An empty name stays empty.
QString NameText(const QString& name)
{
    const QStringList lines = name.split("\r\n");
    QString text;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        text += lines[i];
        if (i > 0)
            text += ", ";
    }
    return text;
}

// Uses the machine's time zone and language, so one certificate can read differently on two
// machines. AP selects the 12-hour clock: half past midnight is 12:30:00 AM.
QString DateText(const QDateTime& when)
{
    return QLocale::system().toString(when.toLocalTime(), "dddd, MMMM dd, yyyy h:mm:ss AP");
}

// Estimates the size from the length of the hex text, two digits a byte. The limits lie one below
// 96, 128 and 256, the modulus bytes of 768, 1024 and 2048 bits, so a few bytes of encoding around
// the modulus do not change the answer.
QString KeySizeText(const QString& publicKey)
{
    // An odd digit count gives a half: 191 digits are 95.5, rounded to 96 and so 768 bits, while
    // 190 digits are 95 and so 512.
    const double n = std::nearbyint(static_cast<double>(publicKey.size()) / 2); // halves to even
    if (n <= 95)
        return "RSA (512 Bits)";
    if (n <= 127)
        return "RSA (768 Bits)";
    if (n <= 255)
        return "RSA (1024 Bits)";
    return "RSA (2048 Bits)"; // 256 bytes too, and any longer key
}

// Indents the value in one pass. A line break gets three tabs, a colon with a blank one tab, and a
// bare colon two or three depending on how many came before.
QString DistributionPointsText(const QString& value)
{
    QString text;
    int colons = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            text += "\r\n\t\t\t";
            ++i;
        } else if (c == ':' && i + 1 < value.size() && value[i + 1] == ' ') {
            text += ":\r\n\t";
            ++i;
        } else if (c == ':') {
            ++colons;
            text += colons <= 2 ? ":\r\n\t\t" : ":\r\n\t\t\t";
        } else {
            text += c;
        }
    }
    return text;
}

// Writes rows of eight bytes: hex pairs, a tab, then the characters, with a dot for an unprintable
// one. "7D 20 1F" ends in "} .".
QString HexDump(const QString& value)
{
    QString digits = value;
    digits.remove(' ');
    std::vector<std::uint8_t> bytes;
    HexStringToByteArray(digits, bytes);
    // A single digit is no whole byte, so it gives an empty dump whatever the conversion returned.
    if (digits.size() < 2)
        bytes.clear();
    QString dump, hex, chars;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        hex += ByteToHexString(bytes[i]) + " ";
        chars += IsPrintable(bytes[i]) ? QString(Chr(bytes[i])) : QString(".");
        if (i % 8 == 7) {
            dump += hex + "\t" + chars + "\r\n";
            hex.clear();
            chars.clear();
        }
    }
    // The last, shorter row is padded to 24 characters, eight bytes of three, so that its
    // characters line up with the rows above.
    if (!hex.isEmpty())
        dump += hex.leftJustified(24, ' ') + "\t" + chars + "\r\n";
    return dump;
}

frmCertProps::frmCertProps(QWidget* owner) : ax::Form(owner)
{
    setObjectName("frmCertProps");
    setWindowTitle("Properties");
    // Closing deletes the dialog, so create it with new if it will be closed, and do not use the
    // pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    SetWidth(8535);
    SetHeight(6825);
    setWindowIcon(QIcon(CertPicture(32, 32, QColor(200, 40, 40))));

    imlCert.Add("default", QIcon(CertPicture(16, 16, QColor(200, 40, 40))));
    imlCert.Add("ext", QIcon(CertPicture(16, 16, QColor(40, 110, 200))));
    imlCert.Add("critical", QIcon(CertPicture(16, 16, QColor(230, 160, 0))));

    imgCert = new QLabel(this);
    imgCert->setObjectName("imgCert");
    imgCert->setPixmap(CertPicture(34, 26, QColor(200, 40, 40)));
    ax::SetTwipsGeometry(*imgCert, 90, 90, 510, 390);
    lblTitle.push_back(vrlZeph::Place<ax::Label>(this, "lblTitle", 0, 690, 210, 0, 0));
    lblTitle.push_back(vrlZeph::Place<ax::Label>(this, "lblTitle", 1, 4860, 180, 0, 0));
    for (ax::Label* label : lblTitle)
        label->SetAutoSize(true);
    lblTitle[0]->SetCaption("Certificate");
    lblTitle[1]->SetCaption("Show:");
    cboShow = vrlZeph::Place<ax::ComboBox>(this, "cboShow", -1, 5370, 120, 3075, 315);
    cboShow->setEditable(false);
    // The order fixes the indexes 0 to 3 that FillList switches on.
    for (const char* entry : {"<All>", "Version 1 Fields Only", "Extensions Only", "Critical Extensions Only"})
        cboShow->AddItem(entry);
    // Adding the first entry makes Qt select it. Going back to -1, before the signal is connected,
    // lets SetCSICert's choice of entry 0 count as a change and fill the list.
    cboShow->setCurrentIndex(-1);
    connect(cboShow, &QComboBox::currentIndexChanged, this, [this](int) { cboShow_Click(); });
    lvwCerts = vrlZeph::Place<CListView>(this, "lvwCerts", -1, 60, 570, 8415, 3405);
    connect(lvwCerts, &CListView::ItemClick, this, [this](int item) { lvwCerts_ItemClick(item); });
    txtCerts = new QPlainTextEdit(this);
    txtCerts->setObjectName("txtCerts");
    txtCerts->setReadOnly(true);
    txtCerts->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font("Courier New", 9);
    // The columns of HexDump line up in a fixed-pitch font alone, so the system's own is taken
    // when Courier New is not there.
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    txtCerts->setFont(font);
    ax::SetTwipsGeometry(*txtCerts, 60, 4050, 8415, 2265);
    cmdOK = vrlZeph::Place<ax::CommandButton>(this, "cmdOK", -1, 7320, 6390, 1155, 375, "&OK");
    SetCancelButton(cmdOK);
    connect(cmdOK, &ax::CommandButton::Click, this, [this] { cmdOK_Click(); });
    if (owner) {
        const QPoint centre = owner->mapToGlobal(owner->rect().center());
        move(centre - QPoint(width() / 2, height() / 2));
    }
    // Comes last because it needs the list and the pictures set up above.
    Form_Load();
}

frmCertProps::~frmCertProps() = default;

void frmCertProps::Form_Load()
{
    Procedure("frmCertProps.Form_Load", [&] {
        lvwCerts->ClearColumnHeaders();
        lvwCerts->SetSmallIcons(&imlCert);
        lvwCerts->SetView(CListView::lvwReport);
        const double width = lvwCerts->Width();
        lvwCerts->AddColumnHeader("Field", width / 4);
        // Three quarters of the width less 350: a list 8415 wide gets columns of 2103.75 and
        // 5961.25.
        lvwCerts->AddColumnHeader("Value", width / 4 * 3 - 350);
        lvwCerts->ClearItems();
    });
}

void frmCertProps::SetCert(const RUDEdi::CertPtr& newCert)
{
    Procedure("frmCertProps.cert", [&] {
        if (!newCert)
            throw ax::RuntimeError(91, kModuleName, "Object variable not set");
        if (CSILib::CertPtr decoded = newCert->Decoded()) {
            SetCSICert(decoded);
            return;
        }
        // The views need a decoded certificate, so the combo box and its caption are hidden, and
        // the two rows are added directly without FillList.
        lblTitle[1]->SetVisible(false);
        cboShow->SetVisible(false);
        const QString issuer = newCert->Issuer();
        AddProperty("Issuer", issuer, issuer, 0);
        const QString subject = newCert->Subject();
        AddProperty("Subject", subject, subject, 0);
    });
}

void frmCertProps::SetCSICert(const CSILib::CertPtr& newcsiCert)
{
    Procedure("frmCertProps.CSICert", [&] {
        // Must be set before the selection changes, because cboShow_Click reads it.
        m_cert = newcsiCert;
        if (cboShow->ListIndex() == 0)
            cboShow_Click(); // a selection set again raises the click as well
        else
            cboShow->SetListIndex(0);
    });
}

void frmCertProps::cboShow_Click()
{
    Procedure("frmCertProps.cboShow_Click", [&] {
        if (!m_cert)
            return;
        FillList(*m_cert);
        // Rows count from 1 and 0 means none selected; the box is then emptied so that it does not
        // show text from the former view.
        const int selected = lvwCerts->SelectedItem();
        txtCerts->setPlainText(selected ? lvwCerts->ItemTag(selected) : QString());
    });
}

// Goes by the list's selection, not by the argument, so the row must already be selected when this
// runs.
void frmCertProps::lvwCerts_ItemClick(int)
{
    Procedure("frmCertProps.lvwCerts_ItemClick", [&] {
        const int selected = lvwCerts->SelectedItem();
        if (!selected)
            throw ax::RuntimeError(91, kModuleName, "Object variable not set");
        txtCerts->setPlainText(lvwCerts->ItemTag(selected));
    });
}

void frmCertProps::cmdOK_Click()
{
    close();
}

// strValue appears in the Value column, strTag in the box below once the row is clicked.
void frmCertProps::AddProperty(const QString& strLabel, const QString& strValue, const QString& strTag, int iconType)
{
    const int item = lvwCerts->AddItem(strLabel, IconKey(iconType));
    lvwCerts->SetItemTag(item, strTag);
    lvwCerts->SetSubItem(item, strValue);
}

// With no view selected (index -1) the list is left empty.
void frmCertProps::FillList(const CSILib::Cert& newcsiCert)
{
    lvwCerts->ClearItems();
    switch (cboShow->ListIndex()) {
    case 0:
        FillListVersion1(newcsiCert);
        FillListExtensions(newcsiCert);
        break;
    case 1:
        FillListVersion1(newcsiCert);
        break;
    case 2:
        FillListExtensions(newcsiCert);
        break;
    case 3:
        FillListCriticalExtensions(newcsiCert);
        break;
    default:
        break;
    }
}

void frmCertProps::FillListVersion1(const CSILib::Cert& c)
{
    auto row = [&](const char* label, const QString& value) { AddProperty(label, value, value, 0); };
    row("Version", "V" + QString::number(c.Version()));
    row("Serial number", SerialText(c.SerialNumber()));
    row("Signature algorithm", c.SignatureAlgorithm());
    row("Issuer", NameText(c.Issuer()));
    row("Valid from", DateText(c.ValidFrom()));
    row("Valid to", DateText(c.ValidTo()));
    row("Subject", NameText(c.Subject()));
    const QString key = c.PublicKey();
    // The one field whose two texts differ: the row shows the size, the box the whole key in
    // groups of four digits.
    AddProperty("Public key", KeySizeText(key), AddSpaces(key, 4), 0);
}

void frmCertProps::FillListExtensions(const CSILib::Cert& c)
{
    for (int i = 0; i < c.ExtensionCount(); ++i) {
        const CSILib::ExtensionPtr& extension = c.ExtensionAt(i);
        const std::int32_t critical = extension->Critical();
        const int iconType = critical == 0 ? 1 : critical == 1 ? 2 : 1; // another value: "ext"
        const QString value = extension->Value();
        const QString name = extension->Name();
        // A row has one line, so line breaks become ", ". The value with its breaks still goes to
        // ExtensionTag.
        QString oneLine = value;
        oneLine.replace("\r\n", ", ");
        AddProperty(name, oneLine, ExtensionTag(name, value, oneLine), iconType);
    }
}

// Builds its rows just as FillListExtensions does, so a change to the texts there belongs here
// too.
void frmCertProps::FillListCriticalExtensions(const CSILib::Cert& c)
{
    for (int i = 0; i < c.ExtensionCount(); ++i) {
        const CSILib::ExtensionPtr& extension = c.ExtensionAt(i);
        if (extension->Critical() != 1)
            continue;
        const QString value = extension->Value();
        const QString name = extension->Name();
        QString oneLine = value;
        oneLine.replace("\r\n", ", ");
        AddProperty(name, oneLine, ExtensionTag(name, value, oneLine), 2);
    }
}

} // namespace vrlZeph
