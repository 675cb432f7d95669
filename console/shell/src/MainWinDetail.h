// What the main window's source files share: the status-bar time, the user
// PIN's reference, the reader name for the card libraries and the PIN texts'
// wiping.
#pragma once

#include "Helpers.h"

#include "scu/SecureArray.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>

namespace mainwin {

constexpr int kStatusMs = 2000;
constexpr BYTE kUserPin = 1;

// The Latin-1 bytes of a PIN text in a wiping buffer.
inline scu::SecureBytes SecurePin(const QString& text)
{
    QByteArray bytes = text.toLatin1();
    scu::SecureBytes pin(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
    scu::SecureZero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    return pin;
}

inline void Wipe(QString& text)
{
    text.fill(QChar(0));
    text.clear();
}

inline std::string ReaderName(const QString& reader) { return QStringToStdString(reader); }

} // namespace mainwin
