// The nodes of the Digital IDs tree: each holds the card object or store
// certificate it shows and performs the object-level operations on it.
#pragma once

#include "certstore/certstore.h"
#include "pkv/pkv.h"
#include "scu/BlobEx.h"

#include <QCoreApplication>
#include <QString>
#include <QTreeWidgetItem>

#include <memory>

class QPixmap;
class QWidget;
class QTreeWidget;

// The page's actions, one bit per button.
enum DigIdAction : int {
    ExportToRegistry = 0x01,
    SaveAs = 0x02,
    SetDefault = 0x04,
    DeleteObject = 0x08,
    ClearCard = 0x10,
    Refresh = 0x20,
    ImportP12 = 0x40,
};

enum ViewItemKind : int {
    Folder = 1,
    Card = 2,
    Container = 3,
    CardCertificate = 4,
    PublicKey = 5,
    PrivateKey = 6,
    StoreCertificate = 7,
    DataObject = 8,
};

struct CViewItemData {
    int m_index = 0;    // position in the card's list (a pair's container for its objects)
    int m_keySpec = -1; // a pair's key spec; 0 other card objects; -1 folders, card, store certificates
    int m_kind = Folder;
    QString m_text; // a store certificate's store name
};

// Column 0 shows the label; the hidden column 1 keeps the last accepted name.
class CMyQListViewItem : public QTreeWidgetItem {
public:
    CMyQListViewItem(QTreeWidget* parent, const CViewItemData& data, const QString& label, int actions,
                     const QPixmap* pixmap);
    CMyQListViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label, int actions,
                     const QPixmap* pixmap);

    int GetActions() const { return m_actions; }
    const CViewItemData& Data() const { return m_data; }
    const QPixmap* Pixmap() const { return m_pixmap; }
    void SetRenameable(bool renameable);

    virtual bool ExportToRegistry() { return false; }
    virtual int GetKind() { return m_data.m_kind; }
    virtual void SaveAs() {}
    virtual bool Delete() { return true; }
    virtual bool SetDefault() { return false; }
    virtual void Display() {}
    virtual bool Rename(const QString&) { return false; }

private:
    void Init(const QString& label);

    const QPixmap* m_pixmap;
    int m_actions;
    CViewItemData m_data;
};

// The label, or the class's placeholder when it is empty.
QString CardObjectLabel(const QString& label, const char* placeholder);

class CContainerViewItem : public CMyQListViewItem {
    Q_DECLARE_TR_FUNCTIONS(CContainerViewItem)
public:
    CContainerViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label, int actions,
                       pkv::CContainer* container, const QPixmap* pixmap);
    bool Delete() override;
    bool SetDefault() override;
    bool Rename(const QString& name) override;
    pkv::CContainer* Object() const { return m_object.get(); }

private:
    std::unique_ptr<pkv::CContainer> m_object;
};

class CPublicKeyViewItem : public CMyQListViewItem {
    Q_DECLARE_TR_FUNCTIONS(CPublicKeyViewItem)
public:
    CPublicKeyViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label, int actions,
                       pkv::CPublicKey* key, const QPixmap* pixmap);
    bool Delete() override;
    bool Rename(const QString& name) override;

private:
    std::unique_ptr<pkv::CPublicKey> m_object;
};

class CPrivateKeyViewItem : public CMyQListViewItem {
    Q_DECLARE_TR_FUNCTIONS(CPrivateKeyViewItem)
public:
    CPrivateKeyViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label, int actions,
                        pkv::CPrivateKey* key, const QPixmap* pixmap);
    bool Delete() override;
    bool Rename(const QString& name) override;

private:
    std::unique_ptr<pkv::CPrivateKey> m_object;
};

class CDataObjectViewItem : public CMyQListViewItem {
    Q_DECLARE_TR_FUNCTIONS(CDataObjectViewItem)
public:
    CDataObjectViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label, int actions,
                        pkv::CDataObject* object, const QPixmap* pixmap);
    bool Delete() override;
    bool Rename(const QString& name) override;

private:
    std::unique_ptr<pkv::CDataObject> m_object;
};

// A card certificate (through the PKI object library) or a store certificate
// (a certificate context the node owns).
class CCertificateViewItem : public CMyQListViewItem {
    Q_DECLARE_TR_FUNCTIONS(CCertificateViewItem)
public:
    CCertificateViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label, int actions,
                         pkv::CCertificate* certificate, const QPixmap* pixmap);
    CCertificateViewItem(CMyQListViewItem* parent, const CViewItemData& data, const QString& label, int actions,
                         PCCERT_CONTEXT context, const QPixmap* pixmap);
    ~CCertificateViewItem() override;
    CCertificateViewItem(const CCertificateViewItem&) = delete;
    CCertificateViewItem& operator=(const CCertificateViewItem&) = delete;

    bool ExportToRegistry() override;
    void SaveAs() override;
    bool Delete() override;
    void Display() override;
    bool Rename(const QString& name) override;

    PCCERT_CONTEXT Context() const { return m_certContext; }

private:
    // Fills m_der from the context or the card; false (after its box) when the
    // card cannot be read, or when there is nothing to read.
    bool FillDer();
    void DisplayWithCapicom();

    PCCERT_CONTEXT m_certContext = nullptr;
    pkv::CCertificate* m_cardCertificate = nullptr;
    scu::BlobEx m_der;
};

// A modal file dialog named "open file dialog" (mode: QFileDialog::AcceptMode);
// the chosen file, or the null text when cancelled.
QString RunFileDialog(QWidget* parent, int mode, const QString& caption, const QString& folder, const QString& filter,
                      QString& chosenFilter);

// The PEM form SaveAs writes: header, base64 in lines of 64, footer without a
// line break; no empty line before the footer.
std::string PemText(const scu::Blob& der);
