// The card models the simulator knows, by the name stored in their images.
#include "cardsim/CardModel.h"
#include "cardsim/CryptoAppletCard.h"
#include "cardsim/FileSystemCard.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/GscisPkiCard.h"
#include "cardsim/IsoApplicationCard.h"
#include "cardsim/IsoPkiCard.h"
#include "cardsim/JavaCard.h"
#include "cardsim/LogonStore.h"

#include <functional>
#include <map>

namespace cardsim {
namespace {

using Factory = std::function<std::unique_ptr<CCardModel>()>;

// The map is a function-local static, so it is built at the first call rather than at program
// start, and callers share it by reference. A factory makes a new model each time it runs. Two
// names lead to CIsoPkiCard and differ just in the constructor argument, so the name in the image
// alone picks the variant.
const std::map<std::string, Factory>& Models()
{
    static const std::map<std::string, Factory> models = {
        {CFileSystemCard::kModelName, [] { return std::make_unique<CFileSystemCard>(); }},
        {CCryptoAppletCard::kModelName, [] { return std::make_unique<CCryptoAppletCard>(); }},
        {CGscisEdgeCard::kModelName, [] { return std::make_unique<CGscisEdgeCard>(); }},
        {CGscisPkiCard::kModelName, [] { return std::make_unique<CGscisPkiCard>(); }},
        {CIsoApplicationCard::kModelName, [] { return std::make_unique<CIsoApplicationCard>(); }},
        {CIsoPkiCard::kModelName, [] { return std::make_unique<CIsoPkiCard>(false); }},
        {CIsoPkiCard::kSecureModelName, [] { return std::make_unique<CIsoPkiCard>(true); }},
        {CJavaCard::kModelName, [] { return std::make_unique<CJavaCard>(); }},
        {CFileSystemStoreCard::kModelName, [] { return std::make_unique<CFileSystemStoreCard>(); }},
    };
    return models;
}

} // namespace

// The model comes back restored but not reset: CSimulatedCard::Refresh calls Reset itself after
// taking a new one.
std::unique_ptr<CCardModel> MakeModel(const CCardImage& image, const std::string& file)
{
    auto it = Models().find(image.model);
    if (it == Models().end())
        throw ImageError("card image " + file + ": unknown card model " + image.model);
    auto model = it->second();
    try {
        model->Restore(image);
    } catch (const ImageError& error) {
        // Restore is not given the path, so its error text gets the file name added here. When the
        // text already holds the path, the original exception goes on unchanged.
        if (std::string(error.what()).find(file) == std::string::npos)
            throw ImageError("card image " + file + ": " + error.what());
        throw;
    }
    return model;
}

} // namespace cardsim
