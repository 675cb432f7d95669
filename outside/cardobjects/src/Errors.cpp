/*
 * Turns exceptions of the card layers into the numbers, texts and status objects that callers see.
 * Guard runs a body and, on an scu::Exception, asks Convert for the number and text, stores the
 * outcome and throws an ax::RuntimeError. GuardRefusal wraps Guard and catches that error again:
 * when it stands for a card status word, the refusal becomes a plain false.
 */
#include "Errors.h"

#include "ax/Error.h"
#include "cci/Errors.h"
#include "iop/Errors.h"
#include "iop/SmartCard.h"
#include "scu/OsException.h"

#include <cstdio>

namespace cardobjects::detail {
namespace {

std::string TextOr(const char* text, const char* fallback) { return text && *text ? text : fallback; }

std::string Hex4(unsigned value)
{
    // The mask keeps the text at four digits, so it fits the buffer: 0x90 gives "0090".
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04X", value & 0xFFFF);
    return buffer;
}

} // namespace

IOPLib::StatusPtr Success()
{
    return std::make_shared<IOPLib::Status>(true, 0, "The operation completed successfully.");
}

Converted Convert(const scu::Exception& error, bool userPinRule)
{
    if (const auto* refusal = dynamic_cast<const iop::CSmartCard::Exception*>(&error)) {
        const unsigned sw = refusal->Status();
        const std::string cause = TextOr(refusal->DescriptionA(), "The card refused the command.");
        if (userPinRule && sw == 0x6982)
            return {5000, "The user PIN must be verified first.", sw};
        // The status word is added to the base, so 0x6A82 gives 0x80046A82, while lastErrorCode
        // keeps the bare 0x6A82 that GuardRefusal compares.
        return {static_cast<long>(static_cast<std::int32_t>(0x80040000U + sw)), cause + " (" + Hex4(sw) + ")", sw};
    }
    if (error.Facility() == scu::Exception::fcOS) {
        const auto code = static_cast<std::int32_t>(error.Error());
        if (static_cast<std::uint32_t>(code) == 0x80100016U /* SCARD_E_NOT_TRANSACTED: the card went silent */)
            return {57, "Device I/O error: the card does not answer.", kTimeoutCode};
        return {code, TextOr(error.DescriptionA(), "Smart card error."), code};
    }
    if (error.Facility() == scu::Exception::fcCCI) {
        const auto number = static_cast<std::int32_t>(0x80041000U + error.Error());
        return {number, TextOr(error.DescriptionA(), "Card library error."), number};
    }
    const auto number = static_cast<std::int32_t>(0x80042000U + (error.Error() & 0xFFF));
    return {number, TextOr(error.DescriptionA(), "Card I/O error."), number};
}

void Guard(const char* source, bool userPinRule, IOPLib::StatusPtr* lastError, const std::function<void()>& body)
{
    try {
        body();
        if (lastError)
            *lastError = Success();
    } catch (const ax::RuntimeError&) {
        // Already in its final form; lastError keeps the outcome of an earlier call.
        throw;
    } catch (const scu::Exception& e) {
        Converted c = Convert(e, userPinRule);
        if (lastError)
            *lastError = std::make_shared<IOPLib::Status>(false, static_cast<std::int32_t>(c.lastErrorCode),
                                                          QString::fromStdString(c.description));
        throw ax::RuntimeError(c.number, source, c.description);
    }
}

// Card library errors can share the 0x8004 prefix, but their LastError holds the whole number:
// 0x80041005 is not equal to 0x1005, so they are thrown on. A status word matches in both places.
bool GuardRefusal(const char* source, IOPLib::StatusPtr& lastError, const std::function<void()>& body)
{
    try {
        Guard(source, false, &lastError, body);
        return true;
    } catch (const ax::RuntimeError& e) {
        // A card refusal: 0x8004xxxx with the status word in LastError.
        if ((static_cast<std::uint32_t>(e.Number()) & 0xFFFF0000U) == 0x80040000U && lastError &&
            !lastError->Succeeded() && lastError->Code() == static_cast<std::int32_t>(e.Number() & 0xFFFF))
            return false;
        throw;
    }
}

} // namespace cardobjects::detail
