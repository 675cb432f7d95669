// The advanced PIN policy editor: every change goes at once through the
// policy's setter; a refused value is reported and the control put back.
#pragma once

#include "gscinit/PinPolicy.h"

#include <QDialog>

// Two layers make up this dialog: a base class that holds the widget pointers and virtual
// operations, and a derived class that overrides them and keeps the data being edited. A policy
// comes in through Init, is held as the derived class's own copy, and leaves through
// GetEditedPolicy. In between, each slot receives one new widget value, and private helpers
// parameterised by setter, field or character class carry the logic the slots have in common. A
// second policy copy, the snapshot, sits beside the working one, and a few flags hold the state of
// the editing session.
class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The designer form "Advanced PIN Policy"; its slots and operations do nothing.
class AdvPinPolicy : public QDialog {
    Q_OBJECT
public:
    // The derived constructor gives modal a different default, true instead of false, so the class
    // named at the point of construction decides whether an omitted argument yields a modal
    // dialog.
    explicit AdvPinPolicy(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                          Qt::WindowFlags flags = {});

    virtual bool GetEditedPolicy(gscinit::CGSCPinPolicy& policy);
    // Not an override of QDialog::exec(): a caller that uses exec() directly skips whatever an
    // override of this method adds.
    virtual int Execute();
    virtual void ReplaceButtonText(QAbstractButton* button, const QString& from, const QString& to);
    // The PIN or PUK choice is an argument because this base class stores no such mode; only the
    // derived class has one.
    virtual QString PolicyErrorText(int code, bool puk);
    virtual void SetReadOnly();
    virtual void RestoreSnapshot();
    virtual void TakeSnapshot();
    virtual void LoadPolicy(const gscinit::CGSCPinPolicy& policy);
    virtual void ReplaceLabelText(QLabel* label, const QString& from, const QString& to);
    virtual void SetPukMode(bool puk);

    // The widget pointers have no initialisers, so the constructor has to create each widget
    // before a slot or operation reads it.
    QGroupBox* groupBox7;
    QLabel* MaxPinLengthLabel;
    QSpinBox* AdvMaxPinLength;
    QLabel* AllocPinLengthLabel;
    QSpinBox* AdvAllocPinLength;
    QLabel* MinPinLengthLabel;
    QSpinBox* AdvMinPinLength;
    QLabel* MaxPinAttemptLabel;
    QSpinBox* AdvMaxPinAttempts;
    QCheckBox* checkBoxUnlimitedUnblocks;
    QLabel* MaxAuthUnblkLabel;
    QSpinBox* MaxAuthUnblkSpinBox;
    QLabel* textLabelAllowPinChange;
    QCheckBox* AdvPinChangeAllowWithPIN;
    QCheckBox* AdvPinChangeAllowWithPUK;
    QCheckBox* AdvPinChangeAllowWithSecCh;
    QCheckBox* AdvInitialPinCheckBox;
    QLabel* textLabel2_4;
    QSpinBox* AdvHistoryLength;
    QLabel* textLabel2_4_2;
    QSpinBox* AdvAllocHistoryLength;
    QCheckBox* AdvRepeatLimitCheckBox;
    QSpinBox* AdvRepeatLimitSpinBox;

    QGroupBox* groupBox1;
    QLabel* textLabel6;
    QLabel* textLabel7;
    QLabel* textLabel5_2_2_2_2_2;
    QCheckBox* AdvAllCheckBox;
    // In the order of gscinit::PinClass.
    QLabel* ClassLabel[gscinit::kPinClassCount];
    // The class widgets can be reached by these names and, by PinClass index, through m_classBoxes
    // and m_classSpins. A class added to the enumeration needs an entry in both places.
    QCheckBox* AdvAlphanumericCheckBox;
    QCheckBox* AdvAlphabeticCheckBox;
    QCheckBox* AdvLowercaseCheckBox;
    QCheckBox* AdvUppercaseCheckBox;
    QCheckBox* AdvNumericCheckBox;
    QCheckBox* AdvNonAlphanumericCheckBox;
    QCheckBox* AdvNonPrintableCheckBox;
    QCheckBox* AdvNonAsciiCheckBox;
    QSpinBox* AdvAlphanumericSpinBox;
    QSpinBox* AdvAlphabeticSpinBox;
    QSpinBox* AdvLowercaseSpinBox;
    QSpinBox* AdvUppercaseSpinBox;
    QSpinBox* AdvNumericSpinBox;
    QSpinBox* AdvNonAlphanumericSpinBox;
    QSpinBox* AdvNonPrintableSpinBox;
    QSpinBox* AdvNonAsciiSpinBox;

