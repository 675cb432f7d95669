// vrlCspDiag: tests the card provider through CryptoAPI (a connection test,
// a card access test and a signature test) and reports each step.
#include "Texts.h"

#include "cardcsp/cardcsp.h"
#include "crypt/crypt.h"
#include "win/errors.h"
#include "win/formatmessage.h"
#include "win/lasterror.h"
#include "win/messages.h"
#include "win/registry.h"
#include "win/latin1.h"
#include "win/oleauto.h"
#include "win/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The ids have gaps, such as 29037 and 29113, so rows are searched by id. Rows 29035 and 29036 are
// printf formats that Format falls back on without checking them: the first must keep its one %x,
// the second its two %s.
constexpr diagplugin::TextRow kTexts[] = {
    {29001, "CSP Connection Test"},
    {29002, "This test does the following"},
    {29003, "Acquires a CSP context."},
    {29004, " Prints the CSP version number."},
    {29005, "   Enumerates the cryptographic algorithms supported."},
    {29006, "   Closes the CSP context."},
    {29007, "No card or reader is necessary for this test to complete with success."},
    {29008, "Error acquiring CSP context"},
    {29009, "Error acquiring CSP version info."},
    {29010, "CSP version: "},
    {29011, "CSP Supported Algorithms:"},
    {29012, "Name: "},
    {29013, ",Key length: "},
    {29014, "Error releasing CSP context"},
    {29015, "Test successful."},
    {29016, "Test failure."},
    {29017, "CSP Card Access Test"},
    {29018, "   Acquires a CSP context to the reader."},
    {29019, "   Checks that the card in the reader has a default container."},
    {29020, "   Reads the exchange key certificate from the card."},
    {29021, "A properly personalized card must be in the reader for this test to succeed."},
    {29022, "Error finding CSP container"},
    {29023, "Error finding CSP container name"},
    {29024, "Error finding container name"},
    {29025, "Error reading exchange key"},
    {29026, "Error reading certificate"},
    {29027, "CSP Functional Test"},
    {29028, " Creates a hash of a test message in memory."},
    {29029, "   Sends the hash to the card for signing."},
    {29030, "   Destroys the hash."},
    {29031, "Error creating hash object"},
    {29032, "Error hashing data"},
    {29033, "Error signing with card"},
    {29034, "Error destroying hash"},
    {29035, "Error: %x"},
    {29036, "Error return from %s: %s"},
    {29038, "Another thread or process is using this key container."},
    {29039, "One of the input parameters contains an invalid value."},
    {29040, "(This is most often an invalid pointer.)"},
    {29041, "(Was a card properly inserted in the reader?)"},
    {29042, "The operating system ran out of memory."},
    {29043, "A flag specified in the call is not recognized or has an invalid value."},
    {29044, "(Was a card properly inserted in the reader?)"},
    {29045, "The key container could not be opened."},
    {29046, "(A common cause of this error is that the key container does not exis."},
    {29047, "This error can also indicate that access to an existing key container is denied.)"},
    {29048, "(Was a card properly inserted in the reader?)"},
    {29049, "The Container or CSP Provider does not exist or an invalid value."},
    {29050, "(A common cause of this error is that the required CSPs are not installed correctly.)"},
    {29051, "The CSP type is out of range."},
    {29052, "(A common cause of this error is that the required CSPs are not installed correctly.)"},
    {29053, "The CSP signature could not be verified."},
    {29054, "(A common cause of this error is a CSP file does not match the signature stored externally."},
    {29055, "This could be due to an incomplete or incompatible installation."},
    {29056, "Another possibility is that either the CSP or the digital signature itself has been tampered with.)"},
    {29057, "The call specifies creating a new keyset, but a key container already exists."},
    {29058, "The key container was found but is corrupted."},
    {29059, "(A common cause of this error is incomplete or invalid card personalization)"},
    {29060, "(Was a card properly inserted in the reader?)"},
    {29061, "The key container does not exist."},
    {29062, "\n(Was a card properly inserted in the reader?)"},
    {29063, "The CSP ran out of memory during the operation."},
    {29064, "The CSP DLL file is not installed or is not on the correct file path."},
    {29065, "The CSP provider type specified is corrupt."},
    {29066, "(A common cause of this error is that the user's default CSP list or the computer's default CSP list is incorrect)."},
    {29067, "The provider type does not match the provider type found."},
    {29068, "(A common cause of this error is a CSP name mismatch.)"},
    {29069, "No entry exists for the provider type specified."},
    {29070, "The CSP could not be loaded or failed to initialize."},
    {29071, "An error occurred while loading the CSP, prior to verifying its signature."},
    {29072, "(Was a card properly inserted in the reader?)"},
    {29073, "The CSP context is currently being used by another process."},
    {29074, "The provider handle is invalid."},
    {29075, "(A common cause of this error is releasing the same context multiple times.)"},
    {29076, "One of the input parameters contains an invalid value."},
    {29077, "(This is most often an invalid pointer.)"},
    {29078, "The dwFlags parameter is nonzero."},
    {29079, "(This is an application software error.)"},
    {29080, "The CSP context is currently being used by another process."},
    {29081, "The provider handle is invalid."},
    {29082, "(A common cause of this error is using a released context.)"},
    {29083, "One of the input parameters contains an invalid value."},
    {29084, "(This is most often an invalid pointer.)"},
    {29085, "The dwFlags parameter is nonzero."},
    {29086, "The buffer specified is not large enough to hold the returned data."},
    {29087, "The CSP context handle is invalid."},
    {29088, "(A common cause of this error is trying to use a released context.)"},
    {29089, "One of the input parameters contains an invalid value."},
    {29090, "(This is most often an invalid pointer.)"},
    {29091, "The operating system ran out of memory during the operation."},
    {29092, "The hash algorithm specified is one that this CSP does not support."},
    {29093, "The dwFlags parameter is nonzero."},
    {29094, "(This is an application software error.)"},
    {29095, "A hash algorithm requiring a key (such as CALG_MAC) is requested,"},
    {29096, "but the key is either zero or it specifies an invalid key handle."},
    {29097, "This error is also returned if the key refers to a stream cipher,"},
    {29098, "or if the cipher mode is anything other than CBC."},
    {29099, "The CSP ran out of memory during the operation."},
    {29100, "The hash handle is invalid."},
    {29101, "(A common cause of this error is trying to use a destroyed hash.)"},
    {29102, "One of the input parameters contains an invalid value."},
    {29103, "(This is most often an invalid pointer.)"},
    {29104, "The hash algorithm specified is one that this CSP does not support."},
    {29105, "The dwFlags parameter is nonzero."},
    {29106, "(This is an application software error.)"},
    {29107, "The hash object specified is invalid."},
    {29108, "An attempt was made to add data to a hash object that is already marked as finished."},
    {29109, "A keyed hash algorithm is being used, but the session key is no longer valid."},
    {29110, "This error is generated if the session key is destroyed before the hashing operation is complete.)"},
    {29111, "The CSP supports the CRYPT_USERDATA flag, the flag is set, but the input data length parameter is nonzero."},
    {29112, "This is contradictory, as CRYPT_USERDATA implies that the data is supplied by the CSP."},
    {29114, "The CSP context that was specified when the hash object was created cannot be found."},
    {29115, "The CSP ran out of memory during the hashing operation."},
    {29116, "The hash handle is invalid."},
    {29117, "(A common cause of this error is trying to use a destroyed hash.)"},
    {29118, "One of the input parameters contains an invalid value."},
    {29119, "(This is most often an invalid pointer.)"},
    {29120, "The Signature return buffer s not large enough to hold the returned data."},
    {29121, "The CSP context that was specified when the hash object was created cannot be found."},
    {29122, "he hash algorithm is not supported by this CSP, or the key spec parameter has an incorrect value."},
    {29123, "The dwFlags parameter is nonzero."},
    {29124, "(This is an application software error.)"},
    {29125, "The hash object specified is invalid."},
    {29126, "The private key corrsponding to the Key Spec does not exist."},
    {29127, "The CSP ran out of memory during the hashing operation."},
    {29128, "The hash object is currently being used and cannot be destroyed."},
    {29129, "The hash handle is invalid."},
    {29130, "The hash object contains an invalid value."},
    {29131, "The hash algorithm is not supported by this CSP."},
    {29132, "The hash object specified is invalid."},
    {29133, "The CSP context that was specified when the hash object was created cannot be found."},
    {29134, "The CSP context handle is invalid."},
    {29135, "(A common cause of this error is trying to use a released context.)"},
    {29136, "One of the input parameters contains an invalid value."},
    {29137, "(This is most often an invalid pointer.)"},
    {29138, "The requested keyspec is not valid."},
    {29139, "The key requested does not exist."},
    {29140, "The Key handle is invalid."},
    {29141, "One of the input parameters contains an invalid value."},
    {29142, "(This is most often an invalid pointer.)"},
    {29143, "The key specified is not valid."},
    {29144, "One of the input parameters is invalid or unknown."},
    {29145, "The CSP context that was specified when the key was created cannot be found."},
    {29146, "The buffer specified is not large enough to hold the returned data."},
};

