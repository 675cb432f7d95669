/*
 * Drives a GSC-IS card through a proxy object obtained from a library loaded at run time. Init has
 * to succeed first: it makes the proxy, finds an applet that answers and keeps its AID in m_aid,
 * which later calls select again because other users of the card may have selected something else.
 * Most card operations go through the proxy, while the applet list is fetched with APDUs sent
 * straight to the connection. Calls before Init raise ERROR_INVALID_HANDLE, and card refusals
 * reach the caller as iop::CSmartCard::Exception.
 */
#include "gscp/GscCard.h"

#include "iop/SmartCard.h"
#include "scu/OsException.h"
#include "scu/Strings.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/module.h"

#include <algorithm>
#include <mutex>

namespace {

const scu::Blob kEdgeAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0xDB, 0x00};
// A personalised card has no card-edge applet: its access-control applet
// answers the same commands.
const scu::Blob kAccessControlAid = {0xA0, 0x00, 0x00, 0x01, 0x16, 0x41, 0x43, 0x01};
constexpr std::uint16_t kCapabilityContainer = 0xDB00;
constexpr BYTE kGscClass = 0x80;
constexpr BYTE kListApplets = 0x5B;
// A card still answering 61 xx after this many GET RESPONSEs is not answering.
constexpr int kMaxGetResponses = 256;

// Big-endian, as container and applet ids are stored: DB 00 gives 0xDB00. The length headers of
// the buffers are little-endian and must not be read with this.
std::uint16_t Word(const unsigned char* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }

scu::Blob IdBytes(std::uint16_t id) { return {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id)}; }

// The library's entry point, looked up once; the library stays loaded.
gsc::NewCardFunction NewCard()
{
    static std::mutex mutex;
    static gsc::NewCardFunction function = nullptr;
    std::lock_guard<std::mutex> hold(mutex);
    // The pointer is set only on success, so after a failure the next call tries to load the
    // library again.
    if (!function) {
        HMODULE module = LoadLibraryA(gsc::kProxyLibrary);
        if (!module)
            throw scu::OsException(static_cast<unsigned long>(GetLastError()));
        function = reinterpret_cast<gsc::NewCardFunction>(GetProcAddress(module, gsc::kNewCardExport));
        if (!function) {
            // Taken before FreeLibrary, which may overwrite the thread's last error.
            DWORD error = GetLastError();
            FreeLibrary(module);
            throw scu::OsException(static_cast<unsigned long>(error));
        }
    }
    return function;
}

} // namespace

CvrlCCC::CvrlCCC(std::uint8_t dataModel, std::vector<Entry> entries) : m_dataModel(dataModel), m_entries(std::move(entries))
{
}

bool CvrlCCC::getObjectIDList(std::uint16_t* ids, std::size_t& count) const
{
    if (!ids) {
        count = m_entries.size();
        return true;
    }
    count = std::min(count, m_entries.size());
    for (std::size_t i = 0; i < count; ++i)
        ids[i] = m_entries[i].objectId;
    return true;
}

bool CvrlCCC::getApplicationIDForObject(std::uint16_t objectId, std::uint16_t& applicationId) const
{
    // The first match wins if an id is listed twice. Without a match applicationId is left as it
    // was.
    for (const Entry& entry : m_entries)
        if (entry.objectId == objectId) {
            applicationId = entry.applicationId;
            return true;
        }
    return false;
}

