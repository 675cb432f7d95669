/*
 * Gathers the helpers shared by the control's code: a message box routine that can answer from a
 * remembered value, conversions between text, bytes and hex digits, an error trap, a file test and
 * key input checks. The conversions rest on Asc and Chr, which map characters to Windows-1252
 * codes and back, and on HexStrToByte and ByteToHexStr for single bytes. Bad input mostly raises
 * ax::RuntimeError, and several routines refuse lengths above the 16-bit limit of 32767. The
 * remembered message values are kept per thread.
 */
#include "vrlZeph/modMain.h"

#include "Procedure.h"
#include "MsgBoxMembers.h"
#include "vrlZeph/Zeph.h"

#include "ax/Control.h"
#include "ax/Convert.h"
#include "ax/Dispatch.h"
#include "ax/Runtime.h"
#include "ax/StdControls.h"
#include "win/find.h"

#include <array>
#include <limits>

namespace vrlZeph {
namespace {

// Each thread has its own set, starting at zero, so a value stored or cleared on one thread is not
// seen on another.
thread_local std::array<std::int16_t, kMsgKindCount> t_recordValues{};

QString Member(ax::Control& box, ax::DISPID id, ax::DispEntry::Kind kind)
{
    // The name is looked up by id and kind at run time, so the box's own table decides what its
    // members are called.
    return ax::Lookup(box.Dispids(), id, kind).name;
}

void SetBoxProperty(ax::Control& box, ax::DISPID id, const QVariant& value)
{
    ax::SetProperty(box, Member(box, id, ax::DispEntry::Property), value);
}

// The code points of Windows-1252 from 0x80 to 0x9F.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const char* AnswerText(std::int32_t result)
{
    // The empty entry at 0 lets the results 1 to 7 serve as indexes directly.
    static const char* const names[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
    return result >= 1 && result <= 7 ? names[result] : "";
}

// The preset answer of a record value in a style's row, 0 when the value is no answer.
std::int32_t PresetAnswer(std::int32_t style, std::int16_t value)
{
    // The row is the window style and the column the record value: style 3 with value 1 gives 7
    // (No), with value 2 gives 6 (Yes). The style is not checked here, so callers must pass 0 to
    // 5.
    static const std::int32_t rows[6][4] = {
        {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 2, 1, 0}, {0, 7, 6, 0}, {0, 2, 7, 6}, {0, 5, 4, 3}};
    return value >= 1 && value <= 3 ? rows[style][value] : 0;
}

// The record value of the "ask with check box" mode of a style.
std::int16_t CheckBoxMode(std::int32_t style)
{
    // The mode is the number just after the style's last preset answer, so the two cannot be
    // confused: one answer gives 2, two give 3, three give 4.
    return style == mwsOk ? 2 : style <= mwsYesNo ? 3 : 4;
}

void CheckLength(qsizetype length)
{
    // A length of 32767 passes and 32768 raises the overflow error.
    if (length > std::numeric_limits<std::int16_t>::max())
        throw ax::RuntimeError(ax::errOverflow);
}

} // namespace

void TrapCurrentError(const char* procedure)
{
    try {
        // Rethrows the exception being handled to sort it by type, so this may only be called from
        // inside a catch block; with no exception in flight the program would terminate.
        throw;
    } catch (const ax::RuntimeError& error) {
        ax::Trap(error);
    } catch (const std::exception& error) {
        // Errors of other types are wrapped with the procedure's name, since they carry no
        // run-time error number of their own.
        ax::Trap(ax::RuntimeError(ax::errInternal, kModuleName, std::string(procedure) + ": " + error.what()));
    } catch (...) {
        // Nothing leaves a procedure: an error of a library below the card
        // objects would end the program from the event loop.
        ax::Trap(ax::RuntimeError(ax::errInternal, kModuleName, std::string(procedure) + ": an unexpected error"));
    }
}

std::int16_t& RecordValue(MsgKind kind)
{
    // The reference leads into the calling thread's set, so assigning to the result changes the
    // stored value.
    return t_recordValues[static_cast<std::size_t>(kind)];
}

void ZeroRecordValues()
{
    t_recordValues.fill(0);
}

// ActionValue chooses the path: 0 shows a plain box, a preset value answers without showing one,
// and the check box mode shows the box with the offer to remember the answer. Any other value
// shows nothing and returns 0. Each of these paths then reports to the message log; only mwsNone
// returns before that.
std::int32_t handleMsgBox(Zeph& cvCtl, ax::Control* ksmMsgBox, std::int32_t WindowStyle,
                          std::int16_t& ActionValue, std::int32_t ParentID, std::int16_t ChildID,
                          const QString& Message, std::int32_t icon, std::int32_t style,
                          std::int32_t defaultbutton, const QString& Title, const QString& MsgLogTitle,
                          bool MsgLogError)
{
    return Procedure("handleMsgBox", [&]() -> std::int32_t {
        QString answer;
        std::int32_t result = 0;
        // The current pointer is kept so that both returns can put it back after the default
        // pointer was shown for the box.
        std::int16_t savedPointer = ax::Screen::MousePointer();
        ax::Screen::SetMousePointer(ax::vbDefault);
        if (WindowStyle == mwsNone) {
            ax::Screen::SetMousePointer(savedPointer);
            return 0;
        }
        auto show = [&] {
            if (!ksmMsgBox)
                throw ax::RuntimeError(ax::errNoObject);
            QString method = Member(*ksmMsgBox, kMessageBox, ax::DispEntry::Method);
            // Counts the question as open while the box is up. The destructor lowers the count
            // even when the call throws, and nested questions add up.
            struct Open {
                std::int16_t& count;
                explicit Open(std::int16_t& c) : count(c) { ++count; }
                ~Open() { --count; }
            } open(cvCtl.m_iQuestionsOpen);
            return ax::CallMethod(*ksmMsgBox, method, {Message, icon, style, defaultbutton, Title}).toInt();
        };
        if (WindowStyle >= mwsOk && WindowStyle <= mwsAbortRetryIgnore) {
            if (ActionValue == 0) {
                if (!ksmMsgBox)
                    throw ax::RuntimeError(ax::errNoObject);
                // The same box serves both kinds of question, so a check box text left from an
                // earlier one is cleared first.
                SetBoxProperty(*ksmMsgBox, kCheckboxText, QString());
                result = show();
            } else if (std::int32_t preset = PresetAnswer(WindowStyle, ActionValue); preset != 0) {
                // The remembered answer stands in for the user's: no box is needed, and the log
                // receives the answer's name.
                result = preset;
                answer = AnswerText(preset);
            } else if (ActionValue == CheckBoxMode(WindowStyle)) {
                if (!ksmMsgBox)
                    throw ax::RuntimeError(ax::errNoObject);
                // Unticks the box before showing it; otherwise a tick from an earlier question
                // would be read below as consent to remember this one.
                SetBoxProperty(*ksmMsgBox, kCheckboxValue, 0);
                SetBoxProperty(*ksmMsgBox, kCheckboxText, QString(kRememberText));
                result = show();
                // If no case below finds a matching answer, the value stays in check box mode and
                // the question is asked again next time.
                std::int16_t remembered = ActionValue;
                switch (WindowStyle) {
                case mwsOk: remembered = 1; break;
                case mwsOkCancel:
                    answer = result == 1 ? "OK" : "Cancel";
                    // Stored values must agree with the rows in PresetAnswer: OK is kept as 2 and
                    // Cancel as 1, and any result other than OK counts as Cancel.
                    remembered = result == 1 ? 2 : 1;
                    break;
                case mwsYesNo:
                    answer = result == 6 ? "Yes" : "No";
                    remembered = result == 6 ? 2 : 1;
                    break;
                default:
                    // Searches the style's row backwards from answer to column: Retry (4) in the
                    // last row is found at 2, so 2 is remembered.
                    for (std::int16_t v = 1; v <= 3; ++v)
                        if (PresetAnswer(WindowStyle, v) == result) {
                            answer = AnswerText(result);
                            remembered = v;
                        }
                    break;
                }
                QString valueName = Member(*ksmMsgBox, kCheckboxValue, ax::DispEntry::Property);
                // Only a ticked box changes the caller's ActionValue and reports the new value;
                // without the tick the answer counts just this once.
                if (ax::GetProperty(*ksmMsgBox, valueName).toInt() == 1) {
                    ActionValue = remembered;
                    std::int32_t parent = ParentID;
                    std::int16_t child = ChildID;
                    cvCtl.UpdateMsgRecordProc(parent, child, ActionValue);
                }
            }
        }
        // Copies are handed over, so the caller's texts stay as they are whatever the call does
        // with them.
        QString title = MsgLogTitle, message = Message;
        bool error = MsgLogError;
        cvCtl.MessageLogProc(title, message, answer, error);
        ax::DoEvents();
        ax::Screen::SetMousePointer(savedPointer);
        return result;
    });
}

std::uint8_t Asc(QChar c)
{
    char16_t u = c.unicode();
    // These code points equal their Windows-1252 codes; the rest must be searched in the table,
    // where 0x20AC at index 0 gives 0x80.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<std::uint8_t>(u);
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == u)
            return static_cast<std::uint8_t>(0x80 + i);
    // A character without a Windows-1252 code becomes a question mark, so it does not survive a
    // round trip.
    return '?';
}

QChar Chr(int code)
{
    if (code < 0 || code > 255)
        throw ax::RuntimeError(ax::errInvalidCall);
    // Reverses Asc for all 256 codes: 0x99 reads table entry 25 and gives 0x2122, which Asc turns
    // back into 0x99.
    return code >= 0x80 && code < 0xA0 ? QChar(kHighControls[code - 0x80]) : QChar(static_cast<char16_t>(code));
}

QString AddSpaces(const QString& str, std::int16_t interval)
{
    if (interval <= 0) // no group would ever advance
        throw ax::RuntimeError(ax::errInvalidCall);
    CheckLength(str.size());
    QString result;
    // Each group is followed by a space, the last one too: "ABCD" with interval 2 gives "AB CD ".
    // The last group may be shorter.
    for (qsizetype position = 0; position < str.size(); position += interval)
        result += str.mid(position, interval) + ' ';
    return result;
}

QString AsciiStringToHexString(const QString& strASCII)
{
    QString result;
    result.reserve(strASCII.size() * 2); // no partial copy of a key left behind
    // Two digits per character keep the pairs aligned for decoding: a tab, code 9, becomes "09".
    for (QChar c : strASCII)
        result += PadZeros(QString::number(Asc(c), 16).toUpper(), 2);
    return result;
}

QString ByteToHexString(std::uint8_t B)
{
    QString hex = QString::number(B, 16).toUpper();
    return B <= 15 ? "0" + hex : hex;
}

QString ByteToHexStr(std::uint8_t b)
{
    // Splits the byte into its high and low four bits: 0xB7 gives 11 and 7, hence "B7".
    return HexNumToHexChr(b / 16) + HexNumToHexChr(b % 16);
}

QString ByteArrayToHexString(const std::vector<std::uint8_t>& bArray, bool fAddSpaces)
{
    // The last index is checked, not the size, so 32768 bytes still pass.
    if (!bArray.empty())
        CheckLength(static_cast<qsizetype>(bArray.size()) - 1);
    QString result;
    for (std::size_t i = 0; i < bArray.size(); ++i) {
        // The space goes before each byte but the first, so unlike AddSpaces none trails.
        if (fAddSpaces && i > 0)
            result += ' ';
        result += ByteToHexStr(bArray[i]);
    }
    return result;
}

QString HexNumToHexChr(std::uint8_t hex)
{
    if (hex <= 9)
        return QString::number(hex);
    return Chr('A' + hex - 10);
}

std::uint8_t HexChrToHexNum(const QString& hex)
{
    // This compares text, not numbers. Letters sort after "9" and go on below, while an empty
    // string sorts before it, so hex[0] below always has a character to read.
    if (QString::compare(hex, "9", Qt::CaseSensitive) <= 0) {
        double value = ax::Round(ax::Val(hex));
        if (value < 0 || value > 255)
            throw ax::RuntimeError(ax::errOverflow);
        return static_cast<std::uint8_t>(value);
    }
    // 'A' is 65 and gives 10. Lower-case letters would give values above 15, so callers must pass
    // upper case, as HexStrToByte does.
    int value = Asc(hex[0]) - 55;
    if (value < 0 || value > 255)
        throw ax::RuntimeError(ax::errOverflow);
    return static_cast<std::uint8_t>(value);
}

std::uint8_t HexStrToByte(const QString& str)
{
    QString upper = str.toUpper();
    // "3f" gives 16 * 3 + 15 = 63. Characters after the second are ignored.
    int value = 16 * HexChrToHexNum(upper.mid(0, 1)) + HexChrToHexNum(upper.mid(1, 1));
    if (value > 255)
        throw ax::RuntimeError(ax::errOverflow);
    return static_cast<std::uint8_t>(value);
}

QString HexStringToAsciiString(const QString& strHex)
{
    CheckLength(strHex.size());
    QString result;
    result.reserve(strHex.size() / 2);
    // Takes two digits per character: "41" is 65 and gives 'A'.
    for (qsizetype i = 0; i < strHex.size(); i += 2)
        result += Chr(HexStrToByte(strHex.mid(i, 2)));
    return result;
}

void HexStringToByteArray(QString strHexString, std::vector<std::uint8_t>& bArray, bool fEnforceLength,
                          std::int16_t iForcedLength, const QString& strForcedHexChar)
{
    CheckLength(strHexString.size());
    // Integer division drops an odd last digit when no length is enforced.
    qsizetype count = strHexString.size() / 2;
    if (fEnforceLength) {
        // The enforced length wins both ways: longer text is cut to it and shorter text is filled
        // up at the end.
        count = iForcedLength;
        if (strHexString.size() / 2 < iForcedLength && strForcedHexChar.isEmpty())
            throw ax::RuntimeError(ax::errInvalidCall); // the fill would never reach the length
        // "0102" with length 4 and fill "FF" grows to "0102FFFF". A fill of one character needs
        // two turns for each byte.
        while (strHexString.size() / 2 < iForcedLength) {
            strHexString += strForcedHexChar.left(2);
            CheckLength(strHexString.size());
        }
    }
    // With nothing to convert, bArray keeps its former contents instead of being emptied.
    if (count <= 0)
        return;
    // Converting into a local vector leaves bArray untouched if a digit pair raises an error.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    for (qsizetype k = 0; k < count; ++k)
        bytes[static_cast<std::size_t>(k)] = HexStrToByte(strHexString.mid(2 * k, 2).toUpper());
    bArray = std::move(bytes);
}

bool isHex(const QString& str)
{
    CheckLength(str.size());
    // No upper-cased copy: the text may be a key.
    for (QChar c : str)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    // Empty text counts as hex, so callers that need digits must check the length themselves.
    return true;
}

bool IsPrintable(std::int16_t CharCode)
{
    return CharCode >= 32 && CharCode < 126;
}

QString PadZeros(const QString& str, std::int16_t num)
{
    QString result = str;
    // The width is a minimum: "7" with 2 gives "07", while "123" with 2 stays whole.
    while (result.size() < num)
        result.prepend('0');
    return result;
}

QString StripSpaces(const QString& str)
{
    QString result = str;
    result.remove(' ');
    return result;
}

bool FileExists(const QString& path)
{
    // The path may hold wildcards, since it goes to the file search as a pattern.
    QByteArray pattern = path.toUtf8();
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA(pattern.constData(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool found = false;
    // Goes through the matches until one is an ordinary file; directories, hidden files and system
    // files do not count.
    do
        found = !(data.dwFileAttributes &
                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    while (!found && FindNextFileA(find, &data));
    FindClose(find);
    return found;
}

void changeHexAscii(ax::TextBox& tbox, std::int16_t Index)
{
    // The box's text is a key: each copy is wiped.
    QString text = tbox.Text();
    // The length limit tells what the box holds now: 16 for hex digits, 8 for characters. Index
    // names the form wanted, 0 for characters and 1 for hex; in other combinations the text stays
    // unchanged.
    QString converted = tbox.MaxLength() == 16 && Index == 0  ? HexStringToAsciiString(text)
                        : tbox.MaxLength() == 8 && Index == 1 ? AsciiStringToHexString(text)
                                                              : text;
    // The new limit, 8 or 16, is set before the text so that 16 hex digits are not entered under a
    // limit of 8.
    tbox.SetMaxLength((Index + 1) * 8);
    tbox.SetText(converted);
    qtapp::Wipe(converted);
    qtapp::Wipe(text);
}

QByteArray CheckedAidBytes(const QString& hex)
{
    const QString digits = hex.trimmed();
    // Accepts 5 to 16 whole bytes, written as 10 to 32 digits; anything else gives an empty array.
    // The length is tested first, so isHex cannot raise its overflow error here.
    if (digits.size() < 10 || digits.size() > 32 || digits.size() % 2 != 0 || !isHex(digits))
        return {};
    return QByteArray::fromHex(digits.toLatin1());
}

void HexKeyFilter(std::int16_t& KeyAscii)
{
    std::int16_t code = KeyAscii;
    if (code >= 'a' && code <= 'f')
        code = static_cast<std::int16_t>(code - 'a' + 'A');
    // Codes below 32 pass so that backspace and other control keys go on working. 'c' becomes 'C',
    // while 'g' becomes 0.
    const bool keep = (code >= 0 && code < 32) || (code >= '0' && code <= '9') || (code >= 'A' && code <= 'F');
    KeyAscii = keep ? code : std::int16_t{0};
}

} // namespace vrlZeph
