// The file-system card profile dialogs: form, live values and checks.
#include "vrlZeph/frmCPFAdvancedFile.h"
#include "vrlZeph/frmCPFAdvancedFile2048.h"

#include "Place.h"
#include "Procedure.h"
#include "MsgBoxMembers.h"

#include "vrlZeph/CPFAdvancedForm.h"
#include "vrlZeph/FilePerso.h"
#include "vrlZeph/NumberBox.h"
#include "vrlZeph/TextNumber.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "ax/Convert.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "ax/UpDown.h"
#include "qtapp/Font.h"

#include <QFont>
#include <QPalette>
#include <QPointer>

#include <algorithm>

namespace vrlZeph {
namespace {


// A number box, its label at the left and its up-down bound to it.
struct NumberRow {
    // The same index serves lblLabels, txtPerso and updPerso, so a row's label, box and up-down
    // are found under one number; the handlers and checks further down use these numbers as well.
    int index;
    const char* label;
    // Positions are in twips. Build places the label 30 lower than top, the box at top, and the
    // up-down 630 to the right of boxLeft.
    double labelLeft, labelWidth, boxLeft, top;
    const char* text;
    // Limits the typed length separately from max below: the space rows allow five characters, so
    // typing ends at 99999 although their up-downs range up to 2147483646.
    int maxLength;
    std::int32_t increment, min, max;
};

} // namespace

// One form serves both dialogs, and wide adds the 2048-bit key count and the optimisation frame.
// Build must come before Wire, which indexes the control arrays that Build fills. Connecting last
// also keeps the default texts set in Build from reaching the handlers, which need the m_cv that
// Init sets.
CPFAdvancedFileForm::CPFAdvancedFileForm(Zeph& owner, const QString& name, bool wide)
    : ProfileDialog(owner, name, "Personalization File Settings"), m_wide(wide)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The two heights differ by 690 twips, the same amount as lower in Build, so the buttons keep
    // their distance from the bottom edge in both forms.
    setFixedSize(static_cast<int>(ax::TwipsToPixels(5250)), static_cast<int>(ax::TwipsToPixels(wide ? 3915 : 3225)));
    setFont(qtapp::FormFont());
    // OK and Cancel act through cmdOK_Click.
    QObject::disconnect(cmdOK, &QPushButton::clicked, this, nullptr);
    QObject::disconnect(cmdCancel, &QPushButton::clicked, this, nullptr);
    Build();
    ksmMsgBox = CreateMessageBox(this);
    // The form can be built without a message box; Message later hands the pointer on as it is.
    if (ksmMsgBox) {
        ksmMsgBox->setObjectName("ksmMsgBox");
        ksmMsgBox->hide();
    }
    Wire();
}

