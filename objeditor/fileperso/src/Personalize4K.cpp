// The older small card's page: its controls, the transport key entry and the
// personalisation that writes the fixed layout from raw file headers.
#include "Place.h"
#include "Procedure.h"

#include "vrlZeph/CIndexTab.h"
#include "vrlZeph/FilePerso.h"
#include "vrlZeph/OldFormat.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/cRegistry.h"
#include "vrlZeph/modMain.h"

#include "ax/Runtime.h"
#include "ax/StdControls.h"

#include <exception>

namespace vrlZeph {
namespace {

// Both defaults are handed to DefaultPinSetting together with the name of the setting.
constexpr const char* kDefaultUserPin = "48261537";
constexpr const char* kDefaultUnblockPin = "73950284";
constexpr const char* kErrorTitle = "Zeph -Personalize Card";

// The layout's files in the order they are looked for and created.
struct OldFile {
    // A file is created only if path is not found, and then parent must be selectable. The header
    // is the raw hex text that goes to CreateFile2, and createError is shown if that call fails.
    const char* path;
    const char* parent;
    const char* header;
    const char* createError;
};
// Parents must stand before their children: the 3F11 directory comes ahead of 0012 and 0015 inside
// it, because the creation loop selects the parent just before it sends the header.
constexpr OldFile kFiles[7] = {
    {"/3F00/0002", "/3F00", "00 00 00 08 00 02 01 00 04 FF FF 01 03 00 00 00", "Unable to create serial number file."},
    {"3F00/0000", "3F00", "00 00 00 17 00 00 01 00 F4 FF 44 01 03 11 11 11", "Unable to create CHV file."},
    {"3F00/3F11", "3F00", "00 00 03 D4 3F 11 38 00 00 10 00 01 03 00 00 00", "Unable to create credentials directory."},
    {"3F00/3F11/0012", "3F00/3F11", "00 00 02 88 00 12 01 00 F1 FF FF 01 03 00 00 00",
     "Unable to create the RSA private key file."},
    {"3F00/3F11/0015", "3F00/3F11", "00 00 01 2C 00 15 01 00 01 FF 11 01 03 00 00 00",
     "Unable to create the RSA public key file."},
    {"3F00/0005", "3F00", "00 00 00 28 00 05 01 00 01 FF 11 01 03 00 00 00", "Unable to create the IC file."},
    {"3F00/0015", "3F00", "00 00 06 D0 00 15 01 00 01 FF 11 01 03 00 00 00", "Unable to create the RSA certificate file."},
};

// The clean-up after a write error, in its order.
enum class Step { End, HideProgress, DropEvents };

struct OldWrite {
    const char* path;
    const char* selectError;
    // The byte count WriteBinary insists on, or -1 to accept whatever length the contents have.
    std::int16_t length;
    int progressMax; // 0: written without progress
    const char* writeError;
    Step cleanup[3];
    // How many entries of cleanup are valid. Entries left out of the initializer become Step::End,
    // so running all three for a one-step row would end the transaction three times.
    int cleanups;
};
// Row i is written with contents[i] in cmdPersonalize4K_Click, so the two lists must keep the same
// order and the lengths must match the contents there.
constexpr OldWrite kWrites[5] = {
    {"3F00/0000", "Unable to select CHV file.", -1, 0, "Unable to update CHV file.", {Step::End}, 1},
    {"3F00/3F11/0012", "Unable to select the private key file.", -1, 648, "Unable to update the RSA private key file.",
     {Step::End, Step::HideProgress, Step::DropEvents}, 3},
    {"3F00/3F11/0015", "Unable to select the public key file.", 300, 300, "Unable to update the public key file.",
     {Step::HideProgress, Step::End, Step::DropEvents}, 3},
    {"3F00/0005", "Unable to select the IC file.", 40, 0, "Unable to update the IC file.", {Step::End}, 1},
    {"3F00/0015", "Unable to select the certificate file.", 1744, 1744, "Unable to update the certificate file.",
     {Step::End, Step::DropEvents, Step::HideProgress}, 3},
};

// Besides answering whether the path exists, the lookup chooses the file or directory that the
// next CreateFile2 or WriteBinary works on, as neither is given a path.
bool Select(const IOPLib::FileSystemPtr& fs, const QString& path)
{
    IOPLib::FileInfo info;
    bool found = false;
    fs->FindFile(path, info, found);
    return found;
}

} // namespace

// The settings are read at each call: once for the notice when the page is built, and again when
// the card is written.
OldFormatPins ReadOldFormatPins()
{
    return {DefaultPinSetting("DefaultUserPIN", kDefaultUserPin), DefaultPinSetting("DefaultUnblockPIN", kDefaultUnblockPin)};
}

// Builds the contents of file 0000 as hex text around the two PINs. With PINs of 8 characters that
// makes 3 + 8 + 2 + 8 + 2 = 23 bytes.
QString OldFormatChvBody(const OldFormatPins& pins)
{
    const QString hex = "01FFFF" + AsciiStringToHexString(pins.user) + "0A0A" + AsciiStringToHexString(pins.unblock) +
                        "0A0A";
    QString spaced;
    // Puts one space between bytes and none in front. WriteBinary strips them again before
    // converting.
    for (int i = 0; i < hex.size(); i += 2)
        spaced += (i ? " " : "") + hex.mid(i, 2);
    return spaced;
}

QString OldFormatPinNotice(const OldFormatPins& pins)
{
    return "Personalizing your card from this page will set the PIN to '" + pins.user + "', and the unblock PIN to '" +
           pins.unblock + "'.  You can use the PIN page to change these after personalization.";
}

// Sets the starting state first and connects the signals last, so the changes made while building
// do not run the handlers.
void Zeph::BuildPersonalize4KControls()
{
    QWidget* page = vsTabPerso->Page(1);
    auto notice = [&](int index, double top, double height, const QString& caption) {
        auto* label = Place<ax::Label>(page, "lblLabels", index, 240, top, 5160, height, caption);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        lblLabels[index] = label;
    };
    notice(21, 240, 900,
           "Morvalis 4K cards support only an older version of the format.  If you wish, you can personalize or "
           "repersonalize this card to the old format.  This format supports two digital ID's (signing and "
           "encryption).");
    notice(22, 1260, 900,
           "If you wish to use the latest card format, you should consider purchasing a Morvalis 8K card or a Tandrel "
           "Videvov card.  These cards support multiple didgital IDs, and can be used both as Microsoft and PKCS #11 "
           "Tokens.");
    notice(24, 2280, 660, OldFormatPinNotice(ReadOldFormatPins()));
    lblLabels[23] = Place<ax::Label>(page, "lblLabels", 23, 240, 3150, 1320, 255, "Transport Key:");
    txtTransportKey4K = Place<ax::TextBox>(page, "txtTransportKey4K", -1, 1620, 3120, 2415, 285);
    txtTransportKey4K->SetPasswordChar("*");
    txtTransportKey4K->SetMaxLength(16);
    optAsciiHex4K.push_back(Place<ax::OptionButton>(page, "optAsciiHex4K", 0, 1620, 3510, 1000, 255, "&Ascii"));
    // The order of the two push_back calls matters: entry 0 is Ascii and entry 1 is hex, and the
    // handlers and the key conversion rely on those positions.
    optAsciiHex4K.push_back(Place<ax::OptionButton>(page, "optAsciiHex4K", 1, 2700, 3510, 1335, 255, "H&exString"));
    optAsciiHex4K[1]->SetValue(true);
    cmdPersonalize4K = Place<ax::CommandButton>(page, "cmdPersonalize4K", -1, 4110, 3960, 1215, 375, "&Personalize");
    // The key box starts empty, so the button stays off until txtTransportKey4K_Change sees a full
    // key.
    cmdPersonalize4K->SetEnabled(false);

    connect(cmdPersonalize4K, &ax::CommandButton::Click, this, [this] { cmdPersonalize4K_Click(); });
    // The index is captured by value, because the handler runs long after the loop variable is
    // gone.
    for (std::int16_t i = 0; i < 2; ++i)
        connect(optAsciiHex4K[static_cast<std::size_t>(i)], &ax::OptionButton::Click, this,
                [this, i] { optAsciiHex4K_Click(i); });
    connect(txtTransportKey4K, &ax::TextBox::Change, this, [this] { txtTransportKey4K_Change(); });
    // The key code is passed by reference so that the handler can change it or cancel the key by
    // setting 0.
    connect(txtTransportKey4K, &ax::TextBox::KeyPress, this,
            [this](std::int16_t& KeyAscii) { txtTransportKey4K_KeyPress(KeyAscii); });
}

void Zeph::optAsciiHex4K_Click(std::int16_t Index)
{
    Procedure("optAsciiHex4K_Click", [&] {
        changeHexAscii(*txtTransportKey4K, static_cast<std::int16_t>(Index % 2));
        // Both limits stand for the same 8 bytes: 8 characters, or 16 hex digits.
        txtTransportKey4K->SetMaxLength(Index == 0 ? 8 : 16);
    });
}

void Zeph::txtTransportKey4K_Change()
{
    Procedure("txtTransportKey4K_Change", [&] {
        const int length = static_cast<int>(txtTransportKey4K->Text().size());
        // The length must fit the chosen notation. Eight characters enable the button in the Ascii
        // mode but are only half a key in hex.
        cmdPersonalize4K->SetEnabled((optAsciiHex4K[0]->Value() && length == 8) ||
                                     (optAsciiHex4K[1]->Value() && length == 16));
    });
}

void Zeph::txtTransportKey4K_KeyPress(std::int16_t& KeyAscii)
{
    Procedure("txtTransportKey4K_KeyPress", [&] {
        // Enter is swallowed and turned into a Tab, which moves the focus on instead of entering a
        // character.
        if (KeyAscii == 13) {
            KeyAscii = 0;
            ax::SendKeys("{TAB}");
            return;
        }
        // Backspace and Tab must get through in both modes, and the Ascii mode takes any
        // character. Only hex entry goes on to the filter.
        if (KeyAscii == 8 || KeyAscii == 9 || optAsciiHex4K[0]->Value())
            return;
        HexKeyFilter(KeyAscii);
    });
}

// Asks for consent, verifies the transport key, creates the files that are missing, writes all
// five contents and reconnects. Failures after the key check leave the card as far as it got,
// since nothing already created or written is undone. A later run skips the files that exist and
// writes their contents again.
void Zeph::cmdPersonalize4K_Click()
{
    Procedure("cmdPersonalize4K_Click", [&] {
        auto error = [&](const QString& text) {
            handleMsgBox(*this, ksmMsgBox, 1, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text, 48, 0, 0,
                         kErrorTitle, kErrorTitle, true);
        };
        if (handleMsgBox(*this, ksmMsgBox, 2, RecordValue(MsgKind::PersoMsg), StandardMsg, 10,
                         "Personalizing your card will erase any certificates and keys that you have stored on the "
                         "card.  Are you sure you want to continue?",
                         32, 1, 0, "Zeph", "Zeph", false) != 1)
            return;
        // The connection is tested before the transaction is opened, so this exit has nothing to
        // close.
        IOPLib::CardPtr iop = ConnectedIop(*this);
        if (!iop) {
            error("Connect failed!");
            return;
        }
        // From here on, an early return must end the transaction itself, because OpenLevel acts
        // only when an error is being raised.
        BeginTransaction();
        // An unexpected error still closes the level opened here and stops the progress.
        struct OpenLevel {
            Zeph& zeph;
            ~OpenLevel()
            {
                // On a normal return the code has already closed the transaction, and a second
                // EndTransaction here would be one too many.
                if (std::uncaught_exceptions() == 0)
                    return;
                // An error that escaped from a destructor during unwinding would terminate the
                // program, so errors from the clean-up are swallowed.
                try {
                    zeph.SetProgressVisible(false);
                    zeph.SetCardWriteEvents(nullptr);
                    zeph.EndTransaction();
                } catch (...) {
                    // the error being raised is the one reported
                }
            }
        } level{*this};
        iopCardEvents = iop;
        QObject* card = iop.get();
        emit SyncLog(card);

        // Cards of type 2 are asked for key 0 and others for key 1, unlike PresentTransportKey,
        // which passes 0xFF.
        const int keyNumber = iop->CardType() == 2 ? 0 : 1;
        std::vector<std::uint8_t> key;
        GetBinaryTransportKey(*txtTransportKey4K, *optAsciiHex4K[0], key);
        SetStatusText(" Verifying Key");
        const QByteArray keyBytes(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
        // This must succeed before the files are made, as CreateFile2 presents no key of its own.
        // A false answer is handled below, while a raised error leaves through OpenLevel.
        const bool verified = iop->GetSecurity()->VerifyKey(keyNumber, keyBytes);
        if (!verified) {
            error("Verify Key failed!");
            EndTransaction();
            return;
        }

        SetStatusText(" Creating Files");
        IOPLib::FileSystemPtr fs = iop->GetFileSystem();
        if (!Select(fs, "/3F00")) {
            error("Unable to select root.");
            EndTransaction();
            return;
        }
        for (const OldFile& file : kFiles) {
            // A file that is already there is kept and not created again; its contents are
            // overwritten in the write loop.
            if (Select(fs, file.path))
                continue;
            if (!Select(fs, file.parent)) {
                // The table knows only two kinds of parent, the 3F11 directory and the root, so
                // two messages are enough.
                error(QString(file.parent) == "3F00/3F11" ? "Unable to select credentials directory."
                                                          : "Unable to select root.");
                EndTransaction();
                return;
            }
            // A fresh copy is needed because CreateFile2 strips the spaces from the string it is
            // given.
            QString header = file.header;
            if (!CreateFile2(iop, 0xFF, 0x00, header)) {
                error(file.createError);
                EndTransaction();
                return;
            }
        }

        SetStatusText(" Writing Files");
        const OldFormatPins pins = ReadOldFormatPins();
        // Two digits make one byte, so the zero fills are 648, 300 and 1744 bytes long. The text
        // in the fourth entry has 12 characters, or 24 digits, and with 56 zeros that gives the 40
        // bytes its row in kWrites demands.
        const QString contents[5] = {
            OldFormatChvBody(pins),
            QString(1296, '0'),
            QString(600, '0'),
            AsciiStringToHexString("MyPrivateKey") + QString(56, '0'),
            QString(3488, '0'),
        };
        for (int i = 0; i < 5; ++i) {
            const OldWrite& w = kWrites[i];
            if (!Select(fs, w.path)) {
                error(w.selectError);
                EndTransaction();
                return;
            }
            // The card's write events are attached and the bar is reset before the write starts.
            // The maximum equals the number of bytes to be written.
            if (w.progressMax) {
                SetCardWriteEvents(iop);
                SetProgressValue(0);
                SetProgressMax(static_cast<float>(w.progressMax));
                SetProgressVisible(true);
            }
            QString data = contents[i];
            // Writing starts at offset 0 of the file selected just above. An unexpected length
            // also ends up here as a failure.
            if (!WriteBinary(card, 0, data, w.length)) {
                error(w.writeError);
                // Only the valid steps are run, in the order of the row. In these rows one of them
                // is End, so the transaction is closed before the return.
                for (int k = 0; k < w.cleanups; ++k) {
                    switch (w.cleanup[k]) {
                    case Step::End: EndTransaction(); break;
                    case Step::HideProgress: SetProgressVisible(false); break;
                    case Step::DropEvents: SetCardWriteEvents(nullptr); break;
                    }
                }
                return;
            }
            // Detached after each such file, so that a following one without progress is written
            // with no events attached and no bar showing.
            if (w.progressMax) {
                SetProgressVisible(false);
                SetCardWriteEvents(nullptr);
            }
        }

        // Ends all open levels, including the one from the start of this method, before the
        // message is shown and the reader is disconnected.
        EndAllTransactions();
        handleMsgBox(*this, ksmMsgBox, 1, RecordValue(MsgKind::StandardMsg), StandardMsg, 2,
                     "Finished creating files for this card", 64, 0, 0, kErrorTitle, kErrorTitle, false);
        DisconnectFromReader();
        // The PIN was just written; later uses verify it again.
        m_strUserPIN = pins.user;
        // Marks the PIN as verified without asking the card, and does so before the reconnect, so
        // ConnectToReader already finds the new values.
        m_bPINVerified = true;
        ConnectToReader(QString());
        std::int16_t tab = 3;
        SetTab(tab);
    });
}

} // namespace vrlZeph
