// The Java-card personalisation's button and the second-generation run up to
// its PIN phase: checks, warning, card-manager channel, deletes, loads and
// instances, with the endings and clean-ups of each step.
#include "vrlZeph/AppletDeletions.h"
#include "vrlZeph/JavaPerso.h"
#include "vrlZeph/PinCards.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "Place.h"
#include "Procedure.h"
#include "MsgBoxMembers.h"

#include "ax/Error.h"
#include "ax/Runtime.h"
#include "qtapp/Secret.h"

#include <QList>

namespace vrlZeph {
namespace javaperso {
namespace {

constexpr std::int32_t kOK = 1;

void ErrorBox(Zeph& cv, const QString& text) { RunErrorBox(cv, text); }

using qtapp::Wipe;

struct Applet {
    QString name;  // in the texts: "Reading <name> IJC file", ...; empty in the first generation's
    QString path;
    QByteArray package;
    QList<QByteArray> failureDeletes;
};

class JavaRun {
public:
    JavaRun(Zeph& cv, Run& run) : cv(cv), run(run) {}
    void Go();

private:
    bool Step(const std::function<bool()>& operation, bool onCardError)
    {
        return CardStep(cv, run, operation, onCardError);
    }
    void Pass(const std::function<bool()>& operation) { CardStep(cv, run, operation, true); }
    void PassEnds()
    {
        Pass([&] { return run.loader->EndSession(); });
        Pass([&] { return run.iop->EndTransaction(); });
    }
    bool Load(const Applet& applet, std::int16_t* version);
    bool Install(const QString& name, const QString& package, const QString& applet, const QString& instance,
                 const QByteArray& block, std::int32_t size, const QList<QByteArray>& cleanUp);
    void CheckValuesBeforeTheWipe();
    void CheckFirstGenerationValues();
    bool SecondGenerationBody();
    bool FirstGenerationBody();
    void PackageCleanUp();
    bool GinaWanted() const { return cv.GINAUserEX() != No_GINA && cv.chkPersoGina[0]->Value() == 1; }

