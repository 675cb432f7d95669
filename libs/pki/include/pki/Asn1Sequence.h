// A SEQUENCE described by a table of named components, so that a record type is a list
// of rows rather than code. Decoding: view a decoded value, add the rows, UnpackComponents,
// read the components through the typed views. Encoding: add the rows, SetComponent,
// PackComponents, Encode.
#pragma once

#include "pki/Asn1Value.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pki {

struct CAsn1Component {
    enum Flags : int {
        fImplicit = 1,  // the value carries the row's tag in place of its own
        fExplicit = 2,  // the value is wrapped in a constructed element of the row's tag
        fOptional = 4,
    };
    // A row of this class matches any tag (ANY, CHOICE, open types).
    static constexpr int kAnyClass = -1;

    std::string name;
    // Empty (encoding 00 00) while the component is absent.
    CAsn1Value value;
    int tagClass;
    std::uint32_t tagNumber;
    int flags;
    // The DEFAULT value, or null; not owned, it lives as long as the type.
    const CAsn1Value* defaultValue;
};

class CAsn1Sequence : public CAsn1Value {
public:
    CAsn1Sequence();
    // A view of a decoded SEQUENCE, or of an IMPLICIT [n] SEQUENCE, retagged universal 16.
    explicit CAsn1Sequence(const CAsn1Value& value);

    void AddComponent(const std::string& name, int tagClass, std::uint32_t tagNumber,
                      int flags = 0, const CAsn1Value* defaultValue = nullptr);
    const CAsn1Value& Component(const std::string& name) const;
    void SetComponent(const std::string& name, const CAsn1Value& value);

    // Fills the rows from the elements, by position and tag.
    void UnpackComponents();
    // Rebuilds the elements from the rows.
    void PackComponents();

private:
    std::vector<CAsn1Component> m_components;
};

} // namespace pki
