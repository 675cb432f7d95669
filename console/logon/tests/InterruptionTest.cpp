// The console's flows interrupted at each of their dialogs: the card taken
// out (and, in a second pass, put back at once) while the dialog is open,
// on the card models each flow serves.
#include "StoreCards.h"

#include "GinaForm.h"
#include "GscisCards.h"
#include "Interruptions.h"
#include "OpenSslTool.h"
#include "Helpers.h"
#include "MainWin.h"
#include "MyApp.h"
#include "PinForm.h"
#include "PinPrompt.h"
#include "Pkcs12Import.h"
#include "PwdDlg.h"
#include "Registry.h"

#include "cardsim/AppletCards.h"
#include "cardsim/EditorCards.h"
#include "cardsim/GscisEdgeCard.h"
#include "cci/Card.h"
#include "cardcsp/testing.h"
#include "cci/Certificate.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PublicKey.h"
#include "cci/PrivateKey.h"
#include "iop/EventMonitor.h"
#include "iop/SimulatedReaders.h"
#include "iop/testing/SimulatedCard.h"
#include "qttesting/Application.h"
#include "qttesting/Interruption.h"
#include "qttesting/Modal.h"
#include "win/module.h"
#include "win/root.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

using namespace storetest;
using namespace ksvtest;

namespace {

const std::string kReader = iop::testing::kReader;
const QStringList kStored{"WORK\\alice", "HOME\\bob", "WORK\\carol"};

const std::vector<qttesting::CInterruption> kInterruptions = CardInterruptions();

scu::SecureBytes Secure(const std::string& text) {
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

class Interruptions : public ::testing::Test {
protected:
    void SetUp() override {
        qttesting::Application();
        ForgetTrustListString();
        SetCommandLineText("");
        PutDword(kUserKey, "InterfaceStyle", 1);
        PutDword(kUserKey + "\\GinaTab", "Visibility", 1);
        std::filesystem::create_directories(videvov::RootDir() / "lib");
        std::filesystem::create_symlink(VRL_HGINA, videvov::RootDir() / "lib" / "libvrlHGina.so");
        std::filesystem::create_directories(videvov::RootDir() / "lsa");
        std::ofstream(videvov::RootDir() / "lsa" / "domains.conf")
            << "role = member\nprimary-domain = CORP\ncontroller = DC1\ncontroller-trusts = SALES\n";
    }
    void TearDown() override {
        RecordProperty("dialogs", dialogs);
        RecordProperty("interrupted_runs", runs);
        app.reset();
    }

    // The flow under both interruptions, answered as a person; its counts add to the test's.
    void Run(const std::string& name, qttesting::CInterruptedFlow& flow) {
        flow.answer = [this](QWidget* dialog) { return Answer(dialog); };
        const qttesting::CInterruptionCounts counts = qttesting::RunInterrupted(flow, kInterruptions);
        std::cout << "interrupted console " << name << ": " << counts.dialogs << " dialogs, " << counts.runs << " runs\n";
        EXPECT_GE(counts.dialogs, 1);
        dialogs += counts.dialogs;
        runs += counts.runs;
    }

    ImplGscisZephMainWin& Window() { return *app->MainWindow(); }

    // A fresh program over the card the flow starts from.
    void Open(const std::function<void()>& addCard, const QString& cardPin = "1234") {
        app.reset();
        pin = cardPin;
        addCard();
        app = std::make_unique<CMyApp>();
        app->CreateMainWindow();
        app->SetReader(QString::fromStdString(kReader));
        Window().setRdrs();
        Window().show();
    }
    void LogIn() {
        AnswerPinPrompt(Window(), pin);
        Window().MainWin_CnxnPushBtn->click();
        ASSERT_TRUE(Window().IsLoggedIn());
    }

    // A person's answers: the PIN (a new one where the card asks for it) and
    // an identity in the identity dialog.
    bool Answer(QWidget* dialog) {
        if (dialog == Window().PinDialog()) {
            ImplGscisZephPwdDlg& prompt = *Window().PinDialog();
            prompt.PwdDlg_LineEdit->setText(pin);
            if (prompt.NewPinLineEdit->isVisible()) {
                prompt.NewPinLineEdit->setText("2468");
                prompt.ConfirmPinLineEdit->setText("2468");
            }
            prompt.PwdDlg_buttonOk->click();
            return true;
        }
        if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
            qttesting::SelectFile(files, chosenFile.isEmpty() ? QString::fromStdString(SavedFile().string()) : chosenFile);
            static_cast<QDialog*>(files)->accept();
            return true;
        }
        if (auto* prompt = qobject_cast<ImplGscisZephPwdDlg*>(dialog); prompt && prompt->m_mode == 1) {
            prompt->PwdDlg_LineEdit->setText(passwords.size() > 1 ? passwords.takeFirst() : passwords.value(0));
            prompt->PwdDlg_buttonOk->click();
            return true;
        }
        // The card provider's own PIN box; its OK is the default answer.
        if (auto* entry = dialog->findChild<QLineEdit*>("pin"); entry && dialog->windowTitle() == "Smart card PIN")
            entry->setText(pin);
        if (auto* identity = qobject_cast<ImplAddGinaUserForm*>(dialog)) {
            identity->lineEditUserName->setText("zed");
            identity->lineEditPassword->setText("pw");
            identity->lineEditConfirmPassword->setText("pw");
            if (identity->comboBoxDomain->count() == 0)
                identity->comboBoxDomain->addItem("WORK");
            identity->pushButtonOK->click();
            return true;
        }
        return false;
    }

    // Where a person saves a certificate (the DER filter, first, adds nothing).
    static std::filesystem::path SavedFile() { return videvov::RootDir() / "saved.cer"; }

    // What every run leaves: the lock free for another holder, the card in
    // the reader again and its PIN one of the person's, and a window from
    // which Connect logs in again.
    void CheckSound(const qttesting::CInterruptionRun& run, const std::vector<std::string>& pins) {
        SCOPED_TRACE(run.Describe());
        EXPECT_TRUE(iop::testing::IsReaderLockFreeWithin(kReader));
        if (!iop::CSimulatedReaders::IsCardPresent(kReader))
            PutCardBack();
        {
            cci::CCardHandle card(kReader);
            bool verified = false;
            for (const std::string& candidate : pins)
                try {
                    card->Pin(0)->Verify(Secure(candidate));
                    verified = true;
                    pin = QString::fromStdString(candidate);
                    break;
                } catch (const scu::Exception&) {
                }
            EXPECT_TRUE(verified) << "the card's PIN is none of the person's";
            card->Logout();
        }
        if (!Window().IsConnected()) {
            qttesting::CDialogWatch watch([this](QWidget* dialog) { return Answer(dialog); });
            Window().MainWin_CnxnPushBtn->click();
            qttesting::CDialogWatch::WaitForNoDialog();
        }
        EXPECT_TRUE(Window().IsLoggedIn()) << "Connect does not log in again";
    }

    std::unique_ptr<CMyApp> app;
    QString pin = "1234";  // the card's, as the person knows it
    QString chosenFile;    // what the person picks in an open-file dialog (empty: SavedFile)
    QStringList passwords; // a PKCS#12 file's password prompts' answers, in turn; the last repeats
    int dialogs = 0, runs = 0;  // over the test's flows
};

// Log in, on the models the console logs in to, with a PIN to be changed too.
TEST_F(Interruptions, LogIn) {
    struct Model {
        const char* name;
        std::function<void()> add;
    };
    std::vector<Model> models = {
        {"applet 0101", [] { iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101)); }},
        {"file system 16K",
         [] { iop::testing::AddSimulatedCard(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("fs-16k"), true)); }}};
    if (qttesting::WideInterruptionMatrix()) {
        models.push_back({"applet 0107", [] { iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0107)); }});
        models.push_back({"applet 0101, PIN to be changed", [] {
                              iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101));
                              cci::CCardHandle card(kReader);
                              card->Pin(0)->Verify(Secure("1234"));
                              card->Pin(0)->Set(Secure("1234"), 1);
                              card->Logout();
                          }});
    }
    for (const Model& model : models) {
        SCOPED_TRACE(model.name);
        qttesting::CInterruptedFlow flow;
        flow.start = [&] { Open(model.add); };
        flow.run = [&] { Window().MainWin_CnxnPushBtn->click(); };
        flow.check = [&](const qttesting::CInterruptionRun& run) {
            if (run.interruption.empty()) {
                EXPECT_TRUE(Window().IsLoggedIn());
            }
            CheckSound(run, {"1234", "2468"});
        };
        Run("log in on " + std::string(model.name), flow);
    }
}

