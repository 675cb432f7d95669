/*
 * Builds and runs a form-like control for smart-card work, with tab pages for digital IDs, card,
 * PIN, personalization and logon settings. The constructor makes the widgets in trapped steps
 * while a helper thread loads registry and library data, waits for that thread, runs StartUp() and
 * then watches for card events. Properties arrive through InitProperties() or ReadProperties(),
 * and the latter also lays the form out from what it read. Progress, status and log calls leave as
 * signals for a container to show. The control and its dialogs get their message boxes from the
 * same CreateMsgBox().
 */
#include "vrlZeph/Zeph.h"
#include "vrlZeph/Chart.h"
#include "vrlZeph/PinCards.h"

#include "Place.h"
#include "Procedure.h"

#include "ax/Convert.h"
#include "ax/Error.h"
#include "ax/Form.h"
#include "ax/Loader.h"
#include "ax/PropertyBag.h"
#include "ax/Runtime.h"
#include "ax/Site.h"
#include "qtapp/StartBeside.h"
#include "win/registry.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QTabBar>
#include <QTime>

#include <cstdlib>
#include <thread>

#include <dlfcn.h>

namespace vrlZeph {
namespace {

// While this is set, CreateMsgBox() calls it and loads no control library. It is shared by the
// whole library, so a change affects each Zeph and each dialog that makes a message box
// afterwards.
MsgBoxFactory g_msgBoxFactory;

// The folder this library was loaded from (looked up once).
QString LibraryFolder()
{
    // The lambda runs on the first call only, and C++ makes that initialization thread-safe. A
    // failed lookup is kept as well: later calls return the same empty string and do not try
    // again.
    static const QString folder = [] {
        Dl_info info{};
        // dladdr() finds the module that contains a given address, so passing this function's own
        // address yields the file holding this code, not the host program.
        if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || !info.dli_fname)
            return QString();
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    }();
    return folder;
}

// Gives back whatever the factory or the loader gives. That can be null, so callers test the
// pointer before they use it.
ax::Control* CreateMsgBox(QWidget* parent)
{
    if (g_msgBoxFactory)
        return g_msgBoxFactory(Zeph::kMsgBoxProgId, parent);
    QStringList folders = ax::ControlPath();
    // The library's own folder is added after the configured control folders, so a message box
    // control installed next to this library is also a candidate.
    folders << LibraryFolder();
    return ax::LoadControl(Zeph::kMsgBoxProgId, folders, parent);
}


// The logo: a small card with a chip, drawn at run time.
QPixmap Logo()
{
    // 32 by 22 pixels matches the 480 by 330 twips that BuildForm() gives the logo: at 15 twips to
    // the pixel (96 dpi), 480 / 15 = 32 and 330 / 15 = 22. Change both together.
    QPixmap logo(32, 22);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(20, 50, 110));
    p.setBrush(QColor(60, 110, 190));
    p.drawRoundedRect(1, 1, 30, 20, 3, 3);
    p.setBrush(QColor(235, 195, 70));
    p.drawRoundedRect(5, 6, 8, 7, 1, 1);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(17, 15, 27, 15);
    return logo;
}

// What the form's building and the start-up steps read and load, none of it
// work on widgets: the machine's and the user's registry stores (parsed once
// and kept while their files stay unchanged), the card monitor's library and
// OpenSSL's set-up.
void LoadAhead()
{
    // The form's last pages read the registry; the start-up steps after it
    // need the rest.
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        // Only the side effect of opening is wanted, so the key is closed at once. A hive that
        // does not open is passed over, and the loop goes on with the next one.
        HKEY key = nullptr;
        if (RegOpenKeyExA(hive, "Software", 0, KEY_READ, &key) == ERROR_SUCCESS)
            RegCloseKey(key);
    }
    IOPLib::PrepareSystem();
}

} // namespace

// Hands back the factory that was in place, so a caller can install its own for a time and put the
// old one back later. An empty factory returns CreateMsgBox() to loading the control.
MsgBoxFactory SetMsgBoxFactory(MsgBoxFactory factory)
{
    MsgBoxFactory previous = std::move(g_msgBoxFactory);
    g_msgBoxFactory = std::move(factory);
    return previous;
}

ax::Control* CreateMessageBox(QWidget* parent)
{
    return CreateMsgBox(parent);
}

// Each Build step has its own trap, so an error in one still lets the next ones run; a member that
// the failed step should have set may then be null. The inner block matters: the jthread is
// destroyed at its closing brace, and that waits for LoadAhead() to end. StartUp() therefore never
// overlaps with the helper thread.
Zeph::Zeph(QWidget* parent) : Control("Zeph", parent)
{
    {
        // Beside the form's building; done before the start-up steps.
        std::jthread ahead = qtapp::StartBeside(&LoadAhead);
        Procedure("UserControl_Initialize", [&] { BuildForm(); });
        Procedure("UserControl_Initialize", [&] { BuildConnectionControls(); });
        Procedure("UserControl_Initialize", [&] { BuildLogonTab(); });
        Procedure("UserControl_Initialize", [&] { WireTabStrip(); });
        Procedure("UserControl_Initialize", [&] { BuildFilePersoControls(); });
    }
    StartUp();
    // Comes last because StartUp() is what creates m_sys and, when the card system reports
    // success, m_cciCard.
    Procedure("UserControl_Initialize", [&] { WatchCardEvents(); });
}

