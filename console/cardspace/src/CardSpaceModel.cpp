/*
 * Reads a card's objects and data model into memory and estimates the bytes its structures take
 * up. LoadCard runs the steps in order: card type, objects, then the data model whose number the
 * capability container gives. Objects land in one of two maps, for data or for keys, under their
 * id as four upper-case hex digits. ComputeSystemOverhead and IsDataModelObject work on this
 * stored state alone, so they reflect the last load and need no card.
 */
#include "CardSpaceModel.h"

#include "Helpers.h"
#include "MyApp.h"

#include "gscinit/DataModel.h"
#include "gscp/GscCard.h"

#include <set>
#include <vector>

namespace {

constexpr int kPerApplication = 128;
constexpr int kPerDataObject = 16;
// Objects whose applet record has this type need a PIN check before their sizes are read.
constexpr std::uint8_t kPinProtectedService = 5;
// The record's capacities count the buffers' 2-byte length headers.
constexpr std::uint16_t kLengthHeader = 2;

// Pads to four digits and raises the case: 0xA0 becomes "00A0". The map keys, the data model list
// and the maker ids must share this form, as they are compared as plain text.
QString KeyText(std::uint16_t id) { return QString("%1").arg(id, 4, 16, QChar('0')).toUpper(); }

// A value below the header size gives 0; a bare subtraction would turn 1 into 65535 in 16 bits. A
// record value of 258 gives 256.
std::uint16_t Capacity(std::uint16_t withHeader)
{
    return withHeader >= kLengthHeader ? static_cast<std::uint16_t>(withHeader - kLengthHeader) : 0;
}

} // namespace

// Twice the key's length in bytes plus 41. Sizes that are not listed, such as 0 or 1536, add
// nothing to the estimate.
int KeyOverhead(int keyBits)
{
    switch (keyBits) {
    case 512:
    case 768:
    case 1024:
    case 2048:
        return 2 * (keyBits / 8) + 41;
    default:
        return 0;
    }
}

bool CCardSpaceModel::LoadCard(gscp::CGscCard& card, ReadStatusProgress* progress)
{
    m_cardType.Identify(card);
    if (progress)
        progress->ReportEvent(ReadStatusProgress::evLoadingStarted);
    // A failure here ends the load before the data model step, so the model number, name and list
    // keep their earlier values.
    if (!ReadCardObjects(card, progress))
        return false;
    CvrlCCC* ccc = card.CardCapabilityContainer();
    if (!ccc)
        return false;
    m_dataModelNumber = ccc->getRegisteredDataModelNumber();
    // The result does not decide the outcome: with no matching model the name becomes "Unknown"
    // and the load still succeeds.
    LoadDataModel(m_dataModelNumber);
    if (progress)
        progress->ReportEvent(ReadStatusProgress::evLoadingFinished);
    return true;
}

// An installed verifier takes precedence. Without one, a missing application object counts as a
// refused PIN.
bool CCardSpaceModel::VerifyPin() const
{
    if (m_verifyPin)
        return m_verifyPin();
    CMyApp* app = CMyApp::Instance();
    return app && app->VerifyPin();
}