// The GINA/PAM page's commands, each asking for the PIN, on the stores the page serves.
TEST_F(Interruptions, GinaPageCommands) {
    // The applet store, and the made cards of the editor's models with their stores.
    struct Model {
        std::string name;
        std::function<void()> add;
    };
    const auto made = [](const char* model) {
        return Model{model, [model] {
                         const std::filesystem::path image = videvov::RootDir() / "logon.card";
                         const std::string command = std::string("'") + VRL_MAKE_CARD + "' logon " + model + " '" +
                                                     image.string() +
                                                     "' --user alice WORK a --user bob HOME b --user carol WORK c";
                         ASSERT_EQ(std::system(command.c_str()), 0) << command;
                         iop::CSimulatedReaders::Add(kReader, image);
                     }};
    };
    std::vector<Model> models = {{"applet 0101 store", [] { AddStoreCard(Kind::Applet0101); }}, made("fs-16k")};
    if (qttesting::WideInterruptionMatrix()) {
        models.push_back(made("java-32k"));
        models.push_back(made("fs-morvalis"));
    }
    const struct {
        const char* name;
        QPushButton* Gina_Form::*button;
        QStringList done;  // the identities after the uninterrupted command
    } commands[] = {{"move up", &Gina_Form::pushButtonMoveUp, {"HOME\\bob", "WORK\\alice", "WORK\\carol"}},
                    {"move down", &Gina_Form::pushButtonMoveDown, {"WORK\\alice", "WORK\\carol", "HOME\\bob"}},
                    {"remove", &Gina_Form::pushButtonRemoveUser, {"WORK\\alice", "WORK\\carol"}},
                    {"edit", &Gina_Form::pushButtonEditUser, {"WORK\\alice", "HOME\\zed", "WORK\\carol"}},
                    {"add", &Gina_Form::pushButtonAddUser, {}}};  // the new identity last, in the first domain
    for (const Model& model : models)
        for (const auto& command : commands) {
            SCOPED_TRACE(model.name + ", " + command.name);
            qttesting::CInterruptedFlow flow;
            flow.start = [&] {
                Open(model.add);
                LogIn();
                app->m_pinCacheClient.ClearPin(kReader, 1);  // the command asks for the PIN
                Window().GinaForm()->listBoxUserIdentities->setCurrentRow(1);
            };
            flow.run = [&] {
                if (ImplGina_Form* page = Window().GinaForm())
                    (page->*command.button)->click();
                else
                    ADD_FAILURE() << "no GINA/PAM page after the log-in";
            };
            flow.check = [&](const qttesting::CInterruptionRun& run) {
                CheckSound(run, {"1234"});
                ASSERT_NE(Window().GinaForm(), nullptr) << run.Describe();
                QStringList items;
                for (int i = 0; i < Window().GinaForm()->listBoxUserIdentities->count(); ++i)
                    items << Window().GinaForm()->listBoxUserIdentities->item(i)->text();
                // Nothing lost: the identities as they were, or as the command leaves them.
                const bool done = command.done.isEmpty()
                                      ? items.size() == 4 && items.mid(0, 3) == kStored && items[3].endsWith("\\zed")
                                      : items == command.done;
                if (run.interruption.empty()) {
                    EXPECT_TRUE(done) << items.join(", ").toStdString();
                } else {
                    EXPECT_TRUE(items == kStored || done) << run.Describe() << ": " << items.join(", ").toStdString();
                }
            };
            Run("GINA/PAM " + std::string(command.name) + " on " + model.name, flow);
        }
}

