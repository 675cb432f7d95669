// The host's side of the key selection, the feature switches that act on
// the form at once, and the profile folder.
#include "vrlZeph/KeyDialogs.h"
#include "vrlZeph/Zeph.h"

#include "Procedure.h"

#include "ax/Runtime.h"

#include <QApplication>

namespace vrlZeph {
namespace {

// While empty, LoadedDialog searches the application's top-level widgets; once set, it replaces
// that search entirely, and its null answer is final.
DialogLookup g_dialogLookup;

// Throws instead of returning null, so callers can use the result at once; the error ends in their
// Procedure trap.
template <class T>
T* Child(QWidget* dialog, const QString& name)
{
    T* child = dialog->findChild<T*>(name);
    if (!child)
        throw ax::RuntimeError(ax::errNoMember, kModuleName, "Method or data member not found");
    return child;
}

QString Element(const char* name, int index)
{
    return QString("%1(%2)").arg(name).arg(index);
}

} // namespace

QWidget* LoadedDialog(const QString& name)
{
    if (g_dialogLookup)
        return g_dialogLookup(name);
    // A dialog that exists but whose Loaded property is not true counts as absent.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->property("Loaded").toBool())
            return widget;
    return nullptr;
}

DialogLookup SetDialogLookup(DialogLookup lookup)
{
    // The old lookup is handed back so that the caller can restore it later.
    DialogLookup previous = std::move(g_dialogLookup);
    g_dialogLookup = std::move(lookup);
    return previous;
}

// The Java card page's key boxes and the new control's hex entry of the
// transport key on the file-system card page.
void Zeph::BuildKeyBoxes()
{
    // The Java card page's key boxes txtPerso(3) to (5) come with the profile pane.
    optAsciiHex[1]->SetValue(true);
    txtTransportKey[0]->SetMaxLength(16);
}

// key must be 0, 1 or 2, as it indexes names before the trap is in place. An open change-keys
// dialog takes the text first, then the removal dialog, then the form.
void Zeph::RouteMasterKey(int key, const QString& text)
{
    static const char* const names[] = {"SelectAUTHKeyText", "SelectMACKeyText", "SelectKEKKeyText"};
    Procedure(names[key], [&] {
        if (QWidget* dialog = LoadedDialog(kChangeKeysDialog)) {
            // The old keys are in boxes 0 to 2 and the new ones in 3 to 5: key 1 goes to
            // txtFields(1) or txtFields(4).
            const bool old = dialog->property("OldKeySelected").toBool();
            Child<ax::TextBox>(dialog, Element("txtFields", old ? key : key + 3))->SetText(text);
        } else if (QWidget* remove = LoadedDialog(kRemovePersoDialog)) {
            Child<ax::TextBox>(remove, Element("txtKey", key))->SetText(text);
        } else {
            txtPerso[3 + key]->SetText(text);
        }
    });
}

void Zeph::SetSelectKeyText(const QString& strNewText)
{
    Procedure("SelectKeyText", [&] {
        // Box and option are switched together, so the text and its hex setting always land on the
        // same window.
        ax::TextBox* box = txtTransportKey[0];
        ax::OptionButton* hex = optAsciiHex[1];
        if (QWidget* dialog = LoadedDialog(kRemovePersoDialog)) {
            box = Child<ax::TextBox>(dialog, Element("txtTransportKey", 0));
            hex = Child<ax::OptionButton>(dialog, Element("optAsciiHex", 1));
        }
        // The box is emptied before the switch to hex and pending events run before the new text
        // goes in, so whatever reacts to the switch finds no key text to work on.
        box->SetText(QString());
        hex->SetValue(true);
        ax::DoEvents();
        box->SetText(strNewText);
    });
}

void Zeph::SetSelectKey(bool newVal)
{
    Procedure("SelectKey", [&] {
        m_selectKey = newVal;
        PropertyChanged("SelectKey");
        cmdSelect[2]->SetVisible(m_selectKey);
    });
}

void Zeph::SetShowLogo(bool New_ShowLogo)
{
    Procedure("ShowLogo", [&] {
        m_showLogo = New_ShowLogo;
        PropertyChanged("ShowLogo");
        picLogo->setVisible(m_showLogo);
    });
}

void Zeph::SetSetInitPath(const QString& strNewPath)
{
    Procedure("SetInitPath", [&] {
        // The folders are set after the drives, so the folder lists end on the given path.
        drvSelect->SetDrive(strNewPath);
        drvSelectFile->SetDrive(strNewPath);
        dirSelect->SetPath(strNewPath);
        dirSelectFile->SetPath(strNewPath);
    });
}

} // namespace vrlZeph
