/*
 * Runs a card model on top of an image file and plays prepared faults into its answers. Transmit
 * reloads the image if it changed on disk, records the command when tracing is on, and lets Answer
 * pass it to the model and save what changed. Faults, trace and answers live in files beside the
 * image, so another process can set them up or read them. The presence of such a file is what
 * switches its feature on.
 */
#include "cardsim/SimulatedCard.h"

#include "win/fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace cardsim {
namespace {

// Appends to the name, so card.img gives card.img.faults in the same folder.
std::filesystem::path FaultFile(const std::filesystem::path& image)
{
    auto file = image;
    file += ".faults";
    return file;
}

// Writes one line in the form ReadFaults parses, such as "a4 status 6982 after 2" or "any
// silence". INS and status are hex, the other numbers decimal.
std::string FormatFault(const Fault& fault)
{
    // Indexed by fault.kind, so the order must match the enum.
    static const char* names[] = {"status", "truncate", "torn", "silence"};
    std::ostringstream out;
    if (fault.ins < 0)
        out << "any";
    else
        out << std::hex << fault.ins;
    out << " " << names[fault.kind];
    if (fault.kind == Fault::fkStatus)
        out << " " << std::hex << fault.value;
    else if (fault.kind != Fault::fkSilence)
        out << " " << std::dec << fault.value;
    // std::hex stays set on the stream. Without std::dec here, a pass count of 16 would be written
    // as 10 and read back as ten.
    if (fault.pass > 0)
        out << " after " << std::dec << fault.pass;
    return out.str();
}

std::vector<Fault> ReadFaults(const std::filesystem::path& file)
{
    std::vector<Fault> faults;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string ins, action;
        // Lines with fewer than two words, such as empty ones, are skipped.
        if (!(words >> ins >> action))
            continue;
        Fault fault;
        fault.ins = ins == "any" ? -1 : static_cast<int>(std::stoul(ins, nullptr, 16));
        if (action == "status") {
            std::string value;
            words >> value;
            fault.kind = Fault::fkStatus;
            fault.value = static_cast<unsigned>(std::stoul(value, nullptr, 16));
        } else if (action == "truncate" || action == "torn") {
            fault.kind = action == "torn" ? Fault::fkTorn : Fault::fkTruncate;
            words >> fault.value;
        } else if (action == "silence") {
            fault.kind = Fault::fkSilence;
        } else {
            throw ImageError("fault file " + file.string() + ": unknown action " + action);
        }
        std::string word;
        // The only thing that may follow an action is "after" and a number.
        if (words >> word) {
            if (word != "after" || !(words >> fault.pass))
                throw ImageError("fault file " + file.string() + ": unreadable line " + line);
        }
        faults.push_back(fault);
    }
    return faults;
}

void WriteFaults(const std::filesystem::path& file, const std::vector<Fault>& faults)
{
    // With no faults left the file goes away, so TakeFault can return without parsing anything.
    if (faults.empty()) {
        std::filesystem::remove(file);
        return;
    }
    auto temp = file;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        for (const auto& fault : faults)
            out << FormatFault(fault) << "\n";
        if (!out)
            throw ImageError("fault file " + file.string() + " cannot be written");
    }
    // The stream was closed at the end of the block above, so the whole text is written out before
    // the rename puts it in place of the old file.
    std::filesystem::rename(temp, file);
}

// The next fault for a command, taken out of the fault file; the first fault
// that matches and still lets commands pass counts this one instead.
std::optional<Fault> TakeFault(const std::filesystem::path& image, std::uint8_t ins)
{
    auto file = FaultFile(image);
    if (::access(file.c_str(), F_OK) != 0)
        return std::nullopt;
    auto faults = ReadFaults(file);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->ins < 0 || it->ins == ins) {
            // A fault that is still counting also keeps later matching ones from acting on this
            // command. With "after 2", two commands pass and the third gets the fault.
            if (it->pass > 0) {
                --it->pass;
                WriteFaults(file, faults);
                return std::nullopt;
            }
            // Copied first, because erase invalidates the iterator.
            Fault fault = *it;
            faults.erase(it);
            WriteFaults(file, faults);
            return fault;
        }
    }
    return std::nullopt;
}

std::filesystem::path TraceFile(const std::filesystem::path& image)
{
    auto file = image;
    file += ".trace";
    return file;
}

std::filesystem::path AnswersFile(const std::filesystem::path& image)
{
    auto file = image;
    file += ".answers";
    return file;
}

// Appends a line to the file when it exists.
void AppendLine(const std::filesystem::path& file, const Bytes& bytes)
{
    // Needed because opening for append would create the file and so switch tracing on.
    if (::access(file.c_str(), F_OK) != 0)
        return;
    std::ofstream(file, std::ios::app) << ToHex(bytes) << "\n";
}

std::vector<std::string> ReadLines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Inode, device, size and modification time to the nanosecond stand in for comparing contents.
bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

void InjectFault(const std::filesystem::path& image, const Fault& fault)
{
    CImageLock lock(image);
    // Held over the read, the addition and the write, so two callers cannot lose each other's
    // fault.
    lock.Lock();
    auto file = FaultFile(image);
    auto faults = ::access(file.c_str(), F_OK) == 0 ? ReadFaults(file) : std::vector<Fault>{};
    faults.push_back(fault);
    WriteFaults(file, faults);
    lock.Unlock();
}

