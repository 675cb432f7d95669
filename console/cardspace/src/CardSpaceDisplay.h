// The card page, as far as the main window uses it (filled in by the card-page work).
#pragma once

#include <QWidget>

class QProgressBar;
class QStatusBar;

namespace gscp {
class CGscCard;
}
namespace pkv {
class CCard;
}

class CardSpaceDisplay : public QWidget {
    Q_OBJECT
public:
    CardSpaceDisplay(QWidget* parent, QProgressBar* progress, QStatusBar* status);

    // Public keys, private keys, certificates, data objects, containers.
    void SetObjectCounts(int publicKeys, int privateKeys, int certificates, int dataObjects, int containers);
    // Fills the page from the connected card; both null: the page is cleared.
    void cardStateChanged(gscp::CGscCard* gscCard, pkv::CCard* pkiCard);

    bool HasCard() const { return m_hasCard; }

signals:
    void LabelUpdated(QString& label);

private:
    bool m_hasCard = false;
};
