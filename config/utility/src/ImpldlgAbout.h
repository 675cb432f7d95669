// The about box's logic: the pictures and the program's own version.
#pragma once

#include "dlgAbout.h"

class ImpldlgAbout : public dlgAbout {
    Q_OBJECT
public:
    ImpldlgAbout(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                 Qt::WindowFlags flags = {});

public slots:
    void init() override;
};
