// The Personalize page's tests: the main window over a simulated card, a
// profile file written through the profile library, a key-set file, load
// files, and a feeder that answers the page's file dialog, question boxes
// and key-set dialog while they run.
#pragma once

#include "GscisCards.h"
#include "Helpers.h"
#include "KeySets.h"
#include "MainWin.h"
#include "MyApp.h"
#include "PersoEngine.h"
#include "PersoForm.h"
#include "Registry.h"

#include "gscinit/CardProfile.h"
#include "iop/testing/SimulatedCard.h"
#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "qttesting/Modal.h"

#include <QApplication>
#include <QFileDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

namespace persotest {

using namespace ksvtest;

// Lets tests drive a window full of modal dialogs without a person. A timer keeps firing inside a
// dialog's own event loop, and its handler answers the dialog on top from queues the test filled
// earlier, recording what was shown for later checks. Files and answers must be queued before the
// click that opens the dialog, because that click returns only once the dialog has closed. An
// empty queue means cancel for a file dialog and No for a question. Settings, key file and hooks
// are in place before a test builds the window.
inline const QString kFactoryKey = "404142434445464748494A4B4C4D4E4F";
inline const QString kWrongKey = "505152535455565758595A5B5C5D5E5F";

// The variable must be set: getenv gives null otherwise, and a path cannot be built from that.
inline std::filesystem::path Root() { return std::filesystem::path(std::getenv("VIDEVOV_ROOT")); }

// What tests may vary in the written profile; WriteProfile fixes the rest.
struct ProfileShape {
    bool puk = true;
    bool protection = false;
};

// A profile file: the user PIN policy (4 to 8 characters), a PUK policy when
// asked, one PKI container.
inline QString WriteProfile(const std::string& name, const ProfileShape& shape = {})
{
    gscinit::CGSCCardProfile profile;
    gscinit::CGSCACApplet* aca = profile.getDefaultACA();
    auto* user = new gscinit::CGSCPinPolicy;
    // The user policy goes in first, since the wizard looks for it at index 0 and for the PUK at
    // index 1.
    aca->addPin(user);
    if (shape.puk) {
        auto* puk = new gscinit::CGSCPinPolicy;
        puk->kind = 1;
        puk->addPinForPuk(0);
        aca->addPin(puk);
    }
    aca->enforcePinProtection = shape.protection;
    // ReadProfile takes the session count only from a profile with protection on, so 4 is written
    // with it and 0 without.
    aca->maxSecureMessagingSessions = shape.protection ? 4 : 0;
    // Built with the same arguments as the containers the wizard adds itself, under the first
    // default OID.
    auto* object = new gscinit::CGSCObject(gscinit::otPki, 10, 1500, true, gscinit::CGSCCardProfile::getDefaultPkiAcrs(),
                                           gscinit::CGSCCardProfile::getDefaultPkiOid(1));
    object->name = "Pki Object instance number 1";
    profile.getDefaultPkiSrvApplet()->addObject(object);
    profile.cardLabel = "from the file";
    profile.apiSettingsPresent = true;
    // Three different figures make a mix-up between the spaces visible; the private read-only
    // space keeps its default.
    profile.publicSpace = 600;
    profile.privateSpace = 400;
    profile.publicROSpace = 100;
    const auto path = Root() / name;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(profile.RenderToDom(path.string()));
    return QString::fromStdString(path.string());
}

// GoogleTest makes a new object for each test, so the queues and records start empty.
class PersoFixture : public ::testing::Test {
protected:
    struct Question {
        QString caption, text;
        QMessageBox::StandardButton defaultButton;
    };

