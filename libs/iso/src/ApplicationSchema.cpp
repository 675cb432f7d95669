/*
 * Describes the ASN.1 sequences of the application's information files as rows of name, tag class,
 * tag number and presence flags. The views that decode and encode these records look components up
 * by the names given here, so a name must change in both places. Row order is the order of the
 * elements in the sequence.
 */
#include "iso/ApplicationSchema.h"

#include "SchemaRows.h"

namespace iso::schema {

void DDO::AddRows(pki::CAsn1Sequence& s)
{
    // The iso:: qualifier is required: inside this member an unqualified AddRows would find the
    // member itself and hide the helper. The aid row, application class 15, corresponds to the tag
    // byte 0x40 + 15 = 0x4F.
    iso::AddRows(s, {{"providerId", kUniversal, kObjectIdentifier, kOptional},
                     {"odfPath", kUniversal, kSequence, kOptional},
                     {"ciaInfoPath", kContext, 0, kImplicitOptional},
                     {"aid", kApplication, 15, kImplicitOptional}});
}

void CIAInfo::AddRows(pki::CAsn1Sequence& s)
{
    // The context numbers 0 to 6 keep apart optional elements that could otherwise share a
    // universal tag. The explicit tag of lastUpdate encloses a complete inner value, while the
    // implicit ones replace the inner tag.
    iso::AddRows(s, {{"version", kUniversal, kInteger},
                     {"serialNumber", kUniversal, kOctetString, kOptional},
                     {"manufacturerID", kUniversal, kUtf8String, kOptional},
                     {"label", kContext, 0, kImplicitOptional},
                     {"cardflags", kUniversal, kBitString},
                     {"seInfo", kUniversal, kSequence, kOptional},
                     {"recordInfo", kContext, 1, kImplicitOptional},
                     {"supportedAlgorithms", kContext, 2, kImplicitOptional},
                     {"issuerId", kContext, 3, kImplicitOptional},
                     {"holderId", kContext, 4, kImplicitOptional},
                     {"lastUpdate", kContext, 5, kExplicit | kOptional},
                     {"preferredLanguage", kUniversal, kPrintableString, kOptional},
                     {"profileIndication", kContext, 6, kImplicitOptional}});
}

void AlgorithmInfo::AddRows(pki::CAsn1Sequence& s)
{
    // Several elements are INTEGERs, so reference, algorithm and algRef are told apart by position
    // alone.
    iso::AddRows(s, {{"reference", kUniversal, kInteger},
                     {"algorithm", kUniversal, kInteger},
                     {"parameters", kAny, 0},
                     {"supportedOperations", kUniversal, kBitString},
                     {"objId", kUniversal, kObjectIdentifier},
                     {"algRef", kUniversal, kInteger, kOptional}});
}

void SecurityEnvironmentInfo::AddRows(pki::CAsn1Sequence& s)
{
    iso::AddRows(s, {{"se", kUniversal, kInteger},
                     {"owner", kUniversal, kObjectIdentifier, kOptional},
                     {"aid", kUniversal, kOctetString, kOptional}});
}

// The index of a name is also its context tag: oDRecordLength is [0] and aODRecordLength is [6].
// Inserting or reordering names changes the encoding, and a kFieldCount above the number of names
// would leave null pointers for the loop below.
const char* const RecordInfo::kFieldNames[kFieldCount] = {
    "oDRecordLength", "prKDRecordLength", "puKDRecordLength", "sKDRecordLength",
    "cDRecordLength", "dCODRecordLength", "aODRecordLength"};

void RecordInfo::AddRows(pki::CAsn1Sequence& s)
{
    for (int field = 0; field < kFieldCount; ++field)
        s.AddComponent(kFieldNames[field], kContext, static_cast<std::uint32_t>(field),
                       kImplicitOptional);
}

} // namespace iso::schema