// The PIN page's change and unblock after a log-in, on the cards the page serves.
TEST_F(Interruptions, PinPageChangeAndUnblock) {
    gscistest::InstallGscProxy();
    struct Model {
        const char* name;
        std::function<void()> add;
        const char* pin = "1234";     // the card's
        const char* newPin = "2468";  // the one the command sets
    };
    std::vector<Model> models = {
        {"applet 0101", [] { iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(0x0101)); }},
        {"GSC-IS edge card", [] { iop::testing::AddSimulatedCard(cardsim::CGscisEdgeCard()); }, "12345678",
         "24682468"}};
    if (qttesting::WideInterruptionMatrix()) {
        for (const char* model : {"java-dev-32k", "java-32k"})
            models.push_back({model, [model] {
                                  iop::testing::AddSimulatedCard(
                                      *cardsim::MakeEditorCard(*cardsim::FindEditorModel(model), true));
                              }});
    }
    const struct {
        const char* name;
        std::function<void(ImplKSV_PIN_Form&, const Model&)> fill;
        QPushButton* ImplKSV_PIN_Form::*button;
    } commands[] = {{"change",
                     [](ImplKSV_PIN_Form& page, const Model& model) {
                         page.ChgPinOldPinLineEdit->setText(model.pin);
                         page.ChgPinNewPinLineEdit->setText(model.newPin);
                         page.ChgPinConfirmPinLineEdit->setText(model.newPin);
                     },
                     &ImplKSV_PIN_Form::ChangePinBtn},
                    {"unblock",
                     [](ImplKSV_PIN_Form& page, const Model& model) {
                         page.UnblkCardPUKLineEdit->setText("87654321");
                         page.UnblkCardNewPinLineEdit->setText(model.newPin);
                         page.UnblkCardConfirmPinLineEdit->setText(model.newPin);
                     },
                     &ImplKSV_PIN_Form::UnblkCardPinBtn}};
    for (const Model& model : models)
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(model.name) + ", " + command.name);
            qttesting::CInterruptedFlow flow;
            flow.start = [&] {
                Open(model.add, model.pin);
                LogIn();
                command.fill(*Window().PinPage(), model);
            };
            flow.run = [&] {
                QPushButton* button = Window().PinPage()->*command.button;
                EXPECT_TRUE(button->isEnabled());
                button->click();
            };
            flow.check = [&](const qttesting::CInterruptionRun& run) {
                if (run.interruption.empty()) {
                    cci::CCardHandle card(kReader);
                    EXPECT_NO_THROW(card->Pin(0)->Verify(Secure(model.newPin)));
                    card->Logout();
                }
                CheckSound(run, {model.pin, model.newPin});
            };
            Run(std::string(command.name) + " PIN on " + model.name, flow);
        }
}

