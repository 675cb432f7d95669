// The console's application object, its card-event path and the program start.
#pragma once

#include "Helpers.h"

#include "cam/PinCacheClient.h"
#include "iop/SmartCard.h"
#include "scu/SecureArray.h"

#include <QEvent>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

class CUniqueApplication;
class ImplGscisZephMainWin;
class QStatusBar;
class QTranslator;

// Console card-event codes.
enum CardEventCode : unsigned int {
    ceCardRemoved = 0,
    ceCardInserted = 1,
    ceReaderAdded = 2,
    ceReaderRemoved = 3,
    ceUnknown = 255,
};

// The console code of a card I/O monitor code.
unsigned int ConsoleEventCode(int monitorCode);

class CReaderStateEvent : public QEvent {
public:
    CReaderStateEvent(const QString& reader, unsigned int code);
    // The one event type of the console's posted card events.
    static QEvent::Type EventType();

    QString m_reader;
    unsigned int m_code;
};

class CMyApp : public QObject {
    Q_OBJECT
public:
    CMyApp();
    ~CMyApp() override;

    // The one application object, null before it is made.
    static CMyApp* Instance();

    void Start(int argc, char** argv);
    void CreateApplication(int argc, char** argv);
    // The main window (and its status bar) over the running Qt application;
    // CreateApplication calls it, tests call it on their own application.
    void CreateMainWindow();
    int Exec();
    void Cleanup();
    // Ends the apartment Start entered (once).
    void Uninitialize();

    void SetCardPresent(bool present);
    bool IsCardPresent();
    // The reader the window works on, under the lock.
    void SetReader(const QString& reader);
    iop::CSmartCard* GetSmartCard();
    // Forgets the card; a run that holds a CCommand on CardUsers() keeps
    // using the object (its commands fail once the card is gone) until it returns.
    void ReleaseSmartCard();
    CCommandScope& CardUsers() { return m_cardUsers; }
    bool IsCardPersonalized();
    bool VerifyPin();
    void ShowHelp();
    // A dialog's F1: shows the help and takes the event; false for other events.
    static bool HelpKey(QEvent* event);
    // The PIN the user types in the PIN prompt, as Latin-1 bytes in a wiping
    // buffer; empty when the prompt was cancelled.
    scu::SecureBytes GetPin();

    ImplGscisZephMainWin* MainWindow() const { return m_mainWindow; }
    bool IsStarted() const { return m_started; }

    QString m_qtstrReader;

public slots:
    void cardEvent(QString reader, unsigned int code);
    void readerEvent(QString reader, unsigned int code);

protected:
    void customEvent(QEvent* event) override;

private:
    QMutex m_lock;
    std::unique_ptr<CUniqueApplication> m_application;
    ImplGscisZephMainWin* m_mainWindow = nullptr;
    QStatusBar* m_statusBar = nullptr;
    bool m_started = false;
    bool m_cardPresent = false;
    std::unique_ptr<iop::CSmartCard> m_card;
    CCommandScope m_cardUsers;
    bool m_comInitialized = false;

public:
    cam::CPinCacheClient m_pinCacheClient{-1};
};

// The card I/O monitor's callback: maps the code, updates the card-present
// flag and posts a CReaderStateEvent to the application object. A null
// context is ignored.
void OnCardMonitorEvent(void* context, int code, unsigned long length, const unsigned char* reader);

namespace ksv {

constexpr const char* kInstanceMutex = "VORLENT_KSV_UniqueInstance_Mutex";
constexpr const char* kInstanceMessageName = "VorlentKSVEvents_DDF342F1-F246-486f-B2BE-04674726E218";

// The program: 0 after a normal run, 1 when another instance runs or start-up failed.
int WinMain(int argc, char** argv);

} // namespace ksv
