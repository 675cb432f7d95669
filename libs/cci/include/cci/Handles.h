// The typed handles of the card library's objects.
#pragma once

#include "cci/RefCounted.h"

#include <string>

namespace cci {

class CCard;
class CCertificate;
class CContainer;
class CDataObject;
class CKeyPair;
class CPin;
class CPinPolicy;
class CPrivateKey;
class CPublicKey;
class CSecretKey;

class CCardHandle : public CHandle<CCard> {
public:
    using CHandle::CHandle;
    // Connects the card in the reader (cci::Connect).
    explicit CCardHandle(const std::string& readerName);
};

// The constructors from a card and a storage zone ask the card's object
// factory for a new object of its format.
class CContainerHandle : public CHandle<CContainer> {
public:
    using CHandle::CHandle;
    CContainerHandle(const CCardHandle& card, int zone);
};

class CCertificateHandle : public CHandle<CCertificate> {
public:
    using CHandle::CHandle;
    CCertificateHandle(const CCardHandle& card, int zone);
};

class CDataObjectHandle : public CHandle<CDataObject> {
public:
    using CHandle::CHandle;
    CDataObjectHandle(const CCardHandle& card, int zone);
};

class CPrivateKeyHandle : public CHandle<CPrivateKey> {
public:
    using CHandle::CHandle;
    CPrivateKeyHandle(const CCardHandle& card, int zone);
};

class CPublicKeyHandle : public CHandle<CPublicKey> {
public:
    using CHandle::CHandle;
    CPublicKeyHandle(const CCardHandle& card, int zone);
};

class CKeyPairHandle : public CHandle<CKeyPair> {
public:
    using CHandle::CHandle;
    // index 0 is the exchange key pair, 1 the signature key pair.
    CKeyPairHandle(const CCardHandle& card, const CContainerHandle& container, int index);
};

using CPinHandle = CHandle<CPin>;
using CPinPolicyHandle = CHandle<CPinPolicy>;
using CSecretKeyHandle = CHandle<CSecretKey>;

} // namespace cci
