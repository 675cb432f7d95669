// The applet scheme, the key texts' routing, the switches and the profile folder.
#include "vrlZeph/KeyDialogs.h"
#include "vrlZeph/Zeph.h"

#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/PropertyBag.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using vrlZeph::Zeph;

// The text properties that are held only in memory: they are neither saved nor announced by
// propertyChanged. AppletAID is left out because it doesn't keep what it is given.
const char* const kScheme[] = {
    "PKIPackageAID", "PKIAppletAID", "PKIInstanceAID", "PKIIJCPath",  "PinPackageAID",   "PinAppletAID",
    "PinInstanceAID", "PinIJCPath",  "PackageAID",     "AuthIJCPath", "AuthPackageAID",  "CapFilePath",
    "GINAIJCPath",   "GINAAppletAID", "GINAInstanceAID", "GINAPackageAID", "LoaderAID", "SharePackageAID",
    "ShareIJCPath",
};

class KeyTextsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zeph = std::make_unique<Zeph>();
        // Runs before the connection is made, so anything announced during initialization stays
        // out of the recorded list.
        zeph->InitProperties();
        QObject::connect(zeph.get(), &ax::Control::propertyChanged, [this](const QString& key) { changed << key; });
    }

    // Initialized with the fixture, so the application exists before SetUp builds the control,
    // which is a widget.
    QApplication& application = qttesting::Application();
    std::unique_ptr<Zeph> zeph;
    QStringList changed;
};

TEST_F(KeyTextsTest, TheSchemeHoldsEveryTextUnchangedAndNotifiesNothing)
{
    // Blanks, text that isn't hex, 400 characters and mixed path separators must all come back as
    // given: the properties don't trim, check or cut.
    const QString texts[] = {"", "   ", " a0 00 00 00 63 ", "not hex at all", QString(400, u'F'),
                             "/opt/applets/pki.ijc", "applets\\relative.ijc\\"};
    for (const char* name : kScheme)
        for (const QString& text : texts) {
            ax::SetProperty(*zeph, name, text);
            EXPECT_EQ(ax::GetProperty(*zeph, name).toString(), text) << name;
        }
    EXPECT_TRUE(changed.isEmpty()) << changed.join(",").toStdString();
    // The inert member reads "0" whatever it is given.
    ax::SetProperty(*zeph, "AppletAID", "A000000063");
    EXPECT_EQ(ax::GetProperty(*zeph, "AppletAID").toString(), "0");
    EXPECT_TRUE(changed.isEmpty());
}

TEST_F(KeyTextsTest, OnlyTheSwitchesAndTheFolderSurviveASave)
{
    // Filled first, so that a name absent from the bag was left out on purpose and not merely
    // because it was empty.
    for (const char* name : kScheme)
        ax::SetProperty(*zeph, name, QString("A0000000%1").arg(name));
    // These are the reverse of the values that the next test treats as unchanged, so a switch lost
    // in saving or loading would show in the reloaded control.
    zeph->SetSelectKey(true);
    zeph->SetShowLogo(false);
    zeph->SetSetDefaultContainer(true);
    zeph->SetUnblockPIN(true);
    zeph->SetAppletsFolder("/opt/applets/");
    ax::PropertyBag bag;
    zeph->WriteProperties(bag);
    for (const char* name : kScheme)
        EXPECT_FALSE(bag.Contains(name)) << name;

    Zeph reloaded;
    reloaded.ReadProperties(bag);
    for (const char* name : kScheme)
        EXPECT_TRUE(ax::GetProperty(reloaded, name).toString().isEmpty()) << name;
    EXPECT_TRUE(reloaded.SelectKey());
    EXPECT_FALSE(reloaded.ShowLogo());
    EXPECT_TRUE(reloaded.SetDefaultContainer());
    EXPECT_TRUE(reloaded.UnblockPIN());
    EXPECT_EQ(reloaded.AppletsFolder(), "/opt/applets/");
}

