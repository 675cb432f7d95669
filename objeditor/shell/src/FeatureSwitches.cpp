// The host's feature switches and the interface style: each write stores its
// value and tells the container before it changes any control.
#include "vrlZeph/Zeph.h"

#include "Procedure.h"

#include "ax/Runtime.h"
#include "win/verres.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace vrlZeph {

// Under AdminStyle the box and its button stay enabled whatever the switch says; under other
// styles the switch alone decides.
void Zeph::SetChangeCardLabel(bool New_ChangeCardLabel)
{
    Procedure("ChangeCardLabel", [&] {
        m_changeCardLabel = New_ChangeCardLabel;
        PropertyChanged("ChangeCardLabel");
        const bool enabled = m_interfaceStyle == AdminStyle || m_changeCardLabel;
        txtCardLabel->SetEnabled(enabled);
        comCardLabelApply->SetEnabled(enabled);
    });
}

void Zeph::SetChangePIN(bool New_ChangePIN)
{
    // Only the first PIN frame follows this switch. The allowed rule matches the one in
    // SetInterfaceStyle, where the PIN tab is open under AdminStyle and otherwise follows
    // m_changePIN.
    Procedure("ChangePIN", [&] {
        m_changePIN = New_ChangePIN;
        PropertyChanged("ChangePIN");
        const bool allowed = m_interfaceStyle == AdminStyle || m_changePIN;
        fraPINS[0]->SetVisible(allowed);
        fraPINS[0]->SetEnabled(allowed);
        vsTabMain->SetTabEnabled(TabPIN, allowed);
    });
}

void Zeph::SetGINAUser(bool b)
{
    Procedure("GINAUser", [&] {
        m_ginaUser = b;
        // The bool form overwrites any finer value set through SetGINAUserEX: true becomes
        // Admin_GINA, false becomes No_GINA. Both fields are stored before either notification, so
        // a container that reads them back sees a matching pair.
        m_ginaUserEx = b ? Admin_GINA : No_GINA;
        PropertyChanged("GINAUser");
        PropertyChanged("GINAUserEX");
        vsTabMain->SetTabEnabled(TabGINA, m_ginaUser);
        freGINA[2]->SetVisible(m_ginaUser);
        freGINA[3]->SetVisible(m_ginaUser);
        vsTabMain->SetCurrTab(TabDigitalIDs);
    });
}

void Zeph::SetGINAUserEX(std::int32_t New_GINAUser)
{
    Procedure("GINAUserEX", [&] {
        m_ginaUserEx = New_GINAUser;
        PropertyChanged("GINAUserEX");
        ApplyGINAStyle();
        // A value outside No_GINA to GINA_Add_Only stays in m_ginaUserEx but leaves m_ginaUser as
        // it was.
        if (m_ginaUserEx >= No_GINA && m_ginaUserEx <= GINA_Add_Only)
            m_ginaUser = m_ginaUserEx != No_GINA;
        PropertyChanged("GINAUser");
        vsTabMain->SetCurrTab(TabDigitalIDs);
    });
}

void Zeph::SetInterfaceStyle(std::int32_t style)
{
    Procedure("InterfaceStyle", [&] {
        if (m_bConnected) {
            // The disconnection runs while the old style is still stored, and under its own trap,
            // so an error in it does not end the style change.
            Procedure("InterfaceStyle", [&] { DisconnectFromReader(); });
            ax::DoEvents();
        }
        m_interfaceStyle = style;
        PropertyChanged("InterfaceStyle");
        vsTabMain->SetCurrTab(TabDigitalIDs);
        // The restored style's layout, with what a style change adds to it.
        if (m_interfaceStyle == AdminStyle) {
            vsTabMain->SetTabEnabled(TabPIN, true);
            // The two hides below come after ApplyInterfaceStyle so that they have the last word;
            // in the other branch ApplyInterfaceStyle runs last and may override what was hidden.
            ApplyInterfaceStyle();
            fraPINS[1]->SetVisible(false);
            comChange[5]->SetVisible(false);
        } else {
            tvwDigIDs->SetLabelEdit(CTreeView::tvwManual);
            vsTabMain->SetTabEnabled(TabPIN, m_changePIN);
            vsTabMain->SetTabEnabled(TabPersonalize, false);
            for (ax::Frame* frame : fraPINS) {
                frame->SetVisible(false);
                frame->SetEnabled(false);
            }
            for (std::size_t i : {1, 3, 5})
                comChange[i]->SetVisible(false);
            ApplyInterfaceStyle();
        }
        ResetDigIDTree();
    });
}

namespace {

// The file this library was loaded from.
QString LibraryFile()
{
    Dl_info info{};
    // The address of a function inside this library makes dladdr name the library itself, not the
    // host program that loaded it.
    if (dladdr(reinterpret_cast<void*>(&LibraryFile), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteFilePath();
}

} // namespace

QString Zeph::GetVersion() const
{
    return Procedure("GetVersion", [] {
        const QByteArray file = LibraryFile().toLocal8Bit();
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(file.constData(), &handle);
        // The throw ends in Procedure's trap, so the caller gets an empty string, not an
        // exception.
        if (size == 0)
            throw ax::RuntimeError(5, kModuleName, "The control's file has no version block");
        QByteArray block(static_cast<qsizetype>(size), '\0');
        LPVOID value = nullptr;
        UINT length = 0;
        if (!GetFileVersionInfoA(file.constData(), handle, size, block.data()) ||
            !VerQueryValueA(block.constData(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
            throw ax::RuntimeError(5, kModuleName, "The control's version block does not read");
        // The pointer leads into block, so it is valid only while block lives.
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        // With MS 0x00050002 and LS 0x00010007 the result is "5.2.7": the high word of LS, here 1,
        // is left out.
        return QString("%1.%2.%3")
            .arg(fixed->dwFileVersionMS >> 16)
            .arg(fixed->dwFileVersionMS & 0xFFFF)
            .arg(fixed->dwFileVersionLS & 0xFFFF);
    });
}

} // namespace vrlZeph