Zeph::~Zeph()
{
    // The order counts: the reader is disconnected while the card and system objects still exist,
    // then the dialogs go, and only then are the three objects released. One trap covers it all,
    // so an error early on skips the rest of this block.
    Procedure("UserControl_Terminate", [&] {
        if (m_bConnected)
            DisconnectFromReader();
        // The loop removes nothing from m_forms itself. It ends because a dialog takes its own
        // entry out when it is destroyed; a dialog that did not would be deleted again on the next
        // pass.
        while (!m_forms.empty()) // dialogs still loaded go before the list does
            delete m_forms.back();
        m_cciCard.reset();
        m_sys.reset();
        m_iopCardWriteEvents.reset();
    });
}

// Start-up after the form: each step is trapped on its own, so that a
// failing step leaves the rest to run.
void Zeph::StartUp()
{
    auto step = [](auto&& body) { Procedure("UserControl_Initialize", body); };
    step([] {
        // Whole seconds since midnight: at 01:00:05 the clock gives 3605000 ms, so the seed is
        // 3605.
        const int seconds = QTime::currentTime().msecsSinceStartOfDay() / 1000;
        std::srand(static_cast<unsigned>(seconds));
    });
    step([&] { InitGINAKey(); });
    step([&] { m_sys = IOPLib::CreateSystem(); });
    step([&] {
        // The throw is caught by this step's trap. The later steps still run, with m_cciCard left
        // empty.
        if (!m_sys)
            throw ax::RuntimeError(91, kModuleName, "Object variable not set");
        IOPLib::StatusPtr status = m_sys->GetStatus();
        // The card object is made only when the system reports success. Otherwise the user gets
        // the status text with a hint about the reader, and start-up goes on without a card
        // object.
        if (status->Succeeded()) {
            m_cciCard = RUDEdi::CreateCard();
            return;
        }
        ax::MsgBox(pincards::StatusText(*status) + "\r\n" +
                       "Error: check Smart Card Resource Manager or Reader Installation",
                   ax::vbOKOnly);
    });
    step([&] { tvwDigIDs->SetImageList(&imlMain); });
    step([&] { m_CardState = 0; });
    step([&] { ResetDigIDTree(); });
    step([&] {
        connect(tvwDigIDs, &CTreeView::NodeClick, this, [this](CNode* node) { tvwDigIDs_NodeClick(node); });
    });
    step([&] {
        // Runs the strip's switch handler by hand for the tab that is current at start. The
        // handler takes its arguments by reference, hence the three named variables.
        std::int16_t oldTab = 0, newTab = vsTabMain->CurrTab(), cancel = 0;
        vsTabMain_Switch(oldTab, newTab, cancel);
    });
    // The tab stays closed until ApplyInterfaceStyle() opens it for AdminStyle.
    step([&] { vsTabMain->SetTabEnabled(TabPersonalize, false); });
    // Starting values of the personalization settings. They share one step, so an error in one
    // assignment would leave those after it unset.
    step([&] {
        m_NumIDs = "1";
        m_NumIDs_2048 = "0";
        m_PubSpace = "1";
        m_PriSpace = "1";
        m_CAPI = 1;
        m_PKCS11 = 1;
        m_ProtectedMode = 0;
        m_KeyGen = 0;
        m_FavorSpeed = Card_Space;
        m_SetTransPort = 0;
        m_TransPort.clear();
        m_Comment.clear();
        m_PINAttempts = "8";
        m_UnblockAttempts = "8";
        m_MaxPIN = "14";
    });
    step([&] {
        const QString folder = LibraryFolder();
        // Drives first, folders second: a drive's Change handler points its folder list at that
        // drive, and in the other order it would replace the folder set here.
        drvSelect->SetDrive("c:");
        drvSelectFile->SetDrive("c:");
        dirSelect->SetPath(folder);
        dirSelectFile->SetPath(folder);
    });
}

