// The main tab strip: what leaving and entering each tab does, SetTab, the
// notice on the PIN tab's disabled controls and the logo's double click.
#include "vrlZeph/Zeph.h"

#include "Procedure.h"

#include "ax/Convert.h"
#include "ax/Runtime.h"

#include <QEvent>
#include <QMouseEvent>

namespace vrlZeph {

// Finishes the old tab's work before preparing the new one. It does not refuse a switch: the third
// argument is unnamed and neither tab number is changed.
void Zeph::vsTabMain_Switch(std::int16_t& OldTab, std::int16_t& newTab, std::int16_t&)
{
    Procedure("vsTabMain_Switch", [&] {
        QString empty;
        emit StatusMsg(empty);

        switch (OldTab) {
        case TabPersonalize: {
            // A run's own disconnection leaves the tab: the question waits for the run's end.
            const std::int16_t page = vsTabPerso->CurrTab();
            // Page 1 has no profile to write. The mark is cleared before SaveProfile, so a further
            // switch during that call does not ask again, and a declined save is not offered a
            // second time. During a run the mark stays set.
            if (page != 1 && m_bProfileChanged && !m_bPersonalizing) {
                m_bProfileChanged = false;
                if (SaveProfile()) {
                    // Each page has its own writer: page 0 uses WriteCPFFileFile, page 2
                    // WriteCPFFile.
                    if (page == 0)
                        WriteCPFFileFile(m_strProfileFile);
                    else if (page == 2)
                        WriteCPFFile(m_strProfileFile);
                }
            }
            break;
        }
        case TabGINA:
            if (m_CardState == 2 && m_cciCard)
                m_cciCard->Refresh();
            break;
        default:
            break;
        }

        switch (newTab) {
        case TabCard:
            // The page shows only for state 2 with the card space read; in every other known state
            // the message below tells why it is blank. When the page does show, the empty text
            // clears an earlier message.
            picTabs[TabCard]->SetVisible(m_CardState == 2 && m_bCardSpaceRead);
            switch (m_CardState) {
            case 0:
                SetErrorMsg("Not connected");
                break;
            case 1:
                SetErrorMsg("Not personalized");
                break;
            case 2:
                SetErrorMsg(m_bCardSpaceRead ? QString() : QString("Cannot display, PIN not verified"));
                break;
            default:
                break;
            }
            break;
        case TabPIN:
            picTabs[TabPIN]->SetVisible(m_CardState == 1 || m_CardState == 2);
            break;
        case TabPersonalize:
            // Entering starts with no pending change, so only edits made from here on raise the
            // question when leaving.
            m_bProfileChanged = false;
            if (m_interfaceStyle != AdminStyle)
                break;
            if (m_CardState == 1 || m_CardState == 2) {
                vsTabPerso->SetVisible(true);
                IOPLib::CardPtr iop = m_cciCard->GetIOPCard();
                // The name is tested before the type, so such a card gets page 1 whatever its
                // CardType. Otherwise type 2, for example, opens page 0 and type 3 page 2; an
                // unlisted type keeps the current page.
                if (iop->CardName().contains("morvalis 4k")) {
                    vsTabPerso->SetCurrTab(1);
                } else {
                    switch (iop->CardType()) {
                    case 1:
                    case 2:
                        vsTabPerso->SetCurrTab(0);
                        break;
                    case 3:
                    case 4:
                        vsTabPerso->SetCurrTab(2);
                        break;
                    default:
                        break;
                    }
                }
            } else {
                vsTabPerso->SetVisible(false);
            }
            break;
        case TabGINA:
            EnterLogonTab();
            break;
        default:
            break;
        }
    });
}

// Uses its own catch instead of Procedure, so a refused tab number is dropped without being
// reported.
void Zeph::SetTab(std::int16_t& newTab)
{
    try {
        vsTabMain->SetCurrTab(newTab);
    } catch (...) {
        // The strip keeps its tab.
    }
}

// Disabled controls do not handle a press themselves, so it arrives at the page, and this works
// out from the position which one was meant.
void Zeph::picTabs_MouseDown(std::int16_t Index, std::int16_t, std::int16_t, float X, float Y)
{
    Procedure("picTabs_MouseDown", [&] {
        if (m_interfaceStyle != AdminStyle || Index != TabPIN)
            return;
        // X and Y count from the page's corner in twips, as do the positions of controls placed
        // directly on it; a control inside a frame could not be tested this way. Edges count as
        // inside: fraPINS(0) at 120, 120 takes X from 120 to 5700 and Y from 120 to 2070.
        auto inside = [&](const ax::StdControl& c) {
            return c.Left() <= X && X <= c.Left() + c.Width() && c.Top() <= Y && Y <= c.Top() + c.Height();
        };
        auto notice = [&](const QString& message) {
            handleMsgBox(*this, ksmMsgBox, mwsOk, RecordValue(MsgKind::StandardMsg), StandardMsg, 2, message,
                         ax::vbInformation, ax::vbOKOnly, 0, "Zeph", "ZephZeph", false);
        };
        for (ax::Frame* frame : fraPINS) {
            // The visibility test matters because fraPINS(1) and fraPINS(2) lie on the same spot.
            if (!frame->Enabled() && frame->Visible() && inside(*frame))
                notice("The " + frame->Caption() + " frame is disabled because the card is not personalized");
        }
        ax::CommandButton* unblock = comChange[1];
        if (!unblock->Enabled() && unblock->Visible() && inside(*unblock))
            notice("The " + unblock->text() + " button is disabled because the card is not personalized");
    });
}

void Zeph::picLogo_DblClick()
{
    Procedure("picLogo_DblClick", [&] { emit ShowAbout(); });
}

namespace {

// Mouse presses on a tab page and double clicks on the logo, as the form's events.
class TabStripEvents : public QObject {
public:
    // Being a child of the Zeph object, the filter is deleted with it, so m_z does not outlive its
    // target.
    TabStripEvents(Zeph& z) : QObject(&z), m_z(z) {}

