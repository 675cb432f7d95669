// Advanced on the Java-card pane: the profile settings dialog's exchange.
#include "Procedure.h"

#include "vrlZeph/ProfileDialogs.h"
#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmCPFAdvanced.h"
#include "vrlZeph/frmCPFAdvanced2048.h"
#include "vrlZeph/frmCPFAdvancedFile.h"

#include "ax/Convert.h"
#include "ax/Dispatch.h"
#include "ax/Error.h"
#include "ax/Runtime.h"

namespace vrlZeph {
namespace {

// The factory lives in a function-local static, built at the first call, so it does not depend on
// the initialisation order of other source files. The returned reference is what
// SetJavaProfileDialogFactory writes through.
JavaProfileDialogFactory& Factory()
{
    static JavaProfileDialogFactory factory = [](bool for2048) {
        // The inner function runs later, when the dialog is first initialised, so it keeps its own
        // copy of for2048. Its return type is spelled out because the two branches return
        // different pointer types.
        return JavaProfileDialogOf([for2048](Zeph& cv) -> CPFAdvancedForm* {
            if (for2048)
                return new frmCPFAdvanced2048(cv);
            return new frmCPFAdvanced(cv);
        });
    };
    return factory;
}

FileProfileDialogFactory& FileFactory()
{
    static FileProfileDialogFactory factory = MakeFileProfileDialog;
    return factory;
}

// The classes of a PIN policy in dialog order: allow and require members.
struct ClassMembers {
    // Pointers to members let one loop copy all classes of a policy; they are applied to Zeph with
    // this->*.
    std::int16_t ProfileRecord::*allow;
    QString ProfileRecord::*require;
};
// The position is the contract: entry i goes to classes[i] of the arguments and comes back from
// chkAllow(i) and txtAllow(i). Entry 4, for example, ties m_NumberAllow to chkAllow(4). Reordering
// the table would mix up the classes without a compile error.
constexpr ClassMembers kUser[8] = {
    {&ProfileRecord::m_AlphanumericAllow, &ProfileRecord::m_AlphanumericRequire},
    {&ProfileRecord::m_AlphabeticAllow, &ProfileRecord::m_AlphabeticRequire},
    {&ProfileRecord::m_LowercaseAllow, &ProfileRecord::m_LowercaseRequire},
    {&ProfileRecord::m_UppercaseAllow, &ProfileRecord::m_UppercaseRequire},
    {&ProfileRecord::m_NumberAllow, &ProfileRecord::m_NumberRequire},
    {&ProfileRecord::m_NonAlphaAllow, &ProfileRecord::m_NonAlphaRequire},
    {&ProfileRecord::m_NonPrintAllow, &ProfileRecord::m_NonPrintRequire},
    {&ProfileRecord::m_NonAsciiAllow, &ProfileRecord::m_NonAsciiRequire},
};
// Same order as kUser, but matched with classesUnblock and the controls chkAllowU and txtAllowU.
constexpr ClassMembers kUnblock[8] = {
    {&ProfileRecord::m_AlphanumericAllowUnblock, &ProfileRecord::m_AlphanumericRequireUnblock},
    {&ProfileRecord::m_AlphabeticAllowUnblock, &ProfileRecord::m_AlphabeticRequireUnblock},
    {&ProfileRecord::m_LowercaseAllowUnblock, &ProfileRecord::m_LowercaseRequireUnblock},
    {&ProfileRecord::m_UppercaseAllowUnblock, &ProfileRecord::m_UppercaseRequireUnblock},
    {&ProfileRecord::m_NumberAllowUnblock, &ProfileRecord::m_NumberRequireUnblock},
    {&ProfileRecord::m_NonAlphaAllowUnblock, &ProfileRecord::m_NonAlphaRequireUnblock},
    {&ProfileRecord::m_NonPrintAllowUnblock, &ProfileRecord::m_NonPrintRequireUnblock},
    {&ProfileRecord::m_NonAsciiAllowUnblock, &ProfileRecord::m_NonAsciiRequireUnblock},
};

// The dialog's controls: texts through "Text", check boxes and options through "Value".
template <class Dialog>
struct Reader {
    // Only a reference, so values must be read before the dialog is destroyed.
    Dialog& dialog;
    // Turns a control the dialog does not know into the runtime error errNoObject, so the readers
    // below never handle null.
    QObject& Find(const char* name, int index)
    {
        QObject* control = dialog.Control(name, index);
        if (!control)
            throw ax::RuntimeError(ax::errNoObject, kModuleName);
        return *control;
    }
    // Real text boxes are read directly; any other object goes through its "Text" property, which
    // lets a dialog from a replaced factory offer controls of another type.
    QString Text(const char* name, int index = -1)
    {
        QObject& control = Find(name, index);
        if (auto* box = qobject_cast<ax::TextBox*>(&control))
            return box->Text();
        return ax::GetProperty(control, "Text").toString();
    }
    // An option button's true becomes 1, matching the flags of the record. Objects that are
    // neither check box nor option button are read by property and converted to 16 bits.
    std::int16_t Value(const char* name, int index = -1)
    {
        QObject& control = Find(name, index);
        if (auto* box = qobject_cast<ax::CheckBox*>(&control))
            return box->Value();
        if (auto* option = qobject_cast<ax::OptionButton*>(&control))
            return option->Value() ? 1 : 0;
        return ax::ToInt16(ax::GetProperty(control, "Value").toDouble());
    }
};

} // namespace

FileProfileDialogFactory SetFileProfileDialogFactory(FileProfileDialogFactory factory)
{
    // The old factory is handed back so that a caller can restore it later. Installing an empty
    // one makes FileProfileAdvanced raise errNoObject.
    FileProfileDialogFactory previous = std::move(FileFactory());
    FileFactory() = std::move(factory);
    return previous;
}

void Zeph::FileProfileAdvanced()
{
    // The dialog writes these while it is open; Cancel puts them back.
    const QString numIDs = m_NumIDs, numIDs2048 = m_NumIDs_2048, pubSpace = m_PubSpace, priSpace = m_PriSpace;
    const std::int16_t keyGen = m_KeyGen;
    // Taken once, so the pointers passed, the dialog chosen and the values read back agree even if
    // m_bSupports2048 changes while the dialog is open.
    const bool wide = m_bSupports2048;
    const std::int32_t favorSpeed = m_FavorSpeed;
    // The file name and the total are local copies: what the dialog writes to them does not reach
    // the record.
    QString fileName = fileSelectFile->FileName();
    QString total = shpSpace.size() > 5 ? shpSpace[5]->Tag() : QString("0");
    // Filled by position, so the order must follow FileProfileArgs. Many neighbours share a type,
    // and swapping two of them would still compile.
    FileProfileArgs args{this,         &fileName,     &m_NumIDs,          wide ? &m_NumIDs_2048 : nullptr,
                         &m_PubSpace,  &m_PriSpace,   &m_CAPI,            &m_PKCS11,
                         &m_KeyGen,    &m_ProtectedMode, &m_SetTransPort, &m_TransPort,
                         &total,       &m_PINAttempts, &m_UnblockAttempts, wide ? &m_FavorSpeed : nullptr};
    // An empty factory is tested before the call, so having no factory and getting no dialog end
    // in the same error.
    std::unique_ptr<FileProfileDialog> dialog = FileFactory() ? FileFactory()(wide) : nullptr;
    if (!dialog)
        throw ax::RuntimeError(ax::errNoObject, kModuleName);
    dialog->Init(args);
    dialog->ShowModal(this);
    if (dialog->bOK()) {
        m_bProfileChanged = true;
        Reader<FileProfileDialog> r{*dialog};
        // The controls are read again after OK, and their values replace whatever the dialog wrote
        // while open. Index 1 is the private space and index 2 the public one.
        m_NumIDs = r.Text("txtPerso", 0);
        // The 2048-bit count is at index 6 here but at index 4 in the Java-card dialog; here index
        // 4 holds the PIN attempts.
        if (wide)
            m_NumIDs_2048 = r.Text("txtPerso", 6);
        m_PriSpace = r.Text("txtPerso", 1);
        m_PubSpace = r.Text("txtPerso", 2);
        m_CAPI = r.Value("chkPerso", 0);
        m_PKCS11 = r.Value("chkPerso", 1);
        m_KeyGen = r.Value("chkPerso", 2);
        m_ProtectedMode = r.Value("chkPerso", 3);
        m_PINAttempts = r.Text("txtPerso", 4);
        m_UnblockAttempts = r.Text("txtPerso", 5);
        m_SetTransPort = r.Value("chkPerso", 4);
        m_TransPort = r.Text("txtPerso", 7);
        if (wide)
            m_FavorSpeed = r.Value("optOptimizations", 0) ? Signing_Speed : Card_Space;
    } else {
        m_NumIDs = numIDs;
        if (wide)
            m_NumIDs_2048 = numIDs2048;
        m_PubSpace = pubSpace;
        m_PriSpace = priSpace;
        m_KeyGen = keyGen;
        if (wide)
            m_FavorSpeed = favorSpeed;
    }
    dialog.reset();
    // Reached after OK and Cancel alike. The connection is tested only now, because the card may
    // have been taken out while the dialog was open.
    if (m_bConnected)
        UpdateTotalGraph();
}

JavaProfileDialogFactory SetJavaProfileDialogFactory(JavaProfileDialogFactory factory)
{
    JavaProfileDialogFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

// Unlike the file-card exchange, this dialog gets copies, so Cancel has nothing to put back: the
// record is first touched after bOK has been checked.
void Zeph::JavaProfileAdvanced()
{
    JavaProfileArgs args;
    args.CV = this;
    // The positions match the txtPerso indexes read back below, except 3: the file name is passed
    // in but not read back.
    args.newText[0] = m_NumIDs;
    args.newText[1] = m_PriSpace;
    args.newText[2] = m_PubSpace;
    args.newText[3] = fileSelect->FileName();
    args.newText[4] = m_NumIDs_2048;
    args.newCheck[0] = m_CAPI;
    args.newCheck[1] = m_PKCS11;
    args.newCheck[2] = m_KeyGen;
    args.newCheck[3] = m_ProtectedMode;
    args.newMinPIN = m_MinPIN;
    args.newMaxPIN = m_MaxPIN;
    args.newMaxRepeat = m_MaxRepeat;
    args.newMaxRepeatChar = m_MaxRepeatChar;
    args.newAllCharAllow = m_AllCharAllow;
    for (int i = 0; i < 8; ++i) {
        args.classes[i] = {this->*kUser[i].allow, this->*kUser[i].require};
        args.classesUnblock[i] = {this->*kUnblock[i].allow, this->*kUnblock[i].require};
    }
    args.newPINAttempts = m_PINAttempts;
    args.newAllowPINChange = m_AllowPINChange;
    args.newHistoryPIN = m_HistoryPIN;
    args.newAllowUnblock = m_AllowUnblock;
    args.newRestrictUnblock = m_RestrictUnblock;
    args.newRestrictUnblockTimes = m_RestrictUnblockTimes;
    args.newMinPINUnblock = m_MinPINUnblock;
    args.newMaxPINUnblock = m_MaxPINUnblock;
    args.newMaxRepeatUnblock = m_MaxRepeatUnblock;
    args.newMaxRepeatCharUnblock = m_MaxRepeatCharUnblock;
    args.newAllCharAllowUnblock = m_AllCharAllowUnblock;
    args.newUnblockAttempts = m_UnblockAttempts;
    args.newAllowPINChangeUnblock = m_AllowPINChangeUnblock;
    args.newHistoryPINUnblock = m_HistoryPINUnblock;
    args.newAllowOffline = m_AllowOffline;
    args.newRestrictOffline = m_RestrictOffline;
    args.newRestrictOfflineTimes = m_RestrictOfflineTimes;

    std::unique_ptr<JavaProfileDialog> dialog = Factory() ? Factory()(m_bSupports2048) : nullptr;
    if (!dialog)
        throw ax::RuntimeError(ax::errNoObject, kModuleName);
    dialog->Init(args);
    dialog->ShowModal(this);
    // False after Cancel, after a card removal, and also when the form was destroyed before its
    // FormProfileDialog.
    if (!dialog->bOK())
        return;
    m_bProfileChanged = true;
    Reader<JavaProfileDialog> r{*dialog};
    m_NumIDs = r.Text("txtPerso", 0);
    // For other cards the stored 2048-bit count is left as it was.
    if (m_bSupports2048)
        m_NumIDs_2048 = r.Text("txtPerso", 4);
    m_PriSpace = r.Text("txtPerso", 1);
    m_PubSpace = r.Text("txtPerso", 2);
    m_CAPI = r.Value("chkPerso", 0);
    m_PKCS11 = r.Value("chkPerso", 1);
    m_KeyGen = r.Value("chkPerso", 2);
    m_ProtectedMode = r.Value("chkPerso", 3);
    m_MinPIN = r.Text("txtLength", 0);
    // Must run before m_MaxPIN is overwritten, as it compares the old maximum with the new. Going
    // from 14 to 8 empties the pane's own PIN box, whose entry might now be too long; going from 8
    // to 14 keeps it.
    if (ax::Val(m_MaxPIN) > ax::Val(r.Text("txtLength", 1)))
        txtPerso[1]->SetText(QString());
    m_MaxPIN = r.Text("txtLength", 1);
    txtPerso[1]->SetMaxLength(ax::ToInt32(ax::Val(m_MaxPIN)));
    m_MaxRepeat = r.Value("chkRepeat");
    m_MaxRepeatChar = r.Text("txtRepeat");
    m_AllCharAllow = r.Value("chkAll");
    for (int i = 0; i < 8; ++i) {
        this->*kUser[i].allow = r.Value("chkAllow", i);
        this->*kUser[i].require = r.Text("txtAllow", i);
    }
    m_PINAttempts = r.Text("txtPINAttempts");
    m_AllowPINChange = r.Value("chkPIN", 0);
    m_HistoryPIN = r.Text("txtLength", 2);
    m_AllowUnblock = r.Value("chkUnblock", 0);
    m_RestrictUnblock = r.Value("chkUnblock", 1);
    m_RestrictUnblockTimes = r.Text("txtUnblock");
    m_AllowOffline = r.Value("chkOffline", 0);
    m_RestrictOffline = r.Value("chkOffline", 1);
    m_RestrictOfflineTimes = r.Text("txtOffline");
    m_MinPINUnblock = r.Text("txtLengthU", 0);
    // The same for the unblock PIN, whose box on the pane is txtPerso[2]; again the old maximum is
    // needed before the next assignment.
    if (ax::Val(m_MaxPINUnblock) > ax::Val(r.Text("txtLengthU", 1)))
        txtPerso[2]->SetText(QString());
    m_MaxPINUnblock = r.Text("txtLengthU", 1);
    txtPerso[2]->SetMaxLength(ax::ToInt32(ax::Val(m_MaxPINUnblock)));
    m_MaxRepeatUnblock = r.Value("chkRepeatU");
    m_MaxRepeatCharUnblock = r.Text("txtRepeatU");
    m_AllCharAllowUnblock = r.Value("chkAllU");
    for (int i = 0; i < 8; ++i) {
        this->*kUnblock[i].allow = r.Value("chkAllowU", i);
        this->*kUnblock[i].require = r.Text("txtAllowU", i);
    }
    m_UnblockAttempts = r.Text("txtPINAttemptsU");
    m_AllowPINChangeUnblock = r.Value("chkPINU", 0);
    m_HistoryPINUnblock = r.Text("txtLengthU", 2);
    // Only the state 1 enables the unblock PIN box; any other value of the flag disables it.
    txtPerso[2]->SetEnabled(m_AllowUnblock == 1);
}

} // namespace vrlZeph
