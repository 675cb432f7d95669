// The editor under test with scripted message boxes, a scripted answer for
// each modal dialog it opens, and the host's view of its events.
#pragma once

#include "../../shell/tests/MsgBoxDouble.h"

#include "vrlZeph/Zeph.h"
#include "vrlZeph/frmChangeUserPIN.h"
#include "vrlZeph/frmEnterPIN.h"
#include "vrlZeph/frmUnblockUserPIN.h"

#include "ax/StdControls.h"
#include "cardobjects/Fake.h"
#include "errortrap/ErrorTrap.h"
#include "qttesting/Application.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

// True while something holds the simulated card image's lock (the lock a
// card transaction takes, which other processes wait for).
inline bool ImageLocked(const std::filesystem::path& image)
{
    const std::string file = image.string() + ".lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// Answers each modal dialog in turn from a script; one without a scripted
// answer is closed (and recorded), so that no test waits for ever.
class DialogScript : public QObject {
public:
    using Action = std::function<void(QWidget*)>;

    // After the application exists: a timer needs the thread's event dispatcher.
    void Start()
    {
        m_timer.setInterval(2);
        connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start();
    }
    // Leaves the dialogs to another answerer (the interruption harness).
    void Stop() { m_timer.stop(); }

    std::deque<Action> actions;
    QStringList seen; // object names of the dialogs answered, in order

    static Action EnterPin(const QString& pin)
    {
        return [pin](QWidget* w) {
            auto* dialog = qobject_cast<vrlZeph::frmEnterPIN*>(w);
            ASSERT_NE(dialog, nullptr) << w->objectName().toStdString();
            dialog->txtPIN->setText(pin);
            dialog->comOK[0]->click();
        };
    }
    static Action Close()
    {
        return [](QWidget* w) { w->close(); };
    }
    // The real message box (or any form of captioned buttons): keeps its texts
    // in texts, then clicks the visible button with the caption, as a mouse does.
    static Action Press(const QString& caption, QStringList* texts = nullptr)
    {
        return [caption, texts](QWidget* w) {
            if (texts)
                for (QLabel* label : w->findChildren<QLabel*>())
                    if (!label->text().isEmpty())
                        *texts << label->text();
            for (ax::Control* button : w->findChildren<ax::Control*>()) {
                if (!button->isVisible() || button->property("Caption").toString() != caption)
                    continue;
                const QPointF at(5, 5);
                QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                                  Qt::LeftButton, {});
                QApplication::sendEvent(button, &press);
                QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                                    Qt::NoButton, {});
                QApplication::sendEvent(button, &release);
                return;
            }
            ADD_FAILURE() << "no button " << caption.toStdString() << " on " << w->objectName().toStdString();
        };
    }
    // Cancel of a change or unblock dialog (they have no close box).
    static Action Cancel()
    {
        return [](QWidget* w) {
            auto* dialog = qobject_cast<vrlZeph::PinChangeDialog*>(w);
            ASSERT_NE(dialog, nullptr) << w->objectName().toStdString();
            dialog->cmdChange[1]->click();
        };
    }
    // Old (or unblock) PIN, new PIN and confirmation into a change or unblock dialog, then OK.
    static Action ThreePins(const QString& first, const QString& second, const QString& third)
    {
        return [=](QWidget* w) {
            std::vector<ax::TextBox*> boxes;
            ax::CommandButton* ok = nullptr;
            if (auto* change = qobject_cast<vrlZeph::frmChangeUserPIN*>(w)) {
                boxes = change->txtChange;
                ok = change->cmdChange[0];
            } else if (auto* unblock = qobject_cast<vrlZeph::frmUnblockUserPIN*>(w)) {
                boxes = unblock->txtChange;
                ok = unblock->cmdChange[0];
            }
            ASSERT_NE(ok, nullptr) << w->objectName().toStdString();
            boxes[0]->setText(first);
            boxes[1]->setText(second);
            boxes[2]->setText(third);
            ok->click();
        };
    }

