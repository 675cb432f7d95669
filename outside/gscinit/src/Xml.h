// What the profile and data-model readers share.
#pragma once

#include "gscinit/ProfileItems.h"

#include <QDomElement>
#include <QString>

#include <optional>
#include <string>

namespace gscinit::xml {

QString Hex(const scu::BlobEx& bytes);
std::optional<scu::BlobEx> Bytes(const QString& text);
// A number attribute within 0..max; empty when missing or malformed.
std::optional<unsigned> Number(const QDomElement& element, const char* name, unsigned max);
std::optional<bool> Flag(const QDomElement& element, const char* name);
// An OID or tag attribute of that many hexadecimal bytes.
std::optional<unsigned> HexNumber(const QDomElement& element, const char* name, int bytes);
std::string Text(const QDomElement& element, const char* name);

// An object element and its elements (throws nothing; false when malformed).
bool ReadObject(const QDomElement& element, CGSCObject& object);
void WriteObject(QDomDocument& document, QDomElement& parent, const CGSCObject& object);

// The document of a file; empty when it cannot be read or parsed.
std::optional<QDomDocument> Load(const std::string& path);

} // namespace gscinit::xml
