// The card tab: the card label and its Apply button, the four feature flags,
// the object chart and the private and public space figures; and the bytes
// that a card directory takes.
#include "vrlZeph/CardPane.h"
#include "vrlZeph/Zeph.h"

#include "Place.h"
#include "Recognition.h"
#include "Procedure.h"

#include "ax/Convert.h"
#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Runtime.h"
#include "qtapp/Font.h"

#include <algorithm>
#include <initializer_list>

// Fills the card tab's controls from the connected card, writes an edited label back and adds up
// directory sizes. The controls must be built first, because a refresh indexes into the lists made
// there. A refresh reads the label and flags, then lets SetSizeBars put the space figures as text
// into the shapes' tags; the captions and the pies' free shares are worked out from those tags, so
// that order matters. TimedSteps repeats steps after a time-out for the refresh and for the
// recursive directory sum. BeginTransaction and EndTransaction are paired around this work, and
// the pairs nest.
extern "C" ax::Control* AxCreateControl(const char* progId, QWidget* parent);

namespace vrlZeph {
namespace {

ChartFactory g_chartFactory;

constexpr int kTimeoutCode = 121;       // the card I/O layer's last error of a card gone silent
constexpr int kSilentRetries = 5;       // failures below this count are retried without a word
constexpr const char* kTimeoutQuestion = "Timeout on card.  Do you want to try again?";

// The error number of the exception being handled (0 when it has none).
long CurrentErrorNumber()
{
    // Rethrowing is the way to inspect the exception in flight, so this may be called only from
    // inside a catch block; with no exception being handled, the bare throw would end the program.
    try {
        throw;
    } catch (const ax::RuntimeError& e) {
        return e.Number();
    } catch (...) {
        return 0;
    }
}

// The last-error code of the card's I/O object; 0 when it cannot be read.
std::int32_t LastErrorCode(Zeph& z)
{
    // This runs inside TimedSteps' catch block, so an exception from the card objects is swallowed
    // here; otherwise it would replace the error being classified. A missing card, I/O card or
    // status also gives 0, which does not count as a time-out.
    try {
        if (z.m_cciCard)
            if (IOPLib::CardPtr iop = z.m_cciCard->GetIOPCard())
                if (IOPLib::StatusPtr status = iop->GetLastError())
                    return status->Code();
    } catch (...) {
    }
    return 0;
}

// Rounds up to a multiple of 4, leaving exact multiples as they are: 5 has remainder 1 and gains 3
// to give 8, while 8 has its remainder 0 replaced by 4 and gains nothing. Throws the overflow
// error when the sum leaves 32 bits.
std::int32_t RoundUp4Checked(std::int32_t size)
{
    std::int32_t r = size % 4;
    if (r == 0)
        r = 4;
    std::int32_t rounded = 0;
    if (__builtin_add_overflow(size, 4 - r, &rounded))
        throw ax::RuntimeError(ax::errOverflow, kModuleName);
    return rounded;
}

// On overflow the total already holds the wrapped sum when the error is thrown, so a caller that
// may repeat or abandon the step should add into a local copy.
void Add(std::int32_t& total, std::int32_t amount)
{
    if (__builtin_add_overflow(total, amount, &total))
        throw ax::RuntimeError(ax::errOverflow, kModuleName);
}

// The steps of one procedure with the time-out question: a step that times
// out is repeated silently four times, then the user is asked; Yes repeats
// it, No skips it. Any other error goes to the error-trap kit and ends the
// procedure.
class TimedSteps {
public:
    // Skipped means the user declined another try, and nothing is reported; Failed means another
    // error that was passed to the error trap. Callers that ignore the result simply go on with
    // the next step.
    enum Result { Done, Skipped, Failed };

    // errorNumberCounts: error 57 counts as a time-out, not only LastError 121.
    // resetOnAsk: the counter starts again after each question.
    TimedSteps(Zeph& z, const char* procedure, bool errorNumberCounts, bool resetOnAsk)
        : m_z(z), m_procedure(procedure), m_errorNumberCounts(errorNumberCounts), m_resetOnAsk(resetOnAsk)
    {
    }

