// The about box's logic: the logo and the running program's file version.
#pragma once

#include "DiagAbout.h"

class ImplDiagAbout : public DiagAbout {
    Q_OBJECT
public:
    ImplDiagAbout(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                  Qt::WindowFlags flags = {});

public slots:
    // "v" and the four parts of the file version; "<Version>" stays without one.
    void displayAbout() override;
};
