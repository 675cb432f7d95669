/*
 * Drives the editor's advanced profile commands with fake dialogs in place of the real ones. A
 * factory hands the command a fake, the fake's ShowModal runs the test's edit callback instead of
 * waiting for a user, and the command then reads the controls back through Control if bOK is true.
 * The tests compare the arguments passed in, the order of the reads and the editor's members
 * afterwards. The factories are global, so each test has to put them in place before the click and
 * take them out again.
 */
#include "ProfileFixture.h"

#include "vrlZeph/ProfileDialogs.h"

#include "ax/StdControls.h"

#include <QDir>

#include <algorithm>
#include <functional>
#include <map>

using namespace profiletest;

namespace {

// A Java-card dialog of text boxes and check boxes made on demand: a text box
// starts as its own name ("txtRepeat", "txtAllow(3)"), a check box ticked.
class FakeJavaDialog : public vrlZeph::JavaProfileDialog {
public:
    // Keeps a copy, so edit can look at the arguments; it has to come before ShowModal for that.
    void Init(const vrlZeph::JavaProfileArgs& args) override { seen = args; }
    void ShowModal(QWidget*) override
    {
        // Runs in the place of the modal loop, so its changes are done before the caller goes on
        // to read the controls.
        if (edit)
            edit(*this);
    }
    bool bOK() const override { return ok; }
    QObject* Control(const QString& name, int index) override
    {
        // A negative index means a control that is no array member: "txtRepeat", -1 stays
        // "txtRepeat", while "txtAllow", 3 becomes "txtAllow(3)".
        const QString full = index < 0 ? name : QString("%1(%2)").arg(name).arg(index);
        // Logs each request, repeats included, so that a test can compare the exact sequence.
        reads.push_back(full);
        // The reference is to the map's own slot, empty on the first request. Later requests find
        // the same widget, which is how a value set in edit is still there at read-back.
        std::unique_ptr<QWidget>& control = controls[full];
        if (!control) {
            if (name.startsWith("chk")) {
                auto* box = new ax::CheckBox;
                box->SetValue(1);
                control.reset(box);
            } else {
                auto* box = new ax::TextBox;
                box->SetText(full);
                control.reset(box);
            }
        }
        return control.get();
    }
    ax::TextBox& Text(const QString& full)
    {
        // Takes the full name apart again: "txtLength(1)" gives the name "txtLength" and, from
        // "1)" less its last character, the index 1. A name with no bracket gets -1. The cast
        // holds only for names that do not begin with "chk", and the call is logged in reads like
        // any other.
        return *static_cast<ax::TextBox*>(Control(full.section('(', 0, 0), full.contains('(') ? full.section('(', 1).chopped(1).toInt() : -1));
    }

    bool ok = true;
    std::function<void(FakeJavaDialog&)> edit;
    vrlZeph::JavaProfileArgs seen;
    std::vector<QString> reads;
    std::map<QString, std::unique_ptr<QWidget>> controls;
};

class ProfileAdvancedTest : public ProfileFixture {
protected:
    void SetUp() override
    {
        // The base must go first, as Path needs root and the selections below need zeph.
        ProfileFixture::SetUp();
        // The setter returns the factory it replaces, kept for TearDown. The lambda looks at ok
        // and edit when a dialog is made, so a test may set them at any time before the click.
        installed = vrlZeph::SetJavaProfileDialogFactory([this](bool for2048) {
            made.push_back(for2048);
            auto dialog = std::make_unique<FakeJavaDialog>();
            dialog->ok = ok;
            dialog->edit = edit;
            last = dialog.get();
            return dialog;
        });
        // The folder and its file are written before the editor is pointed at them.
        QDir().mkpath(Path("p"));
        Put(Path("p/a.cpf"), kNewJava);
        zeph->dirSelect->SetPath(Path("p"));
        zeph->fileSelect->SetFileName("a.cpf");
    }
    void TearDown() override
    {
        // The test's factory captures this or the test's locals, so it must not stay installed
        // after the test.
        vrlZeph::SetJavaProfileDialogFactory(installed);
        ProfileFixture::TearDown();
    }