const char* T(unsigned int id) { return diagplugin::TextA(id, kTexts); }

// The certificate the card access test reads; the signature test hashes its
// first 256 bytes. Both live as long as the library.
BYTE g_certificate[4096];
// Room for the signature of a 2048-bit RSA key, which is 256 bytes. A longer signature makes the
// call fail, and the report takes the ERROR_MORE_DATA text.
BYTE g_signature[256];

// One explanation line: its ids, written one after the other.
using Line = std::initializer_list<unsigned int>;

// One row of a call's error table. The lists only refer to arrays that live until the end of the
// calling expression, so a row can be passed down to Explain but must not be kept.
struct Explanation {
    DWORD code;
    // The inner braces make the lines: {{29105}, {29106}} is two lines of one text each, {{29109,
    // 29110}} one line of two texts.
    std::initializer_list<Line> lines;
};

// The NTE codes are negative as HRESULT, while GetLastError gives an unsigned DWORD. The cast
// makes them comparable, and without it the braces of the tables would reject the narrowing.
constexpr DWORD C(HRESULT code) { return static_cast<DWORD>(code); }

// The explanation lines of a call's error code; false when the code has none.
bool Explain(std::ostream& out, std::initializer_list<Explanation> table, DWORD code)
{
    // The first row with the code wins, so a second row for the same code in one table would not
    // be reached.
    for (const Explanation& row : table) {
        if (row.code != code)
            continue;
        for (const Line& line : row.lines) {
            for (unsigned int id : line)
                out << T(id);
            out << "\n";
        }
        return true;
    }
    return false;
}