// Maps member names to the numbers by which a container can call them. In COM, clients may keep
// the number rather than the name, so an entry's id has to stay with its member. Methods use
// 0x6003xxxx, properties 0x6803xxxx and events 1 to 15. The upper half matters: 0x60030050 is the
// method ReVerifyPIN, while 0x68030050 is the property ShareIJCPath.
ax::DispTable Zeph::Dispids() const
{
    using E = ax::DispEntry;
    // Static, so the entries outlive the call and are shared by all instances.
    static const E table[] = {
        {0x60030042, E::Method, "MessageLogProc"},
        {0x6003004A, E::Method, "UpdateMsgRecordProc"},
        {0x60030037, E::Method, "BeginTransaction"},
        {0x60030038, E::Method, "ConnectedProc"},
        {0x60030039, E::Method, "ConnectToReader"},
        {0x6003003A, E::Method, "DisconnectedProc"},
        {0x6003003B, E::Method, "DisconnectFromReader"},
        {0x6003003C, E::Method, "EndTransaction"},
        {0x60030055, E::Method, "GoodToPers"},
        {0x60030056, E::Method, "GetPersonalizeSpaceRequired"},
        {0x60030057, E::Method, "UpdateTotalGraph"},
        {0x60030058, E::Method, "GetshpSpaceTag"},
        {0x60030059, E::Method, "SetcomPersonalize"},
        {0x68030001, E::Property, "StatusText"},
        {0x6803000A, E::Property, "ProgressVisible"},
        {0x6803000B, E::Property, "ProgressValue"},
        {0x6803000C, E::Property, "ProgressMax"},
        {0x68030014, E::Property, "MsgVerifyUnblockError"},
        {0x68030015, E::Property, "MsgVerifyPINError"},
        {0x68030016, E::Property, "MsgUnblockNewPINMsg"},
        {0x68030017, E::Property, "MsgTimeoutError"},
        {0x68030018, E::Property, "MsgStandardMsg"},
        {0x68030019, E::Property, "MsgStandardError"},
        {0x6803001A, E::Property, "MsgSaveFileMsg"},
        {0x6803001B, E::Property, "MsgPersoMsg"},
        {0x6803001C, E::Property, "MsgNewOldPINMsg"},
        {0x6803001D, E::Property, "MsgInitialPINSet"},
        {0x6803001E, E::Property, "MsgDeleteIdentityObjectMsg"},
        {0x6803001F, E::Property, "MsgDeleteCardDataMsg"},
        {0x68030020, E::Property, "MsgContinue"},
        {0x68030021, E::Property, "MsgChangeOjectNameMsg"},
        {0x68030002, E::Property, "ShowLogo"},
        {0x68030003, E::Property, "SetInitPath"},
        {0x68030004, E::Property, "SetDefaultContainer"},
        {0x68030005, E::Property, "SelectMACKeyText"},
        {0x68030006, E::Property, "SelectKeyText"},
        {0x68030007, E::Property, "SelectKey"},
        {0x68030008, E::Property, "SelectKEKKeyText"},
        {0x68030009, E::Property, "SelectAUTHKeyText"},
        {0x68030000, E::Property, "UnblockPIN"},
        {0x6803000D, E::Property, "PKIPackageAID"},
        {0x6803000E, E::Property, "PKIAppletAID"},
        {0x6803000F, E::Property, "PKIIJCPath"},
        {0x68030010, E::Property, "PinPackageAID"},
        {0x68030011, E::Property, "PinAppletAID"},
        {0x68030012, E::Property, "PinIJCPath"},
        {0x68030013, E::Property, "PackageAID"},
        {0x6803004D, E::Property, "AppletsFolder"},
        {0x6803004E, E::Property, "PKIInstanceAID"},
        {0x6803004F, E::Property, "PinInstanceAID"},
        {0x68030022, E::Property, "LoaderAID"},
        {0x68030026, E::Property, "GINAPackageAID"},
        {0x68030027, E::Property, "GINAInstanceAID"},
        {0x68030028, E::Property, "GINAAppletAID"},
        {0x68030029, E::Property, "GINAIJCPath"},
        {0x6803002D, E::Property, "ZephPath"},
        {0x68030031, E::Property, "CapFilePath"},
        {0x68030033, E::Property, "AuthPackageAID"},
        {0x68030034, E::Property, "AuthIJCPath"},
        {0x68030035, E::Property, "AppletAID"},
        {0x68030050, E::Property, "ShareIJCPath"},
        {0x68030051, E::Property, "SharePackageAID"},
        {0x60030050, E::Method, "ReVerifyPIN"},
        {0x6003003D, E::Method, "GetDiversifiedKeys"},
        {0x60030043, E::Method, "PersoRemovedProc"},
        {0x60030044, E::Method, "RemovePerso"},
        {0x60030045, E::Method, "SelectKey2Proc"},
        {0x60030046, E::Method, "SelectKeyProc"},
        {1, E::Event, "StatusMsg"},
        {2, E::Event, "ProgValue"},
        {3, E::Event, "ProgVisible"},
        {4, E::Event, "ShowAbout"},
        {5, E::Event, "Connected"},
        {6, E::Event, "Disconnected"},
        {7, E::Event, "SelectKeyClick"},
        {8, E::Event, "PersoCompleted"},
        {9, E::Event, "PersoRemoved"},
        {10, E::Event, "SyncLog"},
        {11, E::Event, "MessageLog"},
        {12, E::Event, "UpdateMsgRecord"},
        {13, E::Event, "AdvancedCAPClick"},
        {14, E::Event, "SelectKeyClick2"},
        {15, E::Event, "ButtonConnect"},
        {0x60030049, E::Method, "SetTab"},
        {0x68030023, E::Property, "InterfaceStyle"},
        {0x68030024, E::Property, "GINAUserEX"},
        {0x68030025, E::Property, "GINAUser"},
        {0x6803002a, E::Property, "GetVersion"},
        {0x6803002b, E::Property, "GetReader"},
        {0x6803002c, E::Property, "DeleteObject"},
        {0x6803002e, E::Property, "ClearCard"},
        {0x6803002f, E::Property, "ChangePIN"},
        {0x68030030, E::Property, "ChangeCardLabel"},
        {0x68030032, E::Property, "AutoConnect"},
        {0x600300E0, E::Method, "GettxtChange"},
        {0x600300E1, E::Method, "SetcomChange"},
    };
    return table;
}

