// The scu exception family: the error currency of every library of the suite.
//
// Exceptions are thrown and caught by value, copied, cloned onto the heap and
// raised again. Each facility instantiates ExcTemplate with its cause type and
// supplies DescribeCauseA / DescribeCauseW for it in its own namespace.
#pragma once

#include "win/types.h"

#include <new>


namespace scu {

class Exception {
public:
    enum FacilityCode : std::uint32_t {
        fcCCI = 0,
        fcIOP = 1,
        fcOS = 2,
        fcSmartCard = 3,
        fcPKI = 4,
        fcCAM = 6,
        fcGina = 11,
        fcISO = 12,
    };

    Exception(const Exception&) = default;
    virtual ~Exception() = default;
    Exception& operator=(const Exception&) = default;

    virtual Exception* Clone() const = 0;
    [[noreturn]] virtual void Raise() const = 0;
    virtual const char* DescriptionA() const { return nullptr; }
    virtual const WCHAR* DescriptionW() const { return nullptr; }
    virtual unsigned long Error() const = 0;

    FacilityCode Facility() const { return m_facility; }

protected:
    explicit Exception(FacilityCode facility) : m_facility(facility) {}

private:
    FacilityCode m_facility;
};

// A cause type without texts of its own.
inline const char* DescribeCauseA(unsigned long) { return nullptr; }
inline const WCHAR* DescribeCauseW(unsigned long) { return nullptr; }

template <unsigned int F, class CauseType>
class ExcTemplate : public Exception {
public:
    using CauseCode = CauseType;

    explicit ExcTemplate(CauseType cause)
        : Exception(static_cast<FacilityCode>(F)), m_cause(cause)
    {
    }
    ExcTemplate(const ExcTemplate&) = default;
    ~ExcTemplate() override = default;
    ExcTemplate& operator=(const ExcTemplate&) = default;

    CauseType Cause() const { return m_cause; }

    Exception* Clone() const override { return new (std::nothrow) ExcTemplate(*this); }
    [[noreturn]] void Raise() const override { throw *this; }
    const char* DescriptionA() const override { return DescribeCauseA(m_cause); }
    const WCHAR* DescriptionW() const override { return DescribeCauseW(m_cause); }
    unsigned long Error() const override { return static_cast<unsigned long>(m_cause); }

private:
    CauseType m_cause;
};

} // namespace scu
