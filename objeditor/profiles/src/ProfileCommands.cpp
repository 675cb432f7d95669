// The profile buttons of both panes: New, Delete, Info and Save.
#include "Procedure.h"
#include "MsgBoxMembers.h"

#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmInfo.h"
#include "vrlZeph/modMain.h"

#include "ax/CommonDialog.h"
#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/FileControls.h"
#include "ax/Runtime.h"

#include <QFileInfo>

namespace vrlZeph {
namespace {

// The delete question, straight through the message box: no preset answers it.
std::int32_t AskDelete(ax::Control* box)
{
    if (!box)
        throw ax::RuntimeError(ax::errNoObject, kModuleName);
    // Empties the check-box text first, so the question does not show one set for an earlier
    // message.
    ax::SetProperty(*box, ax::Lookup(box->Dispids(), kCheckboxText, ax::DispEntry::Property).name, QString());
    const QString method = ax::Lookup(box->Dispids(), kMessageBox, ax::DispEntry::Method).name;
    return ax::CallMethod(*box, method,
                          {QString("Are you sure you want to delete this personalization file?"), 32, 4, 256,
                           QString("Delete personalization file")})
        .toInt();
}

} // namespace

void Zeph::cmdProfile_Click(std::int16_t Index) { ProfileCommand(Index, true); }
void Zeph::cmdProfileFile_Click(std::int16_t Index) { ProfileCommand(Index, false); }

// One body serves both panes: javaCard picks the list, the buttons and the write and reset
// functions. Each return below leaves only the function passed to Procedure.
void Zeph::ProfileCommand(std::int16_t Index, bool javaCard)
{
    Procedure(javaCard ? "cmdProfile_Click" : "cmdProfileFile_Click", [&] {
        if (m_interfaceStyle != AdminStyle)
            return;
        ax::FileListBox& list = javaCard ? *fileSelect : *fileSelectFile;
        std::vector<ax::CommandButton*>& buttons = javaCard ? cmdProfile : cmdProfileFile;
        auto write = [&](QString& name) { return javaCard ? WriteCPFFile(name) : WriteCPFFileFile(name); };
        auto reset = [&] { javaCard ? ResetCPFDataToDefault() : ResetCPFDataToDefaultFile(); };
        switch (Index) {
        case 0: { // New
            if (m_bProfileChanged) {
                // The mark is dropped before asking, so declining to save gives up the changes and
                // they are not asked about again.
                m_bProfileChanged = false;
                if (SaveProfile())
                    write(m_strProfileFile);
            }
            dlgMain.DialogTitle = "New Personalization File";
            dlgMain.Filter = "Personalization File (*.cpf)|*.cpf";
            dlgMain.CancelError = true;
            dlgMain.InitDir = list.Path();
            try {
                // With CancelError set, Cancel arrives as an exception. It ends the command
                // quietly, while other errors are passed on.
                dlgMain.ShowSave();
            } catch (const ax::RuntimeError& error) {
                if (error.Number() != ax::kErrDialogCancel)
                    throw;
                return;
            }
            // Only after a file was chosen, so Cancel keeps the current values; and before the
            // write, so the new file starts with the defaults.
            reset();
            QString path = dlgMain.FileName;
            // When the write fails, m_strProfileFile still names the earlier profile.
            if (!write(path))
                return;
            list.Refresh();
            // The new file becomes the current one, selected when the list shows it.
            m_strProfileFile = path;
            const QFileInfo file(path);
            if (file.absolutePath() == list.Path()) {
                // Signals are blocked so that selecting the new file does not set off the list's
                // handlers.
                const QSignalBlocker quiet(&list);
                list.SetFileName(file.fileName());
            }
            // Delete, Info, Advanced and Save need a current file; New, at index 0, is left alone.
            for (int i = 1; i <= 4; ++i)
                buttons[i]->SetEnabled(true);
            break;
        }
        case 1: // Delete
            // Anything but Yes keeps the file, including the 0 that toInt gives for an answer it
            // cannot convert.
            if (AskDelete(ksmMsgBox) != ax::vbYes)
                return;
            ax::Kill(m_strProfileFile);
            list.Refresh();
            for (int i = 1; i <= 4; ++i)
                buttons[i]->SetEnabled(false);
            // Cleared only after Kill, which needs the path.
            m_strProfileFile.clear();
            reset();
            break;
        case 2: { // Info
            frmInfo info(this);
            info.Init(m_Comment);
            info.ShowModal();
            if (info.bOK) {
                // OK marks the profile as changed even when the comment is the same as before.
                m_bProfileChanged = true;
                m_Comment = info.txtPerso[0]->Text();
            }
            break;
        }
        case 3: // Advanced
            javaCard ? JavaProfileAdvanced() : FileProfileAdvanced();
            break;
        case 4: // Save: the mark goes only when the profile was written.
            if (write(m_strProfileFile))
                m_bProfileChanged = false;
            break;
        default:
            break;
        }
    });
}

} // namespace vrlZeph