namespace gscp {

iop::CSmartCard& CIopWrap::SmartCard() const
{
    if (!m_card)
        throw scu::OsException(static_cast<unsigned long>(ERROR_INVALID_HANDLE));
    return *m_card;
}

CGscCard::CGscCard() = default;
CGscCard::~CGscCard() = default;

void CGscCard::Init(iop::CSmartCard* card, bool shared)
{
    // The old binding goes first and the new one is stored at the very end, so an Init that fails
    // leaves the object uninitialised rather than tied to the previous card.
    m_proxy.reset();
    m_ccc.reset();
    m_card = nullptr;
    if (!card)
        throw scu::OsException(static_cast<unsigned long>(ERROR_INVALID_PARAMETER));
    // Owned from the start, so that an exception from Initialize or SelectApplet still deletes the
    // object.
    std::unique_ptr<gsc::IProxyCard> proxy(NewCard()());
    if (!proxy)
        throw scu::OsException(static_cast<unsigned long>(ERROR_NOT_ENOUGH_MEMORY));
    proxy->Initialize(*card, shared);
    m_aid = kEdgeAid;
    try {
        proxy->Card().SelectApplet(m_aid);
    } catch (const iop::CSmartCard::Exception& error) {
        // 6A82 says that the applet was not found, the one case in which the access-control applet
        // is tried. Other refusals go straight to the caller.
        if (error.Status() != 0x6A82)
            throw;
        try {
            proxy->Card().SelectApplet(kAccessControlAid);
        } catch (const iop::CSmartCard::Exception&) {
            // Raises the first refusal, not that of the second attempt.
            error.Raise();
        }
        m_aid = kAccessControlAid;
    }
    m_proxy = std::move(proxy);
    m_card = card;
}

gsc::IProxyCard& CGscCard::Proxy() const
{
    if (!m_proxy)
        throw scu::OsException(static_cast<unsigned long>(ERROR_INVALID_HANDLE));
    return *m_proxy;
}

unsigned long CGscCard::VerifyPin(const scu::SecureBytes& pin)
{
    Proxy().Card().SelectApplet(m_aid);
    Proxy().Card().VerifyPin(pin);
    // Zero stands for no session, so the counter skips it when it wraps round.
    if (++m_lastSession == 0)
        ++m_lastSession;
    m_session = m_lastSession;
    return m_session;
}

// Just the latest session is remembered. After two verifications numbered 1 and 2, EndSession(1)
// changes nothing and EndSession(2) clears the session.
void CGscCard::EndSession(unsigned long session)
{
    if (session != 0 && session == m_session)
        m_session = 0;
}

void CGscCard::Refresh() { Proxy().Card().SelectApplet(m_aid); }

CvrlCCC* CGscCard::CardCapabilityContainer()
{
    // Done before anything can fail, so a pointer from an earlier call is invalid even when this
    // one returns null or throws.
    m_ccc.reset();
    gsc::ICard& card = Proxy().Card();
    card.SelectApplet(m_aid);
    if (!card.Properties(kCapabilityContainer))
        return nullptr;
    card.SelectContainer(IdBytes(kCapabilityContainer));
    const scu::Blob header = card.ReadBuffer(gsc::btValue, 0, 2);
    // Little-endian, unlike the ids: a header 2E 00 means 46 bytes of content, read from offset 2.
    const std::uint16_t length = static_cast<std::uint16_t>(header[0] | header[1] << 8);
    const scu::Blob content = card.ReadBuffer(gsc::btValue, 2, length);
    // Data-model number, number of entries, then id and applet id per entry.
    if (content.size() < 2 || content.size() < 2u + 4u * content[1])
        throw iop::CSmartCard::Exception(0x6F00);
    std::vector<CvrlCCC::Entry> entries;
    // Entry 0 has its id at bytes 2 and 3 and its applet id at 4 and 5, entry 1 starts at byte 6.
    // The size check above keeps these reads inside the content: 11 entries need 2 + 44 = 46
    // bytes.
    for (std::size_t i = 0; i < content[1]; ++i)
        entries.push_back({Word(&content[2 + 4 * i]), Word(&content[4 + 4 * i])});
    m_ccc = std::make_unique<CvrlCCC>(content[0], std::move(entries));
    return m_ccc.get();
}

std::size_t CGscCard::GetAppletList(AppletRecord* records, std::size_t count)
{
    // Called for its exception alone, when Init has not succeeded.
    Proxy();
    iop::CSmartCard& card = SmartCard();
    scu::Blob reply;
    unsigned char buffer[256];
    // Holds the buffer's capacity before a call and the number of bytes received after it, so it
    // is set again before each GET RESPONSE.
    DWORD length = sizeof buffer;
    WORD status = 0;
    card.SendCardAPDUEx(kGscClass, kListApplets, 0, 0, 0, nullptr, length, buffer, 0, status);
    reply.append(buffer, length);
    for (int fetched = 0; (status >> 8) == 0x61; ++fetched) {
        if (fetched == kMaxGetResponses)
            throw iop::CSmartCard::Exception(0x6F00);
        length = sizeof buffer;
        // Status 61 xx announces xx more bytes, and that low byte is passed as the expected
        // length. It is copied before the call, which then overwrites status with the new status
        // word.
        card.SendCardAPDUEx(0x00, 0xC0, 0, 0, 0, nullptr, length, buffer, static_cast<BYTE>(status), status);
        reply.append(buffer, length);
    }
    // Type, AID length, AID per instance.
    std::size_t total = 0;
    // Goes through the whole reply even when records is full, so the total tells the caller how
    // much room is needed. For 01 02 AA BB the type is 1, the AID is AA BB and the next instance
    // starts at 4.
    for (std::size_t at = 0; at + 2 <= reply.size(); ++total) {
        const std::size_t aidLength = reply[at + 1];
        // The length comes from the card: it must fit both the rest of the reply and the 16 bytes
        // of the record's array.
        if (at + 2 + aidLength > reply.size() || aidLength > sizeof AppletRecord::aid)
            throw iop::CSmartCard::Exception(0x6F00);
        if (records && total < count) {
            AppletRecord& record = records[total];
            // Clears what the caller's record held, so the bytes behind a short AID are zero.
            record = {};
            record.type = reply[at];
            record.aidLength = static_cast<std::uint8_t>(aidLength);
            std::copy_n(reply.data() + at + 2, aidLength, record.aid);
        }
        at += 2 + aidLength;
    }
    return total;
}

bool CGscCard::GetObjectProperties(std::uint16_t objectId, gsc::ContainerProperties& properties)
{
    const std::optional<gsc::ContainerProperties> record = Proxy().Card().Properties(objectId);
    if (!record)
        return false;
    properties = *record;
    return true;
}

void CGscCard::OpenObject(const char* idText, std::size_t length, unsigned long& handle)
{
    if (!idText || length != 4)
        throw scu::OsException(static_cast<unsigned long>(ERROR_INVALID_PARAMETER));
    unsigned long id = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = scu::HexDigitValue(idText[i]);
        if (digit < 0)
            throw scu::OsException(static_cast<unsigned long>(ERROR_INVALID_PARAMETER));
        // Each digit shifts the earlier ones up by four bits: "DB00" goes through D, DB and DB0 to
        // 0xDB00.
        id = id << 4 | static_cast<unsigned long>(digit);
    }
    Proxy().Card().SelectContainer(IdBytes(static_cast<std::uint16_t>(id)));
    // The handle is the container id itself and is set only once the card has accepted the
    // selection. Nothing is stored in this object, so there is nothing to close.
    handle = id;
}

std::uint16_t CGscCard::GetObjectSize(unsigned long handle, int selector)
{
    // A handle is wider than a container id; without this check the cast below would cut 0x1DB00
    // down to DB00 and address another container.
    if (handle > 0xFFFF || (selector != gsc::btTag && selector != gsc::btValue))
        throw scu::OsException(static_cast<unsigned long>(ERROR_INVALID_PARAMETER));
    gsc::ICard& card = Proxy().Card();
    // Selected again on each call, since another container may have been opened since OpenObject.
    card.SelectContainer(IdBytes(static_cast<std::uint16_t>(handle)));
    const scu::Blob header = card.ReadBuffer(static_cast<gsc::BufferType>(selector), 0, 2);
    return static_cast<std::uint16_t>(header[0] | header[1] << 8);
}

} // namespace gscp
