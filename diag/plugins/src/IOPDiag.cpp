// vrlIOPDiag: the card I/O layer's connection test and its card-model list.
#include "Texts.h"

#include "iop/IOP.h"
#include "scu/Exception.h"
#include "win/oleauto.h"
#include "win/text.h"

#include <memory>
#include <string>

namespace {

// Fallback rows, looked up by id when the suite's string table has no text for it. The separators
// belong to the texts, so changing one changes the record format.
constexpr diagplugin::TextRow kTexts[] = {
    {30001, "| Card Connection Successful;"},
    {30002, "| Unable to connect to card: "},
    {30003, "IOP Failed to list readers. | Error: "},
    {30004, "Card: IOP Failed to list cards. | Manufacturer: ,Card: "},
    {30005, "Card: "},
    {30006, "|MTManufacturer: "},
};

std::u16string Text(unsigned int id) { return win::ToWide(diagplugin::TextA(id, kTexts)); }

// A null description gives empty text, because building a std::u16string from a null pointer is
// undefined.
std::u16string Describe(const scu::Exception& e)
{
    if (const WCHAR* text = e.DescriptionW())
        return std::u16string(text);
    return {};
}

// With either pointer null nothing is allocated or written. The length counts UTF-16 units without
// the terminator, and the BSTR becomes the caller's to free.
void Answer(BSTR* result, UINT* length, const std::u16string& report)
{
    if (!result || !length)
        return;
    *length = static_cast<UINT>(report.size());
    *result = SysAllocStringLen(report.data(), static_cast<UINT>(report.size()));
}

std::u16string ConnectTest()
{
    std::u16string report;
    try {
        DWORD size = 0;
        // The call without a buffer fetches the size, the second fills the names: each ends in NUL
        // and an empty one ends the list.
        iop::CIOP::ListReaders(nullptr, size);
        auto names = std::make_unique<char[]>(size);
        iop::CIOP::ListReaders(names.get(), size);
        for (const char* name = names.get(); *name; name += std::char_traits<char>::length(name) + 1) {
            report += win::ToWide(name);
            // Catching per reader lets the loop go on: A working and B failing give "A| Card
            // Connection Successful;B| Unable to connect to card: ...;".
            try {
                iop::CIOP::Connect(name, false).reset();
                report += Text(30001);
            } catch (const scu::Exception& e) {
                report += Text(30002) + Describe(e) + u";";
            }
        }
    } catch (const scu::Exception& e) {
        // Assigns rather than appends, so a failed listing discards anything collected.
        report = Text(30003) + Describe(e) + u";";
    }
    return report;
}

std::u16string CardList()
{
    std::u16string report;
    try {
        DWORD size = 0;
        iop::CIOP::ListKnownCards(nullptr, size);
        auto names = std::make_unique<char[]>(size);
        iop::CIOP::ListKnownCards(names.get(), size);
        const auto properties = iop::CIOP::EnumCardProperties();
        std::size_t i = 0;
        // Names and property records are paired by position alone, hence the index beside the
        // pointer.
        for (const char* name = names.get(); *name; name += std::char_traits<char>::length(name) + 1, ++i) {
            if (!report.empty())
                report += u",";
            report += Text(30005) + win::ToWide(name);
            // A name without a property record has no maker.
            const iop::CCardProperties record = i < properties.size() ? properties[i] : iop::CCardProperties();
            report += Text(30006) + win::ToWide(record.Manufacturer());
        }
    } catch (const scu::Exception& e) {
        // The separator keeps the last good record apart from the notice.
        if (!report.empty())
            report += u",";
        // Shaped like two records, with the description standing where the second one's card name
        // goes. Cards already listed stay, unlike in ConnectTest.
        report += Text(30004) + Describe(e) + Text(30006);
    }
    return report;
}

} // namespace

#define VRL_DIAG_ENTRY(name) extern "C" __attribute__((visibility("default"))) void name(BSTR* result, UINT* length)

VRL_DIAG_ENTRY(ExecuteIOPConnectTest)
{
    Answer(result, length, ConnectTest());
}

VRL_DIAG_ENTRY(ListAllCards)
{
    Answer(result, length, CardList());
}