    vrlZeph::JavaProfileDialogFactory installed; // the real dialogs, back after the test

    bool ok = true;
    std::function<void(FakeJavaDialog&)> edit;
    std::vector<bool> made;
    FakeJavaDialog* last = nullptr; // valid only while the command runs
};

TEST_F(ProfileAdvancedTest, ArgumentsAndReadBackInOrder)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "2048-bit card" : "card without 2048-bit keys");
        // The values below differ from those in kNewJava, so finding them in the arguments shows
        // that they came from the editor's members.
        zeph->m_bSupports2048 = wide;
        zeph->m_NumIDs_2048 = "3";
        zeph->m_PriSpace = "900";
        zeph->m_LowercaseRequireUnblock = "2";
        zeph->m_RestrictOfflineTimes = "11";
        zeph->m_MaxPIN = "14";
        zeph->m_bProfileChanged = false;
        vrlZeph::JavaProfileArgs seen;
        std::vector<QString> reads;
        edit = [&](FakeJavaDialog& d) {
            seen = d.seen;
            // Forgets requests made up to now, leaving only the reads that follow the dialog's
            // closing.
            d.reads.clear();
        };
        // Keep what the dialog saw and read before it goes.
        vrlZeph::SetJavaProfileDialogFactory([&, this](bool for2048) {
            made.push_back(for2048);
            // The command owns the dialog and destroys it, so the list of reads is handed over in
            // the destructor, the last moment it exists. Inside the struct, reads is the inherited
            // member; the local vector of that name is reached through out.
            struct Keeping : FakeJavaDialog {
                std::vector<QString>* out;
                ~Keeping() override { *out = reads; }
            };
            auto dialog = std::make_unique<Keeping>();
            dialog->out = &reads;
            dialog->edit = edit;
            return std::unique_ptr<vrlZeph::JavaProfileDialog>(std::move(dialog));
        });
        made.clear();
        zeph->cmdProfile_Click(3);
        // Exactly one dialog was asked for, of the kind that matches m_bSupports2048.
        ASSERT_EQ(made, std::vector<bool>{wide});
        EXPECT_EQ(seen.CV, zeph.get());
        EXPECT_EQ(seen.newText[1], "900");
        EXPECT_EQ(seen.newText[3], "a.cpf");
        // The 2048-bit count is passed for both kinds of card, though only the wide dialog reads
        // it back.
        EXPECT_EQ(seen.newText[4], "3");
        EXPECT_EQ(seen.newCheck[0], 1);
        EXPECT_EQ(seen.newMaxPIN, "14");
        EXPECT_EQ(seen.classes[0].allow, 1);
        // Slot 2 is the lowercase class; the read-back below uses the same slot, as txtAllowU(2).
        EXPECT_EQ(seen.classesUnblock[2].require, "2");
        EXPECT_EQ(seen.newRestrictOfflineTimes, "11");

        // The full list has 63 reads, or 64 for the wide card, whose extra box comes second and
        // not at the end.
        std::vector<QString> expected = {"txtPerso(0)"};
        if (wide)
            expected.push_back("txtPerso(4)");
        // txtLength(1) stands twice on purpose: the command reads that box two times, as it does
        // txtLengthU(1).
        for (const char* name : {"txtPerso(1)", "txtPerso(2)", "chkPerso(0)", "chkPerso(1)", "chkPerso(2)",
                                 "chkPerso(3)", "txtLength(0)", "txtLength(1)", "txtLength(1)", "chkRepeat",
                                 "txtRepeat", "chkAll"})
            expected.push_back(name);
        // The eight classes are read in pairs, check box before text box.
        for (int i = 0; i < 8; ++i)
            expected.insert(expected.end(), {QString("chkAllow(%1)").arg(i), QString("txtAllow(%1)").arg(i)});
        for (const char* name : {"txtPINAttempts", "chkPIN(0)", "txtLength(2)", "chkUnblock(0)", "chkUnblock(1)",
                                 "txtUnblock", "chkOffline(0)", "chkOffline(1)", "txtOffline", "txtLengthU(0)",
                                 "txtLengthU(1)", "txtLengthU(1)", "chkRepeatU", "txtRepeatU", "chkAllU"})
            expected.push_back(name);
        for (int i = 0; i < 8; ++i)
            expected.insert(expected.end(), {QString("chkAllowU(%1)").arg(i), QString("txtAllowU(%1)").arg(i)});
        for (const char* name : {"txtPINAttemptsU", "chkPINU(0)", "txtLengthU(2)"})
            expected.push_back(name);
        EXPECT_EQ(reads, expected);

        // Each value lands in its member.
        EXPECT_TRUE(zeph->m_bProfileChanged);
        // An untouched text box holds its own name, so a member's text tells which box it was
        // filled from, and two swapped boxes would show up.
        EXPECT_EQ(zeph->m_NumIDs, "txtPerso(0)");
        EXPECT_EQ(zeph->m_NumIDs_2048, wide ? "txtPerso(4)" : "3");
        EXPECT_EQ(zeph->m_PriSpace, "txtPerso(1)");
        EXPECT_EQ(zeph->m_PubSpace, "txtPerso(2)");
        EXPECT_EQ(zeph->m_MinPIN, "txtLength(0)");
        EXPECT_EQ(zeph->m_HistoryPIN, "txtLength(2)");
        EXPECT_EQ(zeph->m_NonAsciiRequire, "txtAllow(7)");
        EXPECT_EQ(zeph->m_LowercaseRequireUnblock, "txtAllowU(2)");
        // Check boxes start ticked, while kNewJava has 0 for this value, so 1 can come only from
        // the box.
        EXPECT_EQ(zeph->m_NonPrintAllowUnblock, 1);
        EXPECT_EQ(zeph->m_RestrictOfflineTimes, "txtOffline");
        EXPECT_EQ(zeph->m_UnblockAttempts, "txtPINAttemptsU");
        EXPECT_EQ(zeph->m_HistoryPINUnblock, "txtLengthU(2)");
        EXPECT_EQ(zeph->m_ProtectedMode, 1);
    }
    EXPECT_TRUE(trapped.empty());
}