// Whether the card provider is registered: CryptAcquireContext answers an
// unregistered one as it answers a key set that is not there.
bool CardProviderRegistered()
{
    HKEY key = nullptr;
    const std::string path = std::string("SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + kCardProviderName;
    // Opened only to learn whether it is there. Any failure, a refused access included, counts as
    // not registered.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

void ExplainAcquire(std::ostream& out, DWORD code)
{
    // Has to come before the table, whose row for the same code blames a missing key container. An
    // unregistered provider is an installation matter, so it gets its own words and the hint about
    // missing providers.
    if (code == C(NTE_KEYSET_NOT_DEF) && !CardProviderRegistered()) {
        out << "The card provider \"" << kCardProviderName << "\" is not registered on this computer.\n"
            << T(29052) << "\n";
        return;
    }
    // Here the answer of Explain counts: a code without a row still gets one line, the question
    // whether a card is in the reader. The other Explain functions add nothing for such a code.
    if (!Explain(out,
                 {{ERROR_NOT_ENOUGH_MEMORY, {{29042}}},
                  {ERROR_INVALID_PARAMETER, {{29039}, {29040}, {29041}}},
                  {ERROR_BUSY, {{29038}}},
                  {C(NTE_BAD_SIGNATURE), {{29053}, {29054}, {29055}, {29056}}},
                  {C(NTE_BAD_FLAGS), {{29043}, {29044}}},
                  {C(NTE_NO_MEMORY), {{29063}}},
                  {C(NTE_EXISTS), {{29057}}},
                  {C(NTE_BAD_PROV_TYPE), {{29051}, {29052}}},
                  {C(NTE_BAD_KEYSET), {{29045}, {29046}, {29047}, {29048}}},
                  {C(NTE_PROV_TYPE_NOT_DEF), {{29069}}},
                  {C(NTE_PROV_TYPE_ENTRY_BAD), {{29065}, {29066}}},
                  {C(NTE_KEYSET_NOT_DEF), {{29061}, {29062}}},
                  {C(NTE_KEYSET_ENTRY_BAD), {{29058}, {29059}, {29060}}},
                  {C(NTE_PROV_TYPE_NO_MATCH), {{29067}, {29068}}},
                  {C(NTE_SIGNATURE_FILE_BAD), {{29071}}},
                  {C(NTE_PROVIDER_DLL_FAIL), {{29070}}},
                  {C(NTE_PROV_DLL_NOT_FOUND), {{29064}}},
                  {C(NTE_BAD_KEYSET_PARAM), {{29049}, {29050}}}},
                 code))
        out << T(29072) << "\n";
}

// A context the provider does not know can come back as ERROR_INVALID_HANDLE or NTE_BAD_UID, so
// both lead to the same lines.
void ExplainRelease(std::ostream& out, DWORD code)
{
    Explain(out,
            {{ERROR_INVALID_HANDLE, {{29074}, {29075}}},
             {C(NTE_BAD_UID), {{29074}, {29075}}},
             {ERROR_INVALID_PARAMETER, {{29076}, {29077}}},
             {ERROR_BUSY, {{29073}}},
             {C(NTE_BAD_FLAGS), {{29078}, {29079}}}},
            code);
}

// Has no row for ERROR_NO_MORE_ITEMS, as GetProvParam takes that code for the end of a list and
// does not come here with it.
void ExplainProvParam(std::ostream& out, DWORD code)
{
    Explain(out,
            {{ERROR_INVALID_HANDLE, {{29081}, {29082}}},
             {C(NTE_BAD_UID), {{29081}, {29082}}},
             {ERROR_INVALID_PARAMETER, {{29083}, {29084}}},
             {ERROR_BUSY, {{29080}}},
             {ERROR_MORE_DATA, {{29086}}},
             {C(NTE_BAD_FLAGS), {{29085}}}},
            code);
}

// The NTE_BAD_KEY row is one explanation spread over four lines, so its ids must stay together and
// in this order.
void ExplainCreateHash(std::ostream& out, DWORD code)
{
    Explain(out,
            {{ERROR_INVALID_HANDLE, {{29087}, {29088}}},
             {ERROR_NOT_ENOUGH_MEMORY, {{29091}}},
             {ERROR_INVALID_PARAMETER, {{29089}, {29090}}},
             {C(NTE_BAD_KEY), {{29095}, {29096}, {29097}, {29098}}},
             {C(NTE_BAD_ALGID), {{29092}}},
             {C(NTE_BAD_FLAGS), {{29093}, {29094}}},
             {C(NTE_NO_MEMORY), {{29099}}}},
            code);
}

// The rows for NTE_BAD_KEY and NTE_BAD_LEN join two texts on one line; the other pairs here take
// two lines.
void ExplainHashData(std::ostream& out, DWORD code)
{
    Explain(out,
            {{ERROR_INVALID_HANDLE, {{29100}, {29101}}},
             {ERROR_INVALID_PARAMETER, {{29102}, {29103}}},
             {C(NTE_BAD_UID), {{29114}}},
             {C(NTE_BAD_HASH), {{29107}}},
             {C(NTE_BAD_KEY), {{29109, 29110}}},
             {C(NTE_BAD_LEN), {{29111, 29112}}},
             {C(NTE_BAD_ALGID), {{29104}}},
             {C(NTE_BAD_FLAGS), {{29105}, {29106}}},
             {C(NTE_BAD_HASH_STATE), {{29108}}},
             {C(NTE_NO_MEMORY), {{29115}}}},
            code);
}

void ExplainSignHash(std::ostream& out, DWORD code)
{
    Explain(out,
            {{ERROR_INVALID_HANDLE, {{29116}, {29117}, {29118}, {29119}}},
             {ERROR_INVALID_PARAMETER, {{29118}, {29119}}},
             {ERROR_MORE_DATA, {{29120}}},
             {C(NTE_BAD_UID), {{29121}}},
             {C(NTE_BAD_HASH), {{29125}}},
             {C(NTE_BAD_ALGID), {{29122}}},
             {C(NTE_BAD_FLAGS), {{29123}, {29124}}},
             {C(NTE_NO_KEY), {{29126}}},
             {C(NTE_NO_MEMORY), {{29127}}}},
            code);
}

// Serves the destroy step that the signature test reports. The clean-up calls after a failed hash
// or signature step do not go through Check and so never reach it.
void ExplainDestroyHash(std::ostream& out, DWORD code)
{
    Explain(out,
            {{ERROR_INVALID_HANDLE, {{29129}}},
             {ERROR_INVALID_PARAMETER, {{29130}}},
             {ERROR_BUSY, {{29128}}},
             {C(NTE_BAD_UID), {{29133}}},
             {C(NTE_BAD_HASH), {{29132}}},
             {C(NTE_BAD_ALGID), {{29131}}}},
            code);
}

// NTE_NO_KEY is the likely answer for a container that holds no exchange key, the kind of key the
// card access test asks for.
void ExplainUserKey(std::ostream& out, DWORD code)
{
    Explain(out,
            {{ERROR_INVALID_HANDLE, {{29134}, {29135}}},
             {C(NTE_BAD_UID), {{29134}, {29135}}},
             {ERROR_INVALID_PARAMETER, {{29136}, {29137}}},
             {C(NTE_BAD_KEY), {{29138}}},
             {C(NTE_NO_KEY), {{29139}}}},
            code);
}

void ExplainKeyParam(std::ostream& out, DWORD code)
{
    Explain(out,
            {{ERROR_INVALID_HANDLE, {{29140}}},
             {ERROR_INVALID_PARAMETER, {{29141}, {29142}}},
             {ERROR_MORE_DATA, {{29146}}},
             {C(NTE_BAD_UID), {{29145}, {29146}}},
             {C(NTE_BAD_KEY), {{29143}}},
             {C(NTE_NO_KEY), {{29143}}},
             {C(NTE_BAD_TYPE), {{29144}}}},
            code);
}

// The conversions of a printf format, in order ("%%" is none).
std::string Conversions(const char* format)
{
    // Collects just the conversion letters: "Error return from %s: %s" gives "ss", "Error: %08lx"
    // gives "x" and "100%% of %d" gives "d".
    std::string found;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        // The test of *p has to come first: strchr also finds the terminator of its own string, so
        // at the end of the format the loop would otherwise run on past it.
        while (*p && std::strchr("-+ #0123456789.*hlLqjzt", *p))
            ++p;
        // A format ending in an unfinished directive stops here, because the loop's own step would
        // move beyond the terminator.
        if (!*p)
            break;
        if (*p != '%')
            found += *p;
    }
    return found;
}

// A format text of the string table, used only when its conversions are the
// expected ones; else the library's English text.
const char* Format(unsigned int id, const char* conversions)
{
    // The text goes to snprintf as the format, so its conversions must fit the arguments. When
    // 29035 is wanted with "x" but the text found holds a %s, the letters differ and the row in
    // kTexts is used.
    const char* text = T(id);
    if (Conversions(text) == conversions)
        return text;
    for (const auto& [rowId, fallback] : kTexts)
        if (rowId == id)
            return fallback;
    // An id without a row gives an empty format, which prints nothing.
    return "";
}

// "Error return from <call>: <description>": the system's description of
// the code (ending in its own line break), else 29035 with the code in hex.
void ErrorLine(std::ostream& out, const char* call, DWORD code)
{
    char description[512] = {};
    DWORD length = 0;
    // Code 0 is not looked up, as the system's text for it speaks of success; it ends as "Error:
    // 0". Inserts are ignored because some system messages hold placeholders and no arguments are
    // given for them.
    if (code != 0)
        length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), description, sizeof description,
                                nullptr);
    if (length == 0) {
        // The cast matches the argument to %x. With the English text, 0x8010001D reads "Error:
        // 8010001d".
        std::snprintf(description, sizeof description, Format(29035, "x"), static_cast<unsigned int>(code));
        // A PC/SC code the system table lacks: the suite's words for it beside the number.
        if (const char* words = win::SmartCardErrorText(code)) {
            // The words go behind the number in the room that is left, so a long text is cut at
            // the end of the buffer.
            const std::size_t used = std::strlen(description);
            std::snprintf(description + used, sizeof description - used, " (%s)", words);
        }
    }
    const char* format = Format(29036, "ss");
    // The sum is enough because each %s gives way to its text: the English format has 24
    // characters, so a call name of 13 and a description of 10 get 48 bytes and need 44 with the
    // terminator.
    std::vector<char> line(std::strlen(format) + std::strlen(call) + std::strlen(description) + 1);
    std::snprintf(line.data(), line.size(), format, call, description);
    out << line.data() << "\n";
}

