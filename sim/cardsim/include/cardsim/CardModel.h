// The card model interface: a simulated card answers APDUs over a persistent
// state that lives in a card image.
//
// A new model derives from CCardModel, implements Execute, Store and Restore,
// and registers a factory under its model name (ModelRegistry.cpp). The base
// class does what every card of the suite does alike: it assembles chained
// commands (CLA bit 0x10), hands out long answers in parts with 61 xx and
// GET RESPONSE, answers the serial-number command (80 F2) from the card's
// serial number, stored as the image line "serial value=<hex>", and tracks
// whether the persistent state changed.
#pragma once

#include "cardsim/Apdu.h"
#include "cardsim/CardImage.h"

#include <memory>
#include <string>

namespace cardsim {

class CCardModel {
public:
    virtual ~CCardModel() { DropChain(); }

    // The name under which the model is registered and stored.
    virtual std::string ModelName() const = 0;

    const Bytes& Atr() const { return m_atr; }
    void SetAtr(Bytes atr) { m_atr = std::move(atr); }

    // The card's serial number; a card without one answers 80 F2 with 6A 88.
    const Bytes& SerialNumber() const { return m_serial; }
    void SetSerialNumber(Bytes serial) { m_serial = std::move(serial); }

    // One APDU exchange.
    ResponseApdu Exchange(const CommandApdu& command);

    // Power-on or warm reset: the volatile state (selection, security
    // status, pending answers) starts afresh; the persistent state stays.
    void Reset();

    // True once after the persistent state changed.
    bool TakeChanged();

    // The whole persistent state into an image, and back. Restore replaces
    // the persistent state and keeps what it can of the volatile state.
    CCardImage Store() const;
    void Restore(const CCardImage& image);

protected:
    // A complete command, chained parts joined. The answer may be longer than
    // the command's Ne; the base hands out the rest through GET RESPONSE.
    virtual ResponseApdu Execute(const CommandApdu& command) = 0;
    virtual void OnReset() = 0;
    virtual void StoreLines(std::vector<CImageLine>& lines) const = 0;
    // Raises ImageError (through CImageLine::Fail) on a malformed line.
    virtual void RestoreLines(const std::vector<CImageLine>& lines) = 0;
    // Whether a command with CLA bit 0x10 is a part of a chain (a model whose
    // own class byte has that bit, such as F0, answers false for it).
    virtual bool IsChainPart(const CommandApdu& command) const { return (command.cla & 0x10) != 0; }

    void MarkChanged() { m_changed = true; }

private:
    ResponseApdu SerialNumberAnswer() const;
    // Ends a chain, its parts zeroed.
    void DropChain();

    Bytes m_atr;
    Bytes m_serial;
    bool m_changed = false;
    Bytes m_pending;            // answer bytes waiting for GET RESPONSE
    bool m_chaining = false;
    CommandApdu m_chain;        // chained parts received so far
};

// The model stored in an image, restored from it. An unknown model name
// raises ImageError naming the file.
std::unique_ptr<CCardModel> MakeModel(const CCardImage& image, const std::string& file);

// A T=1 ATR with the given historical bytes (TCK computed).
Bytes MakeAtr(const std::string& historical);

} // namespace cardsim