private:
    // A dialog still up after its action takes the next action, if there is one.
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        const bool again = modal == m_last;
        if (again && actions.empty())
            return;
        m_last = modal;
        seen << modal->objectName();
        if (actions.empty()) {
            if (auto* pins = qobject_cast<vrlZeph::PinChangeDialog*>(modal))
                pins->cmdChange[1]->click();
            else
                modal->close();
            return;
        }
        Action action = std::move(actions.front());
        actions.pop_front();
        action(modal);
    }

    QTimer m_timer;
    QPointer<QWidget> m_last;
};

// The logon identities the editor's logon tab lists.
inline QStringList LogonEntries(const vrlZeph::Zeph& zeph)
{
    QStringList entries;
    for (int i = 0; i < zeph.lstGINA->ListCount(); ++i)
        entries << zeph.lstGINA->List(i);
    return entries;
}

// The error numbers that the error-trap kit would show a person, while it lives.
class TrappedErrors {
public:
    TrappedErrors()
        : m_previous(errortrap::SetDialogHook([this](const errortrap::Report& r) { numbers.push_back(r.number); }))
    {
    }
    ~TrappedErrors() { errortrap::SetDialogHook(m_previous); }
    TrappedErrors(const TrappedErrors&) = delete;
    TrappedErrors& operator=(const TrappedErrors&) = delete;

    std::vector<long> numbers;

private:
    errortrap::DialogHook m_previous;
};

class EditorTest : public ::testing::Test {
protected:
    using FakeSystem = cardobjects::testing::FakeSystem;

    void SetUp() override
    {
        qttesting::Application();
        dialogs.Start();
        MsgBoxDouble::Reset();
        vrlZeph::ZeroRecordValues();
        m_previousBox = vrlZeph::SetMsgBoxFactory([](const QString&, QWidget* parent) -> ax::Control* {
            return new MsgBoxDouble(parent);
        });
        m_previousSystem = IOPLib::SetSystemFactory([this] {
            auto made = std::make_shared<FakeSystem>();
            system = made;
            return made;
        });
    }
    void TearDown() override
    {
        zeph.reset();
        vrlZeph::SetMsgBoxFactory(m_previousBox);
        IOPLib::SetSystemFactory(m_previousSystem);
        RUDEdi::SetCardFactory({});
        MsgBoxDouble::Reset();
        ax::Screen::SetMousePointer(ax::vbDefault);
    }

    // Makes the editor (after the card factory is set) in a style, listening as the host does.
    void MakeEditor(std::int32_t style = vrlZeph::AdminStyle)
    {
        zeph.reset();
        zeph = std::make_unique<vrlZeph::Zeph>();
        zeph->InitProperties();
        zeph->SetInterfaceStyle(style);
        using vrlZeph::Zeph;
        QObject::connect(zeph.get(), &Zeph::StatusMsg, [this](QString& t) { events << "StatusMsg " + t; });
        QObject::connect(zeph.get(), &Zeph::Connected,
                         [this](QObject*& card) { events << QString("Connected ") + (card ? "card" : "none"); });
        QObject::connect(zeph.get(), &Zeph::Disconnected, [this] { events << "Disconnected"; });
        QObject::connect(zeph.get(), &Zeph::SyncLog,
                         [this](QObject*& card) { events << QString("SyncLog ") + (card ? "card" : "none"); });
        QObject::connect(zeph.get(), &Zeph::ButtonConnect,
                         [this](bool& b) { events << QString("ButtonConnect ") + (b ? "True" : "False"); });
    }

    // The logon identities the logon tab lists.
    QStringList Entries() const { return LogonEntries(*zeph); }

    // The texts the scripted message boxes showed.
    static QStringList ShownTexts()
    {
        QStringList texts;
        for (const auto& shown : MsgBoxDouble::allShown)
            texts << shown.text;
        return texts;
    }

    std::shared_ptr<FakeSystem> system;
    std::unique_ptr<vrlZeph::Zeph> zeph;
    QStringList events;
    DialogScript dialogs;

private:
    vrlZeph::MsgBoxFactory m_previousBox;
    IOPLib::SystemFactory m_previousSystem;
};
