// The interactive enable's dialogs, in Qt; an application object is made for
// the call when the host program has none.
#pragma once

#include "EntrustEnabler.h"

#include <memory>

class QApplication;

namespace entrust {

class QtUi : public CEntrustUi {
public:
    QtUi();
    ~QtUi() override;

    // Whether dialogs can be shown to a person: the host has a widget
    // application, or none and a display that answers (qtapp/Display.h).
    // Without it making one would end the process, or a dialog would wait
    // on a screen nobody sees.
    static bool CanShowDialogs();

    void Notice(const std::string& text) override;
    bool Question(const std::string& text) override;
    std::optional<std::string> ChooseFile(const std::string& prompt) override;

private:
    std::unique_ptr<QApplication> m_application;
};

} // namespace entrust