void StartTrace(const std::filesystem::path& image, bool withAnswers)
{
    std::error_code ignored;
    // An answers file left from an earlier trace would otherwise go on growing when withAnswers is
    // false.
    std::filesystem::remove(AnswersFile(image), ignored);
    std::ofstream(TraceFile(image), std::ios::trunc);
    if (withAnswers)
        std::ofstream(AnswersFile(image), std::ios::trunc);
}

std::vector<std::string> ReadTrace(const std::filesystem::path& image) { return ReadLines(TraceFile(image)); }

std::vector<std::string> ReadTraceAnswers(const std::filesystem::path& image)
{
    return ReadLines(AnswersFile(image));
}

// Locks a separate file beside the image. CSimulatedCard's methods do not take this lock
// themselves. flock belongs to the open file, so two CImageLock objects exclude each other even
// within one process.
CImageLock::CImageLock(const std::filesystem::path& image)
{
    auto file = image;
    file += ".lock";
    m_fd = win::OpenRegularFile(file.string(), O_RDWR | O_CREAT, 0600);
    if (m_fd < 0)
        throw ImageError("card image " + image.string() + ": lock file cannot be opened (" +
                         std::strerror(errno) + ")");
}

// Closing the descriptor also drops a lock still held, for example when an exception skipped
// Unlock.
CImageLock::~CImageLock() { ::close(m_fd); }

void CImageLock::Lock()
{
    // A signal can interrupt the wait; it is then started again.
    while (::flock(m_fd, LOCK_EX) != 0)
        if (errno != EINTR)
            throw ImageError(std::string("card image lock failed: ") + std::strerror(errno));
}

void CImageLock::Unlock() { ::flock(m_fd, LOCK_UN); }

// Refresh throws if the image cannot be read, so a constructed card has a model.
CSimulatedCard::CSimulatedCard(std::filesystem::path image) : m_image(std::move(image)) { Refresh(); }

CSimulatedCard::~CSimulatedCard() = default;

void CSimulatedCard::Create(const std::filesystem::path& image, const CCardModel& model)
{
    model.Store().Save(image);
}

// Loads the image again only when the file differs from the one last loaded or saved. A model of
// the same name is restored in place without a reset; another name brings a new model, which is
// reset.
void CSimulatedCard::Refresh()
{
    // Taken before loading: if the file changes in between, the next call sees a difference and
    // loads again.
    struct stat now {};
    if (::stat(m_image.c_str(), &now) != 0)
        throw ImageError("card image " + m_image.string() + ": cannot be read (" + std::strerror(errno) + ")");
    if (m_model && SameFile(now, m_loaded))
        return;
    auto image = CCardImage::Load(m_image);
    if (m_model && m_model->ModelName() == image.model) {
        m_model->Restore(image);
    } else {
        m_model = MakeModel(image, m_image.string());
        m_model->Reset();
    }
    // Set last, so a load that throws is tried again next time.
    m_loaded = now;
}

void CSimulatedCard::Persist()
{
    if (!m_model->TakeChanged())
        return;
    // The stat that follows records our own write, which Refresh would otherwise take for a change
    // from outside.
    m_model->Store().Save(m_image);
    ::stat(m_image.c_str(), &m_loaded);
}

Bytes CSimulatedCard::Atr()
{
    Refresh();
    return m_model->Atr();
}

void CSimulatedCard::Reset()
{
    Refresh();
    m_model->Reset();
}

CSimulatedCard::Result CSimulatedCard::Transmit(const std::uint8_t* apdu, std::size_t size)
{
    Refresh();
    // Decided once, before the command runs, so command and answer are treated alike. Silence and
    // power loss also add a line to the answers, which keeps the two files in step.
    const bool traced = ::access(TraceFile(m_image).c_str(), F_OK) == 0;
    if (traced) {
        Bytes line(apdu, apdu + size);
        CWipeOnExit wiped(line);
        AppendLine(TraceFile(m_image), line);
    }
    Result result = Answer(apdu, size);
    if (traced)
        AppendLine(AnswersFile(m_image), result.response);
    return result;
}

CSimulatedCard::Result CSimulatedCard::Answer(const std::uint8_t* apdu, std::size_t size)
{
    // A command that cannot be parsed is answered without using up a fault.
    auto command = CommandApdu::Parse(apdu, size);
    if (!command)
        return {Outcome::Answer, ResponseApdu(swWrongLength).Encode()};
    CWipeOnExit wiped(command->data);

    auto fault = TakeFault(m_image, command->ins);
    // For silence and status faults the model never sees the command, so nothing on the card
    // changes.
    if (fault && fault->kind == Fault::fkSilence)
        return {Outcome::Silence, {}};
    if (fault && fault->kind == Fault::fkStatus)
        return {Outcome::Answer, ResponseApdu(static_cast<std::uint16_t>(fault->value)).Encode()};
    if (fault && fault->kind == Fault::fkTorn) {
        // Torn: the model runs the command with its data cut short, and the outcome is saved
        // before the reset. With 16 data bytes and a value of 5, the first 5 arrive. The minimum
        // keeps resize from adding bytes.
        command->data.resize(std::min<std::size_t>(command->data.size(), fault->value));
        m_model->Exchange(*command);
        Persist();
        m_model->Reset();
        return {Outcome::PowerLost, {}};
    }

    Bytes response = m_model->Exchange(*command).Encode();
    Persist();
    // The command has run in full and is saved; only the answer is cut. A value of 1 leaves 90 of
    // 90 00.
    if (fault && fault->kind == Fault::fkTruncate)
        response.resize(std::min<std::size_t>(response.size(), fault->value));
    return {Outcome::Answer, response};
}

} // namespace cardsim
