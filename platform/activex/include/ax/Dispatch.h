// Late binding: members by name and by dispatch identifier.
//
// A control's properties are Qt properties, its methods invokable slots and
// its events Qt signals; its dispatch table maps each dispatch identifier to
// the member's name.
#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <span>

namespace ax {

using DISPID = std::int32_t;

struct DispEntry {
    enum Kind { Property, Method, Event };
    DISPID id;
    Kind kind;
    const char* name;
};

using DispTable = std::span<const DispEntry>;

// The entry of a member by identifier or by name (case-insensitive); error 438 when absent.
const DispEntry& Lookup(DispTable table, DISPID id, DispEntry::Kind kind);
const DispEntry& Lookup(DispTable table, const QString& name, DispEntry::Kind kind);

// Property get and put, method call; error 438 for an unknown member, 13 for an
// argument that does not convert. Run-time errors of the member reach the caller.
QVariant GetProperty(QObject& object, const QString& name);
void SetProperty(QObject& object, const QString& name, const QVariant& value);
QVariant CallMethod(QObject& object, const QString& name, const QVariantList& args = {});

// Receives every event of a table from one object, with its arguments; a
// handler that changes an argument changes what the raiser sees afterwards
// (events pass their arguments by reference).
class EventSink : public QObject {
public:
    using Handler = std::function<void(const DispEntry& event, QVariantList& args)>;
    EventSink(QObject& source, DispTable table, Handler handler);

    int qt_metacall(QMetaObject::Call call, int id, void** args) override;

private:
    struct Connected {
        const DispEntry* entry;
        QMetaMethod signal;
    };
    std::vector<Connected> m_events;
    Handler m_handler;
};

} // namespace ax