// A call's result: on failure the error line and the explanation lines.
bool Check(std::ostream& out, BOOL ok, const char* call, void (*explain)(std::ostream&, DWORD))
{
    if (ok)
        return true;
    // Read before anything is written, because ErrorLine makes system calls of its own that can
    // replace the thread's last error.
    const DWORD code = GetLastError();
    ErrorLine(out, call, code);
    explain(out, code);
    return false;
}

bool Acquire(std::ostream& out, HCRYPTPROV* provider, const char* container, DWORD flags)
{
    // The call runs while the arguments are worked out, so Check sees its result and the last
    // error it left. A null container asks for the provider's default one.
    return Check(out, CryptAcquireContextA(provider, container, kCardProviderName, PROV_RSA_FULL, flags),
                 "CryptAcquireContext", ExplainAcquire);
}

bool Release(std::ostream& out, HCRYPTPROV provider)
{
    return Check(out, CryptReleaseContext(provider, 0), "CryptReleaseContext", ExplainRelease);
}

bool GetProvParam(std::ostream& out, HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* length, DWORD flags)
{
    if (CryptGetProvParam(provider, param, data, length, flags))
        return true;
    const DWORD code = GetLastError();
    // The end of an enumeration is no error and leaves no line. It still returns false, so a
    // caller cannot tell it from a failure by the result alone.
    if (code != ERROR_NO_MORE_ITEMS) {
        ErrorLine(out, "CryptGetProvParam", code);
        ExplainProvParam(out, code);
    }
    return false;
}