// Creates the controls at fixed twip positions and leaves them unconnected. The arrays are indexed
// by control number, and numbers without a control stay null: updPerso[3] in both forms, and entry
// 6 of lblLabels, txtPerso and updPerso in the narrow one. Code that walks the arrays has to test
// for this.
void CPFAdvancedFileForm::Build()
{
    const bool w = m_wide;
    // For example, Private Space sits at 840 in the narrow form and at 1200 in the wide one, where
    // the 2048-bit row takes 840. PIN Attempts moves from 1740 to 2430.
    const double rows = w ? 360 : 0;  // the rows below the 2048-bit key count
    const double lower = w ? 690 : 0; // the rows below the switches and the frame
    lblLabels.assign(7, nullptr);
    txtPerso.assign(8, nullptr);
    updPerso.assign(7, nullptr);

    lblLabels[3] = vrlZeph::Place<ax::Label>(this, "lblLabels", 3, 60, 90, 1740, 255, "Personalization Filename");
    lblLabels[3]->SetAlignment(1);
    txtPerso[3] = vrlZeph::Place<ax::TextBox>(this, "txtPerso", 3, 1860, 60, 3315, 285);
    // The name is for display, so the box is locked and takes the button colour as its background.
    txtPerso[3]->SetLocked(true);
    QPalette face = txtPerso[3]->palette();
    face.setColor(QPalette::Base, face.color(QPalette::Button));
    txtPerso[3]->setPalette(face);

    // The wide form lets the 1024-bit count go down to 0 because 2048-bit keys can make up the
    // total; ValidDataInput then checks the sum. The narrow form has no other keys and starts at
    // 1. The minimum of 1 for PIN attempts and 0 for unblock attempts matches the checks there.
    std::vector<NumberRow> numbers = {
        {0, "Private 1024 Keys", 60, 1680, 1800, 480, "1", 2, 1, w ? 0 : 1, 15},
        {1, "Private Space", 60, 1680, 1800, 840 + rows, "0", 5, 50, 0, 2147483646},
        {2, "Public Space", 60, 1680, 1800, 1200 + rows, "0", 5, 50, 0, 2147483646},
        {4, "PIN Attempts", 60, 1680, 1800, 1740 + lower, "8", 2, 1, 1, 15},
        {5, "Unblock PIN Attempts", 2700, 1590, 4350, 1740 + lower, "8", 2, 1, 0, 15},
    };
    if (w)
        numbers.push_back({6, "Private 2048 Keys", 60, 1680, 1800, 840, "1", 2, 1, 0, 15});
    for (const NumberRow& r : numbers) {
        const auto i = static_cast<std::size_t>(r.index);
        lblLabels[i] = vrlZeph::Place<ax::Label>(this, "lblLabels", r.index, r.labelLeft, r.top + 30, r.labelWidth, 255, r.label);
        lblLabels[i]->SetAlignment(1);
        auto* box = vrlZeph::Place<ax::TextBox>(this, "txtPerso", r.index, r.boxLeft, r.top, 615, 285);
        box->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        box->SetMaxLength(r.maxLength);
        box->SetText(r.text);
        txtPerso[i] = box;
        auto* updown = new ax::UpDown(this);
        updown->SetName("updPerso", r.index);
        updown->Move(r.boxLeft + 630, r.top, 195, 285);
        // Range and value are set before the box is bound, so at the moment of binding the up-down
        // already holds the number that the box shows, such as 8 for the PIN attempts.
        updown->SetMin(r.min);
        updown->SetMax(r.max);
        updown->SetValue(ax::ToInt32(TextNumber(r.text)));
        updown->SetIncrement(r.increment);
        updown->SetBuddyControl(box);
        updPerso[i] = updown;
    }

    struct Switch {
        const char* caption;
        const char* tip;
        double top;
    };
    // The array order gives the control index, not the place on the form: Protected Mode is index
    // 3 but stands at 1080, above Generate Keys, index 2, at 1380.
    const Switch switches[4] = {
        {"C&ryptoAPI Enabled", "Check this flag to allow the CryptoAPI to use this card", 480},
        {"&PKCS #11 Enabled", "Check this flag to enable PKCS#11 to use this card", 780},
        {"&Generate Keys on Card", "Select this option to allow the card to generate key pairs", 1380},
        {"Pro&tected Mode Enabled",
         "CAPI and PKCS#11 have different views on data protection.  Leaving this flag unchecked will allow both "
         "PKCS#11 and CAPI to work, but may leave data less secure than CAPI expects.  Checking this flag may affect "
         "the interoperability of your certificates",
         1080},
    };
    for (int i = 0; i < 4; ++i) {
        auto* box = vrlZeph::Place<ax::CheckBox>(this, "chkPerso", i, 3090, switches[i].top, 2100, 255, switches[i].caption);
        box->SetToolTipText(switches[i].tip);
        chkPerso.push_back(box);
    }

    if (w) {
        // Tall enough for its title and both options; the rows below start at 2430.
        frmeOptimize = vrlZeph::Place<ax::Frame>(this, "frmeOptimize", -1, 3090, 1680, 2100, 735, "Optimizations");
        const char* captions[2] = {"Sig&ning Speed", "Car&d Space"};
        const char* tips[2] = {"CryptoAPI prefers Signing Speed selected.", "PKCS #11 prefers Card Space selected."};
        for (int i = 0; i < 2; ++i) {
            auto* option = vrlZeph::Place<ax::OptionButton>(frmeOptimize, "optOptimizations", i, 120, 210 + 240 * i, 1860, 255,
                                                   captions[i]);
            option->SetToolTipText(tips[i]);
            optOptimizations.push_back(option);
        }
    }

    // Must be added after the four switches above, since its place in chkPerso has to be 4, the
    // index under which Init and ValidDataInput read it.
    auto* setKey = vrlZeph::Place<ax::CheckBox>(this, "chkPerso", 4, 60, 2100 + lower, 1700, 285, "&Set Transport Key");
    setKey->SetToolTipText("Select this option to create a new transport key: write this number down!");
    chkPerso.push_back(setKey);
    txtPerso[7] = vrlZeph::Place<ax::TextBox>(this, "txtPerso", 7, 1800, 2100 + lower, 3370, 285);
    // Sixteen hex digits fit the hex mode chosen below. That choice is made before Wire connects
    // optAsciiHex_Click, so the limit has to be set here by hand.
    txtPerso[7]->SetMaxLength(16);
    txtPerso[7]->SetToolTipText("New transport key: write this number down!");

    // A parent of their own keeps the Ascii/Hex pair apart from the optimisation pair, which lives
    // in its frame.
    picOptHolder = new QWidget(this);
    // The name follows the pattern that Control builds, so Control("picOptHolder", 1) finds this
    // widget.
    picOptHolder->setObjectName("picOptHolder(1)");
    ax::SetTwipsGeometry(*picOptHolder, 1800, 2460 + lower, 2055, 255);
    optAsciiHex.push_back(vrlZeph::Place<ax::OptionButton>(picOptHolder, "optAsciiHex", 0, 0, 0, 915, 255, "&Ascii"));
    optAsciiHex.push_back(vrlZeph::Place<ax::OptionButton>(picOptHolder, "optAsciiHex", 1, 960, 0, 1035, 255, "&HexString"));
    optAsciiHex[0]->SetToolTipText("Set the transport key in ascii");
    optAsciiHex[1]->SetToolTipText("Set the transport key in hex");
    optAsciiHex[1]->SetValue(true);

    // The two buttons share one name with the indexes 0 and 1, the same numbers that Wire passes
    // to cmdOK_Click for OK and Cancel.
    cmdOK->SetName("cmdOK", 0);
    cmdOK->SetCaption("&OK");
    cmdOK->Move(1425, 2790 + lower, 1155, 375);
    cmdCancel->SetName("cmdOK", 1);
    cmdCancel->SetCaption("&Cancel");
    cmdCancel->Move(2655, 2790 + lower, 1155, 375);
    SetDefaultButton(cmdOK);
    SetCancelButton(cmdCancel);

    for (ax::Label* label : findChildren<ax::Label*>())
        label->setWordWrap(false);

    // The tab order follows the layout on screen, so chkPerso[3] comes before chkPerso[2]. The
    // controls of the wide form are added under a test because the narrow form has none to put in
    // the chain.
    std::vector<QWidget*> order{txtPerso[3], txtPerso[0]};
    if (w)
        order.push_back(txtPerso[6]);
    order.insert(order.end(), {txtPerso[1], txtPerso[2], chkPerso[0], chkPerso[1], chkPerso[3], chkPerso[2]});
    if (w)
        order.insert(order.end(), {optOptimizations[0], optOptimizations[1]});
    order.insert(order.end(),
                 {txtPerso[4], txtPerso[5], chkPerso[4], txtPerso[7], optAsciiHex[0], optAsciiHex[1], cmdOK, cmdCancel});
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
    // Click focus keeps the up-downs out of the Tab chain, so Tab goes from one box to the next.
    for (ax::UpDown* updown : updPerso)
        if (updown)
            updown->setFocusPolicy(Qt::ClickFocus);
}

