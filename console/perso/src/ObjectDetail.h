// The container detail dialog: name, applet AID, OID, key size, buffer sizes
// and access rules of one container of a personalisation profile.
#pragma once

#include <QDialog>
#include <QString>

#include <array>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QRegularExpressionValidator;
class QSpinBox;

namespace gscinit {
class CGSCObject;
class CGSCSrvApplet;
} // namespace gscinit

// The designer form "PKI Container Properties".
class PkiDetailBase : public QDialog {
    Q_OBJECT
public:
    explicit PkiDetailBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                           Qt::WindowFlags flags = {});

    QLabel* textLabel1;
    QLineEdit* NameEdit;
    QLabel* TextLabel5_3;
    QLineEdit* AidEdit;
    QLabel* TextLabel5_2_2;
    QLineEdit* OidEdit;
    QLabel* textLabelKeySize;
    QComboBox* KeySizeCombo;
    QLabel* textLabelKeyType;
    QComboBox* KeyTypeCombo;
    QGroupBox* GroupBox6;
    QLabel* TextLabel6_3;
    QSpinBox* VBufSizeSpin;
    QLabel* TextLabel6_3_2;
    QSpinBox* TBufSizeSpin;
    QGroupBox* groupBox3;
    QGroupBox* AcrButtonGroup;
    QRadioButton* StandardRB;
    QRadioButton* CustRB;
    QLabel* Label;
    QComboBox* ReadAcrCombo;
    QLabel* Label_2;
    QComboBox* WriteAcrCombo;
    QLabel* textLabelGenAcr;
    QComboBox* GenAcrCombo;
    QLabel* textLabelSignAcr;
    QComboBox* SignAcrCombo;
    QLabel* textLabelLoadAcr;
    QComboBox* LoadKeyAcrCombo;
    QPushButton* pushButtonDefaults;
    QPushButton* OkButton;
    QPushButton* CancelButton;

protected slots:
    virtual void languageChange();
};

class ObjectDetail : public PkiDetailBase {
    Q_OBJECT
public:
    ObjectDetail(QWidget* parent, QString ridText, gscinit::CGSCSrvApplet* applet, gscinit::CGSCObject* object,
                 bool nameEditable, bool aidOidEditable, bool rulesEditable, bool sizesEditable);

public slots:
    // Fills the fields, runs the dialog, writes what was accepted: 1, or 0
    // when cancelled.
    int exec() override;
    void onDefaultClicked();
    // OK: closes only with an AID (and an editable OID) of four hex digits.
    void accept() override;

protected:
    bool event(QEvent* event) override;

private:
    std::array<QComboBox*, 5> RuleCombos() const; // in the order of the object's rules
    void Warn(const QString& caption, const QString& text);

    QRegularExpressionValidator* m_aidValidator = nullptr;
    QRegularExpressionValidator* m_oidValidator = nullptr;
    gscinit::CGSCSrvApplet* m_applet;
    gscinit::CGSCObject* m_object;
    QString m_ridText;
    bool m_nameEditable;
    bool m_aidOidEditable;
    bool m_rulesEditable;
    bool m_sizesEditable;
    // The rule combos the user changed since exec() filled them.
    std::array<bool, 5> m_touched{};
};

void SelectAccessCondition(QComboBox* combo, int code);
int AccessConditionFromCombo(const QComboBox* combo);
int KeySizeFromCombo(const QComboBox* combo);
void SelectKeySize(QComboBox* combo, int bits);