// Creates the widgets page by page; parents come before the controls placed in them. Control
// arrays are vectors whose position must equal the index in the control's name, so the order of
// the push_back calls is part of the layout. The whole method runs inside one trap of the
// constructor: an error here leaves everything after that point unbuilt.
void Zeph::BuildForm()
{
    using ax::CheckBox, ax::CommandButton, ax::Frame, ax::Label, ax::ListBox, ax::OptionButton, ax::Shape,
        ax::TextBox;
    setFocusPolicy(Qt::StrongFocus);
    SetKeyPreview(true);
    FillMainImages(imlMain);

    vsTabMain = new CIndexTab(this);
    vsTabMain->SetName("vsTabMain");
    vsTabMain->Move(60, 60, 5880, 6690);
    vsTabMain->SetCaption("Digital IDs|Card|PIN|Personalize|GINA");
    // One picture box per tab, pushed in tab order, so that picTabs can be indexed with TabCard,
    // TabPIN and the other tab constants.
    for (int i = 0; i < vsTabMain->NumTabs(); ++i) {
        auto* page = new ax::PictureBox(vsTabMain->Page(i));
        page->SetName("picTabs", i);
        page->Move(0, 0, 5820, 6270);
        picTabs.push_back(page);
    }
    // The arguments are passed on by reference, so what the handler writes into newTab or cancel
    // gets back to the strip that raised the signal.
    connect(vsTabMain, &CIndexTab::Switch, this, [this](std::int16_t& oldTab, std::int16_t& newTab, std::int16_t& cancel) {
        vsTabMain_Switch(oldTab, newTab, cancel);
    });

    picLogo = new QLabel(this);
    picLogo->setObjectName("picLogo");
    picLogo->setPixmap(Logo());
    ax::SetTwipsGeometry(*picLogo, 5400, 45, 480, 330);
    // The logo lies over the strip, which reaches from 60 to 60 + 5880 = 5940 twips, while the
    // logo spans 5400 to 5880. Without raise() a sibling stacked higher could cover it.
    picLogo->raise();

    // Digital IDs.
    QWidget* ids = picTabs[TabDigitalIDs];
    tvwDigIDs = PlaceOnForm<CTreeView>(ids, "tvwDigIDs", -1);
    tvwDigIDs->SetImageList(&imlMain);
    BuildDigIDButtons(*ids);

    // Card.
    QWidget* card = picTabs[TabCard];
    txtCardLabel = PlaceOnForm<TextBox>(card, "txtCardLabel", -1);
    comCardLabelApply = PlaceOnForm<CommandButton>(card, "comCardLabelApply", -1, "&Apply");
    // Six bars, 120 twips apart and 90 high, which leaves gaps of 30. Their tops run from 720 for
    // index 0 to 720 + 5 * 120 = 1320 for index 5.
    for (int i = 0; i < 6; ++i)
        shpSpace.push_back(Place<Shape>(card, "shpSpace", i, 120, 720 + i * 120, 1200, 90));

    // PIN: the frames and the buttons, in the frames or under them as FormLayout() puts them.
    QWidget* pin = picTabs[TabPIN];
    const char* frameCaptions[] = {"Change User PIN", "Change Unblock", "Change Unblock"};
    for (int i = 0; i < 3; ++i)
        fraPINS.push_back(PlaceOnForm<Frame>(pin, "fraPINS", i, frameCaptions[i]));
    const char* changeCaptions[] = {"", "&Unblock PIN...", "", "Change T&ransport Key...", "", ""};
    // The frames above must exist by now, because FormParent() may choose one of them as a
    // button's parent. A button with an empty caption is still made, but hidden, so that the
    // indexes hold: ApplyInterfaceStyle() addresses comChange[1] and comChange[3].
    for (int i = 0; i < 6; ++i) {
        auto* button = PlaceOnForm<CommandButton>(&FormParent(*pin, "comChange", i), "comChange", i, changeCaptions[i]);
        button->SetVisible(*changeCaptions[i] != 0);
        comChange.push_back(button);
    }

    // Personalize: the inner strip chooses its page itself.
    QWidget* perso = picTabs[TabPersonalize];
    vsTabPerso = PlaceOnForm<CIndexTab>(perso, "vsTabPerso", -1, "File System|Older Format|Java");
    vsTabPerso->SetTabRowVisible(false);
    for (int i = 0; i < vsTabPerso->NumTabs(); ++i)
        vsTabPerso->Page(i)->setObjectName(QString("frmPersoTab(%1)").arg(i));
    // The controls of both panes stand where FormLayout() puts them.
    QWidget* filePage = vsTabPerso->Page(0);
    QWidget* javaPage = vsTabPerso->Page(2);
    cmdSelect.push_back(PlaceOnForm<CommandButton>(javaPage, "cmdSelect", 0, "Select &Keys..."));
    cmdSelect.push_back(PlaceOnForm<CommandButton>(javaPage, "cmdSelect", 1, "Settin&gs..."));
    cmdSelect.push_back(PlaceOnForm<CommandButton>(filePage, "cmdSelect", 2, "Select &Key..."));
    // Hidden until ReadProperties() shows it according to the SelectKey property.
    cmdSelect[2]->SetVisible(false);
    for (ax::CommandButton* button : cmdSelect)
        button->SetToolTipText("Set advanced options");
    // The transport key, right of the space display.
    optAsciiHex.push_back(PlaceOnForm<OptionButton>(filePage, "optAsciiHex", 0, "&Ascii"));
    optAsciiHex.push_back(PlaceOnForm<OptionButton>(filePage, "optAsciiHex", 1, "He&xString"));
    txtTransportKey.push_back(PlaceOnForm<TextBox>(filePage, "txtTransportKey", 0));
    drvSelectFile = PlaceOnForm<ax::DriveListBox>(filePage, "drvSelectFile", -1);
    dirSelectFile = PlaceOnForm<ax::DirListBox>(filePage, "dirSelectFile", -1);
    fileSelectFile = PlaceOnForm<ax::FileListBox>(filePage, "fileSelectFile", -1);
    drvSelect = PlaceOnForm<ax::DriveListBox>(javaPage, "drvSelect", -1);
    dirSelect = PlaceOnForm<ax::DirListBox>(javaPage, "dirSelect", -1);
    fileSelect = PlaceOnForm<ax::FileListBox>(javaPage, "fileSelect", -1);
    fileSelect->SetPattern("*.cpf");
    fileSelectFile->SetPattern("*.cpf");
    // Connected before StartUp() sets the first drives and folders, so the folder and file lists
    // follow those settings too.
    connect(drvSelect, &ax::DriveListBox::Change, this, [this] { drvSelect_Change(); });
    connect(drvSelectFile, &ax::DriveListBox::Change, this, [this] { drvSelectFile_Change(); });
    connect(dirSelect, &ax::DirListBox::Change, this, [this] { dirSelect_Change(); });
    connect(dirSelectFile, &ax::DirListBox::Change, this, [this] { dirSelectFile_Change(); });

    // The PIN tab's transport key, in the file card's unblock frame.
    optAsciiHex.push_back(PlaceOnForm<OptionButton>(fraPINS[2], "optAsciiHex", 2, "&Ascii"));
    optAsciiHex.push_back(PlaceOnForm<OptionButton>(fraPINS[2], "optAsciiHex", 3, "H&exString"));
    txtTransportKey.push_back(PlaceOnForm<TextBox>(fraPINS[2], "txtTransportKey", 1));
    // Placed after both key boxes have been made, so each gets the same limit of 8 characters and
    // the same masking.
    for (ax::TextBox* key : txtTransportKey) {
        key->SetMaxLength(8);
        key->SetPasswordChar("*");
    }

    // GINA: frames 0 and 4 on the tab, 2 and 3 on the two profile pages.
    QWidget* gina = picTabs[TabGINA];
    freGINA.resize(5);
    freGINA[0] = PlaceOnForm<Frame>(gina, "freGINA", 0, "Login Policy Settings");
    // Frame 1 lies inside frame 0, so frame 0 has to be made first. Frame 1 starts hidden, and
    // with it the controls placed in it below: chkGina[0] and the three card removal options.
    freGINA[1] = PlaceOnForm<Frame>(freGINA[0], "freGINA", 1);
    freGINA[1]->SetVisible(false);
    freGINA[2] = PlaceOnForm<Frame>(filePage, "freGINA", 2, "GINA");
    freGINA[3] = PlaceOnForm<Frame>(javaPage, "freGINA", 3, "GINA");
    freGINA[4] = PlaceOnForm<Frame>(gina, "freGINA", 4);
    const char* checkCaptions[] = {"Allo&w user to reset", "Require smartcard f&or login", ""};
    for (int i = 0; i < 3; ++i)
        chkGina.push_back(PlaceOnForm<CheckBox>(i == 0 ? freGINA[1] : freGINA[0], "chkGina", i, checkCaptions[i]));
    txtGina = PlaceOnForm<TextBox>(freGINA[0], "txtGina", -1);
    const char* removalCaptions[] = {"&Logout", "Lock wor&kstation", "Do &nothing"};
    for (int i = 0; i < 3; ++i)
        optGinaCardRemoval.push_back(PlaceOnForm<OptionButton>(freGINA[1], "optGinaCardRemoval", i, removalCaptions[i]));
    const char* ginaCaptions[] = {"Enable V&orlent Login", "&Apply", "", "", ""};
    cmdGINA.push_back(PlaceOnForm<CommandButton>(freGINA[0], "cmdGINA", 0, ginaCaptions[0]));
    cmdGINA.push_back(PlaceOnForm<CommandButton>(freGINA[0], "cmdGINA", 1, ginaCaptions[1]));
    lstGINA = PlaceOnForm<ListBox>(freGINA[4], "lstGINA", -1);
    for (int i = 2; i < 5; ++i) {
        auto* button = PlaceOnForm<CommandButton>(freGINA[4], "cmdGINA", i);
        button->SetVisible(false);
        cmdGINA.push_back(button);
    }
    lblInstall = PlaceOnForm<Label>(gina, "lblInstall", -1);
    lblInstall->SetVisible(false);

    // The profile record's boxes, partly in the profile pages' logon frames.
    BuildProfileBoxes(*filePage, *javaPage);
    BuildProfilePanes(*filePage, *javaPage);

    // The message boxes: invisible at run time, each a control of its own.
    auto box = [this](int index) -> ax::Control* {
        ax::Control* created = CreateMsgBox(this);
        if (!created)
            return nullptr;
        created->setObjectName(index < 0 ? QString("ksmMsgBox") : QString("ksmMsgBoxAuto(%1)").arg(index));
        created->hide();
        created->InitProperties();
        return created;
    };
    ksmMsgBox = box(-1);
    ksmMsgBoxAuto.push_back(box(0));
    BuildKeyBoxes();
    BuildJavaPersoControls();
    BuildPersonalize4KControls();
}

