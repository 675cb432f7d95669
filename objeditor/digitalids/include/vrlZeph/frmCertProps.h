// frmCertProps ("Properties"): one certificate as a list of fields and
// values, in four views of a decoded certificate, with the full text of the
// selected row below. It only reads the certificate.
#pragma once

#include "vrlZeph/CListView.h"

#include "ax/Form.h"
#include "ax/StdControls.h"
#include "cardobjects/CSILib.h"
#include "cardobjects/RUDEdi.h"

#include <QLabel>
#include <QPlainTextEdit>

namespace vrlZeph {

class frmCertProps : public ax::Form {
    Q_OBJECT

public:
    explicit frmCertProps(QWidget* owner = nullptr);
    ~frmCertProps() override;

    // Set exactly one, after loading: a card certificate, or a decoded one.
    void SetCert(const RUDEdi::CertPtr& newCert);
    void SetCSICert(const CSILib::CertPtr& newcsiCert);

    void Form_Load();
    void cboShow_Click();
    void lvwCerts_ItemClick(int Item);
    void cmdOK_Click();

    // Appends one row; iconType 0 "default", 1 "ext", 2 "critical".
    void AddProperty(const QString& strLabel, const QString& strValue, const QString& strTag, int iconType);
    void FillList(const CSILib::Cert& newcsiCert);
    void FillListVersion1(const CSILib::Cert& newcsiCert);
    void FillListExtensions(const CSILib::Cert& newcsiCert);
    void FillListCriticalExtensions(const CSILib::Cert& newcsiCert);

    QLabel* imgCert = nullptr;
    std::vector<ax::Label*> lblTitle;
    ax::ComboBox* cboShow = nullptr;
    CListView* lvwCerts = nullptr;
    QPlainTextEdit* txtCerts = nullptr;
    ax::CommandButton* cmdOK = nullptr;
    CImageList imlCert;

private:
    CSILib::CertPtr m_cert;
};

// The texts of the certificate's fields as the dialog shows them.
QString SerialText(const QString& serialNumber);
QString NameText(const QString& name);
QString DateText(const QDateTime& when);
QString KeySizeText(const QString& publicKey);
QString DistributionPointsText(const QString& value);
QString HexDump(const QString& value);

} // namespace vrlZeph