    Zeph& cv;
    Run& run;
};

bool JavaRun::Load(const Applet& applet, std::int16_t* version)
{
    const QString named = applet.name.isEmpty() ? QString() : applet.name + " ";
    cv.SetStatusText("Reading " + named + "IJC file");
    const QByteArray file = ReadLoadFile(applet.path);
    const std::int16_t number = LoadFileVersion(file);
    if (version)
        *version = number;
    cv.SetStatusText("Downloading " + named + "Applet version: " + LoadFileVersionText(file));
    cv.SetCardWriteEvents(run.iop);
    cv.SetProgressValue(0);
    cv.SetProgressMax(static_cast<float>(file.size()));
    cv.SetProgressVisible(true);
    if (!Step([&] { return run.loader->Load(file, applet.package); }, false)) {
        cv.SetProgressVisible(false);
        cv.SetCardWriteEvents(nullptr);
        ErrorBox(cv, "Error loading " + named + "applet");
        // With an instance that holds the personalisation PIN on the card, the channel the
        // refusal ended is opened again, so that the list (that instance with it) goes.
        if (run.instanceMade) {
            const QByteArray loaderAid = AidBytes(cv.LoaderAID());
            Pass([&] { return run.loader->SelectAID(loaderAid); });
            Pass([&] { return run.loader->OpenSecureChannel(0, run.auth, run.mac, run.kek); });
        }
        // The list goes in the session, so that the card deletes what was loaded before; a
        // channel the card closed makes the card objects refuse them (error 5).
        for (const QByteArray& aid : applet.failureDeletes)
            Pass([&] {
                try {
                    return run.loader->Delete(aid);
                } catch (const ax::RuntimeError& error) {
                    if (pincards::IsPinError(error.Number()))
                        throw;
                    return false;
                }
            });
        PassEnds();
        cv.SetStatusText("");
        FinalSteps(cv);
        return false;
    }
    cv.SetProgressVisible(false);
    return true;
}

bool JavaRun::Install(const QString& name, const QString& package, const QString& applet,
                               const QString& instance, const QByteArray& block, std::int32_t size,
                               const QList<QByteArray>& cleanUp)
{
    const QByteArray p = AidBytes(package), a = AidBytes(applet), i = AidBytes(instance);
    if (Step([&] { return run.loader->InstallEx(p, a, i, block, size, 0, QByteArray(), run.session); }, false)) {
        run.instanceMade = true;
        return true;
    }
    ErrorBox(cv, QString("Error creating %1 applet instance").arg(name));
    const QByteArray loaderAid = AidBytes(cv.LoaderAID());
    Pass([&] { return run.loader->SelectAID(loaderAid); });
    Pass([&] { return run.loader->OpenSecureChannel(0, run.auth, run.mac, run.kek); });
    cv.SetStatusText("Cleaning up files");
    for (const QByteArray& aid : cleanUp)
        Pass([&] { return run.loader->Delete(aid); });
    PassEnds();
    cv.SetStatusText("");
    FinalSteps(cv);
    return false;
}

// The blocks and sizes would raise their overflow only after the card was
// emptied: every value they take is checked before the first delete.
void JavaRun::CheckValuesBeforeTheWipe()
{
    const std::int16_t pinVersion = LoadFileVersion(ReadLoadFile(cv.PinIJCPath(), 12));
    const std::int16_t pkiVersion = LoadFileVersion(ReadLoadFile(cv.PKIIJCPath(), 13));
    bool noSizes = false;
    try {
        noSizes = CardTakesNoSizes(run.iop->CardName());
    } catch (const std::exception&) {
    }
    PinManagerSize(PinManagerBlock(cv, run.persoPin, pinVersion), pinVersion, noSizes);
    PkiBlock(cv, cv.m_bSupports2048);
    PkiSize(cv, pkiVersion, noSizes);
    if (GinaWanted()) {
        const std::int16_t users = GinaUsers(cv.txtNumUserID[0]->Text());
        GinaBlock(users);
        GinaSize(users, noSizes);
    }
}

// 15 to 22: the second generation's loads and instances; False when a
// failure branch ended the run.
bool JavaRun::SecondGenerationBody()
{
    const QByteArray e1 = AidBytes(kOldLogonStoreAid), e2 = AidBytes(kOldCryptoAppletAid),
                     e3 = AidBytes(kOldPinAppletAid);
    const QByteArray auth = AidBytes(cv.AuthPackageAID()), share = AidBytes(cv.SharePackageAID());
    const QByteArray pin = AidBytes(cv.PinPackageAID()), pki = AidBytes(cv.PKIPackageAID());
    const QByteArray gina = AidBytes(cv.GINAPackageAID());
    const QByteArray pinInstance = AidBytes(cv.PinInstanceAID()), pkiInstance = AidBytes(cv.PKIInstanceAID());
    const QByteArray ginaInstance = AidBytes(cv.GINAInstanceAID());

    // 15 to 18: Auth Interface, the PKI version, Share and Pin Manager.
    if (!Load({"Auth Interface", cv.AuthIJCPath(), auth, {auth}}, nullptr))
        return false;
    cv.SetStatusText("Checking PKI IJC file version");
    run.pkiVersion = LoadFileVersion(ReadLoadFile(cv.PKIIJCPath(), 13));
    if (run.pkiVersion >= 107 && !Load({"Share", cv.ShareIJCPath(), share, {share}}, nullptr))
        return false;
    if (!Load({"Pin Manager", cv.PinIJCPath(), pin, {pin, share, auth}}, &run.pinVersion))
        return false;

    // 19: the Pin Manager instance; the card's capability is looked up once.
    cv.SetStatusText("Initializing Pin Manager install parameters");
    const QByteArray pinBlock = PinManagerBlock(cv, run.persoPin, run.pinVersion);
    QString cardName;
    try {
        cardName = run.iop->CardName();
    } catch (const std::exception&) {
    }
    run.noSizes = CardTakesNoSizes(cardName);
    const std::int32_t pinSize = PinManagerSize(pinBlock, run.pinVersion, run.noSizes);
    cv.SetStatusText("Creating Pin Manager Applet Instance");
    if (!Install("Pin Manager", cv.PinPackageAID(), cv.PinAppletAID(), cv.PinInstanceAID(), pinBlock, pinSize,
                 {e3, pin, share, auth}))
        return false;

    // 20 and 21: PKI and GINA.
    // The Pin Manager instance, which holds the personalisation PIN, goes before its package.
    if (!Load({"PKI", cv.PKIIJCPath(), pki, {pki, e3, pinInstance, pin, share, auth}}, nullptr))
        return false;
    if (GinaWanted() &&
        !Load({"GINA", cv.GINAIJCPath(), gina, {gina, pki, e3, pinInstance, pin, share, auth}}, nullptr))
        return false;
    cv.SetCardWriteEvents(nullptr);

    // 22: the PKI and GINA instances.
    cv.SetStatusText("Initializing PKI install parameters");
    run.userPin = cv.txtPerso[1]->Text();
    run.unblockPin = cv.txtPerso[2]->Text();
    const QByteArray pkiBlock = PkiBlock(cv, cv.m_bSupports2048);
    const std::int32_t pkiSize = PkiSize(cv, run.pkiVersion, run.noSizes);
    cv.SetStatusText("Creating PKI Applet Instance");
    // The Pin Manager instance goes before its package, which the card keeps while an instance exists.
    if (!Install("PKI", cv.PKIPackageAID(), cv.PKIAppletAID(), cv.PKIInstanceAID(), pkiBlock, pkiSize,
                 {e2, e3, gina, pki, pinInstance, pin, auth}))
        return false;
    if (GinaWanted()) {
        cv.SetStatusText("Creating GINA Applet Instance");
        const std::int16_t users = GinaUsers(cv.txtNumUserID[0]->Text());
        const QByteArray ginaBlock = GinaBlock(users);
        if (!Install("GINA", cv.GINAPackageAID(), cv.GINAAppletAID(), cv.GINAInstanceAID(), ginaBlock,
                     GinaSize(users, run.noSizes),
                     {e1, e2, e3, ginaInstance, pkiInstance, pinInstance, gina, pki, pin, auth}))
            return false;
    }
    return true;
}

// The first generation's values, checked before the first delete as the
// second generation's are.
void JavaRun::CheckFirstGenerationValues()
{
    PkiSize1(cv, PkiBlock1(cv, run.persoPin));
    if (GinaWanted())
        GinaSize1(GinaUsers(cv.txtNumUserID[0]->Text()));
}

void JavaRun::PackageCleanUp()
{
    const QByteArray loaderAid = AidBytes(cv.LoaderAID());
    Pass([&] { return run.loader->SelectAID(loaderAid); });
    Pass([&] { return run.loader->OpenSecureChannel(0, run.auth, run.mac, run.kek); });
    cv.SetStatusText("Cleaning up files");
    for (const QString& aid : {QString(kOldCryptoAppletName), cv.PackageAID()}) {
        const QByteArray bytes = AidBytes(aid);
        Pass([&] { return run.loader->Delete(bytes); });
    }
    PassEnds();
    cv.SetStatusText("");
}

// A to D: the first generation's one package and its two instances.
bool JavaRun::FirstGenerationBody()
{
    const QByteArray package = AidBytes(cv.PackageAID());
    if (!Load({QString(), cv.CapFilePath(), package, {package}}, nullptr))
        return false;
    cv.SetCardWriteEvents(nullptr);

    cv.SetStatusText("Initializing install parameters");
    run.userPin = cv.txtPerso[1]->Text();
    run.unblockPin = cv.txtPerso[2]->Text();
    QByteArray block = PkiBlock1(cv, run.persoPin);
    const std::int16_t size = PkiSize1(cv, block);
    cv.SetStatusText("Creating Applet Instance");
    const QByteArray pkiApplet = AidBytes(cv.PKIAppletAID());
    const bool created = Step([&] { return run.loader->Install(package, pkiApplet, block, size); }, false);
    block.fill('\0');
    run.instanceMade = created;
    if (!created) {
        ErrorBox(cv, "Error creating applet instance");
        PackageCleanUp();
        FinalSteps(cv);
        return false;
    }
    if (GinaWanted()) {
        cv.SetStatusText("Creating GINA Applet Instance");
        const std::int16_t users = GinaUsers(cv.txtNumUserID[0]->Text());
        const QByteArray ginaBlock = GinaBlock(users);
        const std::int16_t ginaSize = GinaSize1(users);
        const QByteArray ginaApplet = AidBytes(cv.GINAAppletAID());
        if (!Step([&] { return run.loader->Install(package, ginaApplet, ginaBlock, ginaSize); }, false)) {
            ErrorBox(cv, "Error creating GINA applet instance");
            CleanUpAndReconnect(cv, run);
            FinalSteps(cv);
            return false;
        }
    }
    return true;
}

void JavaRun::Go()
{
    // 1 to 5: the checks, the warning and the card's I/O object.
    run.persoPin = PersonalisationPin();
    run.savedProfileChanged = cv.m_bProfileChanged;
    cv.m_bProfileChanged = false;
    cv.SetStatusText("Validating Input data");
    if (!cv.ValidInputData())
        return ClosingSteps(cv, run);
    cv.SetStatusText("Validating IJC file for applet");
    if (!cv.ValidCAPFileAIDData())
        return ClosingSteps(cv, run);
    cv.SetStatusText("");
    const QString warning = "Personalizing your card will erase any certificates, keys, and GINA identities that you "
                            "have stored on the card.\r\nAre you sure you want to continue?";
    if (handleMsgBox(cv, cv.ksmMsgBox, mwsOkCancel, RecordValue(MsgKind::PersoMsg), StandardMsg, 10, warning,
                     kInformation, 1, 0, "Zeph", "Zeph", false) != kOK)
        return ClosingSteps(cv, run);
    run.iop = cv.m_cciCard ? cv.m_cciCard->GetIOPCard() : nullptr;
    if (!run.iop) {
        ErrorBox(cv, "Connect failed!");
        return ClosingSteps(cv, run);
    }

    // 6 to 8: the card manager and its keys.
    ax::Screen::SetMousePointer(ax::vbHourglass);
    bool enabled = false;
    emit cv.ButtonConnect(enabled);
    run.loader = run.iop->NewLoader();
    QString keys[3] = {cv.txtPerso[3]->Text(), cv.txtPerso[4]->Text(), cv.txtPerso[5]->Text()};
    struct KeyWipe {
        QString* keys;
        ~KeyWipe()
        {
            for (int i = 0; i < 3; ++i)
                Wipe(keys[i]);
        }
    } keyWipe{keys};
    if (cv.chkDiversified->Value() == 1) {
        ax::Screen::SetMousePointer(ax::vbDefault);
        try {
            cv.dlgMain.DialogTitle = "Select diversified key file";
            cv.dlgMain.Filter = "Diversified Key File (.dkf)|*.dkf";
            cv.dlgMain.CancelError = true;
            cv.dlgMain.ShowOpen();
        } catch (const std::exception&) {
            return FinalSteps(cv);
        }
        QString file = cv.dlgMain.FileName;
        cv.dlgMain.FileName.clear();
        ax::Screen::SetMousePointer(ax::vbHourglass);
        if (!cv.GetDiversifiedKeys(file, keys[0], keys[1], keys[2])) {
            ErrorBox(cv, "GetDiversifiedKeys Failed");
            return FinalSteps(cv);
        }
    }
    run.auth = AidBytes(keys[0]);
    run.mac = AidBytes(keys[1]);
    run.kek = AidBytes(keys[2]);
    const QByteArray loaderAid = CheckedAidBytes(cv.LoaderAID());
    if (run.firstGeneration)
        CheckFirstGenerationValues();
    else
        CheckValuesBeforeTheWipe();

    // 9 to 12: the transaction, the card manager and its secure channel.
    run.begun = true;
    Pass([&] { return run.iop->BeginTransaction(); });
    if (loaderAid.isEmpty() || !Step([&] { return run.loader->SelectAID(loaderAid); }, false)) {
        Pass([&] { return run.iop->EndTransaction(); });
        ErrorBox(cv, "Unable to select loader.");
        return FinalSteps(cv);
    }
    cv.iopCardEvents = run.iop;
    QObject* handed = run.iop.get();
    emit cv.SyncLog(handed);
    ax::DoEvents();
    cv.SetStatusText("Establishing a secure connection");
    if (!Step(
            [&] {
                return run.firstGeneration
                           ? run.loader->OpenSecureChannel(0, run.auth, run.mac, run.kek)
                           : run.loader->OpenSecureChannelEx(run.auth, run.mac, run.kek, 0, 1, 0, 0, run.session);
            },
            false)) {
        Pass([&] { return run.iop->EndTransaction(); });
        ErrorBox(cv, "Unable to establish secure channel.  Check your keys.");
        cv.SetStatusText("");
        return FinalSteps(cv);
    }

    // 13 and 14: what earlier personalisations left; the first generation
    // keeps the second's packages (the table's rows past 10).
    cv.SetStatusText("Deleting old files");
    QStringList deletions = PersonalisationDeletions(cv);
    if (run.firstGeneration)
        deletions = deletions.mid(0, 10);
    for (const QString& aid : deletions) {
        const QByteArray bytes = AidBytes(aid);
        Pass([&] { return run.loader->Delete(bytes); });
    }
    if (!(run.firstGeneration ? FirstGenerationBody() : SecondGenerationBody()))
        return;

    // 23 and 24: the session ends; the card connection is renewed and the
    // card object rebuilt, whatever its state: the run replaced the PKI
    // instance a connected card object speaks to, and a refresh keeps what
    // the card library read from the old one (its version and its secure
    // channel's card key, which a new instance draws afresh).
    PassEnds();
    {
        QObject* none = nullptr;
        emit cv.SyncLog(none);
        emit cv.Disconnected();
        cv.iopCardEvents.reset();
        cv.m_cciCard->Disconnect();
        cv.m_cciCard.reset();
        run.loader.reset();
        run.iop.reset();
        cv.m_cciCard = RUDEdi::CreateCard();
        cv.m_cciCard->Connect(cv.GetReader());
        run.iop = cv.m_cciCard->GetIOPCard();
        run.iop->CardType();
        cv.iopCardEvents = run.iop;
        handed = run.iop.get();
        emit cv.SyncLog(handed);
        ax::DoEvents();
        run.loader = run.iop->NewLoader();
    }

    // 25: the PIN phase ends the run.
    Pass([&] { return run.iop->BeginTransaction(); });
    PinPhase(cv, run);
}

} // namespace

void RunErrorBox(Zeph& cv, const QString& text)
{
    handleMsgBox(cv, cv.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text, kExclamation, 0, 0,
                 kPersonalizeTitle, kPersonalizeTitle, true);
}

QByteArray AidBytes(const QString& hex)
{
    std::vector<std::uint8_t> bytes;
    HexStringToByteArray(hex, bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

Run::~Run()
{
    Wipe(userPin);
    Wipe(unblockPin);
    Wipe(persoPin);
    auth.fill('\0');
    mac.fill('\0');
    kek.fill('\0');
}

bool CardStep(Zeph& cv, Run& run, const std::function<bool()>& operation, bool onCardError)
{
    try {
        return operation();
    } catch (const ax::RuntimeError& error) {
        if (!pincards::IsPinError(error.Number()))
            throw;
        const QString description = QString::fromStdString(error.Description());
        const QString text = description.isEmpty() ? run.stepError : run.stepError + " - " + description;
        handleMsgBox(cv, cv.ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text, kExclamation, 0,
                     0, run.stepTitle, "Zeph -" + run.stepTitle, true);
        return onCardError;
    }
}

void ClosingSteps(Zeph& cv, const Run& run)
{
    cv.SetStatusText("");
    cv.m_bProfileChanged = run.savedProfileChanged;
    FinalSteps(cv);
}

void FinalSteps(Zeph& cv)
{
    ax::Screen::SetMousePointer(ax::vbDefault);
    bool enabled = true;
    emit cv.ButtonConnect(enabled);
}

void UnwindRun(Zeph& cv, Run& run)
{
    auto quietly = [](auto&& step) {
        try {
            step();
        } catch (...) {
        }
    };
    // An instance holding the personalisation PIN goes: no way out leaves that PIN valid.
    if (run.loader && run.iop && run.instanceMade && !run.cleanedUp)
        quietly([&] { CleanUpAndReconnect(cv, run); });
    if (run.loader && run.begun)
        quietly([&] { run.loader->EndSession(); });
    if (run.iop && run.begun)
        quietly([&] {
            // EndTransaction answers False once no level of the run is left.
            for (int level = 0; level < 256 && run.iop->EndTransaction(); ++level) {
            }
        });
    run.loader.reset();
    if (cv.m_iopCardWriteEvents) {
        quietly([&] { cv.SetCardWriteEvents(nullptr); });
        quietly([&] { cv.SetProgressVisible(false); });
    }
    if (run.begun)
        quietly([&] { cv.SetStatusText(""); });
    quietly([&] { cv.EndAllTransactions(); });
    FinalSteps(cv);
}

} // namespace javaperso

void Zeph::BuildJavaPersoControls()
{
    QWidget* javaPage = vsTabPerso->Page(2);
    cmdPersonalize = PlaceOnForm<ax::CommandButton>(javaPage, "cmdPersonalize", -1, "&Personalize");
    chkDiversified = PlaceOnForm<ax::CheckBox>(javaPage, "chkDiversified", -1, "&Use Diversified Keys");
    connect(cmdPersonalize, &ax::CommandButton::Click, this, [this] { cmdPersonalize_Click(); });
}

void Zeph::cmdPersonalize_Click()
{
    // Events run inside the run: a second click would start a second run on the same card.
    if (m_bPersonalizing)
        return;
    m_bPersonalizing = true;
    // The PINs the run writes back into the page are no change of the
    // profile: every ending leaves the flag as the person left it.
    const bool profileChanged = m_bProfileChanged;
    Procedure("cmdPersonalize_Click", [&] {
        IOPLib::CardPtr iop = m_cciCard ? m_cciCard->GetIOPCard() : nullptr;
        if (!iop)
            throw ax::RuntimeError(91, kModuleName);
        const std::int32_t kind = iop->CardType();
        iop.reset();
        if (kind == 3)
            PersonalizeVOPCard1();
        else if (kind == 4)
            PersonalizeVOPCard2();
    });
    m_bProfileChanged = profileChanged;
    m_bPersonalizing = false;
}

void Zeph::PersonalizeVOPCard1()
{
    javaperso::Run run;
    run.firstGeneration = true;
    const bool finished = Procedure("PersonalizeVOPCard1", [&] {
        javaperso::JavaRun(*this, run).Go();
        return true;
    });
    if (!finished)
        javaperso::UnwindRun(*this, run);
}

void Zeph::PersonalizeVOPCard2()
{
    javaperso::Run run;
    const bool finished = Procedure("PersonalizeVOPCard2", [&] {
        javaperso::JavaRun(*this, run).Go();
        return true;
    });
    if (!finished)
        javaperso::UnwindRun(*this, run);
}

} // namespace vrlZeph
