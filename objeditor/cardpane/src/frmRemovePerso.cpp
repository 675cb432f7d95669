/*
 * Collects three card keys and a transport key, the latter entered as text or as hex. Two buttons
 * hand the choice of keys to the owner, one through SelectKey2Proc and the other through
 * SelectKeyProc. The constructor sets up the controls, and Init then stores the reader and decides
 * whether the second button is offered.
 */
#include "vrlZeph/frmRemovePerso.h"

#include "Procedure.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/modMain.h"

#include "ax/StdControls.h"

namespace vrlZeph {

frmRemovePerso::frmRemovePerso(Zeph& owner)
    : ZephDialog(owner, "frmRemovePerso", "Remove Personalization", 4800, 4020)
{
    static const char* const names[3] = {"AUTH Key:", "MAC Key:", "KEK Key:"};
    // Rows are 450 apart, so the boxes stand at 120, 570 and 1020, each with its label 30 lower to
    // line up with the text.
    for (int i = 0; i < 3; ++i) {
        auto* label = new ax::Label(this);
        label->SetName("lblKey", i);
        label->Move(120, 150 + i * 450, 1200, 285);
        label->SetCaption(names[i]);
        auto* box = new ax::TextBox(this);
        box->SetName("txtKey", i);
        box->Move(1320, 120 + i * 450, 3240, 330);
        box->SetMaxLength(32);
        box->SetPasswordChar("*");
        txtKey.push_back(box);
    }
    auto* transport = new ax::TextBox(this);
    transport->SetName("txtTransportKey", 0);
    transport->Move(1320, 1680, 3240, 330);
    transport->SetMaxLength(16);
    transport->SetPasswordChar("*");
    txtTransportKey.push_back(transport);
    const char* optionCaptions[2] = {"&Ascii", "&HexString"};
    for (int i = 0; i < 2; ++i) {
        auto* option = new ax::OptionButton(this);
        option->SetName("optAsciiHex", i);
        option->Move(1320 + i * 1500, 2100, 1400, 300);
        option->SetCaption(optionCaptions[i]);
        optAsciiHex.push_back(option);
        // The captured index tells changeHexAscii the form wanted: 0 for Ascii, 1 for HexString.
        connect(option, &QRadioButton::clicked, this, [this, i] {
            Procedure("frmRemovePerso.optAsciiHex_Click",
                      [&] { changeHexAscii(*txtTransportKey[0], static_cast<std::int16_t>(i)); });
        });
    }
    // HexString is the form at the start. Setting it from code does not emit clicked, so
    // changeHexAscii does not run here and the box keeps the limit of 16 set above.
    optAsciiHex[1]->setChecked(true);
    cmdSelect.push_back(AddButton("cmdSelect", 0, "Select &Keys...", 120, 2640, 1800));
    cmdSelect.push_back(AddButton("cmdSelect", 1, "Select &Key...", 2040, 2640, 1800));
    cmdOK = AddButton("cmdOK", -1, "OK", 2160, 3240);
    cmdCancel = AddButton("cmdCancel", -1, "Cancel", 3480, 3240);
    connect(cmdSelect[0], &QPushButton::clicked, this, [this] {
        Procedure("frmRemovePerso.cmdSelect_Click", [&] {
            // The dialog may have lost its owner, and the click then does nothing.
            if (Owner())
                Owner()->SelectKey2Proc();
        });
    });
    connect(cmdSelect[1], &QPushButton::clicked, this, [this] {
        Procedure("frmRemovePerso.cmdSelect_Click", [&] {
            if (Owner())
                Owner()->SelectKeyProc();
        });
    });
    // Removing the personalisation comes with the personalisation work; both buttons close for now.
    connect(cmdOK, &QPushButton::clicked, this, &QWidget::hide);
    connect(cmdCancel, &QPushButton::clicked, this, &QWidget::hide);
    Loaded = true;
}

frmRemovePerso::~frmRemovePerso()
{
    for (ax::TextBox* box : txtKey)
        box->clear();
    // The transport key has a list of its own, so the loop above does not reach it.
    txtTransportKey[0]->clear();
}

bool frmRemovePerso::Init(const QString& strReader, Zeph& cv)
{
    // The True at the end of the body is passed out through Procedure, so it is given only when
    // both steps went through.
    return Procedure("frmRemovePerso.Init", [&] {
        m_strReader = strReader;
        // The single-key button is shown only when the control's SelectKey is on.
        cmdSelect[1]->SetVisible(cv.SelectKey());
        return true;
    });
}

} // namespace vrlZeph
