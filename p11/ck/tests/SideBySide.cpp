/*
 * Measures whether programs that share one card disturb each other. Run first lets the signer,
 * writer, poller and certificate propagation each do three rounds alone, one after the other, then
 * starts all four together on the same reader. Each program counts its operations through Attempt
 * and sends the counts as tab-separated lines, which Collect merges into an Outcome; Expect then
 * holds the shared run against the lone one. The children signal through small files in the root
 * folder: one tells them to stop, one tells the poller that the others have ended, one carries the
 * writer's last confirmed round. These files outlive a run, so Run has to remove them before the
 * phase that uses them.
 */
#include "SideBySide.h"

#include "Cryptoki.h"
#include "Cards.h"
#include "GscisCards.h"
#include "PackageCards.h"
#include "Processes.h"

#include "cardsim/AppletCards.h"
#include "cardsim/CryptoAppletCard.h"
#include "cardsim/EditorCards.h"
#include "cardsim/GscisEdgeCard.h"
#include "cardsim/IsoApplicationCard.h"
#include "cardsim/IsoPkiCard.h"

#include "cardsim/SimulatedCard.h"
#include "cci/Card.h"
#include "cci/CiaCard.h"
#include "cci/CompressedValue.h"
#include "cci/Container.h"
#include "cci/DataObject.h"
#include "cci/EdgeHelpers.h"
#include "cci/KeyPair.h"
#include "cci/Pin.h"
#include "cci/PrivateKey.h"
#include "scu/Exception.h"
#include "cardcsp/testing.h"
#include "win/module.h"
#include "win/root.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace sidebyside {
namespace {

using Send = std::function<void(const std::string&)>;
// Whether a program goes on: alone for a few rounds, side by side until told to stop.
using GoesOn = std::function<bool(int round)>;

// Its existence is the signal; the content is not read. A leftover one would end each program of
// the shared phase before its first round.
std::filesystem::path StopFile() { return videvov::RootDir() / "side-by-side.stop"; }
// Written after the signer, the writer and the propagation have been collected, so whatever the
// poller asks after seeing it comes after the last write.
std::filesystem::path DoneFile() { return videvov::RootDir() / "side-by-side.done"; }
// The round of the writer's last label that a fresh connection read back.
std::filesystem::path LastWriteFile() { return videvov::RootDir() / "side-by-side.written"; }
// One byte a round side by side, per program.
std::filesystem::path ProgressFile(const char* program) { return videvov::RootDir() / ("side-by-side." + std::string(program)); }

// Call it from inside a catch handler: it rethrows the exception being handled to find its type,
// and with none active the bare throw ends the process through std::terminate.
std::string FailureText()
{
    try {
        throw;
    } catch (const scu::Exception& e) {
        // The description can be null, and building a std::string from null is undefined, hence
        // the fallback text.
        const char* text = e.DescriptionA();
        return std::string(text ? text : "card failure") + " (facility " + std::to_string(e.Facility()) +
               ", error " + std::to_string(e.Error()) + ")";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

// Runs the operation and counts it; true when it succeeded.
bool Attempt(Tallies& tallies, const std::string& op, const std::function<void()>& body)
{
    // The lookup creates the entry, so an operation shows up in the tallies from its first try on,
    // even if that try fails. The run is counted before the body starts, which keeps failures from
    // exceeding runs.
    Tally& tally = tallies[op];
    ++tally.runs;
    try {
        body();
        return true;
    } catch (...) {
        // Post-increment: only the failure that finds the count at 0 stores its text. Later ones
        // often just follow from the first and would hide it.
        if (tally.failures++ == 0)
            tally.firstFailure = FailureText();
        return false;
    }
}

// One line per operation: the word tally, name, runs, failures and first failure. The operation
// name is sent as it is, so it must hold no tab or newline.
void SendTallies(const Send& send, const Tallies& tallies)
{
    for (const auto& [op, tally] : tallies) {
        // A copy, cleaned of the two characters that separate fields and lines; a multi-line
        // exception text would otherwise be read as further records.
        std::string failure = tally.firstFailure;
        for (char& c : failure)
            if (c == '\n' || c == '\t')
                c = ' ';
        send("tally\t" + op + "\t" + std::to_string(tally.runs) + "\t" + std::to_string(tally.failures) + "\t" +
             failure);
    }
}

// Takes the characters without a terminating zero: "1234" becomes four bytes.
scu::SecureBytes Secure(const std::string& text)
{
    return scu::SecureBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The application: connected and logged in once, then a signature a round;
// after a failure it connects and logs in again, as an application would.
int Signer(const std::string& reader, const Model& model, const GoesOn& goesOn, const Send& send)
{
    // The key handle doubles as the connected state: while it is empty, a round begins by
    // connecting and logging in. A round whose login fails goes straight to the next goesOn call,
    // so it still counts as a round.
    Tallies tallies;
    cci::CCardHandle card;
    cci::CPrivateKeyHandle key;
    for (int round = 0; goesOn(round); ++round) {
        if (!key && !Attempt(tallies, "signer: connect and log in", [&] {
                card = cci::CCardHandle(reader);
                card->Pin(0)->Verify(Secure(model.pin));
                // Picks the first private key found, looking at a container's exchange pair before
                // its signature pair. The test on key keeps a later pair from replacing it.
                for (const cci::CContainerHandle& container : card->ContainerList())
                    for (const cci::CKeyPairHandle& pair : {container->ExchangeKeyPair(), container->SignatureKeyPair()})
                        if (!key && pair)
                            key = pair->PrivateKey();
                // Without this an empty key would count as a successful login and the signature
                // below would use an empty handle.
                if (!key)
                    throw std::runtime_error("no private key");
            }))
            continue;
        // A CCiaCard gets the digest already padded, other cards get it bare. Asked anew each
        // round because a reconnect replaces the card.
        const bool padded = dynamic_cast<cci::CCiaCard*>(card.get()) != nullptr;
        // The fill byte changes with the round, so neighbouring rounds sign different data; it
        // wraps, so round 256 signs the same bytes as round 0.
        const scu::Blob digest(35, static_cast<unsigned char>(round));
        // Dropping the key after a failed signature is what makes the next round reconnect; the
        // card handle is replaced there.
        if (!Attempt(tallies, "sign", [&] { key->DoSign(padded ? cci::PadPkcs1Type1Reversed(3, digest) : digest); }))
            key = cci::CPrivateKeyHandle();
    }
    SendTallies(send, tallies);
    return 0;
}

// The second card-library connection: the label and a data object written,
// and read back through a fresh connection.
int Writer(const std::string& reader, const Model& model, const GoesOn& goesOn, const Send& send)
{
    // The reads depend on the writes: a read is tried only when the write before it succeeded, so
    // a card that refuses the write shows one failing operation and not two.
    Tallies tallies;
    std::string written; // the last label read back
    cci::CCardHandle card;
    cci::CDataObjectHandle object;
    for (int round = 0; goesOn(round); ++round) {
        if (!card && !Attempt(tallies, "writer: connect and log in", [&] {
                card = cci::CCardHandle(reader);
                card->Pin(0)->Verify(Secure(model.pin));
            }))
            continue;
        // A label counts as written once a fresh connection reads it back.
        const std::string label = "Side by side " + std::to_string(round);
        if (Attempt(tallies, "write label", [&] { card->SetLabel(label); }))
            Attempt(tallies, "read label", [&] {
                // The temporary handle is a second connection, so the label has to come from
                // somewhere other than the state held by the writing one.
                const std::string read = cci::CCardHandle(reader)->Label();
                if (read != label)
                    throw std::runtime_error("read \"" + read + "\" after \"" + label + "\"");
                // Set only after the comparison passed. The poller is held to this label, so an
                // unconfirmed one must not get here.
                written = label;
                // The poller reads this file at any moment. Writing a neighbour file, which the
                // temporary stream closes at the end of its statement, and renaming it over the
                // old one means a reader finds either the old round or the new one, not a
                // half-written number.
                const auto next = LastWriteFile().string() + ".new";
                std::ofstream(next) << round << "\n";
                std::filesystem::rename(next, LastWriteFile());
            });
        // Created once and then rewritten each round, which keeps the card from filling up. A
        // failed creation is tried again in the next round.
        if (!object)
            Attempt(tallies, "create data object", [&] { object = cci::CDataObjectHandle(card, 1); });
        if (!object)
            continue;
        const scu::Blob value = scu::AsBlob(label);
        if (Attempt(tallies, "write data object",
                    [&] { dynamic_cast<cci::CCompressedValue&>(*object).SetValue(value); }))
            Attempt(tallies, "read data object", [&] {
                // Any object with the expected value will do, since the card may hold data objects
                // of its own beside the writer's.
                for (const cci::CDataObjectHandle& found : cci::CCardHandle(reader)->DataObjects(1))
                    if (dynamic_cast<cci::CCompressedValue&>(*found).Value() == value)
                        return;
                throw std::runtime_error("the data object's value is not the one written");
            });
    }
    // Sent even when no label was confirmed. The empty text then replaces the label that the
    // writer's lone run left in the outcome.
    send("label\t" + written);
    SendTallies(send, tallies);
    return 0;
}

// The label field has a fixed width, is filled with blanks and has no terminating zero, so its
// length comes from the field. For a field of blanks only, find_last_not_of gives npos, npos + 1
// wraps to 0 and the result is empty.
std::string LabelOf(const CK_TOKEN_INFO& info)
{
    std::string label(reinterpret_cast<const char*>(info.label), sizeof info.label);
    return label.substr(0, label.find_last_not_of(' ') + 1);
}

// Turns a return code into an exception, the only form of failure that Attempt counts.
void Check(CK_RV rv, const char* what)
{
    if (rv != CKR_OK)
        throw std::runtime_error(std::string(what) + " answered " + std::to_string(rv));
}

// The PKCS#11 poller: a round of slot list, slot and token information.
// Side by side, once told that the others are done, its next query and the
// APDUs of three warm queries after it.
int Poller(const std::string& reader, const std::filesystem::path& image, const GoesOn& goesOn, bool final,
           const Send& send)
{
    // An early return sends no tallies at all; Expect notices that through the missing "token
    // info" entry.
    Tallies tallies;
    if (C_Initialize(nullptr) != CKR_OK)
        return 1;
    CK_SLOT_ID slots[16], id = 0;
    CK_ULONG count = 16;
    // CK_FALSE asks for slots with and without a token, so the reader is found even if its card is
    // not noticed yet.
    if (C_GetSlotList(CK_FALSE, slots, &count) != CKR_OK)
        return 1;
    // The description is 64 blank-padded characters without a terminating zero, hence a memcmp
    // over the length of the name, cut at 64. With several matches the last one counts.
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_SLOT_INFO slot;
        if (C_GetSlotInfo(slots[i], &slot) == CKR_OK &&
            std::memcmp(slot.slotDescription, reader.data(), std::min<std::size_t>(reader.size(), 64)) == 0)
            id = slots[i];
    }
    // Kept outside the round, so that after the final round it still holds that round's answer for
    // the "seen" line.
    CK_TOKEN_INFO info;
    auto round = [&] {
        Attempt(tallies, "slot list", [&] {
            CK_SLOT_ID listed[16];
            CK_ULONG present = 16;
            // CK_TRUE limits the list to slots with a token present, so finding the id here also
            // proves that the card is seen.
            Check(C_GetSlotList(CK_TRUE, listed, &present), "C_GetSlotList");
            if (std::find(listed, listed + present, id) == listed + present)
                throw std::runtime_error("the token is not listed");
        });
        Attempt(tallies, "slot info", [&] {
            CK_SLOT_INFO slot;
            Check(C_GetSlotInfo(id, &slot), "C_GetSlotInfo");
        });
        // A query begun after a write was read back answers that label or a later one.
        Attempt(tallies, "token info", [&] {
            // Read before the query on purpose: a round confirmed while the query is under way
            // must not be demanded of it. If the file does not exist the value stays -1 and any
            // label passes. With 4 in the file, "Side by side 5" passes and "Side by side 3"
            // fails.
            int written = -1;
            std::ifstream(LastWriteFile()) >> written;
            Check(C_GetTokenInfo(id, &info), "C_GetTokenInfo");
            const std::string label = LabelOf(info), prefix = "Side by side ";
            if (written >= 0 && (label.rfind(prefix, 0) != 0 || std::atoi(label.c_str() + prefix.size()) < written))
                throw std::runtime_error("the token answered \"" + label + "\" after \"" + prefix +
                                         std::to_string(written) + "\" was read back");
        });
    };
    for (int n = 0; goesOn(n); ++n)
        round();
    if (final) {
        // Bounded, so a missing done file delays the poller by at most a minute; it then queries
        // anyway.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(DoneFile()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // This round may still have to go to the card to pick up the last write. It must come
        // before the trace starts, or its APDUs would be counted against the warm queries.
        round();
        send("seen\t" + LabelOf(info));
        // From here on the trace covers just the three rounds below. They also count in the
        // tallies like other rounds.
        cardsim::StartTrace(image);
        for (int n = 0; n < 3; ++n)
            round();
        for (const std::string& apdu : cardsim::ReadTrace(image))
            send("apdu\t" + apdu);
    }
    SendTallies(send, tallies);
    C_Finalize(nullptr);
    return 0;
}

std::filesystem::path PropagationLog() { return videvov::RootDir() / "side-by-side-propagation.log"; }
// The certificates one propagation exported alone.
std::filesystem::path PropagatedFile() { return videvov::RootDir() / "side-by-side.propagated"; }

// The certificate propagation host: a round starts the package, waits for the
// present card's export and stops it again. Side by side each round must
// export as many certificates as the first round alone did.
int Propagator(const GoesOn& goesOn, const Send& send)
{
    using certprop::testing::CountLines;
    using certprop::testing::LogLines;
    // The first text marks the end of an export and is what a round waits for; the second appears
    // for a certificate and is what gets counted.
    const std::string exported = "Leaving CSmartCard::ExportCertificates", certificate = "successfully exported";
    Tallies tallies;
    // One host serves all rounds; only the package inside it is started and stopped.
    certprop::testing::CHostProcess host(VRL_CERTPROP_HOST);
    // -1 stands for no baseline yet. A failed read leaves it untouched, which is the case in the
    // first lone run; the side by side child finds the number in the file.
    long expected = -1;
    std::ifstream(PropagatedFile()) >> expected;
    for (int round = 0; goesOn(round); ++round) {
        Attempt(tallies, "certificate propagation", [&] {
            // The log grows across rounds, so a round is measured as the difference to this
            // snapshot. With two finished exports in it, the loop below waits for a third.
            const std::vector<std::string> before = LogLines(PropagationLog());
            if (host.Command("start") != "ok start")
                throw std::runtime_error("the package did not start");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::vector<std::string> after = LogLines(PropagationLog());
            while (CountLines(after, exported) <= CountLines(before, exported)) {
                if (std::chrono::steady_clock::now() > deadline)
                    throw std::runtime_error("no export of the card's certificates");
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                after = LogLines(PropagationLog());
            }
            // Counted in the same log lines that ended the wait, minus those of earlier rounds.
            const auto got = static_cast<long>(CountLines(after, certificate) - CountLines(before, certificate));
            // Stopped before the count is judged, so a round that exported too few still leaves
            // the package stopped for the next start.
            if (host.Command("stop") != "ok stop")
                throw std::runtime_error("the package did not stop");
            // The first successful round sets the baseline, in the file for later children and in
            // a line for the outcome. Later rounds fail only below it: with a baseline of 2, 1
            // fails while 2 or 3 pass.
            if (expected < 0) {
                expected = got;
                std::ofstream(PropagatedFile()) << got << "\n";
                send("propagated\t" + std::to_string(got));
            } else if (got < expected) {
                throw std::runtime_error(std::to_string(got) + " of " + std::to_string(expected) +
                                         " certificates exported");
            }
        });
    }
    SendTallies(send, tallies);
    return 0;
}

// The package, the card provider and the PC/SC library in the root's library
// folder, the package logging to PropagationLog.
void InstallPropagation()
{
    using namespace certprop::testing;
    // The libraries are installed once per root; the settings and the removals below are repeated
    // for each card.
    if (!std::filesystem::exists(win::LibraryFile("vrlCertProp.dll"))) {
        InstallLibrary("winscard.dll", REAL_WINSCARD);
        InstallLibrary("vrlCertProp.dll", VRL_CERTPROP);
        cardcsp::testing::InstallCardProvider();
    }
    SetDword(kCertPropKey, u"Debug", 1);
    SetDword(kCertPropKey, u"ReplaceExistingCerts", 1); // every round exports the card's certificates anew
    SetText(kCertPropKey, u"LogFile", PropagationLog().u16string());
    // Both belong to the previous card. A leftover count would become the baseline of this one,
    // which may hold a different number of certificates.
    std::filesystem::remove(PropagationLog());
    std::filesystem::remove(PropagatedFile());
}

// An empty last field is dropped: "tally, sign, 3, 0" followed by a tab and no failure text gives
// four fields, and "label" followed by a tab gives one. Collect therefore checks the size before
// it reads an optional field.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

// Every line of the child until it ends, into the outcome.
void Collect(iop::testing::CChild& child, Tallies& tallies, Outcome& outcome)
{
    // An empty line ends the loop, so a program must not send one. A line that gets in has at
    // least one field, which makes fields[0] valid.
    for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine()) {
        const std::vector<std::string> fields = Fields(line);
        if (fields[0] == "tally" && fields.size() >= 4) {
            Tally& tally = tallies[fields[1]];
            // Added up, not replaced, because the side by side children are collected into one
            // shared map.
            tally.runs += std::stoi(fields[2]);
            tally.failures += std::stoi(fields[3]);
            if (tally.firstFailure.empty() && fields.size() > 4)
                tally.firstFailure = fields[4];
        } else if (fields[0] == "label") {
            outcome.lastWrittenLabel = fields.size() > 1 ? fields[1] : "";
        } else if (fields[0] == "seen") {
            outcome.labelSeenAfter = fields.size() > 1 ? fields[1] : "";
        } else if (fields[0] == "propagated" && fields.size() > 1) {
            outcome.propagated = std::stoi(fields[1]);
        } else if (fields[0] == "apdu" && fields.size() > 1) {
            outcome.warmApdus.push_back(fields[1]);
        }
    }
    child.Wait();
}

// Wraps a factory that returns a concrete card by value into one that returns it on the heap as a
// CCardModel. Each call makes a fresh card, so a case does not inherit what another wrote. Callers
// name Card explicitly, since it cannot be deduced from a lambda.
template <class Card>
std::function<std::unique_ptr<cardsim::CCardModel>()> Made(std::function<Card()> make)
{
    return [make] { return std::make_unique<Card>(make()); };
}

// The name is kept as a pointer and looked up only when the card is made, so pass a string
// literal. It must be a known editor model, as the lookup result is dereferenced unchecked.
std::function<std::unique_ptr<cardsim::CCardModel>()> Editor(const char* name)
{
    return [name] { return cardsim::MakeEditorCard(*cardsim::FindEditorModel(name), true); };
}

const std::vector<Case>& AllCases()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The PIN beside each name is the one the programs verify on that card, and the name
    // ends up in the test name.
    static const std::vector<Case> cases = {
    {{"fixed-file-system", "1234"}, Made<cardsim::CFileSystemCard>(cards::Fixed)},
    {{"applet-0107", "1234"}, Made<cardsim::CCryptoAppletCard>([] { return cardsim::PersonalisedAppletCard(0x0107); })},
    {{"gscis-edge", "12345678"}, Made<cardsim::CGscisEdgeCard>([] { return cardsim::CGscisEdgeCard(); })},
    {{"gscis-pki", "123456"}, Made<cardsim::CGscisPkiCard>([] { return gscistest::PkiCard(); })},
    {{"iso7816-15", "1234"}, Made<cardsim::CIsoApplicationCard>([] { return cardsim::CIsoApplicationCard(); })},
    {{"iso7816-15-pki", "1234"}, Made<cardsim::CIsoPkiCard>([] { return cardsim::CIsoPkiCard(false); })},
    {{"iso7816-15-pki-sm", "1234"}, Made<cardsim::CIsoPkiCard>([] { return cardsim::CIsoPkiCard(true); })},
    {{"fs-16k", "1234"}, Editor("fs-16k")},
    {{"java-dev-32k", "1234"}, Editor("java-dev-32k")},
    {{"java-32k", "1234"}, Editor("java-32k")},
};
    return cases;
}

// A card whose containers hold no private key gets one made on the card, so
// that the application has a key to sign with, and a key without a
// certificate gets one, so that the certificate propagation has one to
// export; a format that cannot make them keeps none (its signer then fails
// alone and is not judged).
void ProvideKey(const std::string& reader, const Model& model)
{
    try {
        cci::CCardHandle card(reader);
        cci::CKeyPairHandle keyed;
        // Comes before the search and the creation below, so that both run on a logged-in
        // connection.
        card->Pin(0)->Verify(Secure(model.pin));
        for (const cci::CContainerHandle& container : card->ContainerList())
            for (const cci::CKeyPairHandle& pair : {container->ExchangeKeyPair(), container->SignatureKeyPair()})
                if (!keyed && pair && pair->PrivateKey())
                    keyed = pair;
        // The key is generated on the card before it is attached to the new container's signature
        // pair, where the signer's search then finds it.
        if (!keyed) {
            cci::CContainerHandle container(card, 1);
            container->SetName("Side by side");
            cci::CPrivateKeyHandle key(card, 2);
            key->SetSign(true);
            key->GenerateKeyPair(3, scu::Blob{0x01, 0x00, 0x01});
            keyed = container->SignatureKeyPair();
            keyed->SetPrivateKey(key);
        }
        // Also reached by a card that brought its own key. If this part throws, a key made above
        // stays, so such a card can still sign.
        if (!keyed->Certificate()) {
            cci::CCertificateHandle certificate(card, 1);
            dynamic_cast<cci::CCompressedValue&>(*certificate).SetValue(gscistest::TestIdentity(0).certificate);
            keyed->SetCertificate(certificate);
        }
    } catch (...) {
        // No key, or no certificate, on this card.
    }
}

} // namespace

