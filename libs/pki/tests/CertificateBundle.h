// The certificates of the system's ca-certificates bundle, as DER.
#pragma once

#include "scu/Strings.h"

#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace pki::testing {

// One certificate with the name of its file, without the directories above it.
struct BundleCertificate {
    std::string file;
    scu::Blob der;
};

// Reads the first PEM block of each .crt file, at any depth. A file that cannot be opened or holds
// no PEM block is left out silently, but a missing directory throws.
inline std::vector<BundleCertificate> CertificateBundle()
{
    std::vector<BundleCertificate> certificates;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/ca-certificates")) {
        if (entry.path().extension() != ".crt")
            continue;
        BIO* bio = BIO_new_file(entry.path().c_str(), "r");
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (bio && PEM_read_bio(bio, &name, &header, &data, &length) == 1)
            certificates.push_back({entry.path().filename(), scu::Blob(data, length)});
        // PEM_read_bio allocates all three buffers; after a failure they are still null, which
        // OPENSSL_free accepts.
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        BIO_free(bio);
    }
    // Directories are listed in no fixed order, so sorting keeps the result repeatable.
    std::sort(certificates.begin(), certificates.end(),
              [](const auto& a, const auto& b) { return a.file < b.file; });
    return certificates;
}

} // namespace pki::testing