TEST_F(KeyTextsTest, SwitchesNotifyEvenWhenUnchangedAndActAtOnce)
{
    // The first five entries repeat the values of a new control, and each must still notify. The
    // last two differ only in the final backslash, which is neither added nor removed.
    const struct {
        const char* name;
        QVariant value;
    } sets[] = {{"SelectKey", false},           {"ShowLogo", true},    {"SetDefaultContainer", false},
                {"UnblockPIN", false},          {"AppletsFolder", ""}, {"AppletsFolder", "c:\\applets\\"},
                {"AppletsFolder", "c:\\applets"}};
    for (const auto& set : sets) {
        // Cleared for each entry, so the comparison demands exactly one notification, carrying the
        // property's own name.
        changed.clear();
        ax::SetProperty(*zeph, set.name, set.value);
        EXPECT_EQ(changed, QStringList{set.name});
        EXPECT_EQ(ax::GetProperty(*zeph, set.name), set.value) << set.name;
    }
    zeph->SetShowLogo(false);
    // isHidden reports the widget's own state. isVisible would be false in any case, as the
    // control is never shown here.
    EXPECT_TRUE(zeph->picLogo->isHidden());
    zeph->SetShowLogo(true);
    EXPECT_FALSE(zeph->picLogo->isHidden());
    // The button has to follow the switch in both styles, without a reload or a second change of
    // style.
    for (std::int32_t style : {vrlZeph::AdminStyle, vrlZeph::UserStyle}) {
        zeph->SetInterfaceStyle(style);
        zeph->SetSelectKey(true);
        EXPECT_TRUE(zeph->cmdSelect[2]->Visible());
        EXPECT_EQ(zeph->cmdSelect[2]->Caption(), "Select &Key...");
        zeph->SetSelectKey(false);
        EXPECT_FALSE(zeph->cmdSelect[2]->Visible());
    }
}

// Stand-ins of the key dialogs: top-level widgets with the boxes under their form names.
struct DialogDouble {
    // The object name and the "Loaded" property are what the lookup of an open dialog goes by. The
    // boxes form an indexed group under one name, as on the real forms.
    DialogDouble(const char* name, const char* boxes, int count)
    {
        widget.setObjectName(name);
        widget.setProperty("Loaded", true);
        for (int i = 0; i < count; ++i) {
            // The widget is the parent and deletes the box, so the pointers in keys are valid only
            // as long as the double lives.
            auto* box = new ax::TextBox(&widget);
            box->SetName(boxes, i);
            box->SetMaxLength(32);
            keys.push_back(box);
        }
    }
    QString Text(int i) const { return keys.at(i)->Text(); }
    QWidget widget;
    std::vector<ax::TextBox*> keys;
};

