// The items of a personalisation profile: applets, containers (objects) and
// their data elements, and the owning list that holds them.
#pragma once

#include "gscinit/PinPolicy.h"

#include "scu/BlobEx.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gscinit {

// An owning list in insertion order; copies are deep.
template <class T>
class CLinkedList {
public:
    CLinkedList() = default;
    CLinkedList(const CLinkedList& other) { *this = other; }
    CLinkedList& operator=(const CLinkedList& other)
    {
        if (this != &other) {
            m_items.clear();
            for (const auto& item : other.m_items)
                m_items.push_back(std::make_unique<T>(*item));
        }
        return *this;
    }
    CLinkedList(CLinkedList&&) noexcept = default;
    CLinkedList& operator=(CLinkedList&&) noexcept = default;

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    T* at(std::size_t index) const { return index < m_items.size() ? m_items[index].get() : nullptr; }
    T* first() const { return at(0); }
    // The list takes the item.
    T* add(T* item)
    {
        m_items.emplace_back(item);
        return item;
    }
    // True when the item was in the list (and is deleted).
    bool remove(const T* item)
    {
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if (it->get() == item) {
                m_items.erase(it);
                return true;
            }
        return false;
    }
    // The item handed back to the caller, no longer in the list.
    T* release(const T* item)
    {
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if (it->get() == item) {
                T* released = it->release();
                m_items.erase(it);
                return released;
            }
        return nullptr;
    }
    void clear() { m_items.clear(); }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

enum class ItemKind { AccessControl, Service, NonGsc, Object, DataElement };

class CProfileItem {
public:
    virtual ~CProfileItem() = default;

    ItemKind getKind() const { return m_kind; }
    const std::string& getName() const { return name; }
    void setName(const std::string& value) { name = value; }

    bool isACA() const { return m_kind == ItemKind::AccessControl; }
    bool isSrv() const { return m_kind == ItemKind::Service; }
    bool isNonGsc() const { return m_kind == ItemKind::NonGsc; }
    bool isObject() const { return m_kind == ItemKind::Object; }
    bool isDataElement() const { return m_kind == ItemKind::DataElement; }
    virtual bool isGc() const { return false; }
    virtual bool isPki() const { return false; }

    std::string name;

protected:
    explicit CProfileItem(ItemKind kind) : m_kind(kind) {}
    CProfileItem(const CProfileItem&) = default;
    CProfileItem& operator=(const CProfileItem&) = default;

private:
    ItemKind m_kind;
};

class CGSCDataElement : public CProfileItem {
public:
    CGSCDataElement() : CProfileItem(ItemKind::DataElement) {}
    CGSCDataElement(std::uint8_t tag_, std::uint16_t length_, const std::string& name_ = {})
        : CProfileItem(ItemKind::DataElement), tag(tag_), length(length_)
    {
        name = name_;
    }

    // Tag bytes the element takes in its container's tag buffer: the tag and
    // a length of 1 byte (up to 254) or 3.
    std::uint16_t TagBytes() const { return length <= 254 ? 2 : 4; }

    std::uint8_t tag = 0;
    std::uint16_t length = 0;
    bool checked = true;
};

enum ObjectType : int { otGeneric = 0, otPki = 1 };

// Access rules, in order: read, write, sign/decrypt, load key, generate key.
using CAccessRules = std::array<std::uint8_t, 5>;

class CGSCObject : public CProfileItem {
public:
    CGSCObject() : CProfileItem(ItemKind::Object) {}
    CGSCObject(int type_, std::uint16_t extraT, std::uint16_t extraV, bool checked_, const CAccessRules& acrs,
               std::uint16_t oid_);

    bool isGc() const override { return type == otGeneric; }
    bool isPki() const override { return type == otPki; }

    scu::BlobEx getOidBlob() const;
    // Two bytes, high first; anything else leaves the OID 0.
    void setOid(const scu::BlobEx& bytes);
    void setKeySize(int bits) { keySize = bits; }

    std::uint16_t getDataTBufferSize() const;
    std::uint16_t getDataVBufferSize() const;
    std::uint16_t getTBufferSize() const { return static_cast<std::uint16_t>(getDataTBufferSize() + extraTBuffer); }
    std::uint16_t getVBufferSize() const { return static_cast<std::uint16_t>(getDataVBufferSize() + extraVBuffer); }

    CGSCDataElement* getDataElement(std::uint8_t tag) const;
    CGSCDataElement* getFirstDataElement() const { return elements.first(); }

    int type = otGeneric;
    std::uint16_t oid = 0;
    std::uint16_t extraTBuffer = 0;
    std::uint16_t extraVBuffer = 0;
    bool checked = true;
    bool hidden = false;
    bool fromDataModel = false;
    CAccessRules accessRules{};
    int keySize = 0; // bits
    CLinkedList<CGSCDataElement> elements;

    // What the card says of the container.
    std::uint16_t applicationId = 0;
    bool holdsKey = false;
    std::uint16_t tBufferCapacity = 0;
    std::uint16_t vBufferCapacity = 0;
    std::uint16_t usedTBuffer = 0;
    std::uint16_t usedVBuffer = 0;
    std::array<std::uint8_t, 3> keyAccessRules{};
    std::uint8_t privateKeyPresent = 0;
};

class CSCApplet : public CProfileItem {
public:
    const scu::BlobEx& getInstanceAid() const { return instanceAid; }
    // The applet's 2-byte id: the last two bytes of its AID.
    std::uint16_t getAppletId() const;

    scu::BlobEx instanceAid;

protected:
    explicit CSCApplet(ItemKind kind) : CProfileItem(kind) {}
};

class CGSCSrvApplet : public CSCApplet {
public:
    CGSCSrvApplet() : CSCApplet(ItemKind::Service) {}

    // The applet takes the object.
    void addObject(CGSCObject* object) { objects.add(object); }
    bool removeObject(const CGSCObject* object) { return objects.remove(object); }
    CGSCObject* getObject(std::uint16_t oid) const;

    CLinkedList<CGSCObject> objects;
};

// An applet of another package, loaded from its own load file.
class CNonGscApplet : public CSCApplet {
public:
    CNonGscApplet() : CSCApplet(ItemKind::NonGsc) {}

    std::string packageName;
};

class CGSCACApplet : public CSCApplet {
public:
    CGSCACApplet() : CSCApplet(ItemKind::AccessControl) {}

    // The policy of that kind (0 user PIN, 1 PUK), or null.
    CGSCPinPolicy* getPin(std::uint8_t kind) const;
    // The applet takes the policy.
    void addPin(CGSCPinPolicy* policy) { pins.add(policy); }
    // The policy handed back to the caller.
    CGSCPinPolicy* removePin(CGSCPinPolicy* policy) { return pins.release(policy); }
    void addSrvApplet(CGSCSrvApplet* applet) { srvApplets.add(applet); }
    void removeSrvApplet(CGSCSrvApplet* applet) { srvApplets.remove(applet); }

    std::uint8_t xAuthMaxAttempts = 3; // 255 unlimited
    std::uint8_t setting1 = 5;
    std::uint8_t setting2 = 10;
    std::uint8_t maxSecureMessagingSessions = 0;
    bool enforcePinProtection = false;
    CLinkedList<CGSCPinPolicy> pins;
    CLinkedList<CGSCSrvApplet> srvApplets;
};

} // namespace gscinit
