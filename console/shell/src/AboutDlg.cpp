/*
 * Builds the console's small windows in code and feeds the picture table to the shared image
 * collection, from which the about box later takes its logo by name. Each form creates its widgets
 * in the constructor and then fills in their texts through languageChange. The about box starts
 * with placeholder version text, which ShowVersion replaces from the program's version block when
 * that can be read. The property dialog works in a cycle: Init builds the grid, SetWidget or
 * SetCurrentWidget fills it, and closing tears the grid down until the next Init.
 */
#include "AboutDlg.h"

#include "MyApp.h"

#include "qtapp/FileVersionInfo.h"
#include "qtapp/ImageCollection.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

// Stands outside the unnamed namespace because Q_INIT_RESOURCE declares an external function and
// cannot be used inside a namespace.
static void InitConsoleResources() { Q_INIT_RESOURCE(vrlKSV); }

namespace {

constexpr EmbeddedImage kImages[] = {
    {"Cabinet.png", 32, 32, 32, false},
    {"Card.png", 16, 16, 8, true},
    {"CardFile.png", 16, 16, 32, true},
    {"Cert.png", 16, 16, 32, true},
    {"ClosedFolder.png", 32, 32, 32, false},
    {"Drive.png", 17, 17, 8, false},
    {"Instance.png", 16, 16, 32, true},
    {"KeyAg.png", 16, 16, 32, true},
    {"KeyAu.png", 16, 16, 32, true},
    {"LtBulbOff.png", 32, 32, 32, true},
    {"LtBulbOn.png", 32, 32, 32, true},
    {"MyComp.png", 16, 16, 32, true},
    {"OpenFolder.png", 32, 32, 32, false},
    {"Props.png", 17, 17, 8, false},
    {"write_card.png", 32, 29, 32, true},
    {"wizard-personalization.png", 166, 311, 32, false},
    {"registry.png", 16, 16, 32, true},
    {"ksva.png", 32, 32, 32, true},
    {"ksvu.png", 32, 32, 32, true},
    {"configtool.png", 32, 32, 32, true},
    {"PIN.png", 16, 16, 32, true},
    {"PKIprivatekey.png", 16, 16, 32, true},
    {"keycontainer.png", 16, 16, 32, true},
    {"datacontainer.png", 16, 16, 32, true},
    {"VorLogoH.png", 218, 80, 32, true},
    {"VorLogoV.png", 198, 177, 32, true},
    {"VorLogoV3D.png", 256, 256, 32, true},
};
// Stops the build when a picture is added or dropped without this count being changed too.
static_assert(std::size(kImages) == 27);

// Buffers are declared one byte larger than this and zeroed, so a value of the full 255 bytes
// still has a zero after it.
constexpr unsigned kValueLength = 255;

// A value of the version block: at most 255 bytes, up to its terminating zero.
QString ValueText(const char* value, unsigned length)
{
    // Both limits are tested before value[size] is read. A reported length of 300 stops the scan
    // at 255, and "7.1" followed by a zero gives 3 whatever length was reported.
    unsigned size = 0;
    while (size < std::min(length, kValueLength) && value[size])
        ++size;
    return QString::fromUtf8(value, static_cast<int>(size));
}

} // namespace

// The span points into the static table, so it stays valid for the whole run and the caller frees
// nothing.
std::span<const EmbeddedImage> ConsoleImages() { return kImages; }

void InstallImageCollection()
{
    // The resources are registered first, because the names under the prefix can be found only
    // once their resource data is known to Qt.
    InitConsoleResources();
    InitImageCollection(kConsoleImagePrefix, kImages);
}

// Reads the version block afresh at each call and keeps no copy, so a caller that needs the text
// often may want to hold on to it.
QString GetAppFileDescription()
{
    CFileVersionInfo info;
    if (!info.IsLoaded())
        return QString();
    char buffer[kValueLength + 1] = {};
    unsigned length = kValueLength;
    if (!info.GetStringValue("FileDescription", buffer, length))
        return QString();
    return ValueText(buffer, length);
}