    // Runs the body until it succeeds, fails otherwise than by a time-out, or is declined by the
    // user. The body may run several times, so it must leave no partial result that a repeat would
    // count twice.
    template <class F>
    Result Run(F&& body)
    {
        for (;;) {
            try {
                // The scope lives only as long as one attempt and is gone before the catch block
                // runs.
                errortrap::Scope scope(std::string(kModuleName) + "." + m_procedure);
                body();
                return Done;
            } catch (...) {
                const bool timeout = (m_errorNumberCounts && CurrentErrorNumber() == RUDEdi::kDeviceError) ||
                                     LastErrorCode(m_z) == kTimeoutCode;
                if (!timeout) {
                    TrapCurrentError(m_procedure);
                    return Failed;
                }
            }
            // The counter belongs to the object and success does not clear it, so time-outs in
            // different steps of a procedure add up. The fifth one asks. Without resetOnAsk every
            // later time-out asks at once; with it, four more are silent after each question.
            if (++m_counter < kSilentRetries)
                continue;
            if (m_resetOnAsk)
                m_counter = 0;
            if (!AskRetry())
                return Skipped;
        }
    }

private:
    bool AskRetry()
    {
        // Only an answer of Yes repeats the step; whatever else the message box returns counts as
        // No.
        return handleMsgBox(m_z, m_z.ksmMsgBox, mwsYesNo, RecordValue(MsgKind::TimeoutError), ErrorMsg, 4,
                            kTimeoutQuestion, ax::vbQuestion, ax::vbYesNo, 0, "Zeph", "Zeph", true) == ax::vbYes;
    }

    Zeph& m_z;
    const char* m_procedure;
    bool m_errorNumberCounts;
    bool m_resetOnAsk;
    int m_counter = 0;
};

// A factory that has been set takes precedence over the ActiveX control. The tab works without a
// chart, so users of chartObjects test it for null.
ax::Control* CreateChart(QWidget* parent)
{
    if (g_chartFactory)
        return g_chartFactory(kChartProgId, parent);
    return AxCreateControl(kChartProgId, parent);
}

// The leading decimal number of a shape's value.
double Figure(const ax::Shape* shape)
{
    return ax::Val(shape->Tag());
}

// The free part of the total, as 0.25 for tags "3000" and "12000". A total of 0 would divide by
// zero, so the free figure itself is returned then, which is 0 when both tags are "0".
float FreeShare(const ax::Shape* free, const ax::Shape* total)
{
    const double t = Figure(total);
    return static_cast<float>(t != 0 ? Figure(free) / t : Figure(free));
}

// A card-space figure as the card type stores it; false: nothing is stored.
bool StoredFigure(std::int32_t cardType, std::int32_t v, std::int32_t& stored)
{
    switch (cardType) {
    case 1:
    case 2:
        // Types 1 and 2 lose 60 bytes and stop at 0: 1000 gives 940, 59 gives 0. As free and total
        // are both reduced, their difference is unchanged while both are at least 60.
        stored = v >= 60 ? v - 60 : 0;
        return true;
    case 3:
    case 4:
        stored = v;
        return true;
    default:
        // The output is left untouched for other card types, so the caller must look at the result
        // before using it.
        return false;
    }
}

// Used space is not read from the card but is total minus free: tags "3000" and "12000" give "9000
// / 12000 bytes used".
QString UsedCaption(const ax::Shape* free, const ax::Shape* total)
{
    const double used = Figure(total) - Figure(free);
    return QString::number(used, 'f', 0) + " / " + total->Tag() + " bytes used";
}

} // namespace

// Hands back the factory that was in place so that a caller can restore it later. Setting an empty
// one makes CreateChart use the ActiveX control again. It affects charts created afterwards, not
// one that exists.
ChartFactory SetChartFactory(ChartFactory factory)
{
    ChartFactory previous = std::move(g_chartFactory);
    g_chartFactory = std::move(factory);
    return previous;
}

void Zeph::BuildCardPaneControls()
{
    QWidget* card = picTabs[TabCard];
    lblLabels[4] = PlaceOnForm<ax::Label>(card, "lblLabels", 4, "Card Label:");
    txtCardLabel->SetMaxLength(32);
    comCardLabelApply->SetToolTipText("Click to save card label");
    connect(comCardLabelApply, &ax::CommandButton::Click, this, [this] { comCardLabelApply_Click(); });

    // The order must match the flags array in RefreshCardPane, since a caption, its box and its
    // card member are tied only by index.
    const char* flagCaptions[] = {"CryptoAPI Enabled", "PKCS #11 Enabled", "Generate Keys on Card",
                                  "Protected Mode Enabled"};
    // Two rows of two: even indexes go left and the first two go on top, so index 3 lands at 3630,
    // 680.
    for (int i = 0; i < 4; ++i) {
        const double left = i % 2 == 0 ? 60 : 3630;
        const double top = i < 2 ? 400 : 680;
        auto* box = Place<ax::CheckBox>(card, "chkEnableds", i, left, top, 255, 255);
        // The boxes only show the card's state; the user cannot change a flag here.
        box->SetEnabled(false);
        chkEnableds.push_back(box);
        lblCheckbox.push_back(Place<ax::Label>(card, "lblCheckbox", i, left + 270, top + 15, 2100, 255,
                                               flagCaptions[i]));
    }

    // The form's font on the tab's texts.
    const QFont formFont = qtapp::FormFont();
    for (QWidget* w : std::initializer_list<QWidget*>{lblLabels[4], txtCardLabel, comCardLabelApply})
        w->setFont(formFont);
    // Sized to their texts: the right column's would reach past the tab's edge at a fixed width.
    for (ax::Label* label : lblCheckbox) {
        label->setFont(formFont);
        label->SetAutoSize(true);
    }
    lblLabels[4]->setWordWrap(false);

    chartObjects = CreateChart(card);
    if (chartObjects) {
        chartObjects->setObjectName("chartObjects");
        chartObjects->setGeometry(qRound(ax::TwipsToPixels(120)), qRound(ax::TwipsToPixels(1080)),
                                  qRound(ax::TwipsToPixels(5535)), qRound(ax::TwipsToPixels(2535)));
        chartObjects->setFont(formFont);
        chartObjects->InitProperties();
        chartObjects->show();
    }

    auto centred = [](ax::Label* label) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        return label;
    };
    lblLabels[11] = centred(Place<ax::Label>(card, "lblLabels", 11, 300, 3660, 1875, 255, "Private Space:"));
    lblLabels[10] = centred(Place<ax::Label>(card, "lblLabels", 10, 3000, 3660, 1875, 255, "Public Space:"));
    // Shares the top position 3660 with the two space headings, so only one or the other may be
    // visible; SetSizeBars switches them in opposite directions.
    lblV1Warning = Place<ax::Label>(card, "lblV1Warning", -1, 420, 3660, 4995, 735,
                                    "This card is personalized to an older format.  Although your existing "
                                    "credentials can still be used, you should consider repersonalizing your card "
                                    "to the latest format.");
    lblV1Warning->setWordWrap(true);
    lblV1Warning->SetVisible(false);