// Connects the controls to handlers that take a control index. The loop variable is captured by
// value, so each connection keeps its own index.
void CPFAdvancedFileForm::Wire()
{
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(txtPerso.size()); ++i) {
        ax::TextBox* box = txtPerso[static_cast<std::size_t>(i)];
        // Skips the gap at index 6 in the narrow form.
        if (!box)
            continue;
        connect(box, &ax::TextBox::Change, this, [this, i] { txtPerso_Change(i); });
        // KeyAscii is passed on by reference, so a handler that sets it to 0 changes the sender's
        // value.
        connect(box, &ax::TextBox::KeyPress, this, [this, i](std::int16_t& KeyAscii) { txtPerso_KeyPress(i, KeyAscii); });
    }
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(chkPerso.size()); ++i)
        connect(chkPerso[static_cast<std::size_t>(i)], &ax::CheckBox::Click, this, [this, i] { chkPerso_Click(i); });
    for (std::int16_t i = 0; i < 2; ++i) {
        connect(optAsciiHex[static_cast<std::size_t>(i)], &ax::OptionButton::Click, this,
                [this, i] { optAsciiHex_Click(i); });
        if (m_wide)
            connect(optOptimizations[static_cast<std::size_t>(i)], &ax::OptionButton::Click, this,
                    [this, i] { optOptimizations_Click(i); });
    }
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(0); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdOK_Click(1); });
}

