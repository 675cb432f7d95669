// A context of the card provider: one card handle, and the container it names.
#pragma once

#include "cci/Card.h"
#include "cci/Container.h"
#include "cci/Handles.h"
#include "crypt/crypt.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace cardcsp {

// Failures inside the provider carry the code the entry returns.
struct Failure {
    DWORD code;
};

// "\\.\R\C", "\\.\R", "\\.\R\" or a bare container name.
struct ContainerName {
    bool hasReader = false;
    std::string reader;
    std::string container;
};
ContainerName ParseName(const char* name);

class Context {
public:
    // Opens the context as CPAcquireContext does; Failure on error. With
    // CRYPT_DELETEKEYSET the container is gone when it returns.
    Context(const char* name, DWORD flags);

    bool Deleted() const { return m_deleted; }
    // Held around each call on the context.
    std::mutex& CallMutex() { return m_call; }

    void GetProvParam(DWORD param, BYTE* data, DWORD* dataLength, DWORD flags);
    // The key pair index (0 exchange, 1 signature) of a user key.
    int UserKey(DWORD keySpec);
    void GetCertificate(int index, BYTE* data, DWORD* dataLength);
    void SetCertificate(int index, const BYTE* data);
    // The pair index the blob went to.
    int ImportKey(const BYTE* data, DWORD dataLength, DWORD flags);
    void SignHash(ALG_ID algorithm, const BYTE* hash, DWORD hashLength, DWORD keySpec, DWORD flags,
                  BYTE* signature, DWORD* signatureLength);

private:
    void Open(const ContainerName& name, DWORD flags);
    void Create(const std::string& name);
    cci::CContainerHandle Find(const std::string& name);
    // The container's key pair, or Failure NTE_NO_KEY.
    cci::CKeyPairHandle Pair(int index);
    void RequireContainer() const;
    // Private-key use and writes: not in a verification context; logs in.
    void RequirePrivate();
    void Login();
    std::vector<std::string> ContainerNames();

    std::mutex m_call;
    std::string m_reader;
    cci::CCardHandle m_card;
    cci::CContainerHandle m_container;
    bool m_verifyOnly = false;
    bool m_silent = false;
    bool m_loggedIn = false;
    bool m_deleted = false;
    std::vector<std::string> m_names;
    std::size_t m_nextName = 0;
    bool m_listed = false;
    std::size_t m_nextAlgorithm = 0;
};

} // namespace cardcsp