// Sets the members of a control that has no saved properties. It touches no widgets. The values
// must agree with the defaults in ReadProperties() and WriteProperties(), or a new control and a
// restored one would differ.
void Zeph::InitProperties()
{
    Procedure("UserControl_InitProperties", [&] {
        m_interfaceStyle = AdminStyle;
        m_autoConnect = true;
        m_showLogo = true;
        m_selectKey = false;
        m_ginaUser = true;
        m_ginaUserEx = Admin_GINA;
        m_setDefaultContainer = m_deleteObject = m_clearCard = false;
        m_changeCardLabel = m_changePIN = m_unblockPIN = false;
        m_appletsFolder.clear();
        ZeroRecordValues();
    });
}

// Works in two parts: first the values go from the bag into members, then the last four steps
// bring the widgets into line with them. A key that fails leaves its member as it was before.
void Zeph::ReadProperties(const ax::PropertyBag& PropBag)
{
    // Each key is trapped on its own: a value of the wrong type skips to the next.
    auto key = [](auto&& body) { Procedure("UserControl_ReadProperties", body); };
    key([&] { m_interfaceStyle = ax::ToLong(PropBag.ReadProperty("InterfaceStyle", AdminStyle)); });
    key([&] { m_selectKey = ax::ToBoolean(PropBag.ReadProperty("SelectKey", false)); });
    key([&] { m_autoConnect = ax::ToBoolean(PropBag.ReadProperty("AutoConnect", true)); });
    key([&] { m_showLogo = ax::ToBoolean(PropBag.ReadProperty("ShowLogo", true)); });
    key([&] { m_ginaUser = ax::ToBoolean(PropBag.ReadProperty("GINAUser", true)); });
    key([&] { m_ginaUserEx = ax::ToLong(PropBag.ReadProperty("GINAUserEX", Admin_GINA)); });
    key([&] { m_setDefaultContainer = ax::ToBoolean(PropBag.ReadProperty("SetDefaultContainer", false)); });
    key([&] { m_deleteObject = ax::ToBoolean(PropBag.ReadProperty("DeleteObject", false)); });
    key([&] { m_clearCard = ax::ToBoolean(PropBag.ReadProperty("ClearCard", false)); });
    key([&] { m_changeCardLabel = ax::ToBoolean(PropBag.ReadProperty("ChangeCardLabel", false)); });
    key([&] { m_changePIN = ax::ToBoolean(PropBag.ReadProperty("ChangePIN", false)); });
    key([&] { m_unblockPIN = ax::ToBoolean(PropBag.ReadProperty("UnblockPIN", false)); });
    key([&] { m_appletsFolder = ax::ToText(PropBag.ReadProperty("AppletsFolder", QString())); });
    // From here on the steps depend on the values read above: ApplyGINAStyle() uses m_ginaUserEx,
    // and ApplyInterfaceStyle() uses m_interfaceStyle, m_changeCardLabel and m_changePIN. Moved
    // up, they would lay the form out from old values.
    key([&] { picLogo->setVisible(m_showLogo); });
    key([&] { cmdSelect[2]->SetVisible(m_selectKey); });
    key([&] { ApplyGINAStyle(); });
    key([&] { ApplyInterfaceStyle(); });
}

