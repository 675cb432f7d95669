// The card I/O object library "vrlCIop" (namespace IOPLib): the system
// object with its reader and card events, and the status object.
//
// Objects are QObjects whose members are reachable by name (properties and
// slots), handed out as counted references (std::shared_ptr).
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace IOPLib {

inline constexpr const char* kSource = "IOPLib";
inline constexpr const char* kSystemClsid = "1366B7C0-0D5D-4E3A-B423-BF8311F9D6D5";
inline constexpr const char* kSystemIid = "B4724D25-4E0C-4F89-B345-C7CF8ACACD4D";
inline constexpr const char* kStatusIid = "DC4A0F14-7B83-4FD7-9567-324B90344286";

// The outcome of a call: text, success and the 32-bit code.
class Status : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Description READ Description)
    Q_PROPERTY(bool Succeeded READ Succeeded)
    Q_PROPERTY(std::int32_t Code READ Code)

public:
    Status(bool succeeded, std::int32_t code, QString description)
        : m_succeeded(succeeded), m_code(code), m_description(std::move(description))
    {
    }

    QString Description() const { return m_description; }
    bool Succeeded() const { return m_succeeded; }
    std::int32_t Code() const { return m_code; }

private:
    bool m_succeeded;
    std::int32_t m_code;
    QString m_description;
};
using StatusPtr = std::shared_ptr<Status>;

// The system object: the resource manager's state, and the events of every
// reader, raised on the thread that created the object.
class System : public QObject {
    Q_OBJECT

public:
    // Succeeded when simulated readers are configured or pcscd answers;
    // otherwise code 0x8010001D (SCARD_E_NO_SERVICE).
    virtual StatusPtr GetStatus() = 0;

public slots:
    QObject* Status() { m_lastStatus = GetStatus(); return m_lastStatus.get(); }

signals:
    void CardInserted(const QString& ReaderName);
    void CardRemoved(const QString& ReaderName);
    void ReaderRemoved(const QString& ReaderName);

private:
    StatusPtr m_lastStatus; // keeps the object a by-name call handed out alive
};
using SystemPtr = std::shared_ptr<System>;

// Creates a system object: the real one, or what the factory given to
// SetSystemFactory makes (tests). An empty factory restores the real one;
// the previous factory is returned.
using SystemFactory = std::function<SystemPtr()>;
SystemPtr CreateSystem();
SystemFactory SetSystemFactory(SystemFactory factory);

// The real object, whatever factory is set.
SystemPtr CreateRealSystem();

} // namespace IOPLib
