#include "iso/ApplicationSchema.h"

namespace iso::schema {
namespace {

constexpr int kUniversal = 0;
constexpr int kApplication = 1;
constexpr int kContext = 2;
constexpr int kAny = pki::CAsn1Component::kAnyClass;

constexpr int kImplicit = pki::CAsn1Component::fImplicit;
constexpr int kExplicit = pki::CAsn1Component::fExplicit;
constexpr int kOptional = pki::CAsn1Component::fOptional;

enum Universal : std::uint32_t {
    kInteger = 2,
    kBitString = 3,
    kOctetString = 4,
    kObjectIdentifier = 6,
    kUtf8String = 12,
    kSequence = 16,
    kPrintableString = 19,
};

} // namespace

void DDO::AddRows(pki::CAsn1Sequence& s)
{
    s.AddComponent("providerId", kUniversal, kObjectIdentifier, kOptional);
    s.AddComponent("odfPath", kUniversal, kSequence, kOptional);
    s.AddComponent("ciaInfoPath", kContext, 0, kImplicit | kOptional);
    s.AddComponent("aid", kApplication, 15, kImplicit | kOptional);
}

void CIAInfo::AddRows(pki::CAsn1Sequence& s)
{
    s.AddComponent("version", kUniversal, kInteger);
    s.AddComponent("serialNumber", kUniversal, kOctetString, kOptional);
    s.AddComponent("manufacturerID", kUniversal, kUtf8String, kOptional);
    s.AddComponent("label", kContext, 0, kImplicit | kOptional);
    s.AddComponent("cardflags", kUniversal, kBitString);
    s.AddComponent("seInfo", kUniversal, kSequence, kOptional);
    s.AddComponent("recordInfo", kContext, 1, kImplicit | kOptional);
    s.AddComponent("supportedAlgorithms", kContext, 2, kImplicit | kOptional);
    s.AddComponent("issuerId", kContext, 3, kImplicit | kOptional);
    s.AddComponent("holderId", kContext, 4, kImplicit | kOptional);
    s.AddComponent("lastUpdate", kContext, 5, kExplicit | kOptional);
    s.AddComponent("preferredLanguage", kUniversal, kPrintableString, kOptional);
    s.AddComponent("profileIndication", kContext, 6, kImplicit | kOptional);
}

void AlgorithmInfo::AddRows(pki::CAsn1Sequence& s)
{
    s.AddComponent("reference", kUniversal, kInteger);
    s.AddComponent("algorithm", kUniversal, kInteger);
    s.AddComponent("parameters", kAny, 0);
    s.AddComponent("supportedOperations", kUniversal, kBitString);
    s.AddComponent("objId", kUniversal, kObjectIdentifier);
    s.AddComponent("algRef", kUniversal, kInteger, kOptional);
}

void SecurityEnvironmentInfo::AddRows(pki::CAsn1Sequence& s)
{
    s.AddComponent("se", kUniversal, kInteger);
    s.AddComponent("owner", kUniversal, kObjectIdentifier, kOptional);
    s.AddComponent("aid", kUniversal, kOctetString, kOptional);
}

const char* const RecordInfo::kFieldNames[kFieldCount] = {
    "oDRecordLength",  "prKDRecordLength",  "puKDRecordLength", "sKDRecordLength",
    "cDRecordLength",  "dCODRecordLength", "aODRecordLength"};

void RecordInfo::AddRows(pki::CAsn1Sequence& s)
{
    for (int field = 0; field < kFieldCount; ++field)
        s.AddComponent(kFieldNames[field], kContext, static_cast<std::uint32_t>(field),
                       kImplicit | kOptional);
}

} // namespace iso::schema