void Lines(std::ostream& out, std::initializer_list<unsigned int> ids)
{
    for (unsigned int id : ids)
        out << T(id) << "\n";
}

// A test in progress: the report and the context it holds.
class Test {
public:
    std::ostringstream out;
    // Holds a usable handle only while held is true; after a release the old number stays here but
    // must not be used.
    HCRYPTPROV provider = 0;
    // True from a successful Acquire until the release, and so tells Fail whether there is a
    // context to give back.
    bool held = false;

    // Writes the step's failure line; a held context is released.
    bool Fail(unsigned int id)
    {
        out << T(id) << "\n";
        // The step's own line is already written, so a release that fails as well is reported
        // below it. The "::" is needed because the member Release hides the free function.
        if (held)
            ::Release(out, provider);
        held = false;
        // The constant false lets a test step end with "return test.Fail(id)".
        return false;
    }

    bool Acquire(const std::string& container, DWORD flags)
    {
        // Overwrites provider, so a context still held must be released first or its handle is
        // lost. The tests that open two contexts release the first before they ask for the second.
        held = ::Acquire(out, &provider, container.empty() ? nullptr : container.c_str(), flags);
        return held;
    }

    bool Release(unsigned int failure)
    {
        // Cleared before the call, so a context whose release fails is not released a second time.
        held = false;
        if (!::Release(out, provider)) {
            out << T(failure) << "\n";
            return false;
        }
        return true;
    }

