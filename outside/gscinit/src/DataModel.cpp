// Data-model files: <datamodels> of <datamodel id name rid> with <object>
// elements (schema/datamodel.xsd).
#include "gscinit/DataModel.h"

#include "gscinit/Errors.h"

#include "Xml.h"

#include <QDomDocument>

namespace gscinit {

using namespace xml;

// Reads the whole file or throws: a single bad model or object raises ccUnreadableFile, so no
// partly filled set is left behind.
CDataModelSet::CDataModelSet(const std::string& path)
{
    std::optional<QDomDocument> document = Load(path);
    if (!document || document->documentElement().tagName() != QLatin1String("datamodels"))
        throw Exception(ccUnreadableFile);
    const QDomElement root = document->documentElement();
    for (QDomElement m = root.firstChildElement(QStringLiteral("datamodel")); !m.isNull();
         m = m.nextSiblingElement(QStringLiteral("datamodel"))) {
        auto* model = models.add(new CDataModel);
        auto id = Number(m, "id", 255);
        auto rid = Bytes(m.attribute(QStringLiteral("rid")));
        // The new model is already in the list, so its id may be assigned only after this
        // duplicate check; otherwise it would find itself.
        if (!id || *id == 0 || !rid || rid->size() != 5 || getIndexFromId(static_cast<int>(*id)) != -1)
            throw Exception(ccUnreadableFile);
        model->id = static_cast<int>(*id);
        model->name = Text(m, "name");
        model->rid = *rid;
        for (QDomElement o = m.firstChildElement(QStringLiteral("object")); !o.isNull();
             o = o.nextSiblingElement(QStringLiteral("object"))) {
            // Added before it is read, so the list owns the object and frees it if the next check
            // throws.
            auto* object = model->objects.add(new CGSCObject);
            if (!ReadObject(o, *object) || !o.hasAttribute(QStringLiteral("applet")))
                throw Exception(ccUnreadableFile);
            object->fromDataModel = true;
        }
    }
}

CDataModel* CDataModelSet::getDataModelById(int id) const
{
    const int index = getIndexFromId(id);
    return index < 0 ? nullptr : models.at(static_cast<std::size_t>(index));
}

// Gives the position in the list, or -1 when absent. Position 0 is a valid hit, so callers test
// for a negative value.
int CDataModelSet::getIndexFromId(int id) const
{
    int index = 0;
    for (const auto& model : models) {
        if (model->id == id)
            return index;
        ++index;
    }
    return -1;
}

} // namespace gscinit
