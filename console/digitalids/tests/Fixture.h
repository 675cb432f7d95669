// The console's main window on a simulated applet card in process, with the
// message boxes, questions, file dialogs and PIN prompts answered by the test.
#pragma once

#include "AboutDlg.h"
#include "DigitalIds.h"
#include "Helpers.h"
#include "MainWin.h"
#include "MyApp.h"
#include "OpenSslTool.h"
#include "Pkcs12Import.h"
#include "PwdDlg.h"
#include "ViewItems.h"

#include "cardsim/AppletCards.h"
#include "cardsim/SimulatedCard.h"
#include "cci/Card.h"
#include "cci/CompressedValue.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "iop/testing/SimulatedCard.h"
#include "qtapp/ImageCollection.h"
#include "qttesting/Application.h"
#include "qttesting/Modal.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QTreeWidgetItemIterator>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>

namespace digidstest {

using iop::testing::kReader;

// The length is passed explicitly, so the terminating zero does not become part of the PIN.
inline scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

inline const std::string kSettingsKey = "SOFTWARE\\Vorlent\\Videvov\\KSV\\User";

// What the simulated card holds after MakeCard(true).
struct CardContents {
    // The DER bytes as written to the card, for comparison with what the console exports; all
    // three stay empty when MakeCard makes an empty card.
    scu::Blob exchangeDer, signatureDer, strayDer;
};

// Tests usually call MakeCard, then Start or Login, and then click widgets. Boxes, questions,
// prompts and file dialogs are recorded in the vectors, while the deques hold the answers to give,
// used from the front. Answers have to be queued before the click that opens the dialog, since the
// click does not return until the dialog is closed.
class DigitalIds : public ::testing::Test {
protected:
    struct Box {
        QString text;
        int kind;
    };
    struct Question {
        QString caption, text;
        int defaultButton, escapeButton;
    };
    struct Prompt {
        QString message;
        QString title;
    };
    // One scripted reply to a file dialog; with cancel set, the other two fields are ignored.
    struct FileAnswer {
        QString file;
        QString filter; // empty: leave the dialog's
        bool cancel = false;
    };

    void SetUp() override
    {
        qttesting::Application();
        // Points the PC/SC client library at a socket that does not exist, so readers attached to
        // the test machine cannot get into the results.
        setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
        SetCommandLineText("");
        // This flag is static and would otherwise carry over from the previous test in the same
        // process.
        ImplGscisZephPwdDlg::s_popUpPrepared = false;
        SetMessageBoxHook([this](const QString& text, int kind, QWidget*) { m_boxes.push_back({text, kind}); });
        SetQuestionHook([this](const QString& caption, const QString& text, int yes, int no) {
            m_questions.push_back({caption, text, yes, no});
            // An unscripted question is answered yes; a test that needs a no has to queue it in
            // m_yes.
            bool answer = m_yes.empty() ? true : m_yes.front();
            if (!m_yes.empty())
                m_yes.pop_front();
            return answer ? yes : no;
        });
        ImplGscisZephMainWin::SetExitHook([](int) {});
        ResetPKCS12Import();
    }
    void TearDown() override
    {
        // On failure, the recorded boxes and prompts are printed, since they often tell why the
        // console went another way.
        if (HasFailure())
            for (const Box& box : m_boxes)
                std::fprintf(stderr, "box %d: %s\n", box.kind, box.text.toStdString().c_str());
        if (HasFailure())
            for (const Prompt& prompt : m_prompts)
                std::fprintf(stderr, "prompt %s: %s\n", prompt.title.toStdString().c_str(),
                             prompt.message.toStdString().c_str());
        // The application goes first, while the hooks are still in place to catch any box its
        // closing raises. The hooks capture this fixture and so must be cleared before it is
        // destroyed.
        m_app.reset();
        SetQuestionHook({});
        SetMessageBoxHook({});
        ImplGscisZephMainWin::SetExitHook({});
        CleanupImageCollection();
        ResetPKCS12Import();
        unsetenv("PCSCLITE_CSOCK_NAME");
    }