// Finds a control by its name and index: "txtPerso" with 3 looks for "txtPerso(3)", while a
// negative index uses the bare name. The search goes through nested parents too, so it reaches the
// options inside the frame and the holder. Gives null when nothing matches.
QObject* CPFAdvancedFileForm::Control(const QString& name, int index) const
{
    const QString full = index < 0 ? name : QString("%1(%2)").arg(name).arg(index);
    return findChild<QWidget*>(full);
}

// Loads the profile into the controls. The values are first copied to locals, since filling a box
// can run a handler that writes the owner's live fields, possibly the very strings that args
// points to. A null pointer counts as empty text, 0 or Signing_Speed.
void CPFAdvancedFileForm::Init(const FileProfileArgs& args)
{
    Procedure("Init", [&] {
        auto text = [](const QString* p) { return p ? *p : QString(); };
        auto check = [](const std::int16_t* p) { return p ? *p : std::int16_t{0}; };
        // The pointers may name the live values that the handlers below write.
        const QString keys = text(args.newKeys), keys2048 = text(args.newKeys2048), pub = text(args.newPubSpace),
                      pri = text(args.newPriSpace), file = text(args.newFilename), transPort = text(args.newTransPort),
                      pinAttempts = text(args.newPINAttempts), unblockAttempts = text(args.newUnblockAttempts);
        const std::int16_t capi = check(args.newCAPI), pkcs11 = check(args.newPKCS11), genKey = check(args.newGenKey),
                           protMode = check(args.newProtMode), setTransPort = check(args.newSetTransPort);
        const std::int32_t favorSpeed = args.newFavorSpeed ? *args.newFavorSpeed : Signing_Speed;

        // Both members must be set before the controls are filled: txtPerso_Change raises an error
        // without m_cv, and chkPerso_Click compares m_totalVal with the space required.
        m_cv = args.CV;
        m_totalVal = text(args.newTotalVal);

        txtPerso[0]->SetText(keys);
        if (m_wide)
            txtPerso[6]->SetText(keys2048);
        txtPerso[1]->SetText(pri);
        txtPerso[2]->SetText(pub);
        txtPerso[3]->SetText(file);
        // The up-downs take their values from the boxes, read back after the change handler may
        // have adjusted the text. Index 6 is null in the narrow form, and the test on updPerso
        // also protects the access to txtPerso[6].
        for (int i : {0, 6, 1, 2}) {
            const auto k = static_cast<std::size_t>(i);
            if (updPerso[k])
                updPerso[k]->SetValue(TextWholeNumber(txtPerso[k]->Text()));
        }

        chkPerso[0]->SetValue(capi);
        chkPerso[1]->SetValue(pkcs11);
        chkPerso[2]->SetValue(genKey);
        chkPerso[3]->SetValue(protMode);

        txtPerso[4]->SetText(pinAttempts);
        txtPerso[5]->SetText(unblockAttempts);
        // txtPerso_Change ignores these two boxes, so the up-down value is brought into range
        // here: 20 gives 15, and 0 gives 1 for PIN attempts but stays 0 for unblock attempts.
        // Comparing as double first means that ToInt32 never gets a number outside the range.
        for (std::size_t k : {4u, 5u}) {
            const double n = TextNumber(txtPerso[k]->Text());
            updPerso[k]->SetValue(
                n > updPerso[k]->Max() ? updPerso[k]->Max() : n < updPerso[k]->Min() ? updPerso[k]->Min() : ax::ToInt32(n));
        }

        chkPerso[4]->SetValue(setTransPort);
        txtPerso[7]->SetText(transPort);

        // Without a connected card the switch keeps its profile value.
        if (m_cv) {
            if (IOPLib::CardPtr iop = ConnectedIop(*m_cv)) {
                if (iop->CanGenerateKeys()) {
                    chkPerso[2]->SetEnabled(true);
                } else {
                    // The wide form clears the owner's value directly, without depending on the
                    // Click of the switch below.
                    if (m_wide)
                        m_cv->m_KeyGen = 0;
                    chkPerso[2]->SetEnabled(false);
                    chkPerso[2]->SetValue(0);
                }
            }
        }

        if (m_wide) {
            if (favorSpeed == Signing_Speed) {
                optOptimizations[0]->SetValue(true);
                optOptimizations[1]->SetValue(false);
            } else {
                optOptimizations[0]->SetValue(false);
                optOptimizations[1]->SetValue(true);
            }
        }
    });
}

