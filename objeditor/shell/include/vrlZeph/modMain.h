// The editor's main module: the one message routine, the record values of the
// message kinds, and the hex and text helpers that every tab uses.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace ax {
class Control;
class TextBox;
} // namespace ax

namespace vrlZeph {

class Zeph;

// The set of answers of a message and the meaning of its record value.
enum MsgWindowStyle : std::int32_t {
    mwsNone = 0,
    mwsOk = 1,
    mwsOkCancel = 2,
    mwsYesNo = 3,
    mwsYesNoCancel = 4,
    mwsAbortRetryIgnore = 5,
};

// The group of a message, as the host sees it in UpdateMsgRecord.
enum MsgParentStyle : std::int32_t { ViewWindow = 1, StandardMsg = 2, ErrorMsg = 3, FileMsg = 4 };

// The fourteen message kinds whose answers the host presets.
enum class MsgKind {
    StandardMsg,
    StandardError,
    TimeoutError,
    VerifyUnblockError,
    VerifyPINError,
    PersoMsg,
    NewOldPINMsg,
    UnblockNewPINMsg,
    DeleteCardDataMsg,
    DeleteIdentityObjectMsg,
    ChangeOjectNameMsg,
    InitialPINSet,
    Continue,
    SaveFileMsg,
};
constexpr int kMsgKindCount = 14;

// The record value of a kind: one set per thread, shared by every editor on it.
std::int16_t& RecordValue(MsgKind kind);
void ZeroRecordValues();

// The caption of the check box that the "ask with check box" mode shows.
inline constexpr const char* kRememberText = "In the future, do not show this message.";

// Shows a message through ksmMsgBox (late bound, by the message box's
// dispatch identifiers) or answers it from ActionValue, reports it to the host
// through cvCtl's MessageLog and a remembered answer through UpdateMsgRecord.
// Returns the MessageResults value of the answer, 0 for none. Errors go to the
// error-trap kit and give 0.
std::int32_t handleMsgBox(Zeph& cvCtl, ax::Control* ksmMsgBox, std::int32_t WindowStyle,
                          std::int16_t& ActionValue, std::int32_t ParentID, std::int16_t ChildID,
                          const QString& Message, std::int32_t icon = 0, std::int32_t style = 0,
                          std::int32_t defaultbutton = 0, const QString& Title = {},
                          const QString& MsgLogTitle = {}, bool MsgLogError = false);

// Character codes of the run time's single-byte code page (Windows-1252; the
// five codes it leaves unassigned are the control characters of those numbers).
// A character outside the page has the code of "?".
std::uint8_t Asc(QChar c);
// Error 5 outside 0 to 255.
QChar Chr(int code);

// Hex and text helpers. Where a length, position or bound leaves the signed
// 16-bit range the result is error 6, a byte above 255 error 6, a character
// code above 255 error 5.
QString AddSpaces(const QString& str, std::int16_t interval);
QString AsciiStringToHexString(const QString& strASCII);
QString ByteToHexString(std::uint8_t B);
QString ByteToHexStr(std::uint8_t b);
QString ByteArrayToHexString(const std::vector<std::uint8_t>& bArray, bool fAddSpaces = false);
QString HexNumToHexChr(std::uint8_t hex);
std::uint8_t HexChrToHexNum(const QString& hex);
std::uint8_t HexStrToByte(const QString& str);
QString HexStringToAsciiString(const QString& strHex);
void HexStringToByteArray(QString strHexString, std::vector<std::uint8_t>& bArray, bool fEnforceLength = false,
                          std::int16_t iForcedLength = 8, const QString& strForcedHexChar = {});
bool isHex(const QString& str);
bool IsPrintable(std::int16_t CharCode);
QString PadZeros(const QString& str, std::int16_t num);
QString StripSpaces(const QString& str);
bool FileExists(const QString& path);
// Index 0: ASCII entry (at most 8 characters), 1: hex entry (at most 16 digits).
void changeHexAscii(ax::TextBox& tbox, std::int16_t Index);

// The bytes of an AID given as hex digits (blanks around them dropped), or
// none when the text is no AID of 5 to 16 bytes (also when it is empty): a
// loader AID that gives none selects nothing.
QByteArray CheckedAidBytes(const QString& hex);

// The hex entry of a key box, on a typed character code (a text box gives a
// character's Unicode code): "a" to "f" become upper case; "0" to "9", "A"
// to "F" and the control codes 0 to 31 pass; every other code becomes 0
// (dropped), without an error.
void HexKeyFilter(std::int16_t& KeyAscii);

// The bytes as a QByteArray, for the card calls.
inline QByteArray ToQBytes(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace vrlZeph