// The third argument is the property's default and must be the one ReadProperties() falls back to,
// since a bag may leave out a value equal to its default. Here one trap covers all keys, so an
// error ends the writing.
void Zeph::WriteProperties(ax::PropertyBag& PropBag) const
{
    Procedure("UserControl_WriteProperties", [&] {
        PropBag.WriteProperty("InterfaceStyle", m_interfaceStyle, AdminStyle);
        PropBag.WriteProperty("SelectKey", m_selectKey, false);
        PropBag.WriteProperty("AutoConnect", m_autoConnect, true);
        PropBag.WriteProperty("ShowLogo", m_showLogo, true);
        PropBag.WriteProperty("GINAUser", m_ginaUser, true);
        PropBag.WriteProperty("GINAUserEX", m_ginaUserEx, Admin_GINA);
        PropBag.WriteProperty("SetDefaultContainer", m_setDefaultContainer, false);
        PropBag.WriteProperty("DeleteObject", m_deleteObject, false);
        PropBag.WriteProperty("ClearCard", m_clearCard, false);
        PropBag.WriteProperty("ChangeCardLabel", m_changeCardLabel, false);
        PropBag.WriteProperty("ChangePIN", m_changePIN, false);
        PropBag.WriteProperty("UnblockPIN", m_unblockPIN, false);
        PropBag.WriteProperty("AppletsFolder", m_appletsFolder, QString());
    });
}

// The logon tab and the frames of the logon settings; other values change nothing.
void Zeph::ApplyGINAStyle()
{
    // No_GINA and unknown values return from inside the switch. The three styles that break out
    // share the lines after it, which open the tab and show the logon frames on both profile
    // pages.
    switch (m_ginaUserEx) {
    case No_GINA:
        vsTabMain->SetTabEnabled(TabGINA, false);
        freGINA[2]->SetVisible(false);
        freGINA[3]->SetVisible(false);
        return;
    case Admin_GINA:
        freGINA[0]->SetVisible(true);
        // Below frame 0, which this style also shows. GINA_Add_Only hides frame 0 and moves this
        // frame up to 90 to fill its place.
        freGINA[4]->SetTop(2280);
        freGINA[4]->SetVisible(true);
        break;
    case GINA_Reg_Only:
        freGINA[0]->SetVisible(true);
        freGINA[4]->SetVisible(false);
        break;
    case GINA_Add_Only:
        freGINA[0]->SetVisible(false);
        freGINA[4]->SetTop(90);
        freGINA[4]->SetVisible(true);
        break;
    default:
        return;
    }
    vsTabMain->SetTabEnabled(TabGINA, true);
    freGINA[2]->SetVisible(true);
    freGINA[3]->SetVisible(true);
}

