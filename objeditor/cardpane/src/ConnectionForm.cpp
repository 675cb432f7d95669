// The form children that the reader connection and card recognition drive,
// and the wiring of the card and reader events.
#include "vrlZeph/Zeph.h"

#include "Place.h"
#include "Procedure.h"

#include "ax/PictureBox.h"
#include "ax/StdControls.h"

namespace vrlZeph {

void Zeph::BuildConnectionControls()
{
    // The captions of the pane containers: a status line at the foot of each tab's page, above
    // the page's contents, so that it shows when the tab switch hides them; beside the digital-ID
    // tree, below its buttons, on the first tab.
    for (int i = 0; i <= TabGINA; ++i) {
        auto* caption = Place<ax::Label>(vsTabMain->Page(i), "frmTab", i, 120, 5745, 5580, 510);
        caption->setWordWrap(false);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        if (i == TabDigitalIDs) {
            caption->Move(4560, 3840, 1200, 2385);
            caption->setWordWrap(true);
            caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        }
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);
        caption->raise();
        frmTab.push_back(caption);
    }
    // The Java-card pane's bottom row of buttons fills the Personalize tab's foot: the
    // status line shows there only over the other pages.
    auto followPage = [this](int page) { frmTab[TabPersonalize]->setVisible(page != 2); };
    connect(vsTabPerso, &QTabWidget::currentChanged, this, followPage);
    followPage(vsTabPerso->currentIndex());

    // Card tab: the space labels of the private and the public space.
    QWidget* card = picTabs[TabCard];
    lblSpace.push_back(Place<ax::Label>(card, "lblSpace", 0, 1440, 1560, 2400, 255, "0 / 0 bytes used"));
    lblSpace.push_back(Place<ax::Label>(card, "lblSpace", 1, 1440, 3480, 2400, 255, "0 / 0 bytes used"));

    // The file-system card's personalisation page: required and available space, the PIN boxes of a profile.
    // The space display under the logon frame: the caption, the pie between
    // the faces shpSpace(4) (top) and shpSpace(5) (bottom), the figures.
    QWidget* filePage = vsTabPerso->Page(0);
    PlaceOnForm<ax::PictureBox>(filePage, "picFileSpace", -1);
    lblLabels[27] = PlaceOnForm<ax::Label>(filePage, "lblLabels", 27, "Space Required: 0 bytes");
    lblSpace.push_back(PlaceOnForm<ax::Label>(filePage, "lblSpace", 2, "0 / 0 bytes"));
    for (ax::Label* label : {lblLabels[27], lblSpace[2]}) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->raise();
    }
    shpSpace[4]->Move(255, 300, 1875, 855);
    shpSpace[5]->Move(255, 420, 1875, 855);

    // PIN tab: old, new and confirmed PINs in the three frames (box 6 is not used).
    const int frameOf[9] = {0, 0, 0, 1, 1, 1, -1, 2, 2};
    for (int i = 0; i < 9; ++i) {
        QWidget* parent = frameOf[i] < 0 ? picTabs[TabPIN] : static_cast<QWidget*>(fraPINS[frameOf[i]]);
        auto* box = PlaceOnForm<ax::TextBox>(parent, "txtChange", i);
        box->SetPasswordChar("*");
        if (frameOf[i] < 0)
            box->SetVisible(false);
        txtChange.push_back(box);
    }
    comChange[0]->SetCaption("Change &PIN");
    comChange[0]->SetVisible(true);
    comChange[5]->SetCaption("Change &Keys...");
    comChange.push_back(PlaceOnForm<ax::CommandButton>(fraPINS[0], "comChange", 6, "PIN Policy..."));
    comChange[6]->SetVisible(false);
    BuildPinTab();

    BuildCardPaneControls();
}

void Zeph::WatchCardEvents()
{
    if (m_sys) {
        connect(m_sys.get(), &IOPLib::System::CardInserted, this,
                [this](const QString& reader) { m_sys_CardInserted(reader); });
        connect(m_sys.get(), &IOPLib::System::CardRemoved, this,
                [this](const QString& reader) { m_sys_CardRemoved(reader); });
        connect(m_sys.get(), &IOPLib::System::ReaderRemoved, this,
                [this](const QString& reader) { m_sys_ReaderRemoved(reader); });
    }
    for (std::size_t i = 0; i < optAsciiHex.size(); ++i)
        connect(optAsciiHex[i], &QRadioButton::clicked, this,
                [this, i] { optAsciiHex_Click(static_cast<std::int16_t>(i)); });
    WireTransportKeys();
    for (std::size_t i = 0; i < cmdSelect.size(); ++i)
        connect(cmdSelect[i], &QPushButton::clicked, this,
                [this, i] { cmdSelect_Click(static_cast<std::int16_t>(i)); });
}

} // namespace vrlZeph
