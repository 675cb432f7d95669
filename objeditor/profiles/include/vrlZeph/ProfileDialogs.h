// The seam to the profile settings dialogs of Advanced: the Java card's two
// dialogs behind one interface, made by a replaceable factory.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace vrlZeph {

class Zeph;

// The values a Java-card dialog starts from, in the order of its Init.
struct JavaProfileArgs {
    struct PinClass {
        std::int16_t allow = 0;
        QString require;
    };
    Zeph* CV = nullptr;
    QString newText[5]; // key count, private space, public space, file name, 2048-bit key count
    std::int16_t newCheck[4] = {}; // CryptoAPI, PKCS #11, key generation, protected mode
    QString newMinPIN, newMaxPIN;
    std::int16_t newMaxRepeat = 0;
    QString newMaxRepeatChar;
    std::int16_t newAllCharAllow = 0;
    PinClass classes[8]; // alphanumeric, alphabetic, lowercase, uppercase, numeric, non-alphanumeric, non-printable, non-ASCII
    QString newPINAttempts;
    std::int16_t newAllowPINChange = 0;
    QString newHistoryPIN;
    std::int16_t newAllowUnblock = 0, newRestrictUnblock = 0;
    QString newRestrictUnblockTimes;
    QString newMinPINUnblock, newMaxPINUnblock;
    std::int16_t newMaxRepeatUnblock = 0;
    QString newMaxRepeatCharUnblock;
    std::int16_t newAllCharAllowUnblock = 0;
    PinClass classesUnblock[8];
    QString newUnblockAttempts;
    std::int16_t newAllowPINChangeUnblock = 0;
    QString newHistoryPINUnblock;
    std::int16_t newAllowOffline = 0, newRestrictOffline = 0;
    QString newRestrictOfflineTimes;
};

// What the exchange needs of either Java-card dialog.
class JavaProfileDialog {
public:
    virtual ~JavaProfileDialog() = default;
    virtual void Init(const JavaProfileArgs& args) = 0;
    // Modal, owned by owner; returns when the dialog is hidden.
    virtual void ShowModal(QWidget* owner) = 0;
    virtual bool bOK() const = 0;
    // A control by name and index (-1 for one without); its "Text" or "Value" is read.
    virtual QObject* Control(const QString& name, int index) = 0;
};

// Makes the dialog for cards with (true) or without 2048-bit keys; null when none is installed.
// It starts as the two real dialogs, frmCPFAdvanced2048 and frmCPFAdvanced.
using JavaProfileDialogFactory = std::function<std::unique_ptr<JavaProfileDialog>(bool for2048)>;
JavaProfileDialogFactory SetJavaProfileDialogFactory(JavaProfileDialogFactory factory);

// The file-card dialogs' arguments: the members they may write while open,
// and two values of their own. newKeys2048 and newFavorSpeed only for the
// dialog of cards with 2048-bit keys (null otherwise).
struct FileProfileArgs {
    Zeph* CV = nullptr;
    QString* newFilename = nullptr;
    QString* newKeys = nullptr;
    QString* newKeys2048 = nullptr;
    QString *newPubSpace = nullptr, *newPriSpace = nullptr;
    std::int16_t *newCAPI = nullptr, *newPKCS11 = nullptr, *newGenKey = nullptr, *newProtMode = nullptr,
                 *newSetTransPort = nullptr;
    QString *newTransPort = nullptr, *newTotalVal = nullptr, *newPINAttempts = nullptr,
            *newUnblockAttempts = nullptr;
    std::int32_t* newFavorSpeed = nullptr;
};

class FileProfileDialog {
public:
    virtual ~FileProfileDialog() = default;
    virtual void Init(const FileProfileArgs& args) = 0;
    virtual void ShowModal(QWidget* owner) = 0;
    virtual bool bOK() const = 0;
    virtual QObject* Control(const QString& name, int index) = 0;
};

using FileProfileDialogFactory = std::function<std::unique_ptr<FileProfileDialog>(bool for2048)>;
FileProfileDialogFactory SetFileProfileDialogFactory(FileProfileDialogFactory factory);

// Either interface over a form (Init, ShowModal, bOK, Control) that make
// creates at the first Init. The editor control owns the form as well, so
// the form may be gone before the dialog.
template <class Interface, class Args, class Form>
class FormProfileDialog : public Interface {
public:
    explicit FormProfileDialog(std::function<Form*(Zeph&)> make) : m_make(std::move(make)) {}
    ~FormProfileDialog() override { delete m_form.data(); }

    void Init(const Args& args) override
    {
        if (!m_form && args.CV)
            m_form = m_make(*args.CV);
        if (m_form)
            m_form->Init(args);
    }
    void ShowModal(QWidget*) override
    {
        if (m_form)
            m_form->ShowModal();
    }
    bool bOK() const override { return m_form && m_form->bOK; }
    QObject* Control(const QString& name, int index) override
    {
        return m_form ? m_form->Control(name, index) : nullptr;
    }

private:
    std::function<Form*(Zeph&)> m_make;
    QPointer<Form> m_form;
};

} // namespace vrlZeph