// The data objects' labels on the card, every zone.
QStringList DataLabels() {
    QStringList labels;
    cci::CCardHandle card(kReader);
    for (int zone = 1; zone <= 4; ++zone)
        for (const cci::CDataObjectHandle& data : card->DataObjects(zone))
            labels << QString::fromStdString(data->Label());
    labels.sort();
    return labels;
}

QTreeWidgetItem* CardNode(ImplGscisZephMainWin& window) {
    QTreeWidgetItem* root = window.ZephDigIdsListView->topLevelItem(0);
    return root && root->childCount() > 1 ? root->child(1) : nullptr;
}

QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& label) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == label)
            return parent->child(i);
    return nullptr;
}

// The default container's name on the card.
std::string DefaultContainer() {
    cci::CCardHandle card(kReader);
    return card->DefaultContainer()->Name();
}

// A certificate made by openssl (DER) and an RSA key for the cards' public keys.
struct IssuedCertificate {
    cci::CRsaPrivateKeyValue key = openssl::GenerateKey(1024);
    scu::Blob der = [] {
        const auto file = openssl::File("issued.der");
        EXPECT_EQ(0, openssl::Run("openssl req -x509 -newkey rsa:1024 -nodes -keyout " +
                                  openssl::File("issued.key").string() +
                                  " -subj /CN=Issued -days 30 -addext basicConstraints=CA:FALSE -outform DER -out " +
                                  file.string()));
        return openssl::Read(file);
    }();
};

