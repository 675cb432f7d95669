/*
 * Checks card objects, data models and whole profiles, mostly by writing a profile to XML and
 * reading it back. BuiltProfile supplies the common starting profile and also unchecks a container
 * in the data model it is given, so a test that goes on using that model sees the change. Files
 * are written under the current test root and checked against the schemas by an external xmllint
 * process. AllocAddObjects is the call that brings a profile's containers into line with the
 * checked entries of a model.
 */
#include "Profiles.h"

#include "gscinit/CardProfile.h"
#include "gscinit/Errors.h"

#include "testing/root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace gscinit {
namespace {

std::string Path(const std::string& name) { return (videvov::testing::CurrentRoot() / name).string(); }

// A file that cannot be opened reads as an empty string, so the tests assert that the write
// succeeded before they compare contents.
std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True only when xmllint exits with 0. Its output is discarded, and a machine without the tool
// gets false as well.
bool SchemaAccepts(const std::string& schema, const std::string& file)
{
    const std::string command = "xmllint --noout --schema " + std::string(GSCINIT_SCHEMAS) + "/" + schema + " " + file +
                                " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(GscObject, BufferSizesCountTheElementsTagBytesAndTheExtraSpace)
{
    // The 7 and 9 are extra bytes for the T and the V buffer; with no elements the T buffer is
    // just those 7.
    CGSCObject object(otGeneric, 7, 9, true, {}, 0x0201);
    EXPECT_EQ(object.getTBufferSize(), 7);
    object.elements.add(new CGSCDataElement(0x01, 254));
    object.elements.add(new CGSCDataElement(0x02, 255));
    object.elements.add(new CGSCDataElement(0x03, 0));
    // An element takes 2 tag bytes up to length 254 and 4 from 255 on, because the longer length
    // no longer fits in one byte. Lengths 254, 255 and 0 therefore give 2 + 4 + 2 = 8.
    EXPECT_EQ(object.getDataTBufferSize(), 2 + 4 + 2);
    EXPECT_EQ(object.getTBufferSize(), 8 + 7);
    EXPECT_EQ(object.getVBufferSize(), 254 + 255 + 9);
    CGSCObject copy = object;
    // Changes an element through the copy; if both objects shared their elements, the sum below
    // would drop from 509 to 256.
    copy.elements.first()->length = 1;
    EXPECT_EQ(object.getDataVBufferSize(), 509) << "a copy is a value";
    EXPECT_EQ(CGSCCardProfile::getDefaultPkiOid(3), 0x0103);
}

TEST(GscDataModel, TheShippedFileHasBothModelsAndPassesItsSchema)
{
    EXPECT_TRUE(SchemaAccepts("datamodel.xsd", GSCINIT_DATAMODEL));
    CDataModelSet models(GSCINIT_DATAMODEL);
    ASSERT_EQ(models.size(), 2u);
    // Ids and positions differ: id 2 sits at index 1. An unknown id gives -1 as an index and a
    // null pointer as a model.
    EXPECT_EQ(models.getIndexFromId(2), 1);
    EXPECT_EQ(models.getIndexFromId(7), -1);
    EXPECT_EQ(models.getDataModelById(7), nullptr);
    const CDataModel& cac = *models.getDataModelById(2);
    EXPECT_EQ(cac.getRid(), CProfileDefaultData::sblbCACRID);
    const CDataModel& generic = *models.getDataModelById(1);
    EXPECT_TRUE(generic.getObject(2)->hidden);
    EXPECT_TRUE(generic.getObject(3)->isPki());
    // The two lengths lie on either side of the step from 2 to 4 tag bytes.
    EXPECT_EQ(generic.getObject(0)->getDataElement(0x02)->length, 254);
    EXPECT_EQ(generic.getObject(0)->getDataElement(0x03)->length, 255);
    EXPECT_EQ(generic.getObject(4), nullptr);
}

TEST(GscProfile, ABuiltProfileSurvivesItsFileAndPassesTheSchema)
{
    CDataModelSet models(GSCINIT_DATAMODEL);
    CGSCCardProfile profile = BuiltProfile(models);
    ASSERT_TRUE(profile.getObject(0x0201));
    EXPECT_FALSE(profile.getObject(0x0202)) << "not checked in the model";
    EXPECT_TRUE(profile.getObject(0x02FE)) << "hidden, but checked";
    EXPECT_FALSE(profile.getObject(0x0301));
    // These are the three PKI containers added in code; the model's own one was unchecked by
    // BuiltProfile.
    EXPECT_EQ(profile.getPkiCount(), 3);
    EXPECT_EQ(profile.getNumKeys(1024), 3);

    ASSERT_TRUE(profile.RenderToDom(Path("profile.xml")));
    EXPECT_TRUE(SchemaAccepts("profile.xsd", Path("profile.xml")));
    const std::string written = Read(Path("profile.xml"));
    EXPECT_EQ(written.find("1234"), std::string::npos);
    CGSCCardProfile read;
    ASSERT_TRUE(read.initFromDom(Path("profile.xml")));
    ASSERT_TRUE(read.RenderToDom(Path("again.xml")));
    // Equal text after a second write shows that reading lost nothing the file holds. A field
    // missing from both files would go unnoticed here, hence the direct checks that follow.
    EXPECT_EQ(Read(Path("again.xml")), written);
    EXPECT_TRUE(read.isPUKEnabled());
    EXPECT_TRUE(read.isSecureMsgSessionEnabled());
    EXPECT_EQ(*read.getPUK(), *profile.getPUK());
    EXPECT_EQ(read.cardLabel, "Perso test card");
    EXPECT_EQ(read.publicSpace, 600);
}

TEST(GscProfile, AllocAddObjectsTwiceEqualsOnceAndFollowsTheChecks)
{
    CDataModelSet models(GSCINIT_DATAMODEL);
    CGSCCardProfile profile = BuiltProfile(models);
    ASSERT_TRUE(profile.RenderToDom(Path("once.xml")));
    CDataModel& model = *models.getDataModelById(1);
    // BuiltProfile has already applied this model once, so this is the second run and must add no
    // duplicates.
    profile.AllocAddObjects(model);
    ASSERT_TRUE(profile.RenderToDom(Path("twice.xml")));
    EXPECT_EQ(Read(Path("twice.xml")), Read(Path("once.xml")));

    // One element is dropped from a container the profile already has, and a container it lacks is
    // switched on; a single call must apply both.
    model.getObject(0)->getDataElement(0x02)->checked = false;
    model.getObject(1)->checked = true;
    profile.AllocAddObjects(model);
    EXPECT_FALSE(profile.getObject(0x0201)->getDataElement(0x02));
    EXPECT_TRUE(profile.getObject(0x0202));
    profile.AllocAddObjects(*models.getDataModelById(2));
    EXPECT_FALSE(profile.getObject(0x0201)) << "another model's container";
    EXPECT_TRUE(profile.getObject(0x0200));
    EXPECT_EQ(profile.getPkiCount(), 4);
}

TEST(GscProfile, BrokenFilesAreRefused)
{
    // Three ways to fail: XML cut off in its closing tag, well-formed XML whose dataModel is not a
    // number, and a file that is never created.
    std::ofstream(Path("broken.xml")) << "<profile rid=\"A0000001\" dataModel=\"1\"><aca/></prof";
    std::ofstream(Path("wrong.xml")) << "<profile version=\"1\" rid=\"A000000116\" dataModel=\"x\"/>";
    CGSCCardProfile profile;
    // A failed load must leave the profile as it was, and the label shows whether it did.
    profile.cardLabel = "kept";
    for (const char* name : {"broken.xml", "wrong.xml", "missing.xml"}) {
        EXPECT_FALSE(profile.initFromDom(Path(name))) << name;
        EXPECT_EQ(profile.cardLabel, "kept") << name;
        // The same files given to a data model set raise an exception from the constructor, where
        // the profile returns false.
        try {
            CDataModelSet models(Path(name));
            ADD_FAILURE() << name;
        } catch (const Exception& error) {
            EXPECT_EQ(error.Cause(), ccUnreadableFile);
        }
    }
}

TEST(GscProfile, TheRidReachesEveryAppletAid)
{
    CDataModelSet models(GSCINIT_DATAMODEL);
    CGSCCardProfile profile = BuiltProfile(models);
    profile.setRid(CProfileDefaultData::sblbCACRID);
    profile.setCorrectAidAndOid();
    for (const auto& aca : profile.acas) {
        // An AID begins with its five-byte RID, so only that prefix is compared.
        EXPECT_EQ(aca->instanceAid.substr(0, 5), CProfileDefaultData::sblbCACRID);
        for (const auto& srv : aca->srvApplets)
            EXPECT_EQ(srv->instanceAid.substr(0, 5), CProfileDefaultData::sblbCACRID);
    }
}

} // namespace
} // namespace gscinit