// The restored style's layout; a value other than AdminStyle is UserStyle.
void Zeph::ApplyInterfaceStyle()
{
    // AdminStyle opens everything named here, whatever the single Change properties say. In the
    // other style those properties decide about the card label controls and the first PIN frame.
    if (m_interfaceStyle == AdminStyle) {
        tvwDigIDs->SetLabelEdit(CTreeView::tvwAutomatic);
        vsTabMain->SetTabEnabled(TabPersonalize, true);
        for (ax::Frame* frame : fraPINS) {
            frame->SetVisible(true);
            frame->SetEnabled(true);
        }
        comChange[1]->SetVisible(true);
        comChange[3]->SetVisible(true);
        txtCardLabel->SetEnabled(true);
        comCardLabelApply->SetEnabled(true);
        return;
    }
    txtCardLabel->SetEnabled(m_changeCardLabel);
    comCardLabelApply->SetEnabled(m_changeCardLabel);
    fraPINS[0]->SetVisible(m_changePIN);
    fraPINS[0]->SetEnabled(m_changePIN);
}

// Common setter for the switch properties: value refers to the member to change, and name serves
// both the trap and the change notice. No widget is updated here.
void Zeph::SetSwitch(bool& value, bool b, const char* name)
{
    Procedure(name, [&] {
        value = b;
        PropertyChanged(name);
    });
}

void Zeph::SetAppletsFolder(const QString& folder)
{
    Procedure("AppletsFolder", [&] {
        m_appletsFolder = folder;
        PropertyChanged("AppletsFolder");
    });
}

QString Zeph::ZephPath() const
{
    return Procedure("ZephPath", [] { return LibraryFolder(); });
}

// Ctrl+Tab and Ctrl+Shift+Tab on the main tab strip walk its available tabs.
void Zeph::OnKeyUp(std::int16_t& KeyCode, std::int16_t& Shift)
{
    Procedure("UserControl_KeyUp", [&] {
        QWidget* focus = QApplication::focusWidget();
        const bool onStrip = focus && (focus == vsTabMain || focus == vsTabMain->tabBar());
        // In Shift, bit 1 stands for the Shift key and bit 2 for Ctrl; key code 9 is Tab. The
        // focus has to be on the strip or its tab bar, so the same keys pressed in another control
        // do nothing here.
        if (!(Shift & 2) || KeyCode != 9 || !onStrip)
            return;
        const int count = vsTabMain->NumTabs();
        int tab = vsTabMain->CurrTab();
        // At most count steps, so the walk ends even when no tab is enabled; it is then back where
        // it began. With five tabs and tab 3 disabled, Ctrl+Shift+Tab on tab 4 tries 3, goes on to
        // 2 and stops. Forward from tab 4 the search wraps to 0.
        for (int steps = 0; steps < count; ++steps) {
            if (Shift & 1) {
                if (--tab < 0)
                    tab = count - 1;
            } else if (++tab >= count) {
                tab = 0;
            }
            if (vsTabMain->TabEnabled(tab))
                break;
        }
        vsTabMain->SetCurrTab(static_cast<std::int16_t>(tab));
    });
}

// The control keeps the size of its form.
void Zeph::OnResize()
{
    Procedure("UserControl_Resize", [&] {
        // Without a site there is nothing to resize. A size is set only when it differs, as
        // setting it may raise another resize; once both match, the sequence comes to rest.
        ax::Site* site = ControlSite();
        if (!site)
            return;
        if (site->Height() != kHeight)
            site->SetHeight(kHeight);
        if (site->Width() != kWidth)
            site->SetWidth(kWidth);
    });
}

// True only when the user answers Yes. An error inside the trap leaves yes at false, so a failed
// prompt counts as No.
bool Zeph::SaveProfile()
{
    bool yes = false;
    Procedure("SaveProfile", [&] {
        // Set for as long as the question is on screen. The Clear object resets it when the block
        // is left, also when handleMsgBox() throws; a plain assignment at the end would be skipped
        // then.
        m_bSavePromptOpen = true;
        struct Clear {
            bool& flag;
            ~Clear() { flag = false; }
        } clear{m_bSavePromptOpen};
        const std::int32_t answer =
            handleMsgBox(*this, ksmMsgBox, mwsYesNo, RecordValue(MsgKind::SaveFileMsg), FileMsg, 1,
                         "Personalization profile has changed. Do you want to save?", ax::vbQuestion, ax::vbYesNo, 0,
                         "Save Personalization?", "Zeph -Save Personalization");
        yes = answer == ax::vbYes;
    });
    return yes;
}

namespace {

// Points a page's folder list at its drive; a missing drive is reported and the list set back to "c:".
void ChangeDrive(ax::DriveListBox& drive, ax::DirListBox& folders)
{
    try {
        folders.SetPath(drive.Drive());
    } catch (const ax::RuntimeError&) {
        // For "d:" the text is "No Disk was found on drive d:"; only "a:" has wording of its own.
        const QString message = drive.Drive() == "a:" ? QString("No formatted Diskette on drive A:")
                                                      : "No Disk was found on drive " + drive.Drive();
        ax::MsgBox(message, ax::vbOKOnly);
        // Only the drive box is set here; the folder list follows through the drive's Change
        // handler, which comes back to this function.
        drive.SetDrive("c:");
    }
}

} // namespace

// First link of a chain: the drive sets the folder list, whose own Change handler then sets the
// file list. The file page has the same chain with its own three lists.
void Zeph::drvSelect_Change()
{
    Procedure("drvSelect_Change", [&] { ChangeDrive(*drvSelect, *dirSelect); });
}

void Zeph::drvSelectFile_Change()
{
    Procedure("drvSelectFile_Change", [&] { ChangeDrive(*drvSelectFile, *dirSelectFile); });
}