TEST_F(KeyTextsTest, MasterKeysGoToTheOneBoxThatWaits)
{
    enum Open { None, ChangeOld, ChangeNew, Remove, Both, ChangeUnloaded };
    // A loaded change dialog comes first, then the remove dialog, then the page. A change dialog
    // that isn't loaded is passed over as if it weren't there.
    const struct {
        Open open;
        const char* where; // "change" box i (old) or i + 3 (new), "remove" i, "page" txtPerso(i + 3)
        bool old;
    } cases[] = {{None, "page", false},     {ChangeOld, "change", true}, {ChangeNew, "change", false},
                 {Remove, "remove", false}, {Both, "change", false},     {ChangeUnloaded, "page", false}};
    // The order matters: the index of a member is also the offset of its box in each group, so the
    // MAC key, 1, goes to change box 1 (old) or 4 (new), remove box 1 or txtPerso(4).
    const char* members[] = {"SelectAUTHKeyText", "SelectMACKeyText", "SelectKEKKeyText"};
    for (const auto& c : cases) {
        // Created anew for each case and destroyed at its end; a double left alive would be found
        // by the lookup in the next case.
        std::unique_ptr<DialogDouble> change, remove;
        if (c.open != None && c.open != Remove) {
            change = std::make_unique<DialogDouble>(vrlZeph::kChangeKeysDialog, "txtFields", 6);
            // Chooses the half of the change dialog that is filled: boxes 0 to 2 for the old keys,
            // 3 to 5 for the new ones.
            change->widget.setProperty("OldKeySelected", c.old);
            change->widget.setProperty("Loaded", c.open != ChangeUnloaded);
        }
        if (c.open == Remove || c.open == Both)
            remove = std::make_unique<DialogDouble>(vrlZeph::kRemovePersoDialog, "txtKey", 3);
        // A marker that shows whether a page box was written to or left alone.
        for (ax::TextBox* box : zeph->txtPerso)
            box->SetText("before");
        for (int key = 0; key < 3; ++key) {
            SCOPED_TRACE(std::string(members[key]) + " " + c.where + (c.old ? " old" : ""));
            // Makes 41 characters, of which the box keeps 32. The leading digit differs per key,
            // so a key in the wrong box is noticed.
            const QString text = QString("%1%2").arg(key).arg(QString(40, u'9'));
            ax::SetProperty(*zeph, members[key], text);
            const QString kept = text.left(32);
            QString landed;
            if (std::string_view(c.where) == "change")
                landed = change->Text(c.old ? key : key + 3);
            else if (std::string_view(c.where) == "remove")
                landed = remove->Text(key);
            else
                landed = zeph->txtPerso[3 + key]->Text();
            EXPECT_EQ(landed, kept);
            if (std::string_view(c.where) != "page") {
                EXPECT_EQ(zeph->txtPerso[3 + key]->Text(), "before");
            }
            if (change && std::string_view(c.where) == "change") {
                // The other half of the dialog must stay empty, or an old key could pass for a new
                // one.
                EXPECT_TRUE(change->Text(c.old ? key + 3 : key).isEmpty());
            }
            if (remove && std::string_view(c.where) != "remove") {
                EXPECT_TRUE(remove->Text(key).isEmpty());
            }
        }
    }
    // The page's boxes are masked and keep 32 characters; the texts are write-only.
    EXPECT_EQ(zeph->txtPerso[3]->PasswordChar(), "*");
    // Relies on the last case above, which sends its keys to the page.
    EXPECT_EQ(zeph->txtPerso[3]->Text().size(), 32);
    // Stays 0 if the read raises nothing, and the comparison below then fails.
    long number = 0;
    try {
        ax::GetProperty(*zeph, "SelectAUTHKeyText");
    } catch (const ax::RuntimeError& error) {
        number = error.Number();
    }
    EXPECT_EQ(number, vrlZeph::kErrWriteOnly);
}