// The Digital IDs page's card: an applet card (0107 unless given) with data
// objects "memo" and "notes", a certificate "issued", and containers "alpha"
// (the default) and "beta", each with a public key and a certificate.
void AddDigitalIdsCard(const IssuedCertificate& made, std::uint16_t applet = 0x0107) {
    const cci::CRsaPrivateKeyValue& key = made.key;
    const scu::Blob& issued = made.der;
    iop::testing::AddSimulatedCard(cardsim::PersonalisedAppletCard(applet));
    cci::CCardHandle card(kReader);
    if (card->Pin(0)->Status() == 0)  // due for a change: changed once, the log-in takes it as it is
        card->Pin(0)->Change(Secure("1234"), Secure("1234"));
    card->Pin(0)->Verify(Secure("1234"));
    for (const char* label : {"memo", "notes"}) {
        cci::CDataObjectHandle data(card, 1);
        data->SetLabel(label);
        data->SetApplication("test");
    }
    cci::CCertificateHandle certificate(card, 1);
    dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(issued);
    certificate->SetLabel("issued");
    // Two containers, "alpha" the default, each with a public key and a certificate.
    for (const char* name : {"alpha", "beta"}) {
        cci::CContainerHandle container(card, 1);
        container->SetName(name);
        cci::CPublicKeyHandle publicKey(card, 1);
        cci::CRsaPublicKeyValue value;
        value.Assign(key.Modulus.data(), key.Modulus.size(), key.PublicExponent.data(), key.PublicExponent.size());
        publicKey->SetKeyValue(value);
        container->ExchangeKeyPair()->SetPublicKey(publicKey);
        cci::CCertificateHandle held(card, 1);
        dynamic_cast<cci::CCompressedValue&>(*held).SetValue(issued);
        held->SetLabel(std::string(name) + " certificate");
        container->ExchangeKeyPair()->SetCertificate(held);
        if (std::string(name) == "alpha")
            card->SetDefaultContainer(container);
    }
    card->Logout();
}

