// The logic of the six navigation pages: each lists the child nodes of its
// tree node, and a double click or Return on a row moves the tree to that
// child. Escape leaves every page in place.
#pragma once

#include "PageForms.h"

class ImplVorlentIncForm : public VorlentIncForm {
    Q_OBJECT
public:
    ImplVorlentIncForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                       Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    void onItemSelection() override;
};

class ImplDiagnosticForm : public DiagnosticForm {
    Q_OBJECT
public:
    ImplDiagnosticForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                       Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    void OnClick() override;
};

class ImplQuickCheckForm : public QuickCheckForm {
    Q_OBJECT
public:
    ImplQuickCheckForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                       Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    void onItemSelect() override;
};

class ImplMdlwareForm : public MdlwareForm {
    Q_OBJECT
public:
    ImplMdlwareForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                    Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    void onItemSelection() override;
};

class ImplPCSCEnvrmtForm : public PCSCEnvrmtForm {
    Q_OBJECT
public:
    ImplPCSCEnvrmtForm(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                       Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    void onItemSelect() override;
};

class ImplSmartCardReader : public SmartCardReader {
    Q_OBJECT
public:
    ImplSmartCardReader(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                        Qt::WindowFlags flags = {});
public slots:
    void reject() override;
    void onItemSelection() override;
};
