// The data models of a data-model file (datamodel.xml; schema in
// schema/datamodel.xsd): each a numbered set of containers with their data
// elements, installed by profiles that name the model.
#pragma once

#include "gscinit/ProfileItems.h"

#include <string>

namespace gscinit {

class CDataModel {
public:
    const std::string& getName() const { return name; }
    const scu::BlobEx& getRid() const { return rid; }
    // Null for an index not below the object list's size.
    CGSCObject* getObject(std::size_t index) const { return objects.at(index); }

    int id = 0;
    std::string name;
    scu::BlobEx rid;
    CLinkedList<CGSCObject> objects; // each with its service applet's id in applicationId
};

class CDataModelSet {
public:
    // A file that is missing or not a data-model file raises
    // gscinit::Exception(ccUnreadableFile).
    explicit CDataModelSet(const std::string& path);

    std::size_t size() const { return models.size(); }
    // Null when there is none.
    CDataModel* getDataModel(std::size_t index) const { return models.at(index); }
    CDataModel* getDataModelById(int id) const;
    // -1 when unknown.
    int getIndexFromId(int id) const;

    CLinkedList<CDataModel> models;
};

} // namespace gscinit
