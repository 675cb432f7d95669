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

    // Whether dialogs can be shown: the host has an application object, or a
    // display (or a platform that needs none) is there to make one on. Without
    // it making one would end the process.
    static bool CanShowDialogs();

    void Notice(const std::string& text) override;
    bool Question(const std::string& text) override;
    std::optional<std::string> ChooseFile(const std::string& prompt) override;

private:
    std::unique_ptr<QApplication> m_application;
};

} // namespace entrust