    // Returns false on every path, so the watched widget still receives the event.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick && watched == m_z.picLogo) {
            m_z.picLogo_DblClick();
            return false;
        }
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        for (std::size_t i = 0; i < m_z.picTabs.size(); ++i) {
            if (watched != m_z.picTabs[i])
                continue;
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Button codes are 2 for right, 4 for middle and 1 for any other. The shift value adds
            // 1 for Shift, 2 for Ctrl and 4 for Alt, so Ctrl with Alt gives 6.
            const std::int16_t button = mouse->button() == Qt::RightButton ? 2 : mouse->button() == Qt::MiddleButton ? 4 : 1;
            std::int16_t shift = 0;
            if (mouse->modifiers() & Qt::ShiftModifier)
                shift |= 1;
            if (mouse->modifiers() & Qt::ControlModifier)
                shift |= 2;
            if (mouse->modifiers() & Qt::AltModifier)
                shift |= 4;
            const QPointF at = mouse->position();
            // The index in picTabs doubles as the tab number, and Qt's pixels are turned into
            // twips to match the layout.
            m_z.picTabs_MouseDown(static_cast<std::int16_t>(i), button, shift,
                                  static_cast<float>(ax::PixelsToTwips(at.x())),
                                  static_cast<float>(ax::PixelsToTwips(at.y())));
        }
        return false;
    }

private:
    Zeph& m_z;
};

} // namespace

// Needs the pages and the logo to exist already. Call it once: a second call would add another
// filter, and each press would be handled twice.
void Zeph::WireTabStrip()
{
    auto* events = new TabStripEvents(*this);
    for (ax::PictureBox* page : picTabs)
        page->installEventFilter(events);
    picLogo->installEventFilter(events);
}

} // namespace vrlZeph
