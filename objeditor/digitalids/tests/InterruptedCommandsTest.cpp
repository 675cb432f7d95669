// The digital-ID commands with the card taken out (and put back) at each of
// their dialogs: a rename in the tree's own editor, Delete Object, Export to
// Registry and Save As, on cards of the editor's models holding the tests'
// digital IDs.
#include "DigitalIdCard.h"
#include "EditorInterruption.h"

#include "cardsim/AppletCards.h"

#include <QLineEdit>
#include <QTest>

namespace {

using namespace interruption_testing;
using vrlZeph::Zeph;

class InterruptedCommands : public EditorInterruptionTest {
protected:
    // A fresh card holding the digital IDs, the editor shown and connected,
    // the node selected.
    void Ready(const std::string& model, const QString& key)
    {
        FreshCard(model);
        {
            cci::CCardHandle card(kCardReader);
            card->Pin(0)->Verify(scu::SecureBytes(cardsim::kAppletUserPin.data(), cardsim::kAppletUserPin.size()));
            digitalid_testing::WriteObjects(card);
        }
        RUDEdi::SetCardFactory({});
        zeph->resize(400, 454);
        zeph->show();
        Connected();
        zeph->m_bPINVerified = false; // the commands ask for the PIN again
        ASSERT_TRUE(zeph->NodeExists(key));
        zeph->tvwDigIDs->SetSelectedItem(&zeph->tvwDigIDs->Nodes().Item(key));
        zeph->tvwDigIDs_Click();
    }
};

TEST_F(InterruptedCommands, RenameDeleteExportAndSaveAs)
{
    struct Case {
        const char* flow;
        const char* key;
        std::function<void(Zeph&)> run;
    };
    const Case cases[] = {
        {"rename", "cert1",
         [](Zeph& z) {
             z.tvwDigIDs->setFocus();
             QTest::keyClick(z.tvwDigIDs, Qt::Key_F2);
             auto* editor = z.tvwDigIDs->viewport()->findChild<QLineEdit*>();
             ASSERT_NE(editor, nullptr);
             editor->selectAll();
             QTest::keyClicks(editor, "Signing ID");
             const QPointer<QLineEdit> open(editor);
             QTest::keyClick(editor, Qt::Key_Return);
             // The edit's end is queued; its question comes once the editor has closed.
             QTRY_VERIFY_WITH_TIMEOUT(!open || !open->isVisible(), 10000);
             QCoreApplication::processEvents();
         }},
        {"delete", "dataobj2", [](Zeph& z) { z.cmdDigID_Click(1); }},
        {"export", "cert1", [](Zeph& z) { z.cmdDigID_Click(0); }},
        {"save as", "cert1", [](Zeph& z) { z.cmdDigID_Click(4); }},
    };
    for (const std::string& model : Models({"java-32k"}, {"java-32k", "java-dev-32k", "fs-16k"}))
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.flow) + " on " + model);
            qttesting::CInterruptedFlow flow;
            flow.start = [&] { Ready(model, c.key); };
            flow.run = [&] { c.run(*zeph); };
            flow.answer = [this](QWidget* d) { return Answer(d); };
            flow.check = [&](const qttesting::CInterruptionRun& run) { ExpectSoundAfter(run); };
            Record(c.flow, model, qttesting::RunInterrupted(flow, {TakeOut(), TakeOutAndIn()}));
        }
}

} // namespace
