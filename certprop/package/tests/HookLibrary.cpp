// An extension library for the package's tests, steered by files under
// $VIDEVOV_ROOT/hooks: "insertion" holds the result of OnCardInsertion (1 when
// missing); "keep" names the subject common name that OnPreRemove keeps;
// OnPostRemove appends the common name of each certificate to "postremove".
#include "certstore/certstore.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string Folder()
{
    const char* root = std::getenv("VIDEVOV_ROOT");
    return std::string(root ? root : ".") + "/hooks/";
}

std::string CommonName(void* argument)
{
    auto* context = static_cast<const CERT_CONTEXT*>(argument);
    const unsigned char* data = context->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(context->cbCertEncoded));
    char name[256] = {};
    if (certificate)
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, sizeof name);
    X509_free(certificate);
    return name;
}

} // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t OnCardInsertion(void*)
{
    std::ifstream in(Folder() + "insertion");
    int result = 1;
    in >> result;
    return result;
}

extern "C" __attribute__((visibility("default"))) std::int32_t OnPreRemove(void* certificate)
{
    std::ifstream in(Folder() + "keep");
    std::string keep;
    std::getline(in, keep);
    return CommonName(certificate) == keep ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) std::int32_t OnPostRemove(void* certificate)
{
    std::ofstream(Folder() + "postremove", std::ios::app) << CommonName(certificate) << "\n";
    return 1;
}
