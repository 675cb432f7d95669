// Profile files: <profile> with <api>, <aca> (policies and service applets
// with their objects) and <nongsc> elements; schema/profile.xsd.
#include "gscinit/CardProfile.h"

#include "Xml.h"

#include <QDomDocument>
#include <QFile>
#include <QSaveFile>

namespace gscinit {

using namespace xml;

namespace {

// Attribute names in the file, paired by position with the pointers in PolicyByte. A name added or
// moved here needs the same change there, or values land in the wrong field without an error.
const char* const kPolicyBytes[] = {"minLength", "maxLength", "maxAttempts", "maxUnblocks", "maxHistory",
                                    "repeatLimit", "allocatedPinSize", "allocatedHistorySize", "pinForPuk"};

// Gives ReadPolicy and WritePolicy one list of fields to loop over. i must be below the size of
// kPolicyBytes, and the pointer leads into policy, so it is valid only as long as policy is.
std::uint8_t* PolicyByte(CGSCPinPolicy& policy, std::size_t i)
{
    std::uint8_t* fields[] = {&policy.minLength,   &policy.maxLength,        &policy.maxAttempts,
                              &policy.maxUnblocks, &policy.maxHistory,       &policy.repeatLimit,
                              &policy.allocatedPinSize, &policy.allocatedHistorySize, &policy.pinForPuk};
    return fields[i];
}

// Paired by position with PolicyFlag in the same way.
const char* const kPolicyFlags[] = {"firstUse", "changeWithPin", "changeWithPuk", "changeWithSecureChannel"};

bool* PolicyFlag(CGSCPinPolicy& policy, std::size_t i)
{
    bool* fields[] = {&policy.firstUse, &policy.changeWithPin, &policy.changeWithPuk, &policy.changeWithSecureChannel};
    return fields[i];
}

// Fills policy from one element and returns false at the first value it cannot accept, by which
// time some fields may already be set. Nothing is undone, because the caller then gives up the
// whole profile.
bool ReadPolicy(const QDomElement& element, CGSCPinPolicy& policy)
{
    auto kind = Number(element, "kind", 1);
    auto classes = Bytes(element.attribute(QStringLiteral("classMinimums")));
    // The size test also guards the copy into classMinimum further down, which takes its length
    // from the file's data.
    if (!kind || !classes || classes->size() != kPinClassCount)
        return false;
    policy.kind = static_cast<std::uint8_t>(*kind);
    for (std::size_t i = 0; i < std::size(kPolicyBytes); ++i) {
        auto value = Number(element, kPolicyBytes[i], 255);
        if (!value)
            return false;
        *PolicyByte(policy, i) = static_cast<std::uint8_t>(*value);
    }
    for (std::size_t i = 0; i < std::size(kPolicyFlags); ++i) {
        auto value = Flag(element, kPolicyFlags[i]);
        if (!value)
            return false;
        *PolicyFlag(policy, i) = *value;
    }
    std::copy(classes->begin(), classes->end(), policy.classMinimum.begin());
    // The rules compare fields with each other, such as minLength with maxLength, so the check has
    // to wait until the last field is in.
    return policy.isPolicyConsistent() == 0;
}

// Takes the policy by value, as PolicyByte and PolicyFlag want a reference they could write
// through.
void WritePolicy(QDomDocument& document, QDomElement& parent, CGSCPinPolicy policy)
{
    QDomElement element = document.createElement(QStringLiteral("policy"));
    element.setAttribute(QStringLiteral("kind"), policy.kind);
    for (std::size_t i = 0; i < std::size(kPolicyBytes); ++i)
        element.setAttribute(QLatin1String(kPolicyBytes[i]), *PolicyByte(policy, i));
    for (std::size_t i = 0; i < std::size(kPolicyFlags); ++i)
        element.setAttribute(QLatin1String(kPolicyFlags[i]),
                             *PolicyFlag(policy, i) ? QStringLiteral("true") : QStringLiteral("false"));
    element.setAttribute(QStringLiteral("classMinimums"),
                         Hex(scu::BlobEx(policy.classMinimum.begin(), policy.classMinimum.end())));
    parent.appendChild(element);
}

QString Bool(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Builds the profile from the root down and stops at the first fault, which leaves profile partly
// filled. It should therefore be given a scratch object, as initFromDom does.
bool ReadProfile(const QDomElement& root, CGSCCardProfile& profile)
{
    auto rid = Bytes(root.attribute(QStringLiteral("rid")));
    auto model = Number(root, "dataModel", 255);
    if (root.tagName() != QLatin1String("profile") || !rid || rid->size() != 5 || !model)
        return false;
    profile.rid = *rid;
    profile.dataModelId = static_cast<std::uint8_t>(*model);
    profile.cardLabel = Text(root, "label");
    profile.acas.clear();
    profile.nonGscApplets.clear();
    QDomElement api = root.firstChildElement(QStringLiteral("api"));
    // The element is optional. Without it the eight settings keep the values profile came with,
    // and RenderToDom leaves the element out again.
    profile.apiSettingsPresent = !api.isNull();
    if (!api.isNull()) {
        // Paired by position with names; the loop writes through these pointers straight into
        // profile.
        std::uint16_t* spaces[] = {&profile.publicSpace, &profile.privateSpace, &profile.publicROSpace,
                                   &profile.privateROSpace};
        const char* names[] = {"publicSpace", "privateSpace", "publicROSpace", "privateROSpace"};
        for (std::size_t i = 0; i < 4; ++i) {
            auto value = Number(api, names[i], 32767);
            if (!value)
                return false;
            *spaces[i] = static_cast<std::uint16_t>(*value);
        }
        bool* flags[] = {&profile.protectedMode, &profile.keysOnCard, &profile.pkcs11Enabled, &profile.cryptoApiEnabled};
        const char* flagNames[] = {"protectedMode", "keysOnCard", "pkcs11", "cryptoApi"};
        for (std::size_t i = 0; i < 4; ++i) {
            auto value = Flag(api, flagNames[i]);
            if (!value)
                return false;
            *flags[i] = *value;
        }
    }
    for (QDomElement a = root.firstChildElement(QStringLiteral("aca")); !a.isNull();
         a = a.nextSiblingElement(QStringLiteral("aca"))) {
        // The applet joins the list before its attributes are checked, so an early return does not
        // leave it as a loose pointer. Policies, service applets and objects below are handled the
        // same way.
        auto* aca = profile.acas.add(new CGSCACApplet);
        auto aid = Bytes(a.attribute(QStringLiteral("aid")));
        auto xAuth = Number(a, "xAuthMaxAttempts", 255);
        auto setting1 = Number(a, "setting1", 255);
        auto setting2 = Number(a, "setting2", 255);
        auto sessions = Number(a, "sessions", 255);
        auto protection = Flag(a, "pinProtection");
        // One test covers the optionals together, so the dereferences that follow need none of
        // their own.
        if (!aid || aid->size() < 5 || !xAuth || !setting1 || !setting2 || !sessions || !protection)
            return false;
        aca->instanceAid = *aid;
        aca->name = Text(a, "name");
        aca->xAuthMaxAttempts = static_cast<std::uint8_t>(*xAuth);
        aca->setting1 = static_cast<std::uint8_t>(*setting1);
        aca->setting2 = static_cast<std::uint8_t>(*setting2);
        aca->maxSecureMessagingSessions = static_cast<std::uint8_t>(*sessions);
        aca->enforcePinProtection = *protection;
        for (QDomElement p = a.firstChildElement(QStringLiteral("policy")); !p.isNull();
             p = p.nextSiblingElement(QStringLiteral("policy"))) {
            auto* policy = new CGSCPinPolicy;
            aca->addPin(policy);
            // ReadPolicy has to run first, since it sets the kind compared here. The new policy is
            // already counted in pins: the first makes the size 1, a second must differ in kind
            // from the first, and a third gives 3 > 2 and fails.
            if (!ReadPolicy(p, *policy) || aca->pins.size() > 2 || (aca->pins.size() == 2 && aca->pins.first()->kind == policy->kind))
                return false;
        }
        // Stepping by tag name skips other elements, so policies and service applets may be mixed
        // in the file, while the order within one tag is kept.
        for (QDomElement s = a.firstChildElement(QStringLiteral("srv")); !s.isNull();
             s = s.nextSiblingElement(QStringLiteral("srv"))) {
            auto* srv = new CGSCSrvApplet;
            aca->addSrvApplet(srv);
            auto srvAid = Bytes(s.attribute(QStringLiteral("aid")));
            if (!srvAid || srvAid->size() < 5)
                return false;
            srv->instanceAid = *srvAid;
            srv->name = Text(s, "name");
            for (QDomElement o = s.firstChildElement(QStringLiteral("object")); !o.isNull();
                 o = o.nextSiblingElement(QStringLiteral("object"))) {
                auto* object = new CGSCObject;
                srv->addObject(object);
                if (!ReadObject(o, *object))
                    return false;
            }
        }
    }
    for (QDomElement n = root.firstChildElement(QStringLiteral("nongsc")); !n.isNull();
         n = n.nextSiblingElement(QStringLiteral("nongsc"))) {
        auto* other = profile.nonGscApplets.add(new CNonGscApplet);
        auto aid = Bytes(n.attribute(QStringLiteral("aid")));
        // The package is required to be non-empty, while the name is stored as it comes.
        if (!aid || aid->size() < 5 || Text(n, "package").empty())
            return false;
        other->instanceAid = *aid;
        other->name = Text(n, "name");
        other->packageName = Text(n, "package");
    }
    // A profile without a single aca element is refused even if the rest could be read.
    return !profile.acas.empty();
}

} // namespace

bool CGSCCardProfile::initFromDom(const std::string& path)
{
    std::optional<QDomDocument> document = Load(path);
    if (!document)
        return false;
    // Reading into a separate object keeps the current profile intact when the file is bad. On
    // success the move replaces the profile as a whole, so settings the file leaves out come from
    // a fresh object and not from the earlier contents.
    CGSCCardProfile read;
    if (!ReadProfile(document->documentElement(), read))
        return false;
    *this = std::move(read);
    return true;
}

// The counterpart of ReadProfile: element and attribute names must stay the same in both. The
// order of applets, policies and objects in memory becomes document order and is restored on
// reading.
bool CGSCCardProfile::RenderToDom(const std::string& path) const
{
    QDomDocument document;
    document.appendChild(document.createProcessingInstruction(QStringLiteral("xml"),
                                                              QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = document.createElement(QStringLiteral("profile"));
    root.setAttribute(QStringLiteral("version"), 1);
    root.setAttribute(QStringLiteral("rid"), Hex(rid));
    root.setAttribute(QStringLiteral("dataModel"), dataModelId);
    root.setAttribute(QStringLiteral("label"), QString::fromStdString(cardLabel));
    document.appendChild(root);
    // Left out when the settings are absent, since the mere presence of the element would set
    // apiSettingsPresent on the next read.
    if (apiSettingsPresent) {
        QDomElement api = document.createElement(QStringLiteral("api"));
        api.setAttribute(QStringLiteral("publicSpace"), publicSpace);
        api.setAttribute(QStringLiteral("privateSpace"), privateSpace);
        api.setAttribute(QStringLiteral("publicROSpace"), publicROSpace);
        api.setAttribute(QStringLiteral("privateROSpace"), privateROSpace);
        api.setAttribute(QStringLiteral("protectedMode"), Bool(protectedMode));
        api.setAttribute(QStringLiteral("keysOnCard"), Bool(keysOnCard));
        api.setAttribute(QStringLiteral("pkcs11"), Bool(pkcs11Enabled));
        api.setAttribute(QStringLiteral("cryptoApi"), Bool(cryptoApiEnabled));
        root.appendChild(api);
    }
    for (const auto& aca : acas) {
        QDomElement a = document.createElement(QStringLiteral("aca"));
        a.setAttribute(QStringLiteral("aid"), Hex(aca->instanceAid));
        a.setAttribute(QStringLiteral("name"), QString::fromStdString(aca->name));
        a.setAttribute(QStringLiteral("xAuthMaxAttempts"), aca->xAuthMaxAttempts);
        a.setAttribute(QStringLiteral("setting1"), aca->setting1);
        a.setAttribute(QStringLiteral("setting2"), aca->setting2);
        a.setAttribute(QStringLiteral("sessions"), aca->maxSecureMessagingSessions);
        a.setAttribute(QStringLiteral("pinProtection"), Bool(aca->enforcePinProtection));
        for (const auto& policy : aca->pins)
            WritePolicy(document, a, *policy);
        for (const auto& srv : aca->srvApplets) {
            QDomElement s = document.createElement(QStringLiteral("srv"));
            s.setAttribute(QStringLiteral("aid"), Hex(srv->instanceAid));
            s.setAttribute(QStringLiteral("name"), QString::fromStdString(srv->name));
            for (const auto& object : srv->objects)
                WriteObject(document, s, *object);
            a.appendChild(s);
        }
        root.appendChild(a);
    }
    for (const auto& other : nonGscApplets) {
        QDomElement n = document.createElement(QStringLiteral("nongsc"));
        n.setAttribute(QStringLiteral("aid"), Hex(other->instanceAid));
        n.setAttribute(QStringLiteral("name"), QString::fromStdString(other->name));
        n.setAttribute(QStringLiteral("package"), QString::fromStdString(other->packageName));
        root.appendChild(n);
    }
    // QSaveFile writes to a temporary file and puts it in place of path on commit, so a failure
    // midway leaves an older file as it was.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The result of write needs no test: after a write error, commit discards the temporary file
    // and returns false.
    file.write(document.toByteArray(2));
    return file.commit();
}

} // namespace gscinit
