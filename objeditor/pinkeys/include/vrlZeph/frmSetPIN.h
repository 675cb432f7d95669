// "Set PIN Failure": shown by the Java-card personalisation when the card
// refuses a new user or unblock PIN. The upper part shows the PIN policy in
// three disabled frames; below, which PIN failed, a masked box with the
// refused PIN to edit, Retry (Enter) and Abort (Escape). There is no close
// box. bRetry is True after Retry with a non-empty box; the caller then reads
// txtPIN, and unloads and releases the dialog either way.
#pragma once

#include "vrlZeph/ZephDialog.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace ax {
class CheckBox;
class Frame;
class Label;
class TextBox;
} // namespace ax

namespace vrlZeph {

class frmSetPIN : public ZephDialog {
    Q_OBJECT

public:
    explicit frmSetPIN(Zeph& owner);
    ~frmSetPIN() override;

    // Values and captions only; no enabled state changes. Check values are
    // 0 or 1; the three unblock arguments are used for the user PIN only.
    void Init(bool UserPINType, const QString& newPIN, const QString& newMinPIN, const QString& newMaxPIN,
              std::int16_t newMaxRepeat, const QString& newMaxRepeatChar, std::int16_t newAllCharAllow,
              std::int16_t newAlphanumericAllow, const QString& newAlphanumericRequire,
              std::int16_t newAlphabeticAllow, const QString& newAlphabeticRequire, std::int16_t newLowercaseAllow,
              const QString& newLowercaseRequire, std::int16_t newUppercaseAllow,
              const QString& newUppercaseRequire, std::int16_t newNumberAllow, const QString& newNumberRequire,
              std::int16_t newNonAlphaAllow, const QString& newNonAlphaRequire, std::int16_t newNonPrintAllow,
              const QString& newNonPrintRequire, std::int16_t newNonAsciiAllow, const QString& newNonAsciiRequire,
              const QString& newPINAttempts, std::int16_t newAllowPINChange, const QString& newHistoryPIN,
              std::int16_t newAllowUnblock = 0, std::int16_t newRestrictUnblock = 0,
              const QString& newRestrictUnblockTimes = QString());

    bool bRetry() const { return m_retry; }

    std::map<int, ax::Label*> lblMain;     // 0..6, 8, 9, 13, 15
    std::vector<ax::Frame*> frmePIN;       // 0 character rules, 1 attempts and change, 2 unblocking
    std::vector<ax::TextBox*> txtLength;   // 0 minimum, 1 maximum, 2 history
    ax::CheckBox* chkRepeat = nullptr;
    ax::TextBox* txtRepeat = nullptr;
    ax::CheckBox* chkAll = nullptr;
    std::vector<ax::Label*> lblClass;      // the class rows' labels
    std::vector<ax::CheckBox*> chkAllow;   // 0..7 in class order
    std::vector<ax::TextBox*> txtAllow;
    ax::TextBox* txtPINAttempts = nullptr;
    std::vector<ax::CheckBox*> chkPIN;     // 0 Allow PIN Change
    std::vector<ax::CheckBox*> chkUnblock; // 0 Allow Unblocking, 1 Restrict
    ax::TextBox* txtUnblock = nullptr;
    std::vector<ax::Label*> lblError;      // 0 which PIN failed, 1 the box's label
    ax::TextBox* txtPIN = nullptr;
    std::vector<ax::CommandButton*> cmdMain; // 0 Retry, 1 Abort

private:
    void cmdMain_Click(int Index);
    bool m_retry = false;
};

} // namespace vrlZeph