// Every widget gets the dialog or the group box as parent, so Qt deletes them with the dialog. The
// objects carry names, which style sheets and findChild can use.
AboutZephDlg::AboutZephDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "AboutZephDlg");
    setModal(modal);
    AboutZephDlgLayout = new QGridLayout(this);
    AboutZephDlgLayout->setObjectName("AboutZephDlgLayout");
    AboutZephDlgLayout->setContentsMargins(11, 11, 11, 11);
    AboutZephDlgLayout->setSpacing(6);
    HelpAboutKsmLogo = new QLabel(this);
    HelpAboutKsmLogo->setObjectName("HelpAboutKsmLogo");
    // Matches the 218 by 80 size listed for VorLogoH.png, the picture ShowVersion puts here.
    // Change the two together, or the logo is cut or surrounded by empty space.
    HelpAboutKsmLogo->setFixedSize(218, 80);
    HelpAboutJEVLogo = new QLabel(this);
    HelpAboutJEVLogo->setObjectName("HelpAboutJEVLogo");
    HelpAboutJEVLogo->setFixedSize(56, 53);
    HelpAboutJEVLogo->setScaledContents(true);
    AboutZephDlg_ButtonGroup = new QGroupBox(this);
    AboutZephDlg_ButtonGroup->setObjectName("AboutZephDlg_ButtonGroup");
    auto* group = new QVBoxLayout(AboutZephDlg_ButtonGroup);
    AboutZephCopyrightTextEdit = new QTextEdit(AboutZephDlg_ButtonGroup);
    AboutZephCopyrightTextEdit->setObjectName("AboutZephCopyrightTextEdit");
    AboutZephCopyrightTextEdit->setReadOnly(true);
    AboutZephCopyrightTextEdit->setLineWrapMode(QTextEdit::WidgetWidth);
    FileDescLabel = new QLabel(AboutZephDlg_ButtonGroup);
    FileDescLabel->setObjectName("FileDescLabel");
    AboutZephDlg_ExeTextLabel = new QLabel(AboutZephDlg_ButtonGroup);
    AboutZephDlg_ExeTextLabel->setObjectName("AboutZephDlg_ExeTextLabel");
    VersionLabel = new QLabel(AboutZephDlg_ButtonGroup);
    VersionLabel->setObjectName("VersionLabel");
    // The order of these calls is the order on screen, from top to bottom, and differs from the
    // order of creation.
    group->addWidget(FileDescLabel);
    group->addWidget(AboutZephDlg_ExeTextLabel);
    group->addWidget(VersionLabel);
    group->addWidget(AboutZephCopyrightTextEdit);
    AboutZeph_WarningTextEdit = new QTextEdit(this);
    AboutZeph_WarningTextEdit->setObjectName("AboutZeph_WarningTextEdit");
    AboutZeph_WarningTextEdit->setReadOnly(true);
    AboutZeph_WarningTextEdit->setFrameShape(QFrame::Box);
    AboutZeph_WarningTextEdit->setFrameShadow(QFrame::Plain);
    OKButton = new QPushButton(this);
    OKButton->setObjectName("OKButton");
    AboutZephDlgLayout->addWidget(HelpAboutKsmLogo, 0, 0);
    AboutZephDlgLayout->addWidget(HelpAboutJEVLogo, 0, 1, Qt::AlignRight);
    // Row 1, column 0, one row high and two columns wide: the group box runs under both logos. The
    // warning text below does the same.
    AboutZephDlgLayout->addWidget(AboutZephDlg_ButtonGroup, 1, 0, 1, 2);
    AboutZephDlgLayout->addWidget(AboutZeph_WarningTextEdit, 2, 0, 1, 2);
    AboutZephDlgLayout->addWidget(OKButton, 3, 1, Qt::AlignRight);
    // Must follow the creation of all the widgets, since it writes through their pointers. Called
    // from a constructor, it runs this class's version even if a derived class overrides it.
    languageChange();
    // The button closes the window instead of accepting it, so exec returns Rejected for OK just
    // as for Escape.
    connect(OKButton, &QPushButton::clicked, this, &QWidget::close);
}