    // The card's default container: the first PP_ENUMCONTAINERS name.
    bool DefaultContainer(std::string& name, unsigned int sizeFailure, unsigned int nameFailure)
    {
        // The first call has no buffer and only asks for the size. A card without any container
        // already ends here with the step's failure line, and with no line for the call, as the
        // list is simply at its end.
        DWORD length = 0;
        if (!GetProvParam(out, provider, PP_ENUMCONTAINERS, nullptr, &length, CRYPT_FIRST))
            return Fail(sizeFailure);
        // One byte more than asked for, and zeroed, so the name is terminated even when the
        // provider fills the whole length.
        std::vector<BYTE> buffer(length + 1);
        // CRYPT_FIRST again, so the list starts over and this call gives the first name instead of
        // going on to a second.
        if (!GetProvParam(out, provider, PP_ENUMCONTAINERS, buffer.data(), &length, CRYPT_FIRST))
            return Fail(nameFailure);
        name.assign(reinterpret_cast<const char*>(buffer.data()));
        return true;
    }

    std::string Finish(bool ok)
    {
        // The verdict has to be the last line, so this comes after the test has run and written
        // its release errors.
        out << T(ok ? 29015 : 29016) << "\n";
        return out.str();
    }
};

std::string ContainerPath(BSTR reader)
{
    // The length comes from the BSTR, not from a terminator, and a null reader counts as an empty
    // name.
    const std::u16string name = reader ? std::u16string(reader, SysStringLen(reader)) : std::u16string();
    return "\\\\.\\" + win::ToNarrow(name) + "\\";
}

