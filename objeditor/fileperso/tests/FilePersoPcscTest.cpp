// The editor's card objects through a real pcscd, the simulated card in the
// virtual reader: the card-state table on every file-system model, and the
// blank Java card's card manager as scriptor sees it. Needs the pcscd test
// fixture; skips otherwise.
#include "BridgedCard.h"
#include "CardStateTable.h"

#include "cardobjects/RUDEdi.h"
#include "cardsim/EditorCards.h"
#include "qttesting/Application.h"

#include <QObject>
#include <QProcess>

#include <sstream>

namespace {

using iop::testing::kVirtualReader;

class FilePersoPcscTest : public iop::testing::CBridgedCardTest, public testing::WithParamInterface<const char*> {
protected:
    void InsertCard() override
    {
        qttesting::Application();
        Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel(GetParam()), false));
    }
};

TEST_P(FilePersoPcscTest, TheCardStateTableHolds)
{
    RUDEdi::CardPtr card = RUDEdi::CreateRealCard();
    ASSERT_TRUE(card->Connect(kVirtualReader));
    std::vector<int> sent;
    QObject::connect(card->GetIOPCard().get(), &IOPLib::Card::DataSent,
                     [&sent](const QByteArray& data) { sent.push_back(static_cast<int>(data.size())); });
    RunCardStateTable(card, sent);
    EXPECT_TRUE(card->Disconnect());
}

INSTANTIATE_TEST_SUITE_P(Models, FilePersoPcscTest, testing::Values("fs-morvalis", "fs-morvalis-4k", "fs-16k"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

class JavaCardPcscTest : public iop::testing::CBridgedCardTest {
protected:
    void InsertCard() override { Insert(*cardsim::MakeEditorCard(*cardsim::FindEditorModel("java-32k"), false)); }
};

// The answers of scriptor's commands, each as its bytes (data and status
// word): from a line "< " to the one that ends in " : " and the status text
// (scriptor wraps long answers).
std::vector<std::vector<std::string>> Answers(const QString& output)
{
    std::vector<std::vector<std::string>> answers;
    bool inAnswer = false;
    std::string text;
    for (const QString& line : output.split('\n')) {
        if (line.startsWith("< ")) {
            inAnswer = true;
            text.clear();
        }
        if (!inAnswer)
            continue;
        const QString bytes = line.startsWith("< ") ? line.mid(2) : line;
        text += " " + bytes.section(" : ", 0, 0).toStdString();
        if (line.contains(" : ")) {
            std::istringstream in(text);
            std::vector<std::string> answer;
            for (std::string byte; in >> byte;)
                answer.push_back(byte);
            answers.push_back(answer);
            inAnswer = false;
        }
    }
    return answers;
}

TEST_F(JavaCardPcscTest, ScriptorGetsTheInitializeUpdateAnswerAndARefusedDelete)
{
    QProcess scriptor;
    scriptor.start("scriptor", {"-r", kVirtualReader});
    ASSERT_TRUE(scriptor.waitForStarted(5000)) << "scriptor (pcsc-tools) is missing";
    scriptor.write("00 A4 04 00 08 A0 00 00 00 03 00 00 00\n"
                   "80 50 00 00 08 01 02 03 04 05 06 07 08 00\n"
                   "80 E4 00 00 07 4F 05 A0 00 00 01 16\n");
    scriptor.closeWriteChannel();
    ASSERT_TRUE(scriptor.waitForFinished(20000));
    const QString scriptorOutput = QString::fromLocal8Bit(scriptor.readAllStandardOutput());
    const auto answers = Answers(scriptorOutput);
    ASSERT_EQ(answers.size(), 3u) << scriptorOutput.toStdString();
    // The card manager selected: 90 00, or 61 xx for its FCI (the reader's T=0).
    const std::string selected = answers[0][answers[0].size() - 2];
    EXPECT_TRUE(selected == "90" || selected == "61") << scriptorOutput.toStdString();
    ASSERT_EQ(answers[1].size(), 30u) << "28 bytes and the status word";
    EXPECT_EQ(answers[1][28] + answers[1][29], "9000");
    EXPECT_EQ(answers[1][10], "01") << "the key set version";
    ASSERT_GE(answers[2].size(), 2u);
    EXPECT_EQ(answers[2][0] + answers[2][1], "6982") << "a DELETE without the channel";
}

} // namespace
