// The about box, the property display dialog, the placeholder pages, the
// program's file description and the image collection.
#pragma once

#include "qtapp/ImageCollection.h"

#include <QDialog>
#include <QWidget>

#include <span>

class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QTextEdit;

// Holds the widgets and fixed texts of the about box. It reads no version itself; a derived class
// reaches the labels through the public pointers.
class AboutZephDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutZephDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                          Qt::WindowFlags flags = {});

    // These pointers have no initial value here; the constructor sets them all before
    // languageChange uses them. Qt's parent and child tree owns the widgets, so they must not be
    // deleted through these pointers as a matter of routine.
    QLabel* HelpAboutKsmLogo;
    QLabel* HelpAboutJEVLogo;
    QGroupBox* AboutZephDlg_ButtonGroup;
    QTextEdit* AboutZephCopyrightTextEdit;
    QLabel* FileDescLabel;
    QLabel* AboutZephDlg_ExeTextLabel;
    QLabel* VersionLabel;
    QTextEdit* AboutZeph_WarningTextEdit;
    QPushButton* OKButton;

protected:
    QGridLayout* AboutZephDlgLayout;

protected slots:
    virtual void languageChange();
};

// Adds the logo, the real version and the help key. Construction alone leaves the placeholder, so
// call ShowVersion before showing the dialog, as RunAboutDialog does.
class ImplAboutZephDlg : public AboutZephDlg {
    Q_OBJECT
public:
    explicit ImplAboutZephDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                              Qt::WindowFlags flags = {});
    void ShowVersion();

protected:
    bool event(QEvent* event) override;
};

// The interface through which callers fill a property window. Its placing methods are empty, so an
// object of this class itself shows only an empty dialog.
class PropertyDisplayDialog : public QDialog {
    Q_OBJECT
public:
    explicit PropertyDisplayDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                   Qt::WindowFlags flags = {});

    // Has to come before either setter in the derived class, which ignores widgets while it has no
    // grid.
    virtual void Init(int rows, int columns, const char* name);
    virtual void SetWidget(int row, int column, QWidget* widget);
    virtual void SetCurrentWidget(QWidget* widget);

public slots:
    virtual void onCloseClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

protected slots:
    virtual void languageChange();
};

// Owns a grid and a Close button that live from Init to the closing of the window, not as long as
// the dialog object.
class ImplPropertyDisplayDialog : public PropertyDisplayDialog {
    Q_OBJECT
public:
    explicit ImplPropertyDisplayDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                                       Qt::WindowFlags flags = {});

    void Init(int rows, int columns, const char* name) override;
    void SetWidget(int row, int column, QWidget* widget) override;
    void SetCurrentWidget(QWidget* widget) override;

    // Null before Init and after closing, as is CloseButton; fetch both anew after each Init,
    // which replaces them.
    QGridLayout* Grid() const { return m_grid; }
    QPushButton* CloseButton() const { return m_close; }

public slots:
    void onCloseClicked() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Place(QWidget* widget, int row, int column, int height);

    QGridLayout* m_grid = nullptr;
    QPushButton* m_close = nullptr;
    // Set by Init and used by SetWidget to divide the height; zero means undivided.
    int m_rows = 0;
    int m_columns = 0;
};

// A page with one centred line of text, which languageChange sets.
class NotConnectedForm : public QWidget {
    Q_OBJECT
public:
    explicit NotConnectedForm(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    QGroupBox* NotConnected_ButtonGroup;
    QLabel* TextLabel1;

protected slots:
    virtual void languageChange();
};

// Adds nothing but its own type; the constructors are inherited, default arguments included.
class ImplNotConnectedForm : public NotConnectedForm {
    Q_OBJECT
public:
    using NotConnectedForm::NotConnectedForm;
};

// The counterpart of NotConnectedForm for a card that is not personalized; it too carries only a
// text.
class NotPersonalizedForm : public QWidget {
    Q_OBJECT
public:
    explicit NotPersonalizedForm(QWidget* parent = nullptr, const char* name = nullptr, Qt::WindowFlags flags = {});
    QGroupBox* NotPerso_ButtonGroup;
    QLabel* NotPersoForm_TextLabel;

protected slots:
    virtual void languageChange();
};

class ImplNotPersonalizedForm : public NotPersonalizedForm {
    Q_OBJECT
public:
    using NotPersonalizedForm::NotPersonalizedForm;
};

// The program's FileDescription, else empty: the caption of the console's question boxes.
QString GetAppFileDescription();

// The console's 27 pictures: installed once at start, removed by the owner
// of CImageCollectionOwner.
void InstallImageCollection();
// Where the pictures lie in the resources, and their table.
constexpr const char* kConsoleImagePrefix = ":/vrlKSV";
std::span<const EmbeddedImage> ConsoleImages();