bool RunConnectionTest(Test& test)
{
    // CRYPT_VERIFYCONTEXT opens a context without private keys, which is why no card is needed,
    // and CRYPT_SILENT keeps the provider from showing a window.
    if (!test.Acquire({}, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return test.Fail(29008);
    DWORD version = 0;
    DWORD length = sizeof version;
    if (!GetProvParam(test.out, test.provider, PP_VERSION, reinterpret_cast<BYTE*>(&version), &length, 0))
        return test.Fail(29009);
    // The major number lies above the low byte and the minor number in it: 0x0200 prints as 2.0
    // and 0x010A as 1.10.
    test.out << T(29010) << (version >> 8) << "." << (version & 0xFF) << "\n\n";
    // CRYPT_FIRST starts the list and 0 asks for the next entry. The loop has no other end than a
    // false from GetProvParam.
    for (DWORD flags = CRYPT_FIRST;; flags = 0) {
        BYTE buffer[512] = {};
        // Set anew on every pass, because the call replaces it with the size of the entry it
        // wrote.
        length = sizeof buffer;
        if (!GetProvParam(test.out, test.provider, PP_ENUMALGS_EX, buffer, &length, flags))
            break;
        // The heading waits for the first entry, so a provider that lists nothing gets no heading.
        if (flags == CRYPT_FIRST)
            test.out << T(29011) << "\n";
        // The entry is copied out because a byte buffer need not be aligned for the structure. A
        // shorter answer leaves the remaining fields zero, and a longer one is cut to the
        // structure's size.
        PROV_ENUMALGS_EX algorithm{};
        std::copy(buffer, buffer + std::min<std::size_t>(length, sizeof algorithm),
                  reinterpret_cast<BYTE*>(&algorithm));
        // Bounded by the field, so a name that fills it without a terminator ends there.
        const std::string name(algorithm.szLongName, ::strnlen(algorithm.szLongName, sizeof algorithm.szLongName));
        test.out << T(29012) << name << T(29013) << algorithm.dwDefaultLen << "\n";
    }
    return test.Release(29014);
}

bool RunCardTest(Test& test, const std::string& path)
{
    // Opened on the reader alone, just to learn the name of the card's default container. Without
    // CRYPT_VERIFYCONTEXT this already fails when the card has no such container.
    if (!test.Acquire(path, CRYPT_SILENT))
        return test.Fail(29008);
    std::string container;
    if (!test.DefaultContainer(container, 29022, 29024))
        return false;
    // Release has written its own failure line and cleared held, so a plain false is right here;
    // Fail would add a second line.
    if (!test.Release(29014))
        return false;
    // The second context names the container in full, reader path and name together, so the key
    // and certificate come from the container just found.
    if (!test.Acquire(path + container, CRYPT_SILENT))
        return test.Fail(29008);
    HCRYPTKEY key = 0;
    if (!Check(test.out, CryptGetUserKey(test.provider, AT_KEYEXCHANGE, &key), "CryptGetUserKey", ExplainUserKey))
        return test.Fail(29025);
    // Goes in as the room in the buffer. A certificate of more than 4096 bytes fails the step and
    // takes the ERROR_MORE_DATA text.
    DWORD length = sizeof g_certificate;
    const bool read = Check(test.out, CryptGetKeyParam(key, KP_CERTIFICATE, g_certificate, &length, 0),
                            "CryptGetKeyParam", ExplainKeyParam);
    // Comes after Check, which needs the last error of the read, and before the test of read, so
    // the key is destroyed on both ways out.
    CryptDestroyKey(key); // not part of the report
    if (!read)
        return test.Fail(29026);
    return test.Release(29014);
}

bool RunSignTest(Test& test, const std::string& path)
{
    // This first context only lists containers, so unlike the card access test it asks for no
    // private keys.
    if (!test.Acquire(path, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return test.Fail(29008);
    std::string container;
    // Both steps use the same failure text, so the report tells them apart only by the error line
    // of the call, if there is one.
    if (!test.DefaultContainer(container, 29023, 29023))
        return false;
    if (!test.Release(29014))
        return false;
    // The one context opened without CRYPT_SILENT: signing uses the private key, and the provider
    // may have to ask for the PIN in a window of its own.
    if (!test.Acquire(path + container, 0))
        return test.Fail(29008);
    HCRYPTHASH hash = 0;
    if (!Check(test.out, CryptCreateHash(test.provider, CALG_MD5, 0, 0, &hash), "CryptCreateHash",
               ExplainCreateHash))
        return test.Fail(29031);
    // A hash left by a failing step is destroyed without a report line.
    if (!Check(test.out, CryptHashData(hash, g_certificate, 256, 0), "CryptHashData", ExplainHashData)) {
        // The hash belongs to the context, so it goes before Fail releases that. Check has already
        // read the last error, which this call may change.
        CryptDestroyHash(hash);
        return test.Fail(29032);
    }
    // Goes in as the room in g_signature and comes back as the signature's size. The test asks
    // only whether signing works, so neither the bytes nor the size is looked at afterwards.
    DWORD length = sizeof g_signature;
    if (!Check(test.out, CryptSignHashA(hash, AT_KEYEXCHANGE, nullptr, 0, g_signature, &length), "CryptSignHash",
               ExplainSignHash)) {
        CryptDestroyHash(hash);
        return test.Fail(29033);
    }
    // After a good signature the destruction is a step of its own, announced in the opening lines,
    // so its failure is reported and fails the test.
    if (!Check(test.out, CryptDestroyHash(hash), "CryptDestroyHash", ExplainDestroyHash))
        return test.Fail(29034);
    return test.Release(29014);
}

// Hands the 8-bit report back widened byte by byte; the length is its byte count.
void HandBack(const std::string& report, BSTR* result, UINT* length)
{
    // One character for each byte keeps the two counts equal, so the size of the report serves as
    // the length of the text.
    const std::u16string wide = win::WidenLatin1(report);
    BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    *result = text;
    // Without a text the caller sees a null result, and its length keeps the value it had.
    if (text)
        *length = static_cast<UINT>(report.size());
}

} // namespace

// The C linkage keeps the plain name for a lookup by name, and the visibility keeps the symbol
// exported in a build that hides symbols by default.
#define VRL_EXPORT extern "C" __attribute__((visibility("default")))

VRL_EXPORT void CSPCallDiag(BSTR* result, UINT* length)
{
    // Tested before any work, so a call that has nowhere to put the report does not touch the
    // provider.
    if (!result || !length)
        return;
    // Each call makes its own Test, so no report text or context carries over from an earlier
    // call.
    Test test;
    Lines(test.out, {29001, 29002, 29003, 29004, 29005, 29006, 29007});
    const bool ok = RunConnectionTest(test);
    HandBack(test.Finish(ok), result, length);
}

VRL_EXPORT void CSPCardDiag(BSTR* result, UINT* length, BSTR reader)
{
    if (!result || !length)
        return;
    Test test;
    // The ids are in the order of printing, not of number; 29002, 29006 and others are shared
    // between the tests.
    Lines(test.out, {29017, 29002, 29018, 29019, 29020, 29006, 29021});
    const bool ok = RunCardTest(test, ContainerPath(reader));
    HandBack(test.Finish(ok), result, length);
}

// The signed data is whatever g_certificate holds: the certificate of an earlier CSPCardDiag call
// in this process, or zeros when there was none. The test therefore also runs on its own.
VRL_EXPORT void CSPSignDiag(BSTR* result, UINT* length, BSTR reader)
{
    if (!result || !length)
        return;
    Test test;
    Lines(test.out, {29027, 29002, 29018, 29028, 29029, 29030, 29006, 29021});
    // A null reader is passed on as an empty name, and what comes of it is left to the provider
    // and shows in the report.
    const bool ok = RunSignTest(test, ContainerPath(reader));
    HandBack(test.Finish(ok), result, length);
}