// Clears both maps first, so a false return leaves them empty. A single object that cannot be read
// is left out, and the result is still true.
bool CCardSpaceModel::ReadCardObjects(gscp::CGscCard& card, ReadStatusProgress* progress)
{
    m_dataObjects.clear();
    m_keyObjects.clear();
    CvrlCCC* ccc = card.CardCapabilityContainer();
    if (!ccc)
        return false;
    std::size_t count = 0;
    // The first call, with no buffer, only asks for the count; the second fills the ids and may
    // adjust the count, which the resize then follows. An empty list is no error.
    if (!ccc->getObjectIDList(nullptr, count))
        return false;
    std::vector<std::uint16_t> ids(count);
    if (count && !ccc->getObjectIDList(ids.data(), count))
        return false;
    ids.resize(count);
    // The copy: reading the records below may read the container again.
    const CvrlCCC capabilities = *ccc;

    std::vector<gscp::AppletRecord> applets(card.GetAppletList(nullptr, 0));
    if (!applets.empty())
        applets.resize(card.GetAppletList(applets.data(), applets.size()));

    if (progress) {
        progress->ReportEvent(ReadStatusProgress::evObjectReadingStarted);
        // One step more than there are objects: 5 ids announce 6 steps, and an empty list still
        // announces 1 rather than 0.
        progress->SetStepCount(static_cast<int>(ids.size()) + 1);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        gsc::ContainerProperties record;
        if (!card.GetObjectProperties(ids[i], record)) {
            if (progress)
                progress->ReportEvent(ReadStatusProgress::evObjectHandled);
            continue;
        }
        gscinit::CGSCObject object;
        object.oid = ids[i];
        capabilities.getApplicationIDForObject(ids[i], object.applicationId);
        const QString key = KeyText(ids[i]);
        const QByteArray keyBytes = key.toLatin1();
        unsigned long handle = 0;
        card.OpenObject(keyBytes.constData(), static_cast<std::size_t>(keyBytes.size()), handle);
        // An object past the end of the applet list has no applet record.
        const bool needsPin = i < applets.size() && applets[i].type == kPinProtectedService;
        try {
            if (needsPin && !VerifyPin())
                continue;
            // The object enters a map only after both size reads; a refused PIN or an exception at
            // either one drops it entirely.
            object.usedTBuffer = card.GetObjectSize(handle, gsc::btTag);
            if (needsPin && !VerifyPin())
                continue;
            object.usedVBuffer = card.GetObjectSize(handle, gsc::btValue);
        } catch (...) {
            continue;
        }
        object.accessRules = {record.ReadRule, record.WriteRule, record.SignRule, record.LoadKeyRule,
                              record.GenerateKeyRule};
        object.tBufferCapacity = Capacity(record.TagBufferSize);
        object.vBufferCapacity = Capacity(record.ValueBufferSize);
        object.holdsKey = record.KeyLength != 0;
        if (object.holdsKey) {
            object.type = gscinit::otPki;
            // The record counts the key length in units of 64 bits: 16 gives 1024, a size that
            // KeyOverhead knows.
            object.keySize = record.KeyLength * 64;
            object.keyAccessRules = {record.SignRule, record.LoadKeyRule, record.GenerateKeyRule};
            object.privateKeyPresent = record.PrivateKeyPresent ? 1 : 0;
            // emplace does not overwrite an existing entry, so the erase lets the last record win
            // when an id is listed twice.
            m_keyObjects.erase(key);
            m_keyObjects.emplace(key, object);
        } else {
            m_dataObjects.erase(key);
            m_dataObjects.emplace(key, object);
        }
        if (progress)
            progress->ReportEvent(ReadStatusProgress::evObjectHandled);
    }
    return true;
}

bool CCardSpaceModel::LoadDataModel(std::uint8_t number)
{
    m_dataModelObjects.clear();
    QString path;
    const RegistryStringEntry entries[] = {{"DataModel", REG_SZ, &path}, {nullptr, 0, nullptr}};
    ReadRegistryStrings(SettingsKey(), entries);
    if (path.isEmpty())
        path = "datamodel.xml";
    gscinit::CDataModel* model = nullptr;
    // Declared outside the try block so that the set lives on while its model is read below.
    std::unique_ptr<gscinit::CDataModelSet> set;
    try {
        set = std::make_unique<gscinit::CDataModelSet>(QStringToStdString(path));
        model = set->getDataModelById(number);
    } catch (const scu::Exception&) {
        // An exception from loading the file or from the lookup ends the same way as an unknown
        // number.
        model = nullptr;
    }
    if (!model) {
        m_dataModelName = "Unknown";
        return false;
    }
    m_dataModelName = QString::fromStdString(model->getName());
    for (std::size_t i = 0; i < model->objects.size(); ++i)
        if (const gscinit::CGSCObject* object = model->getObject(i)) {
            const scu::BlobEx oid = object->getOidBlob();
            // Upper case is needed because IsDataModelObject compares case-sensitively with keys
            // made by KeyText.
            m_dataModelObjects.append(BlobToHexString(scu::Blob(oid.begin(), oid.end())).toUpper());
        }
    return true;
}

// Collects the distinct application ids, then adds 128 for each, 16 for each of its data objects
// and the overhead of each of its keys. One application with two data objects and a 1024-bit key
// gives 128 + 32 + 297 = 457. Empty maps give 0, and SystemBaseSize is not included.
int CCardSpaceModel::ComputeSystemOverhead() const
{
    std::set<std::uint16_t> applications;
    for (const auto& entry : m_dataObjects)
        applications.insert(entry.second.applicationId);
    for (const auto& entry : m_keyObjects)
        applications.insert(entry.second.applicationId);
    int total = 0;
    for (std::uint16_t application : applications) {
        total += kPerApplication;
        for (const auto& entry : m_dataObjects)
            if (entry.second.applicationId == application)
                total += kPerDataObject;
        for (const auto& entry : m_keyObjects)
            if (entry.second.applicationId == application)
                total += KeyOverhead(entry.second.keySize);
    }
    return total;
}

bool CCardSpaceModel::IsDataModelObject(const QString& key) const { return m_dataModelObjects.contains(key); }

bool CCardSpaceModel::IsMakerContainerId(const QString& key)
{
    // The comparison is exact, so the key must be in KeyText's upper-case form; "a000" would not
    // match.
    static const char* const ids[] = {"A000", "A001", "A002", "A003", "A004"};
    for (const char* id : ids)
        if (key == id)
            return true;
    return false;
}
