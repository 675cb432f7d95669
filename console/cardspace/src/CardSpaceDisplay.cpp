#include "CardSpaceDisplay.h"

CardSpaceDisplay::CardSpaceDisplay(QWidget* parent, QProgressBar*, QStatusBar*) : QWidget(parent)
{
    setObjectName("CardSpaceDisplay");
}

void CardSpaceDisplay::SetObjectCounts(int, int, int, int, int) {}

void CardSpaceDisplay::cardStateChanged(gscp::CGscCard* gscCard, pkv::CCard* pkiCard)
{
    m_hasCard = gscCard || pkiCard;
}