// Sets all visible texts anew, the version label included. Calling it after ShowVersion brings the
// placeholder back until ShowVersion runs again.
void AboutZephDlg::languageChange()
{
    setWindowTitle(tr("About Vorlent Smart Card Management Console Application"));
    AboutZephCopyrightTextEdit->setPlainText(
        tr("Copyright (c) Vorlent. All rights reserved. This program and its documentation are the property of "
           "Vorlent and are provided under the terms of its licence agreement."));
    FileDescLabel->setText(tr("Vorlent Smart Card Management Console Application"));
    AboutZephDlg_ExeTextLabel->setText(tr("vrlKSV.exe"));
    VersionLabel->setText(tr("Version Not Available"));
    AboutZeph_WarningTextEdit->setPlainText(
        tr("Warning: this program is protected by copyright law. Unauthorised copying or distribution of this "
           "program, or of any part of it, may be prosecuted."));
    OKButton->setText(tr("&OK"));
    // Comes after setText, which replaces the button's shortcut with the one taken from the
    // ampersand in the text.
    OKButton->setShortcut(QKeySequence(tr("Alt+O")));
}

ImplAboutZephDlg::ImplAboutZephDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : AboutZephDlg(parent, name, modal, flags)
{
}

void ImplAboutZephDlg::ShowVersion()
{
    HelpAboutKsmLogo->setPixmap(PixmapFromCollection("VorLogoH.png"));
    CFileVersionInfo info;
    if (!info.IsLoaded())
        return;
    char version[kValueLength + 1] = {};
    unsigned length = kValueLength;
    if (!info.GetProductVersion(version, length))
        return;
    QString text = tr("Version: ") + ValueText(version, length);
    char special[kValueLength + 1] = {};
    unsigned specialLength = kValueLength;
    // The special build is optional: failure here still shows the version. The text is tested as
    // well as the length, because a value that begins with a zero byte has a length but no text
    // and would add "()".
    if (info.GetSpecialBuild(special, specialLength) && specialLength != 0) {
        QString build = ValueText(special, specialLength);
        if (!build.isEmpty())
            text += "(" + build + ")";
    }
    VersionLabel->setText(text);
}

// The help key is tried first; when HelpKey returns true the event ends here and the dialog never
// sees it.
bool ImplAboutZephDlg::event(QEvent* event)
{
    return CMyApp::HelpKey(event) || QDialog::event(event);
}

PropertyDisplayDialog::PropertyDisplayDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setObjectName(name ? name : "PropertyDisplayDialog");
    setModal(modal);
    languageChange();
}

void PropertyDisplayDialog::languageChange() { setWindowTitle(tr("Form1")); }
// The base class has no grid, so this method and the three after it do nothing.
// ImplPropertyDisplayDialog supplies the behaviour.
void PropertyDisplayDialog::Init(int, int, const char*) {}
void PropertyDisplayDialog::SetWidget(int, int, QWidget*) {}
void PropertyDisplayDialog::SetCurrentWidget(QWidget*) {}
void PropertyDisplayDialog::onCloseClicked() {}
void PropertyDisplayDialog::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }

ImplPropertyDisplayDialog::ImplPropertyDisplayDialog(QWidget* parent, const char* name, bool modal,
                                                     Qt::WindowFlags flags)
    : PropertyDisplayDialog(parent, name, modal, flags)
{
}

// Can be called again on the same dialog. Widgets placed earlier are not deleted here, since
// deleting a layout leaves the widgets it managed alive as children of the dialog.
void ImplPropertyDisplayDialog::Init(int rows, int columns, const char* name)
{
    m_rows = rows;
    m_columns = columns;
    // The button needs its own delete for that reason. The old grid has to go before the new one
    // is made, because a widget accepts only one layout. On the first call both pointers are null
    // and the deletes do nothing.
    delete m_close;
    delete m_grid;
    m_grid = new QGridLayout(this);
    m_grid->setObjectName(name ? name : "");
    m_grid->setContentsMargins(11, 11, 11, 11);
    m_grid->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setObjectName("layout27");
    // Equal expanding spacers on both sides keep the button in the middle of its row.
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_close = new QPushButton(tr("Close"), this);
    m_close->setObjectName("OK");
    row->addWidget(m_close);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Content uses rows 0 to rows - 1, so index rows is the first free one: with two rows, content
    // takes 0 and 1 and the button goes to 2.
    m_grid->addLayout(row, rows, 0);
    connect(m_close, &QPushButton::clicked, this, [this] { onCloseClicked(); });
}

