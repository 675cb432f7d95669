// Typed views of ASN.1 values. A view constructor copies a value, checks that the copy
// has the form and tag of the type (a value of a non-universal class, such as an
// IMPLICIT [n] component, passes whatever its number) and for some types retags the copy
// to the universal tag. Building constructors make a new universal value of the type.
#pragma once

#include "pki/Asn1Value.h"

#include <cstdint>
#include <string>

namespace pki {

class CAsn1Boolean : public CAsn1Value {
public:
    explicit CAsn1Boolean(const CAsn1Value& value);
    explicit CAsn1Boolean(bool value);

    bool Value() const;
    void SetValue(bool value);
};

class CAsn1Integer : public CAsn1Value {
public:
    explicit CAsn1Integer(const CAsn1Value& value);
    explicit CAsn1Integer(int value);

    // Two's complement, most significant byte first.
    scu::SecureBytes Bytes() const;
    // Bytes without the one leading 00 that keeps a number positive.
    scu::SecureBytes UnsignedBytes() const;
    int ToInt() const;

    // Stores the shortest two's complement form of the bytes.
    void SetBytes(const scu::SecureBytes& bytes);
    // Stores an unsigned number, with a 00 in front where the top bit is set.
    void SetUnsignedBytes(const scu::SecureBytes& bytes);
    void SetInt(int value);
};

class CAsn1Enumerated : public CAsn1Integer {
public:
    explicit CAsn1Enumerated(const CAsn1Value& value);
    explicit CAsn1Enumerated(int value);
};

class CAsn1BitString : public CAsn1Value {
public:
    explicit CAsn1BitString(const CAsn1Value& value);
    // The empty BIT STRING (contents 00).
    CAsn1BitString();

    // The data after the unused-bits count.
    scu::SecureBytes Bits() const;
    // Bit n of the data, bit 0 being the top bit of the first byte.
    bool Bit(int n) const;
    void SetBit(int n, bool value);
    // Stores a named-bit list in DER form: no trailing zero bytes or bits.
    void SetBits(const scu::SecureBytes& data);
};

class CAsn1OctetString : public CAsn1Value {
public:
    explicit CAsn1OctetString(const CAsn1Value& value);
    explicit CAsn1OctetString(const scu::SecureBytes& bytes);

    scu::SecureBytes Bytes() const { return Content(); }
};

// Object identifiers in the suite's text form: decimal arcs separated by one blank.
class CAsn1ObjectIdentifier : public CAsn1Value {
public:
    explicit CAsn1ObjectIdentifier(const CAsn1Value& value);
    explicit CAsn1ObjectIdentifier(const std::string& text);

    std::string Text() const;
    // Reads arcs up to the first blank-separated token that is not a number.
    void SetText(const std::string& text);
};

class CAsn1Utf8String : public CAsn1Value {
public:
    explicit CAsn1Utf8String(const CAsn1Value& value);
};

class CAsn1PrintableString : public CAsn1Value {
public:
    explicit CAsn1PrintableString(const CAsn1Value& value);
    explicit CAsn1PrintableString(const scu::SecureBytes& bytes);
};

class CAsn1IA5String : public CAsn1Value {
public:
    explicit CAsn1IA5String(const scu::SecureBytes& bytes);
};

// UTCTime (tag 23) or GeneralizedTime (tag 24), as 14 digits YYYYMMDDHHMMSS.
class CAsn1Time : public CAsn1Value {
public:
    explicit CAsn1Time(const CAsn1Value& value);
    CAsn1Time(std::uint32_t tagNumber, const std::string& text);
    // A time of no type yet: the first SetText chooses it by the year.
    CAsn1Time();

    std::string Text() const;
    void SetText(const std::string& text);
};

class CAsn1GeneralizedTime : public CAsn1Value {
public:
    explicit CAsn1GeneralizedTime(const CAsn1Value& value);
    explicit CAsn1GeneralizedTime(const std::string& text);

    std::string Text() const;
    void SetText(const std::string& text);
};

class CAsn1SequenceOf : public CAsn1Value {
public:
    explicit CAsn1SequenceOf(const CAsn1Value& value);
    CAsn1SequenceOf();

    void Append(const CAsn1Value& value) { AppendElement(value); }
};

class CAsn1SetOf : public CAsn1Value {
public:
    explicit CAsn1SetOf(const CAsn1Value& value);
    CAsn1SetOf();

    // Keeps the elements in DER order.
    void Append(const CAsn1Value& value) { InsertElement(value); }
};

// An explicitly tagged value: a constructed value of any tag around exactly one element.
class CAsn1Explicit : public CAsn1Value {
public:
    explicit CAsn1Explicit(const CAsn1Value& value);
    CAsn1Explicit(int tagClass, std::uint32_t tagNumber, const CAsn1Value& inner);

    const CAsn1Value& Inner() const;
};

} // namespace pki
