// An application's data object on the card.
#pragma once

#include "cci/CardObject.h"

#include <string>

namespace cci {

class CDataObject : public CRefCounted, public CCardObject {
public:
    ~CDataObject() override = default;

    virtual std::string Application() = 0;
    virtual void SetApplication(const std::string& application) = 0;
    virtual std::string Label() = 0;
    virtual void SetLabel(const std::string& label) = 0;
    virtual bool Modifiable() = 0;
    virtual void SetModifiable(bool modifiable) = 0;
    virtual void DoDelete() = 0;
    virtual bool IsEqual(CDataObject& other) = 0;

    // Under both card locks: the same card and storage class, then IsEqual.
    bool operator==(CDataObject& other);
    // Under the card lock: DoDelete.
    void Delete();

protected:
    CDataObject(const CCardHandle& card, std::int32_t storageClass);
};

} // namespace cci