    void SetUp() override
    {
        // The application object has to exist before any widget or timer is made.
        qttesting::Application();
        SetCommandLineText("");
        // The hook holds a pointer to this fixture, so TearDown must clear it before the fixture
        // goes.
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
        gscistest::InstallGscProxy();
        PutDword(kUserKey, "InterfaceStyle", 1);
        const auto applets = Root() / "applets";
        std::filesystem::create_directories(applets);
        for (const char* package : {"GSCAuth", "GSCShare", "GSCACA", "GSCSrv"})
            std::ofstream(applets / (std::string(package) + ".cap")) << "load file of " << package;
        PutText(kUserKey, "LoadFilePath", applets.string());
        const auto keys = Root() / "keys.xml";
        std::ofstream(keys) << "<keysets>" << KeySet("Factory", kFactoryKey) << KeySet("Wrong", kWrongKey)
                            << "</keysets>";
        PutText(kUserKey, "CardKeys", keys.string());
        // An instance kept from earlier would still hold the key sets it had loaded; the next one
        // reads the file just written.
        ImplSelectKeys::ReleaseInstance();
        m_feeder = std::make_unique<QTimer>();
        QObject::connect(m_feeder.get(), &QTimer::timeout, [this] { Feed(); });
        m_feeder->start(5);
    }
    // The feeder stops first, so that no tick reaches a window being destroyed; the window goes
    // while the hooks are still set.
    void TearDown() override
    {
        m_feeder.reset();
        m_app.reset();
        CPersoEngine::SetFactory({});
        ImplSelectKeys::ReleaseInstance();
        SetMessageBoxHook({});
        CleanupImageCollection();
    }

    // Uses one key for all three roles. The name must come first and the keys in this order,
    // because the dialog reads children by position. The texts are inserted unescaped.
    static std::string KeySet(const char* name, const QString& key)
    {
        const std::string k = key.toStdString();
        return std::string("<cardkeyset><name>") + name + "</name><auth-key>" + k + "</auth-key><mac-key>" + k +
               "</mac-key><kek-key>" + k + "</kek-key></cardkeyset>";
    }

    // The main window over the reader's card; its Personalize page.
    ImplPersoForm& Start(const cardsim::CCardModel& card)
    {
        m_image = iop::testing::AddSimulatedCard(card);
        return StartWindow();
    }
    // Also for tests that need no card or add their own. The returned page lives in m_app, so the
    // reference is good until TearDown.
    ImplPersoForm& StartWindow()
    {
        m_app = std::make_unique<CMyApp>();
        m_app->CreateMainWindow();
        ImplGscisZephMainWin& window = *m_app->MainWindow();
        window.setRdrs();
        return *window.PersoPage();
    }

    // Answers the modal dialog on top, if it is one the tests answer.
    void Feed()
    {
        QWidget* modal = QApplication::activeModalWidget();
        // A dialog not yet shown, or already hidden, is left for a later tick.
        if (!modal || !modal->isVisible())
            return;
        if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            m_fileDialogs.push_back({files->objectName(), files->windowTitle(), files->nameFilters().join(";;")});
            if (m_files.empty()) {
                files->reject();
                return;
            }
            qttesting::SelectFile(files, m_files.front());
            m_files.pop_front();
            // done() is protected in QFileDialog but public in QDialog; being virtual, it still
            // runs the file dialog's version.
            static_cast<QDialog*>(files)->done(QDialog::Accepted);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Recorded before the callback, which can therefore look at the question, and the
            // answer is taken after it, so the callback may still queue one.
            m_questions.push_back({box->windowTitle(), box->text(), box->standardButton(box->defaultButton())});
            if (m_onQuestion)
                m_onQuestion();
            const bool yes = !m_answers.empty() && m_answers.front();
            if (!m_answers.empty())
                m_answers.pop_front();
            box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        } else if (auto* keys = qobject_cast<ImplSelectKeys*>(modal)) {
            keys->KeyMgrOpen_LB->setCurrentRow(m_keyRow);
            keys->KeyMgrDlg_SelectPushButton->click();
        }
    }

    // "Select Profile..." with that file.
    void ChooseProfile(ImplPersoForm& page, const QString& path)
    {
        // If the click opens no file dialog, the path stays queued for the next one.
        m_files.push_back(path);
        page.Perso_NewPushButton->click();
    }
    // "Select Keys ..." with the key set at that row.
    void PickKeys(ImplPersoForm& page, int row)
    {
        m_keyRow = row;
        page.PersoSelectKeysPB->click();
    }

    std::unique_ptr<QTimer> m_feeder;
    std::unique_ptr<CMyApp> m_app;
    std::filesystem::path m_image;
    std::vector<std::pair<QString, int>> m_boxes;
    std::deque<QString> m_files;
    // Object name, window title and the name filters joined by ";;".
    std::vector<std::array<QString, 3>> m_fileDialogs;
    // Taken from the front, one for each question; true is Yes.
    std::deque<bool> m_answers;
    std::vector<Question> m_questions;
    std::function<void()> m_onQuestion; // run while a question shows
    int m_keyRow = 0;
};

} // namespace persotest
