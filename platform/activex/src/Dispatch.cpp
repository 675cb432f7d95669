/*
 * Late binding over Qt's meta-object system: properties and methods are found by name at run time,
 * whatever the case, and signals are delivered to one handler. Values being set or passed go
 * through Converted, so a caller need not match the exact type. EventSink connects the signals
 * that its table lists as events to slot numbers of its own, and qt_metacall turns such a number
 * back into the table entry and its arguments. A lookup that finds nothing raises errNoMember.
 */
#include "ax/Dispatch.h"

#include "ax/Convert.h"
#include "ax/Error.h"

#include <QMetaMethod>
#include <QMetaProperty>

#include <array>

namespace ax {
namespace {

[[noreturn]] void NoMember(const QString& name)
{
    throw RuntimeError(errNoMember, {}, StandardDescription(errNoMember) + ": " + name.toStdString());
}

// The property of that name; the most derived class's first, so that a
// control's "Enabled" wins over the widget's "enabled".
QMetaProperty PropertyOf(QObject& object, const QString& name)
{
    const QMetaObject* meta = object.metaObject();
    // An exact spelling ends the search. Otherwise the loop runs from the highest index down,
    // since a class's own properties come after those of its bases.
    int exact = meta->indexOfProperty(name.toUtf8().constData());
    if (exact >= 0)
        return meta->property(exact);
    for (int i = meta->propertyCount() - 1; i >= 0; --i)
        if (QString::compare(meta->property(i).name(), name, Qt::CaseInsensitive) == 0)
            return meta->property(i);
    NoMember(name);
}

QVariant Converted(const QVariant& value, QMetaType type)
{
    if (type.id() == QMetaType::QVariant) // a Variant parameter takes the value as it is
        return QVariant::fromValue(value);
    if (value.metaType() == type)
        return value;
    const int target = type.id();
    if (target == QMetaType::Short || target == QMetaType::Int) {
        // Numbers are rounded into the parameter's range (error 6 outside it); True is -1.
        double number = 0;
        bool ok = true;
        if (value.metaType().id() == QMetaType::Bool)
            number = value.toBool() ? -1 : 0;
        else
            number = value.toDouble(&ok);
        if (ok && value.canConvert<double>()) {
            if (target == QMetaType::Short)
                return QVariant::fromValue<short>(ToInt16(number));
            return QVariant::fromValue<int>(ToInt32(number));
        }
    }
    QVariant converted = value;
    if (!converted.convert(type))
        throw RuntimeError(errTypeMismatch);
    return converted;
}

// The metatype behind a parameter, references included. Non-const references
// have no metatype of their own, and Qt knows the fixed-width typedefs
// ("std::int16_t") by no name: those are looked up by the name they stand for.
QMetaType ParameterType(const QMetaMethod& method, int index)
{
    const QMetaType declared = method.parameterMetaType(index);
    if (declared.isValid())
        return declared;
    // "std::int16_t&" loses the &, then the prefix, and is found as "short". A name not in the
    // list, such as "QString&", is looked up with only the & removed.
    QByteArray name = method.parameterTypes().at(index);
    if (name.endsWith('&'))
        name.chop(1);
    const QByteArray bare = name.startsWith("std::") ? name.mid(5) : name;
    static const std::pair<const char*, const char*> spelled[] = {
        {"int8_t", "qint8"},   {"uint8_t", "quint8"},   {"int16_t", "short"},      {"uint16_t", "ushort"},
        {"int32_t", "int"},    {"uint32_t", "uint"},    {"int64_t", "qlonglong"}, {"uint64_t", "qulonglong"},
    };
    for (const auto& [typedefName, standsFor] : spelled)
        if (bare == typedefName)
            return QMetaType::fromName(standsFor);
    return QMetaType::fromName(name);
}

} // namespace

// The kind must match as well as the id, so an entry of another kind with the same id is passed
// over.
const DispEntry& Lookup(DispTable table, DISPID id, DispEntry::Kind kind)
{
    for (const DispEntry& entry : table)
        if (entry.id == id && entry.kind == kind)
            return entry;
    throw RuntimeError(errNoMember, {}, StandardDescription(errNoMember) + ": dispid " + std::to_string(id));
}

const DispEntry& Lookup(DispTable table, const QString& name, DispEntry::Kind kind)
{
    for (const DispEntry& entry : table)
        if (entry.kind == kind && QString::compare(entry.name, name, Qt::CaseInsensitive) == 0)
            return entry;
    NoMember(name);
}

QVariant GetProperty(QObject& object, const QString& name) { return PropertyOf(object, name).read(&object); }

void SetProperty(QObject& object, const QString& name, const QVariant& value)
{
    QMetaProperty property = PropertyOf(object, name);
    // A read-only property is reported just like a missing one.
    if (!property.isWritable())
        NoMember(name);
    property.write(&object, Converted(value, property.metaType()));
}

// Takes the first method with this name and number of arguments. Parameter types play no part in
// the choice, so a failed conversion raises its error rather than trying another overload. The
// generic array has room for ten arguments.
QVariant CallMethod(QObject& object, const QString& name, const QVariantList& args)
{
    const QMetaObject* meta = object.metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal ||
            QString::compare(method.name(), name, Qt::CaseInsensitive) != 0 ||
            method.parameterCount() != args.size())
            continue;
        QVariantList values;
        values.reserve(args.size()); // the arguments point into it
        std::array<QGenericArgument, 10> generic{};
        for (int p = 0; p < method.parameterCount(); ++p) {
            values << Converted(args[p], ParameterType(method, p));
            generic[p] = QGenericArgument(values[p].metaType().name(), values[p].constData());
        }
        // Built with the return type so that invoke can write straight into it; a void method gets
        // no return argument.
        QVariant result(method.returnMetaType(), nullptr);
        QGenericReturnArgument ret;
        if (method.returnMetaType().id() != QMetaType::Void)
            ret = QGenericReturnArgument(method.returnMetaType().name(), result.data());
        method.invoke(&object, Qt::DirectConnection, ret, generic[0], generic[1], generic[2],
                      generic[3], generic[4], generic[5], generic[6], generic[7], generic[8], generic[9]);
        return method.returnMetaType().id() == QMetaType::Void ? QVariant() : result;
    }
    NoMember(name);
}