    // Shapes 0 and 1 belong to the private pie, 2 and 3 to the public one. Within each pair the
    // first tag holds the free figure and the second the total.
    const double pieLeft[] = {270, 270, 3000, 3000};
    const double pieTop[] = {4590, 4710, 4590, 4710};
    for (int i = 0; i < 4; ++i) {
        shpSpace[i]->Move(pieLeft[i], pieTop[i], 1875, 855);
        shpSpace[i]->SetVisible(false);
        // The tags are numbers kept as text; starting at "1" gives every pair a non-zero total
        // before the card has been read.
        shpSpace[i]->SetTag("1");
    }
    lblSpace[0]->Move(330, 5610, 1875, 195);
    lblSpace[1]->Move(3030, 5610, 1875, 195);
    for (int i = 0; i < 2; ++i) {
        centred(lblSpace[i]);
        // The system's face is wider than the form's: a smaller size keeps "n / m bytes used" in the box.
        QFont small = formFont;
        small.setPointSizeF(7.5);
        lblSpace[i]->setFont(small);
        lblSpace[i]->setWordWrap(false);
        lblSpace[i]->SetCaption("0 / 0 bytes");
    }

    // A square of the colour in a one-pixel black box: the frame drawn in the
    // text colour, the inside filled in the back colour (no style sheet, which
    // would give the box a style of its own).
    auto legendBox = [&](int index, double left, Qt::GlobalColor colour) {
        auto* box = Place<ax::Label>(card, "lblLabels", index, left, 5835, 195, 195);
        box->setFrameStyle(QFrame::Box | QFrame::Plain);
        box->setLineWidth(1);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::WindowText, Qt::black);
        box->setPalette(palette);
        // A label does not paint its Window colour unless automatic background filling is on, so
        // the square would stay uncoloured without this.
        box->setAutoFillBackground(true);
        box->SetVisible(false);
        lblLabels[index] = box;
    };
    legendBox(12, 1980, Qt::red);
    lblLabels[14] = Place<ax::Label>(card, "lblLabels", 14, 2280, 5835, 450, 195, "Used");
    lblLabels[14]->SetVisible(false);
    legendBox(13, 2790, Qt::green);
    lblLabels[15] = Place<ax::Label>(card, "lblLabels", 15, 3030, 5835, 450, 195, "Free");
    lblLabels[15]->SetVisible(false);
}