    QPushButton* AdvSetDefaultBtn;
    QPushButton* AdvOKButton;
    QPushButton* AdvCancelButton;

    // Indexes the array with no range check, so c has to lie between 0 and kPinClassCount - 1;
    // kPinClassCount itself would already read past the end.
    QCheckBox* ClassCheckBox(gscinit::PinClass c) const { return m_classBoxes[c]; }
    QSpinBox* ClassSpinBox(gscinit::PinClass c) const { return m_classSpins[c]; }

public slots:
    virtual void Init(const gscinit::CGSCPinPolicy& policy, int mode);
    virtual void onMaxPinValueChanged(int value);
    virtual void onAllocPinLengthValueChanged(int value);
    virtual void onMinPinValueChanged(int value);
    virtual void onMaxAttemptsValueChanged(int value);
    virtual void onUnlimitedUnblocksCBClicked(bool on);
    virtual void onMaxAuthUnblocksValueChanged(int value);
    // QCheckBox emits toggled() when code calls setChecked() as well as on a click, while
    // clicked() comes from the user alone. Which signal feeds a slot therefore decides whether it
    // also runs when the dialog fills its own widgets.
    virtual void onAllowPinChangeWithPinToggled(bool on);
    virtual void onAllowPinChangeWithPUKToggled(bool on);
    virtual void onAllowPinChangeSecChToggled(bool on);
    virtual void onInitialPinToggled(bool on);
    virtual void onHistoryLengthValueChanged(int value);
    virtual void onAllocHistoryLengthValueChanged(int value);
    virtual void onRepeatableCharLimitToggled(bool on);
    virtual void onRepeatableCharLimitValueChanged(int value);
    virtual void onAllCharsToggled(bool on);
    virtual void onAlphanumericToggled(bool on);
    virtual void onAlphanumericValueChanged(int value);
    virtual void onAlphabeticToggled(bool on);
    virtual void onAlphabeticValueChanged(int value);
    virtual void onLowercaseToggled(bool on);
    virtual void onLowercaseValueChanged(int value);
    virtual void onUppercaseToggled(bool on);
    virtual void onUppercaseValueChanged(int value);
    virtual void onNumericToggled(bool on);
    virtual void onNumericValueChanged(int value);
    virtual void onNonAlphanumericToggled(bool on);
    virtual void onNonAlphanumericValueChanged(int value);
    virtual void onNonPrintableToggled(bool on);
    virtual void onNonPrintableValueChanged(int value);
    virtual void onNonAsciiToggled(bool on);
    virtual void onNonAsciiValueChanged(int value);
    virtual void onSetDefaultClicked();
    virtual void onOK();
    virtual void onCancel();

protected slots:
    virtual void languageChange();

protected:
    // Both arrays follow the order of gscinit::PinClass, as ClassLabel does, so one index finds
    // the label, check box and spin box of the same class. They are protected so that the derived
    // class can use them directly.
    QCheckBox* m_classBoxes[gscinit::kPinClassCount];
    QSpinBox* m_classSpins[gscinit::kPinClassCount];
};

// Because the slots are virtual, a connection made to a base class slot reaches the override here
// when the signal fires. A direct virtual call from the base constructor would still run the empty
// base version, since this part of the object does not exist yet.
class ImplAdvPinPolicy : public AdvPinPolicy {
    Q_OBJECT
public:
    explicit ImplAdvPinPolicy(QWidget* parent = nullptr, const char* name = nullptr, bool modal = true,
                              Qt::WindowFlags flags = {});

    bool GetEditedPolicy(gscinit::CGSCPinPolicy& policy) override;
    int Execute() override;
    void ReplaceButtonText(QAbstractButton* button, const QString& from, const QString& to) override;
    QString PolicyErrorText(int code, bool puk) override;
    void SetReadOnly() override;
    void RestoreSnapshot() override;
    void TakeSnapshot() override;
    void LoadPolicy(const gscinit::CGSCPinPolicy& policy) override;
    void ReplaceLabelText(QLabel* label, const QString& from, const QString& to) override;
    void SetPukMode(bool puk) override;