const std::vector<Case>& Cases() { return AllCases(); }

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "iso7816-15-pki"
// becomes "iso7816_15_pki". Names that differ only in these two characters would collide.
std::string TestName(const Case& c)
{
    std::string name = c.model.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

Outcome Run(const std::string& reader, const std::filesystem::path& image, const Model& model, int milliseconds)
{
    Outcome outcome;
    // Rounds 0, 1 and 2, so a writer that succeeds alone ends with "Side by side 2".
    const GoesOn fewRounds = [](int round) { return round < 3; };
    // Appends its dot before it looks for the stop file, so the file size counts the rounds asked
    // for: five dots mean four rounds done and a fifth begun. The round number plays no part.
    auto untilStopped = [](const char* program) -> GoesOn {
        return [program](int) {
            std::ofstream(ProgressFile(program), std::ios::app) << '.';
            return !std::filesystem::exists(StopFile());
        };
    };
    using Body = std::function<int(const GoesOn&, bool, const Send&)>;
    // The order matters twice: the shared phase picks programs by index, and in the lone phase the
    // writer precedes the poller, whose token query is then checked against the writer's last
    // round.
    const Body programs[] = {
        [&](const GoesOn& goesOn, bool, const Send& send) { return Signer(reader, model, goesOn, send); },
        [&](const GoesOn& goesOn, bool, const Send& send) { return Writer(reader, model, goesOn, send); },
        [&](const GoesOn& goesOn, bool final, const Send& send) { return Poller(reader, image, goesOn, final, send); },
        [&](const GoesOn& goesOn, bool, const Send& send) { return Propagator(goesOn, send); },
    };
    InstallPropagation();

    // Done in a child that has ended before the first program starts, so its connection and login
    // are gone by then.
    iop::testing::CChild([&](const Send&) {
        ProvideKey(reader, model);
        return 0;
    }).Wait();

    // Alone, one after the other.
    std::filesystem::remove(LastWriteFile());
    // Collect returns only after the child has ended, so no two programs of this phase overlap.
    for (const Body& program : programs) {
        iop::testing::CChild child([&](const Send& send) { return program(fewRounds, false, send); });
        Tallies alone;
        Collect(child, alone, outcome);
        for (const auto& [op, tally] : alone)
            outcome.alone[op] = tally;
    }

    // Side by side: the poller first, so that it is warm while the others work.
    std::filesystem::remove(StopFile());
    std::filesystem::remove(DoneFile());
    // The writer counts from 0 again. A leftover 2 from the lone phase would make the poller
    // reject the new label "Side by side 0".
    std::filesystem::remove(LastWriteFile());
    const char* names[] = {"signer", "writer", "poller", "propagation"};
    // Progress is appended, so dots of an earlier run would count as rounds of this one.
    for (const char* name : names)
        std::filesystem::remove(ProgressFile(name));
    // The only program started with the final flag, which makes it stay after the stop and take
    // the last reading.
    iop::testing::CChild poller([&](const Send& send) { return programs[2](untilStopped("poller"), true, send); });
    iop::testing::CChild signer([&](const Send& send) { return programs[0](untilStopped("signer"), false, send); });
    iop::testing::CChild writer([&](const Send& send) { return programs[1](untilStopped("writer"), false, send); });
    iop::testing::CChild propagation(
        [&](const Send& send) { return programs[3](untilStopped("propagation"), false, send); });
    // The run lasts its time and until every program has gone some rounds
    // beside the others (bounded: a starved program shows in the tallies).
    constexpr std::uintmax_t kRounds = 5;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(30);
    auto rounds = [](const char* name) {
        std::error_code missing;
        // A program that has not asked for its first round has no file yet. On an error this
        // overload returns the largest uintmax_t, which would pass for plenty of rounds, hence the
        // explicit 0.
        const std::uintmax_t size = std::filesystem::file_size(ProgressFile(name), missing);
        return missing ? 0 : size;
    };
    // With 1500 milliseconds the run lasts at least 1.5 seconds, goes on until each program has
    // its five dots, and ends after 30 seconds whatever happens.
    while (std::chrono::steady_clock::now() < deadline &&
           (std::chrono::steady_clock::now() < start + std::chrono::milliseconds(milliseconds) ||
            std::any_of(std::begin(names), std::end(names), [&](const char* name) { return rounds(name) < kRounds; })))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(StopFile()) << "stop\n";
    Collect(signer, outcome.together, outcome);
    Collect(writer, outcome.together, outcome);
    Collect(propagation, outcome.together, outcome);
    // Must follow the three collections above: only then is the last write over and the label the
    // poller reads final. The poller is collected after it because it waits for this file.
    std::ofstream(DoneFile()) << "done\n";
    Collect(poller, outcome.together, outcome);
    return outcome;
}

std::string Report(const Outcome& outcome)
{
    std::string text = "certificates a propagation exports: " + std::to_string(outcome.propagated) + "\n";
    for (const auto& [op, tally] : outcome.together) {
        const auto alone = outcome.alone.find(op);
        // Shows successes out of runs: three runs with one failure read "2/3". An operation that
        // turned up only side by side is shown as "not run" alone.
        text += op + ": alone " +
                (alone == outcome.alone.end()
                     ? std::string("not run")
                     : std::to_string(alone->second.runs - alone->second.failures) + "/" +
                           std::to_string(alone->second.runs)) +
                ", side by side " + std::to_string(tally.runs - tally.failures) + "/" + std::to_string(tally.runs) +
                (tally.failures ? " (" + tally.firstFailure + ")" : "") + "\n";
    }
    return text;
}

// Returns void because the ASSERT macros leave the function with a plain return; the checks after
// a failed one are skipped.
void Expect(const Outcome& outcome, const Model& model)
{
    std::printf("%s side by side:\n%s", model.name.c_str(), Report(outcome).c_str());
    for (const auto& [op, alone] : outcome.alone) {
        // Only what succeeded in each lone run is judged. A card format that cannot do an
        // operation at all is thereby left out and not blamed on the other programs.
        if (alone.runs == 0 || alone.failures != 0)
            continue;
        const auto together = outcome.together.find(op);
        // An operation that worked alone but never ran side by side counts as a failure too;
        // without this the end iterator would be dereferenced.
        ASSERT_NE(together, outcome.together.end()) << op;
        EXPECT_EQ(together->second.failures, 0) << op << ": " << together->second.firstFailure;
    }
    // A poller that gave up early sends neither tallies nor APDUs, and the empty APDU list would
    // then pass the last check without having tested anything.
    ASSERT_NE(outcome.together.find("token info"), outcome.together.end());
    // Empty when no label was confirmed side by side, for example on a card that refuses the
    // write; there is nothing to compare then.
    if (!outcome.lastWrittenLabel.empty()) {
        EXPECT_EQ(outcome.labelSeenAfter, outcome.lastWrittenLabel) << "the poller's next query";
    }
    EXPECT_EQ(outcome.warmApdus, std::vector<std::string>{}) << "APDUs of warm queries";
}

} // namespace sidebyside