TEST_F(KeyTextsTest, TheLookupCanBeReplaced)
{
    DialogDouble remove(vrlZeph::kRemovePersoDialog, "txtKey", 3);
    // Renamed so that the usual lookup by object name no longer finds the dialog; only the
    // replacement can lead to it.
    remove.widget.setObjectName("elsewhere");
    EXPECT_EQ(vrlZeph::LoadedDialog(vrlZeph::kRemovePersoDialog), nullptr);
    auto previous = vrlZeph::SetDialogLookup([&](const QString& name) -> QWidget* {
        return name == vrlZeph::kRemovePersoDialog ? &remove.widget : nullptr;
    });
    zeph->SetSelectMACKeyText("0123456789ABCDEF0123456789ABCDEF");
    // Put back before the checks, because the replacement refers to the local dialog, which is
    // gone when the test ends.
    vrlZeph::SetDialogLookup(previous);
    EXPECT_EQ(remove.Text(1), "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_TRUE(zeph->txtPerso[4]->Text().isEmpty());
}

TEST_F(KeyTextsTest, TheTransportKeyEndsInHexEntryCutToSixteen)
{
    ax::TextBox* box = zeph->txtTransportKey[0];
    EXPECT_TRUE(zeph->optAsciiHex[1]->Value()); // hex in a new control
    // Starts from ASCII so that the change to hex is a real one and raises Click.
    zeph->optAsciiHex[0]->SetValue(true);       // the user chose ASCII
    box->SetText("secret");
    QStringList seen;
    QObject::connect(box, &ax::TextBox::Change, [&] { seen << box->Text(); });
    QObject::connect(zeph->optAsciiHex[1], &ax::OptionButton::Click, [&] { seen << "hex:" + box->Text(); });
    zeph->SetSelectKeyText("0123456789ABCDEF0123");
    EXPECT_EQ(box->Text(), "0123456789ABCDEF");
    // The order is the point: the old text is cleared, then hex is chosen while the box is empty,
    // and only then is the key entered. Choosing hex first would happen with "secret" still in the
    // box.
    EXPECT_EQ(seen, (QStringList{"", "hex:", "0123456789ABCDEF"}));
    EXPECT_TRUE(zeph->optAsciiHex[1]->Value());
    EXPECT_FALSE(zeph->optAsciiHex[0]->Value());
    EXPECT_EQ(box->PasswordChar(), "*");
}

TEST_F(KeyTextsTest, TheTransportKeyGoesToAnOpenRemoveDialogOnly)
{
    // Also open, but it has no box for the transport key and must be left alone, although it comes
    // first for the master keys.
    DialogDouble change(vrlZeph::kChangeKeysDialog, "txtFields", 6);
    DialogDouble remove(vrlZeph::kRemovePersoDialog, "txtTransportKey", 1);
    remove.keys[0]->SetMaxLength(16);
    auto* ascii = new ax::OptionButton(&remove.widget);
    ascii->SetName("optAsciiHex", 0);
    auto* hex = new ax::OptionButton(&remove.widget);
    hex->SetName("optAsciiHex", 1);
    // The dialog starts in ASCII, so the check of the hex button shows that its own entry mode is
    // switched too.
    ascii->SetValue(true);
    zeph->txtTransportKey[0]->SetText("page");
    zeph->SetSelectKeyText("00112233445566778899");
    // The 20 digits are cut to the 16 that the box allows.
    EXPECT_EQ(remove.Text(0), "0011223344556677");
    EXPECT_TRUE(hex->Value());
    EXPECT_EQ(zeph->txtTransportKey[0]->Text(), "page");
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(change.Text(i).isEmpty());
}

TEST_F(KeyTextsTest, SetInitPathMovesBothChoosersToTheFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Created out of order and with a foreign extension: the lists must show just the two
    // profiles, sorted by name.
    for (const char* name : {"b.cpf", "a.cpf", "notes.txt"}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir(folder.path()).mkdir("sub");
    zeph->SetSetInitPath(folder.path());
    for (ax::FileListBox* files : {zeph->fileSelect, zeph->fileSelectFile}) {
        ASSERT_EQ(files->ListCount(), 2);
        EXPECT_EQ(files->List(0), "a.cpf");
        EXPECT_EQ(files->List(1), "b.cpf");
    }
    for (ax::DirListBox* dirs : {zeph->dirSelect, zeph->dirSelectFile}) {
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link.
        EXPECT_EQ(QFileInfo(dirs->Path()).canonicalFilePath(), QFileInfo(folder.path()).canonicalFilePath());
        // The one entry is the folder "sub"; the files beside it aren't counted.
        EXPECT_EQ(dirs->ListCount(), 1);
    }
    EXPECT_EQ(zeph->drvSelect->Drive(), "c:");
    EXPECT_EQ(zeph->drvSelectFile->Drive(), "c:");
    EXPECT_TRUE(changed.isEmpty());
}

TEST_F(KeyTextsTest, ZephPathIsTheLibrarysFolder)
{
    // CONTROL_PATH may list several folders separated by colons; the first one is taken as the
    // library's.
    const QString library = QString(CONTROL_PATH).section(u':', 0, 0);
    EXPECT_EQ(QFileInfo(zeph->ZephPath()).canonicalFilePath(), QFileInfo(library).canonicalFilePath());
    // Keeps the two folders apart: a ZephPath that returned the folder of the running program
    // would fail here.
    EXPECT_NE(QFileInfo(zeph->ZephPath()).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
    const ax::DispTable table = zeph->Dispids();
    // Clients bound early call a member by its number, not its name, so these ids have to stay as
    // they are when properties are added or reordered.
    const struct {
        ax::DISPID id;
        const char* name;
    } ids[] = {{0x68030006, "SelectKeyText"}, {0x68030009, "SelectAUTHKeyText"}, {0x6803002D, "ZephPath"},
               {0x68030035, "AppletAID"},     {0x68030051, "SharePackageAID"},   {0x6803004F, "PinInstanceAID"},
               {0x68030003, "SetInitPath"},   {0x68030000, "UnblockPIN"}};
    for (const auto& id : ids)
        EXPECT_STREQ(ax::Lookup(table, id.id, ax::DispEntry::Property).name, id.name);
}

} // namespace