    // A default container "alpha" with both key pairs and their certificates,
    // and outside containers a certificate, a public key, a private key and a
    // data object; or an empty card.
    CardContents MakeCard(bool withObjects = true)
    {
        // Keeps the path of the card image, which tests use later to trace the card's traffic.
        m_image = iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107), kReader);
        CardContents contents;
        cci::CCardHandle card(kReader);
        // The personalised PIN is due for a change: changed once, the login takes it as it is.
        if (card->Pin(0)->Status() == 0)
            card->Pin(0)->Change(Secure("1234"), Secure("1234"));
        // The empty card also has its PIN change behind it, so Login works the same way on both
        // kinds.
        if (!withObjects)
            return contents;
        // The PIN is verified before the objects are written; the matching Logout below leaves the
        // card for the console to log in to itself.
        card->Pin(0)->Verify(Secure("1234"));
        cci::CContainerHandle alpha(card, 1);
        alpha->SetName("alpha");
        // Fills one key pair of the container. The certificate's bytes go out through der, so the
        // caller can keep them in contents, and the name is the stem of all three labels.
        auto pair = [&](cci::CKeyPairHandle keyPair, const std::string& name, scu::Blob& der) {
            cci::CRsaPrivateKeyValue key = openssl::GenerateKey(1024);
            der = Certificate(name);
            cci::CPrivateKeyHandle privateKey(card, 2);
            privateKey->SetLabel(name + " key");
            privateKey->SetKeyValue(key);
            cci::CPublicKeyHandle publicKey(card, 1);
            publicKey->SetLabel(name + " public");
            publicKey->SetKeyValue(PublicOf(key));
            keyPair->SetPrivateKey(privateKey);
            keyPair->SetPublicKey(publicKey);
            keyPair->SetCertificate(PutCertificate(card, der, name));
        };
        pair(alpha->ExchangeKeyPair(), "Exchange", contents.exchangeDer);
        pair(alpha->SignatureKeyPair(), "Signature", contents.signatureDer);
        // Makes alpha the default container, which is why tests look for its node as "alpha
        // (Default)".
        card->SetDefaultContainer(alpha);
        cci::CRsaPrivateKeyValue strayKey = openssl::GenerateKey(1024);
        contents.strayDer = Certificate("Stray", true);
        // Not attached to a key pair, so it appears directly under the card node rather than in a
        // container.
        PutCertificate(card, contents.strayDer, "Stray");
        cci::CPublicKeyHandle strayPublic(card, 1);
        strayPublic->SetLabel("stray public");
        strayPublic->SetKeyValue(PublicOf(strayKey));
        cci::CPrivateKeyHandle strayPrivate(card, 2);
        strayPrivate->SetLabel("stray private");
        strayPrivate->SetKeyValue(strayKey);
        cci::CDataObjectHandle data(card, 1);
        data->SetLabel("notes");
        data->SetApplication("test");
        card->Logout();
        return contents;
    }

    // A self-signed certificate of a fresh key (the card's keys are not its own: nothing here signs).
    static scu::Blob Certificate(const std::string& name, bool ca = false)
    {
        // The file path is not quoted in the command, so spaces are replaced: "Gone Friend" is
        // written to Gone_Friend.der. The subject is quoted and keeps its space.
        std::string file = name;
        std::replace(file.begin(), file.end(), ' ', '_');
        const auto der = openssl::File(file + ".der");
        EXPECT_EQ(0, openssl::Run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " + openssl::File("key.pem").string() +
                                  " -subj '/CN=" + name + "' -days 30" +
                                  (ca ? "" : " -addext basicConstraints=CA:FALSE") + " -outform DER -out " + der.string()));
        return openssl::Read(der);
    }
    static cci::CCertificateHandle PutCertificate(const cci::CCardHandle& card, const scu::Blob& der,
                                                  const std::string& label)
    {
        cci::CCertificateHandle certificate(card, 1);
        // The value is set through the compressed-value base; the reference cast throws if the
        // certificate object does not have that base.
        dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(der);
        certificate->SetLabel(label);
        return certificate;
    }
    // Takes only the modulus and public exponent from the private key, so the two stored halves
    // belong together.
    static cci::CRsaPublicKeyValue PublicOf(const cci::CRsaPrivateKeyValue& key)
    {
        cci::CRsaPublicKeyValue value;
        value.Assign(key.Modulus.data(), key.Modulus.size(), key.PublicExponent.data(), key.PublicExponent.size());
        return value;
    }

    // Builds the application and shows its window. The reference stays valid until TearDown
    // destroys m_app, so a test must not call this a second time and go on using the first window.
    ImplGscisZephMainWin& Start()
    {
        m_app = std::make_unique<CMyApp>();
        m_app->CreateMainWindow();
        ImplGscisZephMainWin& window = *m_app->MainWindow();
        window.setRdrs();
        window.show();
        // A modal dialog runs its own event loop inside the click that opened it, and this timer
        // keeps firing there, which is how dialogs get answered. The window owns the timer, so
        // both end together.
        m_feeder = new QTimer(&window);
        QObject::connect(m_feeder, &QTimer::timeout, &window, [this] { Answer(); });
        m_feeder->start(10);
        return window;
    }

    // Answers the open modal dialog: a PIN or password prompt, or a file dialog.
    void Answer()
    {
        // With no modal dialog open this is null, both casts give null and the tick does nothing.
        // One tick answers at most one dialog.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* prompt = qobject_cast<ImplGscisZephPwdDlg*>(modal)) {
            // A dialog not yet on screen is left for a later tick.
            if (!prompt->isVisible())
                return;
            // Recorded before it is answered, so cancelled prompts can be checked too.
            m_prompts.push_back({prompt->PwdDlg_Message->text(), prompt->windowTitle()});
            // The card PIN again for every login a refresh makes (a reconnection resets the card).
            if (m_pins.empty() && (prompt->m_mode == 1 || m_cardPin.isEmpty())) {
                prompt->PwdDlg_buttonCancel->click();
                return;
            }
            if (m_pins.empty()) {
                prompt->PwdDlg_LineEdit->setText(m_cardPin);
            } else {
                prompt->PwdDlg_LineEdit->setText(m_pins.front());
                m_pins.pop_front();
            }
            prompt->PwdDlg_buttonOk->click();
        } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
            if (!files->isVisible())
                return;
            m_fileDialogs.push_back({files->objectName(), files->windowTitle(), files->directory().absolutePath(),
                                     files->nameFilters().join(";;")});
            // Having no queued answer counts as a cancel, so an unexpected dialog cannot block the
            // test.
            if (m_files.empty() || m_files.front().cancel) {
                if (!m_files.empty())
                    m_files.pop_front();
                files->reject();
                return;
            }
            // Copied, because pop_front destroys the queued element.
            FileAnswer answer = m_files.front();
            m_files.pop_front();
            if (!answer.filter.isEmpty())
                files->selectNameFilter(answer.filter);
            qttesting::SelectFile(files, answer.file);
            // QFileDialog makes done protected, so it is called through QDialog. Going past accept
            // also avoids its own checks of the chosen name, such as the question about
            // overwriting.
            static_cast<QDialog*>(files)->done(QDialog::Accepted);
        }
    }

    // Needs a card from MakeCard first. The PIN is set before the click, because the prompt is
    // answered during it; it stays set for later prompts.
    ImplGscisZephMainWin& Login()
    {
        ImplGscisZephMainWin& window = Start();
        m_cardPin = "1234";
        window.MainWin_CnxnPushBtn->click();
        EXPECT_TRUE(window.IsLoggedIn());
        return window;
    }

    static QTreeWidgetItem* Root(ImplGscisZephMainWin& window) { return window.ZephDigIdsListView->topLevelItem(0); }
    // Searches direct children only, by exact label, and returns the first match. A null parent
    // gives null, so lookups can be nested without a check at each level.
    static QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& label)
    {
        for (int i = 0; parent && i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == label)
                return parent->child(i);
        return nullptr;
    }
    // The card is the root's second child; with fewer than two children the result is null.
    QTreeWidgetItem* CardNode(ImplGscisZephMainWin& window)
    {
        QTreeWidgetItem* root = Root(window);
        return root && root->childCount() > 1 ? root->child(1) : nullptr;
    }
    static CMyQListViewItem* Node(QTreeWidgetItem* item) { return dynamic_cast<CMyQListViewItem*>(item); }
    static void Select(ImplGscisZephMainWin& window, QTreeWidgetItem* item)
    {
        window.ZephDigIdsListView->setCurrentItem(item);
    }
    // Finds a widget by object name at any depth; the result is null if the name is absent or
    // belongs to another type.
    template <typename T = QPushButton>
    static T* Widget(ImplGscisZephMainWin& window, const char* name)
    {
        return window.findChild<T*>(name);
    }

    std::unique_ptr<CMyApp> m_app;
    // Owned by the window, so it is no longer valid once m_app is reset.
    QTimer* m_feeder = nullptr;
    std::filesystem::path m_image;
    std::vector<Box> m_boxes;
    std::vector<Question> m_questions;
    std::deque<bool> m_yes;
    std::deque<QString> m_pins;
    QString m_cardPin; // answers PIN prompts once m_pins is empty
    std::vector<Prompt> m_prompts;
    std::deque<FileAnswer> m_files;
    struct FileDialog {
        QString name, caption, folder, filters;
    };
    std::vector<FileDialog> m_fileDialogs;
};

} // namespace digidstest
