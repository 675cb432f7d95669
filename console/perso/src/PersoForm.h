// The personalisation page, as far as the main window uses it (filled in by the personalisation work).
#pragma once

#include <QWidget>

class ImplPersoForm : public QWidget {
    Q_OBJECT
public:
    explicit ImplPersoForm(QWidget* parent = nullptr);

    void RefreshControls();
    void ResetCardInit();

signals:
    void CardPersonalized();
    void MessageToStatusBar(const QString& message);
    void MessageToStatusBar(const QString& message, int milliseconds);
    void clearStatusBar();
};