// Shows an error box through the owner, so it can be used only after Init has supplied one.
void CPFAdvancedFileForm::Message(const QString& text, std::int32_t icon, const QString& title)
{
    if (!m_cv)
        throw ax::RuntimeError(ax::errNoObject, kModuleName);
    handleMsgBox(*m_cv, ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardError), ErrorMsg, 1, text, icon, 0, 0, title,
                 title, true);
}

// Carries the key counts and space sizes to the owner while the user types, not on OK, so that the
// graph follows the entry. The filename, the PIN counts and the transport key are left alone here.
void CPFAdvancedFileForm::txtPerso_Change(std::int16_t Index)
{
    Procedure("txtPerso_Change", [&] {
        if (Index != 0 && Index != 1 && Index != 2 && !(m_wide && Index == 6))
            return;
        const auto k = static_cast<std::size_t>(Index);
        ClampToRange(*txtPerso[k], *updPerso[k]);
        if (!m_cv)
            throw ax::RuntimeError(ax::errNoObject, kModuleName);
        // Read after the range call, so that the owner gets the text as that call left it.
        QString value = txtPerso[k]->Text();
        // A box is briefly empty while its number is being retyped; the owner's fields get "0"
        // instead of an empty text.
        if (value.isEmpty())
            value = "0";
        switch (Index) {
        case 0: m_cv->m_NumIDs = value; break;
        case 1: m_cv->m_PriSpace = value; break;
        case 2: m_cv->m_PubSpace = value; break;
        // Only index 6 can arrive here, as the test at the top turns the others away.
        default: m_cv->m_NumIDs_2048 = value; break;
        }
        m_cv->UpdateTotalGraph();
    });
}

// Filters typing by box, where a KeyAscii of 0 swallows the key. In the filename and transport key
// boxes Enter moves on like Tab. The key box lets backspace and Tab through and filters the rest
// in hex mode only. Pasted text does not depend on this filter: GetBinaryTransportKey tests the
// characters again.
void CPFAdvancedFileForm::txtPerso_KeyPress(std::int16_t Index, std::int16_t& KeyAscii)
{
    Procedure("txtPerso_KeyPress", [&] {
        if (Index == 7) {
            if (KeyAscii == 13) {
                KeyAscii = 0;
                ax::SendKeys("{TAB}");
            } else if (KeyAscii != 8 && KeyAscii != 9 && !optAsciiHex[0]->Value()) {
                HexKeyFilter(KeyAscii);
            }
        } else if (Index == 3) {
            if (KeyAscii == 13) {
                KeyAscii = 0;
                ax::SendKeys("{TAB}");
            }
        } else {
            DigitFilter(KeyAscii);
        }
    });
}