// Shared by both setters. Does nothing before Init and after closing, when there is no grid.
// Adding the widget to the grid also makes it a child of the dialog.
void ImplPropertyDisplayDialog::Place(QWidget* widget, int row, int column, int height)
{
    if (!m_grid || !widget)
        return;
    m_grid->addWidget(widget, row, column);
    // Runs before the hint is read, so that the dialog has already taken the new widget into
    // account.
    adjustSize();
    QSize hint = minimumSizeHint();
    // The given height is only a wish: the widget gets at least the dialog's minimum height, and
    // at least its current width.
    widget->resize(std::max(hint.width(), width()), std::max(hint.height(), height));
}

void ImplPropertyDisplayDialog::SetWidget(int row, int column, QWidget* widget)
{
    // Shares the height, less 60, among the rows: 460 high with two rows gives 200 each. The test
    // for zero rows avoids a division by zero. The height is taken before Place adjusts the
    // dialog's size.
    Place(widget, row, column, m_rows > 0 ? (height() - 60) / m_rows : height() - 60);
}

void ImplPropertyDisplayDialog::SetCurrentWidget(QWidget* widget) { Place(widget, 0, 0, height() - 60); }

void ImplPropertyDisplayDialog::onCloseClicked() { close(); }

// Both pointers are cleared after the delete, so Place ignores later calls and a second close
// deletes nothing twice. The dialog can be shown again after another Init.
void ImplPropertyDisplayDialog::closeEvent(QCloseEvent* event)
{
    delete m_close;
    m_close = nullptr;
    delete m_grid;
    m_grid = nullptr;
    event->accept();
    QDialog::closeEvent(event);
}

NotConnectedForm::NotConnectedForm(QWidget* parent, const char* name, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    setObjectName(name ? name : "NotConnectedForm");
    auto* layout = new QGridLayout(this);
    layout->setObjectName("NotConnectedFormLayout");
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    NotConnected_ButtonGroup = new QGroupBox(this);
    NotConnected_ButtonGroup->setObjectName("NotConnected_ButtonGroup");
    // A flat group box is drawn without most of its frame, so the page shows little more than the
    // centred text.
    NotConnected_ButtonGroup->setFlat(true);
    auto* inner = new QVBoxLayout(NotConnected_ButtonGroup);
    TextLabel1 = new QLabel(NotConnected_ButtonGroup);
    TextLabel1->setObjectName("TextLabel1");
    TextLabel1->setAlignment(Qt::AlignCenter);
    inner->addWidget(TextLabel1);
    layout->addWidget(NotConnected_ButtonGroup, 0, 0);
    languageChange();
}

void NotConnectedForm::languageChange()
{
    setWindowTitle(tr("NotConnectedForm"));
    TextLabel1->setText(tr("Not Connected"));
}

// Built like NotConnectedForm, but with the style's default margins and a framed group box.
NotPersonalizedForm::NotPersonalizedForm(QWidget* parent, const char* name, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setObjectName(name ? name : "NotPersonalizedForm");
    auto* layout = new QGridLayout(this);
    NotPerso_ButtonGroup = new QGroupBox(this);
    NotPerso_ButtonGroup->setObjectName("NotPerso_ButtonGroup");
    auto* inner = new QVBoxLayout(NotPerso_ButtonGroup);
    NotPersoForm_TextLabel = new QLabel(NotPerso_ButtonGroup);
    NotPersoForm_TextLabel->setObjectName("NotPersoForm_TextLabel");
    NotPersoForm_TextLabel->setAlignment(Qt::AlignCenter);
    inner->addWidget(NotPersoForm_TextLabel);
    layout->addWidget(NotPerso_ButtonGroup, 0, 0);
    languageChange();
}

void NotPersonalizedForm::languageChange()
{
    setWindowTitle(tr("NotPersonalizedForm"));
    NotPersoForm_TextLabel->setText(tr("Not Personalized"));
}