namespace {
// The card library's cause "the card does not support this operation".
constexpr std::int32_t kNotSupportedCause = 13;
} // namespace

void Zeph::RefreshCardPane()
{
    Procedure("RefreshCardPane", [&] {
        BeginTransaction();
        // A step failing otherwise is reported to the error-trap kit and skipped, so that a card
        // without some member (the older format has no label) still shows the rest.
        TimedSteps steps(*this, "RefreshCardPane", true, false);
        // The results of these steps are dropped on purpose: a skipped or failed step leaves its
        // control as it was and the refresh continues.
        steps.Run([&] { Status(*this, "Getting Card Information"); });
        // A member the card's format does not have (the older format's label) answers empty or off.
        auto unlessUnsupported = [](auto&& read, auto none) {
            try {
                return read();
            } catch (const ax::RuntimeError& e) {
                // Only the "not supported" error becomes the default value. Others are rethrown so
                // that the surrounding step can still recognise a time-out or report the error.
                if (e.Number() != RUDEdi::kCardLibraryBase + kNotSupportedCause)
                    throw;
                return none;
            }
        };
        steps.Run([&] {
            txtCardLabel->setText(unlessUnsupported([&] { return m_cciCard->Label(); }, QString()));
        });
        using Flag = bool (RUDEdi::Card::*)();
        const Flag flags[] = {&RUDEdi::Card::CryptoAPIEnabled, &RUDEdi::Card::PKCS11Enabled,
                              &RUDEdi::Card::KeyGenOnCard, &RUDEdi::Card::ProtectedMode};
        // Each flag is a step of its own, so one that fails does not cost the others. Its answer
        // is parked in the tag, and a flag that could not be read keeps its former tag for the
        // step that sets the boxes.
        for (int i = 0; i < 4; ++i)
            steps.Run([&] {
                const bool on = unlessUnsupported([&] { return ((*m_cciCard).*flags[i])(); }, false);
                chkEnableds[i]->SetTag(on ? "1" : "0");
            });
        steps.Run([&] {
            for (ax::CheckBox* box : chkEnableds)
                box->SetValue(box->Tag() == "1" ? 1 : 0);
        });
        // Must come before the pies, because it stores the figures that FreeShare reads from the
        // tags.
        SetSizeBars();
        ax::DoEvents();

        bool drawPies = false;
        // A card that is not personalised is not asked for its space. The older format, which
        // reports a public total of 0, gets no pies, and neither does a card whose read fails
        // here.
        steps.Run([&] { drawPies = m_cciCard->IsPersonalized() && m_cciCard->PublicTotalSpace() >= 1; });
        if (drawPies) {
            steps.Run([&] {
                DrawPie(picTabs[TabCard], shpSpace[0], shpSpace[1], FreeShare(shpSpace[0], shpSpace[1]), true);
            });
            steps.Run([&] {
                DrawPie(picTabs[TabCard], shpSpace[2], shpSpace[3], FreeShare(shpSpace[2], shpSpace[3]), false);
            });
        }
        if (chartObjects) {
            chartObjects->hide();
            ax::DoEvents();
            chartObjects->show();
            ax::DoEvents();
        }
        Status(*this, "");
        EndTransaction();
    });
}

