// SEQUENCE views of the records that describe an ISO 7816-15 application:
// the DDO of its application template, CIAInfo and the types inside it.
#pragma once

#include "iso/CioSchema.h"

namespace iso {

namespace schema {
struct DDO {
    static void AddRows(pki::CAsn1Sequence& sequence);
};
struct CIAInfo {
    static void AddRows(pki::CAsn1Sequence& sequence);
};
struct AlgorithmInfo {
    static void AddRows(pki::CAsn1Sequence& sequence);
};
struct SecurityEnvironmentInfo {
    static void AddRows(pki::CAsn1Sequence& sequence);
};
struct RecordInfo {
    static void AddRows(pki::CAsn1Sequence& sequence);
    // The row names, by field number.
    static constexpr int kFieldCount = 7;
    static const char* const kFieldNames[kFieldCount];
};
} // namespace schema

using CAsn1DDO = CAsn1SchemaView<schema::DDO>;
using CAsn1CIAInfo = CAsn1SchemaView<schema::CIAInfo>;
using CAsn1AlgorithmInfo = CAsn1SchemaView<schema::AlgorithmInfo>;
using CAsn1SecurityEnvironmentInfo = CAsn1SchemaView<schema::SecurityEnvironmentInfo>;
using CAsn1RecordInfo = CAsn1SchemaView<schema::RecordInfo>;

} // namespace iso
