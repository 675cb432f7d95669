// A simulated card bound to its image file: what a reader drives.
//
// Every exchange first reloads the image when another process rewrote it,
// applies the next injected fault, and saves the image (atomically) when the
// card's persistent state changed. Callers hold the image's lock
// (CImageLock) around an exchange, so that two processes driving one image
// take turns.
#pragma once

#include "cardsim/CardModel.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cardsim {

// Injected faults, read from the file "<image>.faults": one line per fault,
// "<INS in hex, or any> <action> [after N]", applied once each, in order, to
// the next command whose INS matches, once N such commands have passed
// (planned before a run, so nothing needs injecting while a run holds the
// image's lock):
//   status XXXX   answer that status word without executing the command
//   truncate N    execute, but answer only the first N bytes of the response
//   torn N        the card loses power after the first N data bytes of the
//                 command reached its memory: those are kept, no answer
//   silence       the card does not answer (the command is not executed)
struct Fault {
    enum Kind { fkStatus, fkTruncate, fkTorn, fkSilence };
    int ins = -1;  // -1: any command
    Kind kind = fkStatus;
    unsigned value = 0;
    unsigned pass = 0;  // matching commands executed as usual before this one
};

void InjectFault(const std::filesystem::path& image, const Fault& fault);

// A trace of the commands: while the file "<image>.trace" exists, every
// command APDU that reaches the card is appended to it, one line of
// hexadecimal bytes each (PINs included: the image is a test card).
// With answers, "<image>.answers" gets one line for each traced command: its
// response APDU (data and status word) in hexadecimal, empty when the card
// gave none.
void StartTrace(const std::filesystem::path& image, bool withAnswers = false);
std::vector<std::string> ReadTrace(const std::filesystem::path& image);
std::vector<std::string> ReadTraceAnswers(const std::filesystem::path& image);

// The exclusive lock on an image across processes (a lock file beside it).
class CImageLock {
public:
    explicit CImageLock(const std::filesystem::path& image);
    ~CImageLock();
    CImageLock(const CImageLock&) = delete;
    CImageLock& operator=(const CImageLock&) = delete;

    void Lock();
    void Unlock();

private:
    int m_fd;
};

class CSimulatedCard {
public:
    enum class Outcome { Answer, Silence, PowerLost };
    struct Result {
        Outcome outcome = Outcome::Answer;
        Bytes response;  // data || SW1 SW2, for Outcome::Answer
    };

    // Loads the image; ImageError (naming the file) when missing or corrupt.
    explicit CSimulatedCard(std::filesystem::path image);
    ~CSimulatedCard();

    const std::filesystem::path& ImageFile() const { return m_image; }
    Bytes Atr();
    Result Transmit(const std::uint8_t* apdu, std::size_t size);
    void Reset();

    // Writes a model as a new image file.
    static void Create(const std::filesystem::path& image, const CCardModel& model);

private:
    void Refresh();
    void Persist();
    Result Answer(const std::uint8_t* apdu, std::size_t size);

    std::filesystem::path m_image;
    std::unique_ptr<CCardModel> m_model;
    struct stat m_loaded {};
};

} // namespace cardsim