void Zeph::SetSizeBars()
{
    Procedure("SetSizeBars", [&] {
        // Leaves the chart, tags and captions as they were when the card is neither personalised
        // nor marked as connected.
        if (!m_cciCard->IsPersonalized() && !m_bConnected)
            return;
        Status(*this, "Getting Card Information (calculating used object space)");
        const std::int32_t priKeys = m_cciCard->CollectionOf("PrivateKeys")->Count();
        const std::int32_t pubKeys = m_cciCard->CollectionOf("PublicKeys")->Count();
        const std::int32_t certs = m_cciCard->CollectionOf("Certificates")->Count();
        const std::int32_t dataObjs = m_cciCard->CollectionOf("DataObjects")->Count();
        const std::int32_t conts = m_cciCard->CollectionOf("Containers")->Count();
        const std::int16_t largest = ToShort(std::max({priKeys, pubKeys, certs, dataObjs, conts}));

        if (chartObjects) {
            ax::CallMethod(*chartObjects, "Clear");
            // The axis ends at the next multiple of 5 strictly above the largest count: 0 gives 5,
            // 7 gives 10 and 10 gives 15, so the tallest bar never reaches the top.
            ax::SetProperty(*chartObjects, "Maximum", static_cast<double>((largest / 5 + 1) * 5));
            ax::SetProperty(*chartObjects, "Division", QVariant::fromValue<std::int16_t>(5));
            const std::pair<const char*, std::int32_t> bars[] = {
                {"PubKeys", pubKeys}, {"PriKeys", priKeys}, {"Certs", certs}, {"DataObjs", dataObjs}, {"Conts", conts}};
            for (const auto& [label, count] : bars)
                ax::CallMethod(*chartObjects, "AddItem",
                               {QString(label), QVariant::fromValue(ToShort(count)), kUsedBackColor, kUsedForeColor});
        }

        Status(*this, "Getting Card Information (reading total and free data space)");
        {
            IOPLib::FileSystemPtr fs = m_cciCard->GetIOPCard()->GetFileSystem();
            IOPLib::FileInfo info;
            bool found = false;
            fs->FindFile("/3F00/3F11", info, found);
        }

        const bool olderFormat = m_cciCard->PublicTotalSpace() == 0;
        for (ax::Label* label : {lblSpace[0], lblSpace[1], lblLabels[10], lblLabels[11]})
            label->SetVisible(!olderFormat);
        lblV1Warning->SetVisible(olderFormat);

        // VerifyPIN is called only when no PIN has been verified yet.
        const bool verified = m_bPINVerified || VerifyPIN();
        if (verified) {
            const std::int32_t cardType = m_cciCard->GetIOPCard()->CardType();
            using Space = std::int32_t (RUDEdi::Card::*)();
            // The order is that of shpSpace: private free, private total, public free, public
            // total.
            const Space figures[] = {&RUDEdi::Card::PrivateFreeSpace, &RUDEdi::Card::PrivateTotalSpace,
                                     &RUDEdi::Card::PublicFreeSpace, &RUDEdi::Card::PublicTotalSpace};
            std::int32_t stored = 0;
            // A trial call with 0 finds out whether the card type is known before any figure is
            // read. For an unknown type the tags stay as they are and the captions below are built
            // from the old values.
            if (StoredFigure(cardType, 0, stored)) {
                for (int i = 0; i < 4; ++i) {
                    StoredFigure(cardType, ((*m_cciCard).*figures[i])(), stored);
                    shpSpace[i]->SetTag(QString::number(stored));
                }
            }
            lblSpace[0]->SetCaption(UsedCaption(shpSpace[0], shpSpace[1]));
            lblSpace[1]->SetCaption(UsedCaption(shpSpace[2], shpSpace[3]));
            m_bCardSpaceRead = true;
        } else {
            // With both public tags at "0", FreeShare returns 0 for the public pie instead of a
            // share left from an earlier reading.
            shpSpace[2]->SetTag("0");
            shpSpace[3]->SetTag("0");
            lblSpace[0]->SetCaption("(invalid PIN not verified)");
            lblSpace[1]->SetCaption("(invalid PIN not verified)");
            m_bCardSpaceRead = false;
        }
    });
}