    // This and SnapshotPolicy return references to the live members: later edits show through
    // them, and they end with the dialog. Copy the policy to keep a fixed state.
    const gscinit::CGSCPinPolicy& WorkingPolicy() const { return m_policy; }
    const gscinit::CGSCPinPolicy& SnapshotPolicy() const { return m_snapshot; }
    bool PukMode() const { return m_pukMode; }
    int LastClassError() const { return m_lastClassError; }

public slots:
    void Init(const gscinit::CGSCPinPolicy& policy, int mode) override;
    void onMaxPinValueChanged(int value) override;
    void onAllocPinLengthValueChanged(int value) override;
    void onMinPinValueChanged(int value) override;
    void onMaxAttemptsValueChanged(int value) override;
    void onUnlimitedUnblocksCBClicked(bool on) override;
    void onMaxAuthUnblocksValueChanged(int value) override;
    void onAllowPinChangeWithPinToggled(bool on) override;
    void onAllowPinChangeWithPUKToggled(bool on) override;
    void onAllowPinChangeSecChToggled(bool on) override;
    void onInitialPinToggled(bool on) override;
    void onHistoryLengthValueChanged(int value) override;
    void onAllocHistoryLengthValueChanged(int value) override;
    void onRepeatableCharLimitToggled(bool on) override;
    void onRepeatableCharLimitValueChanged(int value) override;
    void onAllCharsToggled(bool on) override;
    void onAlphanumericToggled(bool on) override;
    void onAlphanumericValueChanged(int value) override;
    void onAlphabeticToggled(bool on) override;
    void onAlphabeticValueChanged(int value) override;
    void onLowercaseToggled(bool on) override;
    void onLowercaseValueChanged(int value) override;
    void onUppercaseToggled(bool on) override;
    void onUppercaseValueChanged(int value) override;
    void onNumericToggled(bool on) override;
    void onNumericValueChanged(int value) override;
    void onNonAlphanumericToggled(bool on) override;
    void onNonAlphanumericValueChanged(int value) override;
    void onNonPrintableToggled(bool on) override;
    void onNonPrintableValueChanged(int value) override;
    void onNonAsciiToggled(bool on) override;
    void onNonAsciiValueChanged(int value) override;
    void onSetDefaultClicked() override;
    void onOK() override;
    void onCancel() override;

public:
    // Escape and the window's close button are Cancel.
    void reject() override;

private:
    void Refused(int code);
    // The two member pointers let one function serve many number boxes: setter names the call that
    // may refuse the value, field the stored byte from which the box can be put back. The setter
    // takes the full int, so it can judge a value before it is narrowed; 256 forced into the
    // uint8_t field would become 0.
    void NumberChanged(QSpinBox* box, int (gscinit::CGSCPinPolicy::*setter)(int),
                       std::uint8_t gscinit::CGSCPinPolicy::*field, int value);
    void LeafToggled(gscinit::PinClass c, bool on);
    // Takes exactly two parts, a and b, so a composite made of three classes does not fit this
    // signature.
    void CompositeToggled(gscinit::PinClass composite, gscinit::PinClass a, gscinit::PinClass b, bool on);
    void SimpleClassChanged(gscinit::PinClass c, int value);
    // Gets the composite and the other part along with the changed class, because a part's minimum
    // cannot be judged without them.
    void PartClassChanged(gscinit::PinClass c, gscinit::PinClass composite, gscinit::PinClass other, int value);
    void ShowClassMinimum(gscinit::PinClass c);

    // Held by value: Init takes a const reference, so edits made here never touch the caller's
    // object.
    gscinit::CGSCPinPolicy m_policy;
    // A full copy as well, so going back to it does not depend on the object once passed to Init
    // still existing.
    gscinit::CGSCPinPolicy m_snapshot;
    // Setting a spin box or check box from code emits the same valueChanged() or toggled() as user
    // input. Without a flag like this, or blocked signals, filling the widgets would look like a
    // series of edits.
    bool m_loading = false;
    bool m_cancelled = false;
    bool m_pukMode = false;
    // Starts as "PIN" to agree with m_pukMode being false; the two have to change together.
    QString m_word = "PIN";
    int m_lastClassError = 0;
};