void Zeph::dirSelect_Change()
{
    Procedure("dirSelect_Change", [&] { fileSelect->SetPath(dirSelect->Path()); });
}

void Zeph::dirSelectFile_Change()
{
    Procedure("dirSelectFile_Change", [&] { fileSelectFile->SetPath(dirSelectFile->Path()); });
}

// Passes the current value through SetProgressValue() again, so it is cut to the new maximum and
// announced anew. With a value of 80, lowering the maximum from 100 to 50 stores and emits 50.
void Zeph::SetProgressMax(float m)
{
    Procedure("ProgressMax", [&] {
        m_progressMax = ax::ToInt32(m);
        SetProgressValue(static_cast<float>(m_progressValue));
    });
}

void Zeph::SetProgressValue(float v)
{
    Procedure("ProgressValue", [&] {
        // The upper limit is applied before the lower one, so even a negative maximum ends at 0:
        // with -5, a value of 3 becomes -5 and then 0.
        if (v > static_cast<float>(m_progressMax))
            v = static_cast<float>(m_progressMax);
        if (v < 0)
            v = 0;
        m_progressValue = ax::ToInt32(v);
        // With a maximum of 0 the value is stored as 0 and no signal goes out. The signal carries
        // the float, while the member keeps it as an integer.
        if (m_progressMax > 0)
            emit ProgValue(v);
    });
}

void Zeph::SetProgressVisible(bool b)
{
    Procedure("ProgressVisible", [&] {
        emit ProgVisible(b);
        // Sends the current value again on showing, so a display that has just appeared does not
        // start with an old or empty bar.
        if (b)
            SetProgressValue(static_cast<float>(m_progressValue));
    });
}

void Zeph::SetStatusText(const QString& t)
{
    Procedure("StatusText", [&] {
        // The signal gets a local copy because t is const, so a receiver's change to the text does
        // not reach the caller.
        QString text = t;
        emit StatusMsg(text);
        // Lets waiting events run, so the new text can be painted during long work on this thread.
        // Other handlers may therefore run before this call returns, and callers must allow for
        // that.
        ax::DoEvents();
    });
}

// The arguments are references handed straight to the signal, so a receiver can answer by changing
// them and the caller sees the result.
void Zeph::MessageLogProc(QString& strTitle, QString& strMessage, QString& strAction, bool& bError)
{
    Procedure("MessageLogProc", [&] { emit MessageLog(strTitle, strMessage, strAction, bError); });
}

void Zeph::UpdateMsgRecordProc(int& msgPS, short& MsgID, short& recVal)
{
    Procedure("UpdateMsgRecordProc", [&] { emit UpdateMsgRecord(msgPS, MsgID, recVal); });
}

// RecordValue() gives a reference to the slot for this kind of message, so the assignment changes
// the stored record itself.
void Zeph::SetRecord(MsgKind kind, short value, const char* name)
{
    Procedure(name, [&] {
        RecordValue(kind) = value;
        PropertyChanged(name);
    });
}

// Stands in for the getter of a property that can only be set. It is not wrapped in Procedure(),
// so the error goes straight to whoever reads the property; the two functions below do the same
// for text and short.
bool Zeph::WriteOnlyBool() const
{
    throw ax::RuntimeError(kErrWriteOnly, kModuleName, "Property is write-only");
}

QString Zeph::WriteOnlyText() const
{
    throw ax::RuntimeError(kErrWriteOnly, kModuleName, "Property is write-only");
}

short Zeph::WriteOnlyShort() const
{
    throw ax::RuntimeError(kErrWriteOnly, kModuleName, "Property is write-only");
}

// Element index of ksmMsgBoxAuto, made for an auto-connect prompt (null when
// the message box control is not installed).
ax::Control* Zeph::CreateAutoMsgBox(int index)
{
    ax::Control* created = CreateMsgBox(this);
    if (created) {
        created->setObjectName(QString("ksmMsgBoxAuto(%1)").arg(index));
        created->hide();
        created->InitProperties();
    }
    // Resizing to index first makes the push_back land exactly at that position. With one element
    // and index 3, positions 1 and 2 are filled with null and the new box becomes element 3. A
    // list longer than index is cut down first. A null box is stored too, so the numbering holds.
    ksmMsgBoxAuto.resize(static_cast<std::size_t>(index));
    ksmMsgBoxAuto.push_back(created);
    return created;
}

// A dialog's own message box (ksmMsgBox), as the editor makes its own; null when not installed.
ax::Control* CreateDialogMsgBox(QWidget& dialog)
{
    // The dialog is the parent, not the main control, so that the box belongs to the dialog that
    // shows it.
    ax::Control* created = CreateMsgBox(&dialog);
    if (created) {
        created->setObjectName("ksmMsgBox");
        created->hide();
        created->InitProperties();
    }
    return created;
}

} // namespace vrlZeph

// C linkage keeps the exported name unmangled, so it can be looked up by plain name. progId must
// not be null, as a string_view is built from it. An unknown id gives null. The new control
// belongs to parent; without a parent the caller has to delete it.
extern "C" ax::Control* AxCreateControl(const char* progId, QWidget* parent)
{
    if (std::string_view(progId) == vrlZeph::Zeph::kProgId)
        return new vrlZeph::Zeph(parent);
    if (std::string_view(progId) == vrlZeph::Chart::kProgId)
        return new vrlZeph::Chart(parent);
    return nullptr;
}