// Acts on key generation (2) and protected mode (3); the other switches have no immediate effect.
void CPFAdvancedFileForm::chkPerso_Click(std::int16_t Index)
{
    Procedure("chkPerso_Click", [&] {
        if (Index == 2) {
            if (!m_cv)
                throw ax::RuntimeError(ax::errNoObject, kModuleName);
            if (chkPerso[2]->Value() == 1) {
                // The requirement of the profile as it stands, before the switch counts.
                if (TextNumber(m_totalVal) >= m_cv->GetPersonalizeSpaceRequired()) {
                    m_cv->m_KeyGen = 1;
                    m_cv->UpdateTotalGraph();
                } else {
                    Message(kNoSpace, kExclamation, "Zeph");
                    chkPerso[2]->SetValue(0);
                }
            } else {
                m_cv->m_KeyGen = chkPerso[2]->Value();
                m_cv->UpdateTotalGraph();
            }
        } else if (Index == 3) {
            // The visibility test keeps Init from raising a caution while it fills a form that is
            // not yet shown. Which caution applies depends on the new state: switched on, it
            // concerns PKCS #11; switched off, CryptoAPI.
            if (chkPerso[3]->Value() == 1 && isVisible() && chkPerso[1]->Value() == 1)
                Message(CPFAdvancedForm::kCautionA, kExclamation, "Zeph");
            if (chkPerso[3]->Value() == 0 && isVisible() && chkPerso[0]->Value() == 1)
                Message(CPFAdvancedForm::kCautionB, kExclamation, "Zeph");
        }
    });
}

// Both options lead here, and the state of the first one decides, so the index is not needed.
void CPFAdvancedFileForm::optOptimizations_Click(std::int16_t)
{
    Procedure("optOptimizations_Click", [&] {
        if (!m_cv)
            throw ax::RuntimeError(ax::errNoObject, kModuleName);
        m_cv->m_FavorSpeed = optOptimizations[0]->Value() ? Signing_Speed : Card_Space;
        m_cv->UpdateTotalGraph();
    });
}

void CPFAdvancedFileForm::optAsciiHex_Click(std::int16_t Index)
{
    Procedure("optAsciiHex_Click", [&] {
        changeHexAscii(*txtPerso[7], static_cast<std::int16_t>(Index & 1));
        // Eight characters and sixteen hex digits describe the same eight bytes.
        txtPerso[7]->SetMaxLength(Index == 0 ? 8 : 16);
    });
}

// Turns the text of the key box into bytes, going through hex when Ascii is chosen. bKey is
// emptied first, so a rejected text leaves it empty, which ValidDataInput recognises by the size.
void CPFAdvancedFileForm::GetBinaryTransportKey(ax::TextBox& txt, ax::OptionButton& optAscii,
                                                std::vector<std::uint8_t>& bKey)
{
    QString hex = txt.Text();
    if (optAscii.Value())
        hex = AsciiStringToHexString(hex);
    bKey.clear();
    // A pasted text with other characters spells no key.
    if (!isHex(hex))
        return;
    HexStringToByteArray(hex, bKey, false, 8);
}

// Index 0 is OK and 1 is Cancel. The form is hidden, not destroyed, so its controls can still be
// read afterwards, and bOK tells how it was closed. If a check fails, the form stays open for
// correction.
void CPFAdvancedFileForm::cmdOK_Click(std::int16_t Index)
{
    Procedure("cmdOK_Click", [&] {
        if (Index == 0) {
            // Switching to hex runs optAsciiHex_Click, which converts the key text, so the checks
            // below work on the hex form and an accepted key is left in the box as hex.
            if (optAsciiHex[0]->Value())
                optAsciiHex[1]->SetValue(true);
            if (ValidDataInput()) {
                bOK = true;
                hide();
            }
        } else {
            bOK = false;
            hide();
        }
    });
}