// The Digital IDs page's commands on the card's objects: delete, clear,
// rename (each asks first), refresh (which asks for the PIN again), a
// certificate's Save As (its file dialog), Export to the registry (its
// result box) and Display (the certificate viewer), and a container's Set
// Default (its result box, then the refresh).
TEST_F(Interruptions, DigitalIdCommands) {
    std::filesystem::create_directories(win::LibraryDir());
    std::filesystem::create_symlink(CRYPTUI_LIBRARY, win::LibraryFile("CryptUI.dll"));
    const IssuedCertificate made;
    const scu::Blob& issued = made.der;
    const auto addCard = [&] { AddDigitalIdsCard(made); };
    const QStringList before{"memo", "notes"};
    const struct {
        const char* name;
        std::function<void(ImplGscisZephMainWin&)> act;
        QStringList after;
        const char* defaultAfter = "alpha";  // the default container after the uninterrupted command
        const char* firstShown = "";         // in the uninterrupted run's first dialog
    } commands[] = {{"delete",
                     [](ImplGscisZephMainWin& window) {
                         window.ZephDigIdsListView->setCurrentItem(Child(CardNode(window), "notes"));
                         window.findChild<QPushButton*>("MainWin_DelObjPushButton")->click();
                     },
                     {"memo"}},
                    {"clear card",
                     [](ImplGscisZephMainWin& window) {
                         window.ZephDigIdsListView->setCurrentItem(CardNode(window));
                         window.findChild<QPushButton*>("MainWin_ClearCardPushButton")->click();
                     },
                     {}},
                    {"rename",
                     [](ImplGscisZephMainWin& window) { Child(CardNode(window), "notes")->setText(0, "jottings"); },
                     {"jottings", "memo"}},
                    {"refresh",
                     [](ImplGscisZephMainWin& window) {
                         window.findChild<QPushButton*>("MainWin_RefreshPushButton")->click();
                     },
                     {"memo", "notes"}},
                    {"save as",
                     [](ImplGscisZephMainWin& window) {
                         window.ZephDigIdsListView->setCurrentItem(Child(CardNode(window), "issued"));
                         window.findChild<QPushButton*>("MainWin_SaveAsPushButton")->click();
                     },
                     {"memo", "notes"}},
                    {"export",
                     [](ImplGscisZephMainWin& window) {
                         window.ZephDigIdsListView->setCurrentItem(Child(CardNode(window), "issued"));
                         window.findChild<QPushButton*>("MainWin_ExportPushButton")->click();
                     },
                     {"memo", "notes"}},
                    {"display",
                     [](ImplGscisZephMainWin& window) {
                         window.onZephDigIdsListViewDoubleClicked(Child(CardNode(window), "issued"));
                     },
                     {"memo", "notes"},
                     "alpha",
                     "KSV Certificate Display"},
                    {"set default",
                     [](ImplGscisZephMainWin& window) {
                         window.ZephDigIdsListView->setCurrentItem(Child(CardNode(window), "beta"));
                         window.findChild<QPushButton*>("MainWin_ScukForm_SetDefaultPushButton")->click();
                     },
                     {"memo", "notes"},
                     "beta",
                     "Current container set to default successfully"},
                    {"set default from a certificate",
                     [](ImplGscisZephMainWin& window) {
                         QTreeWidgetItem* beta = Child(CardNode(window), "beta");
                         window.ZephDigIdsListView->setCurrentItem(beta ? beta->child(0) : nullptr);  // its certificate
                         window.findChild<QPushButton*>("MainWin_ScukForm_SetDefaultPushButton")->click();
                     },
                     {"memo", "notes"},
                     "beta",
                     "Current container set to default successfully"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        qttesting::CInterruptedFlow flow;
        flow.start = [&] {
            Open(addCard);
            LogIn();
            ASSERT_NE(Child(CardNode(Window()), "notes"), nullptr);
            ASSERT_NE(Child(CardNode(Window()), "beta"), nullptr);
        };
        flow.run = [&] { command.act(Window()); };
        flow.check = [&](const qttesting::CInterruptionRun& run) {
            CheckSound(run, {"1234"});
            const QStringList labels = DataLabels();
            const std::string defaultName = command.after.isEmpty() ? "" : DefaultContainer();
            if (run.interruption.empty()) {
                EXPECT_EQ(labels, command.after);
                if (!command.after.isEmpty()) {
                    EXPECT_EQ(defaultName, command.defaultAfter);
                }
                ASSERT_FALSE(run.shown.isEmpty());
                EXPECT_TRUE(run.shown[0].contains(command.firstShown)) << run.shown[0].toStdString();
            } else {
                EXPECT_TRUE(labels == before || labels == command.after)
                    << run.Describe() << ": " << labels.join(", ").toStdString();
                if (!command.after.isEmpty()) {
                    EXPECT_TRUE(defaultName == "alpha" || defaultName == command.defaultAfter)
                        << run.Describe() << ": " << defaultName;
                }
            }
            // A saved file holds the certificate whole, or there is none.
            const std::filesystem::path saved = SavedFile();
            if (std::string(command.name) == "save as" && run.interruption.empty()) {
                EXPECT_TRUE(std::filesystem::exists(saved));
            }
            if (std::filesystem::exists(saved)) {
                EXPECT_EQ(openssl::Read(saved), issued) << run.Describe();
            }
            std::filesystem::remove(saved);
        };
        Run(std::string("digital IDs ") + command.name + " on applet 0107", flow);
    }
}

// The card's containers, sorted: "name|" and for each key pair in use what it
// refers to ("exchange: public private certificate").
QStringList ContainerContents() {
    QStringList list;
    cci::CCardHandle card(kReader);
    card->Pin(0)->Verify(Secure("1234"));
    for (const cci::CContainerHandle& container : card->ContainerList()) {
        QString entry = QString::fromStdString(container->Name()) + "|";
        for (int index : {cci::kpExchange, cci::kpSignature}) {
            if (!container->HasKeyPair(index))
                continue;
            const cci::CKeyPairHandle pair = container->KeyPair(index);
            entry += index == cci::kpExchange ? " exchange:" : " signature:";
            if (pair->PublicKey())
                entry += " public";
            if (pair->PrivateKey())
                entry += " private";
            if (pair->Certificate())
                entry += " certificate";
        }
        list << entry;
    }
    card->Logout();
    list.sort();
    return list;
}

// The containers of `after` not in `before`, each without its name.
QStringList Added(const QStringList& before, const QStringList& after) {
    QStringList added;
    for (const QString& entry : after)
        if (!before.contains(entry))
            added << entry.section('|', 1);
    return added;
}

// The Digital IDs page's Import of a PKCS#12 file (its password asked for,
// refused once, then given) and of a certificate file: the file dialog, the
// password prompts, the card provider's PIN box, the result and the refresh
// with its PIN prompt.
TEST_F(Interruptions, DigitalIdImport) {
    setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);  // the card provider sees the simulated reader alone
    std::filesystem::create_directories(win::LibraryDir());
    cardcsp::testing::InstallCardProvider();
    std::filesystem::create_symlink(VRL_WINSCARD, win::LibraryFile("winscard.dll"));
    std::filesystem::create_symlink(VRL_PKCS12_LIBRARY, win::LibraryFile("vrlCPKCS12.dll"));
    PutText("SOFTWARE\\Vorlent\\Videvov\\Applications\\vrlCPKCS12", "Path",
            win::LibraryFile("vrlCPKCS12.dll").string());
    ResetPKCS12Import();
    const IssuedCertificate made;
    const auto file = [](const char* name) { return openssl::File(name).string(); };
    ASSERT_EQ(0, openssl::Run("openssl x509 -inform DER -in " + file("issued.der") + " -out " + file("issued.pem")));
    ASSERT_EQ(0, openssl::Run("openssl pkcs12 -export -in " + file("issued.pem") + " -inkey " + file("issued.key") +
                              " -passout pass:secret -out " + file("closed.pfx")));
    const QStringList before{"memo", "notes"};
    const struct {
        const char* name;
        const char* file;
        QStringList passwords;
        QString added;  // the new container, as ContainerContents shows it without its name
    } imports[] = {{"PKCS#12 file", "closed.pfx", {"wrong", "secret"}, " exchange: public private certificate"},
                   {"certificate file", "issued.cer", {}, " exchange: public certificate"}};
    std::filesystem::copy_file(openssl::File("issued.der"), openssl::File("issued.cer"));
    struct Model {
        std::string name;
        std::uint16_t applet;
    };
    std::vector<Model> models = {{"applet 0107", 0x0107}};
    if (qttesting::WideInterruptionMatrix())
        models.push_back({"applet 0101", 0x0101});
    for (const Model& model : models)
        for (const auto& import : imports) {
            SCOPED_TRACE(model.name + ", " + import.name);
            const QString chosen = QString::fromStdString(file(import.file));
            const QStringList whole{import.added};
            QStringList containers;  // before the run
            const auto importFile = [&] {
                passwords = import.passwords;
                chosenFile = chosen;
                Window().ZephDigIdsListView->setCurrentItem(CardNode(Window()));
                auto* button = Window().findChild<QPushButton*>("MainWin_ImportP12PushButton");
                ASSERT_TRUE(button->isEnabled());
                button->click();
            };
            qttesting::CInterruptedFlow flow;
            flow.start = [&] {
                Open([&] { AddDigitalIdsCard(made, model.applet); });
                LogIn();
                containers = ContainerContents();
                app->m_pinCacheClient.ClearPin(kReader, 1);  // the card provider and the refresh ask for the PIN
            };
            flow.run = importFile;
            flow.check = [&](const qttesting::CInterruptionRun& run) {
                CheckSound(run, {"1234"});
                // A failed import says in words what happened to the card, not a bare number.
                for (const QString& shown : run.shown)
                    if (shown.contains("Unknown error: 0x")) {
                        EXPECT_TRUE(shown.endsWith(")")) << run.Describe() << ": " << shown.toStdString();
                    }
                EXPECT_EQ(DataLabels(), before) << run.Describe();
                const QStringList after = ContainerContents();
                for (const QString& kept : containers)
                    EXPECT_TRUE(after.contains(kept)) << run.Describe() << ": " << kept.toStdString() << " lost";
                const QStringList added = Added(containers, after);
                if (run.interruption.empty()) {
                    EXPECT_EQ(added, whole) << after.join(", ").toStdString();
                    EXPECT_TRUE(run.shown.contains("Import P12 File Password Dialog") == !import.passwords.isEmpty() &&
                                run.shown.contains("Smart card PIN"))
                        << run.shown.join(", ").toStdString();
                    return;
                }
                // Nothing or the whole import; and the person imports it again.
                EXPECT_TRUE(added.isEmpty() || added == whole)
                    << run.Describe() << ": added " << added.join(", ").toStdString();
                {
                    qttesting::CDialogWatch watch([this](QWidget* dialog) { return Answer(dialog); });
                    importFile();
                    qttesting::CDialogWatch::WaitForNoDialog();
                }
                const QStringList again = Added(after, ContainerContents());
                EXPECT_EQ(again, whole) << run.Describe() << ": the import again added "
                                        << again.join(", ").toStdString();
            };
            // The card provider keeps the PIN it asked for until the reader's card changes.
            flow.finish = [] {
                TakeCardOut();
                PutCardBack();
            };
            Run(std::string("digital IDs import of a ") + import.name + " on " + model.name, flow);
        }
    unsetenv("PCSCLITE_CSOCK_NAME");
}

} // namespace
