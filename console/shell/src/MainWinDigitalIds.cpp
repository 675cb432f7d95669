// The Digital IDs members of the main window, neutral until the digital-ID view is built.
#include "MainWin.h"

#include <QTreeWidget>

bool ImplGscisZephMainWin::ListCardObjects() { return true; }

void ImplGscisZephMainWin::ResetObjectCounts()
{
    m_containers = m_dataObjects = m_certificates = m_privateKeys = m_publicKeys = 0;
}

void ImplGscisZephMainWin::RemoveTokenFromList() { m_tokenItemName = ""; }
void ImplGscisZephMainWin::ListRegistryObjects() {}
void ImplGscisZephMainWin::setButFlagsFromReg() { m_actionMask = 0; }
void ImplGscisZephMainWin::InitPixmap() {}
void ImplGscisZephMainWin::onDigIds_RefreshClicked() {}