// Goes through the rules without stopping at the first failure, so the user sees a message for
// each broken rule in one pass. Needs the owner from Init, because Message reports through it.
bool CPFAdvancedFileForm::ValidDataInput()
{
    return Procedure("ValidDataInput", [&] {
        bool ok = true;
        // Only ever sets ok to false, so a later rule that passes cannot hide an earlier failure.
        auto rule = [&](bool fails, const char* text, std::int32_t icon = kExclamation) {
            if (fails) {
                Message(text, icon, kPersonalizeTitle);
                ok = false;
            }
        };
        auto number = [&](int i) { return TextNumber(txtPerso[static_cast<std::size_t>(i)]->Text()); };
        if (m_wide) {
            rule(number(0) < 0, "Number of Private 1024 Keys cannot be less than 0");
            rule(number(6) < 0, "Number of Private 2048 Keys cannot be less than 0");
            rule(number(0) > 15, "Number of Private 1024 Keys cannot be greater than 15");
            rule(number(6) > 15, "Number of Private 2048 Keys cannot be greater than 15");
            // Either count may be 0 but not both: 0 and 2 pass, 0 and 0 fail.
            rule(number(0) + number(6) == 0, "Total number of Private Keys cannot be less than 1");
        } else {
            rule(number(0) < 1, "Number of Private Keys cannot be less than 1");
            rule(number(0) > 15, "Number of Private Keys cannot be greater than 15");
        }
        // The up-downs of both spaces go down to 0, and Build starts them there, so this is where
        // a space left at 0 is refused.
        rule(number(2) < 1, "Public Space cannot be less than 1");
        rule(number(1) < 1, "Private Space cannot be less than 1");
        rule(number(4) < 1, "Number of Pin Attempts cannot be less than 1");
        rule(number(4) > 15, "Number of Pin Attempts cannot be greater than 15");
        rule(number(5) < 0, "Number of unblock Pin Attempts cannot be less than 0");
        rule(number(5) > 15, "Number of unblock Pin Attempts cannot be greater than 15");
        const bool setKey = chkPerso[4]->Value() == 1;
        const QString key = txtPerso[7]->Text();
        rule(setKey && key.size() < 8, kInvalidKey, kCritical);
        // An empty key has already failed the length rule. For other texts the decoded bytes are
        // counted too, since a text can be long enough and still contain characters that are not
        // hex, which decode to no bytes.
        if (setKey && !key.isEmpty()) {
            std::vector<std::uint8_t> bytes;
            GetBinaryTransportKey(*txtPerso[7], *optAsciiHex[0], bytes);
            rule(bytes.size() != 8, kInvalidKey, kCritical);
        }
        rule(chkPerso[0]->Value() == 0 && chkPerso[1]->Value() == 0, "Either CryptoAPI or PKCS #11 must be enabled",
             m_wide ? kCritical : kExclamation);
        return ok;
    });
}

frmCPFAdvancedFile::frmCPFAdvancedFile(Zeph& owner) : CPFAdvancedFileForm(owner, "frmCPFAdvancedFile", false) {}

frmCPFAdvancedFile2048::frmCPFAdvancedFile2048(Zeph& owner)
    : CPFAdvancedFileForm(owner, "frmCPFAdvancedFile2048", true)
{
}

// Gives a wrapper holding a function that creates the form; the form itself is built when the
// wrapper calls it with an owner. for2048 is captured by value because the function outlives this
// call.
std::unique_ptr<FileProfileDialog> MakeFileProfileDialog(bool for2048)
{
    using Dialog = FormProfileDialog<FileProfileDialog, FileProfileArgs, CPFAdvancedFileForm>;
    // The return type is spelled out because the two branches return different pointer types, from
    // which none could be deduced.
    return std::make_unique<Dialog>([for2048](Zeph& cv) -> CPFAdvancedFileForm* {
        if (for2048)
            return new frmCPFAdvancedFile2048(cv);
        return new frmCPFAdvancedFile(cv);
    });
}

} // namespace vrlZeph