// Slot numbers follow QObject's own methods: the third connection gets methodCount() + 2, and 2 is
// its index in m_events, so each connect needs its push_back right after. m_events points at the
// table's entries, which must outlive the sink. An event without a signal of exactly that name
// stays unconnected.
EventSink::EventSink(QObject& source, DispTable table, Handler handler) : m_handler(std::move(handler))
{
    const QMetaObject* meta = source.metaObject();
    for (const DispEntry& entry : table) {
        if (entry.kind != DispEntry::Event)
            continue;
        for (int i = 0; i < meta->methodCount(); ++i) {
            QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal || method.name() != entry.name)
                continue;
            int slot = QObject::staticMetaObject.methodCount() + static_cast<int>(m_events.size());
            QMetaObject::connect(&source, i, this, slot, Qt::DirectConnection);
            m_events.push_back({&entry, method});
        }
    }
}

int EventSink::qt_metacall(QMetaObject::Call call, int id, void** args)
{
    // QObject takes off its own method count, which leaves the index into m_events; a negative
    // result means the call was QObject's own.
    id = QObject::qt_metacall(call, id, args);
    if (id < 0 || call != QMetaObject::InvokeMetaMethod)
        return id;
    if (id < static_cast<int>(m_events.size())) {
        const Connected& event = m_events[id];
        QVariantList values;
        // args[0] is for the return value, so parameter p is at args[p + 1].
        for (int p = 0; p < event.signal.parameterCount(); ++p)
            values << QVariant(ParameterType(event.signal, p), args[p + 1]);
        m_handler(*event.entry, values);
        for (int p = 0; p < event.signal.parameterCount(); ++p) {
            QMetaType type = ParameterType(event.signal, p);
            // What the handler left in values goes back into the emitter's arguments, so a
            // reference parameter can carry a result. Converting comes before destruct, so a
            // conversion that throws leaves the old argument whole.
            QVariant value = Converted(values[p], type);
            type.destruct(args[p + 1]);
            type.construct(args[p + 1], value.constData());
        }
    }
    return -1;
}

} // namespace ax