// A directory counts 24 bytes plus its own rounded size plus its entries; a file that is not empty
// counts its rounded size plus 16. A directory of size 100 holding one 10-byte file gives 24 + 100
// + (12 + 16) = 152. The result is 0 outside the admin style, when the directory is not found and
// when a step fails.
std::int32_t Zeph::GetCardDirTotalSize(IOPLib::FileSystem& fs, const QString& strDir)
{
    return Procedure("GetCardDirTotalSize", [&] {
        if (m_interfaceStyle != AdminStyle)
            return std::int32_t{0};
        BeginTransaction();
        // Each level of the recursion has its own counter. Here only the card's last error 121
        // counts as a time-out, and the counter restarts after each question.
        TimedSteps steps(*this, "GetCardDirTotalSize", false, true);
        std::int32_t total = 0;
        IOPLib::FileInfo dir;
        bool found = false;
        auto lookUpDir = [&] { return steps.Run([&] { fs.FindFile(strDir, dir, found); }); };
        // A lookup the user skipped leaves found false and so ends here too.
        if (lookUpDir() == TimedSteps::Failed || !found) {
            EndTransaction();
            return std::int32_t{0};
        }
        std::uint8_t entries = 0;
        auto fail = [&] {
            EndTransaction();
            return std::int32_t{0};
        };
        if (steps.Run([&] {
                std::int32_t t = 24;
                Add(t, RoundUp4Checked(dir.FileSize()));
                const std::int32_t n = dir.NumDirs() + dir.NumFiles();
                // FindEntry takes its index as one byte, so a larger count could not be addressed
                // and is treated as an overflow.
                if (n < 0 || n > 255)
                    throw ax::RuntimeError(ax::errOverflow, kModuleName);
                entries = static_cast<std::uint8_t>(n);
                // Assigned last, so that a step repeated or skipped halfway leaves the total at 0.
                total = t;
            }) == TimedSteps::Failed)
            return fail();
        // Entries are numbered from 1. The index is an int because a one-byte counter would wrap
        // at 255 and never end the loop.
        for (int i = 1; i <= entries; ++i) {
            IOPLib::FileInfo entry;
            bool entryFound = false;
            if (steps.Run([&] { fs.FindEntry(static_cast<std::uint8_t>(i), entry, entryFound); }) ==
                TimedSteps::Failed)
                return fail();
            if (!entryFound || entry.FileId() == 0xFFFF)
                continue;
            if (entry.FileKind() == IOPLib::ftDirectory) {
                // The child's path is the parent's plus the file id in upper-case hexadecimal: id
                // 0x3F11 under "/3F00" becomes "/3F00/3F11". The child's own 24 bytes and size are
                // counted in that call. A child that fails adds 0 and does not stop the parent.
                const std::int32_t child =
                    GetCardDirTotalSize(fs, strDir + "/" + QString::number(entry.FileId(), 16).toUpper());
                if (steps.Run([&] { Add(total, child); }) == TimedSteps::Failed ||
                    steps.Run([&] { fs.FindFile(strDir, dir, found); }) == TimedSteps::Failed)
                    return fail();
            } else if (entry.FileSize() != 0) {
                if (steps.Run([&] {
                        // Summing in a copy keeps the total intact if the step throws, so a repeat
                        // cannot count the file twice.
                        std::int32_t t = total;
                        Add(t, RoundUp4Checked(entry.FileSize()));
                        Add(t, 16);
                        total = t;
                    }) == TimedSteps::Failed)
                    return fail();
            }
        }
        EndTransaction();
        return total;
    });
}

void Zeph::comCardLabelApply_Click()
{
    Procedure("comCardLabelApply_Click", [&] {
        BeginTransaction();
        // Errors are trapped inside the procedure so that EndTransaction below is still reached.
        // On a card that does not support a label, reading it throws, and nothing is written.
        try {
            // An unchanged label ends the click here, without a PIN check or a write.
            if (txtCardLabel->text() != m_cciCard->Label()) {
                iopCardEvents = m_cciCard->GetIOPCard();
                QObject* iop = iopCardEvents.get();
                emit SyncLog(iop);
                // The label is written only after the PIN check succeeds; if it does not, the
                // typed text stays in the box.
                if (VerifyPIN()) {
                    m_cciCard->SetLabel(txtCardLabel->text());
                    RaiseButtonConnect(*this, false);
                    // Reads the label back from the card along with the rest of the tab, in a
                    // transaction nested in this one.
                    RefreshCardPane();
                    RaiseButtonConnect(*this, true);
                }
            }
        } catch (...) {
            vrlZeph::TrapCurrentError("comCardLabelApply_Click");
        }
        EndTransaction();
    });
}

} // namespace vrlZeph