TEST_F(ProfileAdvancedTest, PinBoxesFollowTheNewPolicy)
{
    // The profile starts with both limits at 14 and two PINs of eight digits. Lowering a limit
    // empties its PIN even where it would fit, as with 10; raising it keeps the PIN. Refusing
    // unblocking only disables the box, and Cancel changes nothing.
    const struct {
        const char* name;
        QString maxUser, maxUnblock;
        std::int16_t allowUnblock;
        bool ok;
        QString user, unblock;
        int userMax, unblockMax;
        bool unblockEnabled;
    } cases[] = {
        {"lowered to 10", "10", "14", 1, true, "", "73950284", 10, 14, true},
        {"raised to 20", "20", "20", 1, true, "48261537", "73950284", 20, 20, true},
        {"unblock lowered", "14", "6", 1, true, "48261537", "", 14, 6, true},
        {"unblocking refused", "14", "14", 0, true, "48261537", "73950284", 14, 14, false},
        {"Cancel", "10", "6", 0, false, "48261537", "73950284", 14, 14, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Selects the profile again, so that a case starts from the file's PINs and limits and not
        // from the results of the case before.
        zeph->fileSelect->SetFileName("a.cpf");
        // Both ok and edit are copied into the dialog when it is made, so they are set before the
        // click.
        ok = c.ok;
        edit = [&](FakeJavaDialog& d) {
            d.Text("txtLength(1)").SetText(c.maxUser);
            d.Text("txtLengthU(1)").SetText(c.maxUnblock);
            static_cast<ax::CheckBox*>(d.Control("chkUnblock", 0))->SetValue(c.allowUnblock);
        };
        zeph->m_bProfileChanged = false;
        // Kept for the Cancel case, where the member must come out as it went in.
        const QString numIDs = zeph->m_NumIDs;
        zeph->cmdProfile_Click(3);
        EXPECT_EQ(zeph->txtPerso[1]->Text(), c.user);
        EXPECT_EQ(zeph->txtPerso[2]->Text(), c.unblock);
        EXPECT_EQ(zeph->txtPerso[1]->MaxLength(), c.userMax);
        EXPECT_EQ(zeph->txtPerso[2]->MaxLength(), c.unblockMax);
        EXPECT_EQ(zeph->txtPerso[2]->Enabled(), c.unblockEnabled);
        if (!c.ok) {
            EXPECT_FALSE(zeph->m_bProfileChanged);
            EXPECT_EQ(zeph->m_NumIDs, numIDs);
            EXPECT_EQ(zeph->m_MaxPIN, "14");
        }
    }
    EXPECT_TRUE(trapped.empty());
}

// A file-card dialog: edits write through the arguments while it is open.
class FakeFileDialog : public vrlZeph::FileProfileDialog {
public:
    // The struct is copied but its pointers still lead to the editor's own members, which is what
    // makes live writes possible.
    void Init(const vrlZeph::FileProfileArgs& a) override { args = a; }
    void ShowModal(QWidget*) override
    {
        if (edit)
            edit(*this);
    }
    bool bOK() const override { return ok; }
    // Borrows the Java fake's controls, so names, starting values and lifetime work alike in both
    // fakes.
    QObject* Control(const QString& name, int index) override { return controls.Control(name, index); }

    bool ok = true;
    std::function<void(FakeFileDialog&)> edit;
    vrlZeph::FileProfileArgs args;
    FakeJavaDialog controls; // its controls made on demand
};

TEST_F(ProfileAdvancedTest, FileCardDialogs)
{
    struct Case {
        const char* name;
        bool wide, ok, connected;
        // How many updates of the space graph the command should cause: one with a card connected,
        // even on Cancel, and none without.
        int graphs;
    } cases[] = {
        {"OK", false, true, true, 1},
        {"Cancel", false, false, true, 1},
        {"2048-bit OK, not connected", true, true, false, 0},
        {"2048-bit Cancel", true, false, true, 1},
    };
    QDir().mkpath(Path("f"));
    Put(Path("f/fa.cpf"), kNewFile);
    zeph->dirSelectFile->SetPath(Path("f"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zeph->fileSelectFile->SetFileName("fa.cpf");
        zeph->m_bSupports2048 = c.wide;
        zeph->m_bConnected = c.connected;
        // This tag is the total that the dialog receives as newTotalVal.
        zeph->shpSpace[5]->SetTag("32000");
        zeph->m_NumIDs_2048 = "2";
        zeph->m_FavorSpeed = vrlZeph::Card_Space;
        zeph->m_bProfileChanged = false;
        vrlZeph::FileProfileArgs seen;
        QString seenFilename, seenTotal;
        std::vector<bool> wides;
        vrlZeph::SetFileProfileDialogFactory([&](bool for2048) {
            wides.push_back(for2048);
            auto dialog = std::make_unique<FakeFileDialog>();
            dialog->ok = c.ok;
            dialog->edit = [&](FakeFileDialog& d) {
                // After the dialog closes, only the pointers to editor members may still be used
                // from this copy; the checks below compare their addresses.
                seen = d.args;
                // The texts the arguments point at live only while the dialog is open.
                seenFilename = *d.args.newFilename;
                seenTotal = *d.args.newTotalVal;
                // Live writes, as the dialog's boxes do.
                *d.args.newKeys = "9";
                *d.args.newPubSpace = "5000";
                *d.args.newGenKey = 1;
                // Null for a card without 2048-bit keys, as is newFavorSpeed.
                if (d.args.newKeys2048)
                    *d.args.newKeys2048 = "7";
                if (d.args.newFavorSpeed)
                    *d.args.newFavorSpeed = vrlZeph::Signing_Speed;
                d.controls.Text("txtPerso(0)").SetText("9");
                d.controls.Text("txtPerso(7)").SetText("4142");
                // Left alone, the box would be ticked and give 1, so the 0 expected in
                // m_SetTransPort proves that it was read.
                static_cast<ax::CheckBox*>(d.Control("chkPerso", 4))->SetValue(0);
                // Control would make a text box for this name, so an option button is put in the
                // map beforehand, under the key that Control builds. The map owns it from then on.
                auto* speed = new ax::OptionButton;
                speed->SetValue(true);
                d.controls.controls["optOptimizations(0)"].reset(speed);
            };
            return std::unique_ptr<vrlZeph::FileProfileDialog>(std::move(dialog));
        });
        // Drops errors trapped while the file was loaded or by earlier cases.
        trapped.clear();
        // The counter runs on through all cases, so only the difference counts.
        const int graphs = zeph->m_totalGraphUpdates;
        zeph->cmdProfileFile_Click(3);
        ASSERT_EQ(wides, std::vector<bool>{c.wide});
        EXPECT_EQ(seen.CV, zeph.get());
        EXPECT_EQ(seenFilename, "fa.cpf");
        EXPECT_EQ(seenTotal, "32000");
        EXPECT_EQ(seen.newKeys, &zeph->m_NumIDs);
        EXPECT_EQ(seen.newPriSpace, &zeph->m_PriSpace);
        EXPECT_EQ(seen.newUnblockAttempts, &zeph->m_UnblockAttempts);
        EXPECT_EQ(seen.newKeys2048, c.wide ? &zeph->m_NumIDs_2048 : nullptr);
        EXPECT_EQ(seen.newFavorSpeed, c.wide ? &zeph->m_FavorSpeed : nullptr);
        EXPECT_EQ(zeph->m_totalGraphUpdates - graphs, c.graphs);
        EXPECT_EQ(zeph->m_bProfileChanged, c.ok);
        // The space display reads the private space back: a text that is no number is error 13.
        EXPECT_EQ(!trapped.empty(), c.ok && c.graphs != 0);
        // Every trapped error must be number 13; with none trapped this is 0 == 0.
        EXPECT_EQ(std::count(trapped.begin(), trapped.end(), 13L), static_cast<long>(trapped.size()));
        if (c.ok) {
            EXPECT_EQ(zeph->m_NumIDs, "9");
            EXPECT_EQ(zeph->m_PriSpace, "txtPerso(1)");
            EXPECT_EQ(zeph->m_PINAttempts, "txtPerso(4)");
            EXPECT_EQ(zeph->m_SetTransPort, 0);
            EXPECT_EQ(zeph->m_TransPort, "4142");
            // The live write left "7" here, so "txtPerso(6)" shows that OK takes the value from
            // the box in the end.
            EXPECT_EQ(zeph->m_NumIDs_2048, c.wide ? "txtPerso(6)" : "2");
            EXPECT_EQ(zeph->m_FavorSpeed, c.wide ? vrlZeph::Signing_Speed : vrlZeph::Card_Space);
        } else {
            // The live writes are undone.
            EXPECT_EQ(zeph->m_NumIDs, "1");
            EXPECT_EQ(zeph->m_PubSpace, "1");
            EXPECT_EQ(zeph->m_KeyGen, 0);
            // Cancel returns to the value held when the dialog opened, the "2" set above, not to
            // the 0 in the file.
            EXPECT_EQ(zeph->m_NumIDs_2048, "2");
            EXPECT_EQ(zeph->m_FavorSpeed, vrlZeph::Card_Space);
        }
        // The factory refers to locals of this pass and has to go before they do.
        vrlZeph::SetFileProfileDialogFactory({});
        zeph->m_bConnected = false; // no card behind it: the next load asks none
    }
}

} // namespace
