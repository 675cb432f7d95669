// Card image files: the lines of an image and the model restored from them.
// The input is the image's text before its checksum line, which the target
// appends, so that the parsing behind the checksum is reached.
#include "cardsim/CardImage.h"
#include "cardsim/CardModel.h"

#include "../Fuzz.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>

namespace {

std::filesystem::path ImageFile()
{
    static const std::filesystem::path file = std::filesystem::path(std::getenv("VIDEVOV_ROOT")) / "card.image";
    return file;
}

std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    return cardsim::ToHex(cardsim::Bytes(digest, digest + size));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UsePrivateRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string body(reinterpret_cast<const char*>(data), size);
    if (body.empty() || body.back() != '\n')
        body += '\n';
    std::ofstream(ImageFile(), std::ios::binary | std::ios::trunc) << body << "sha256 " << Sha256Hex(body) << "\n";
    try {
        cardsim::CCardImage image = cardsim::CCardImage::Load(ImageFile());
        cardsim::MakeModel(image, ImageFile().string())->Store();
    } catch (const cardsim::ImageError&) {
    }
    return 0;
}
