/*
 * Turns the card's commands into APDUs and remembers what is selected on the card. Most methods
 * only choose the instruction byte and pass the command to one of the CCardChannel execute
 * methods, depending on whether an answer is expected and how long it may be. SelectDirectory and
 * SelectFile compare their target with m_selection and send nothing when it is already selected
 * and no file control information is wanted. That works only while m_selection matches the card,
 * so it is updated after a select has succeeded and dropped when one fails. Select itself does not
 * touch it.
 */
#include "iso/Card.h"

#include "iso/Errors.h"
#include "iso/FileControlInfo.h"

#include "iop/SmartCard.h"

namespace iso {

using Bytes = CCard::Bytes;

namespace {

constexpr unsigned char kCla = 0x00;
constexpr unsigned char kOddIns = 0x01;
constexpr unsigned char kSelectByName = 0x04;
constexpr unsigned char kSelectFileId = 0x00;
// The path starts at the current DF, which is why the select methods below first go back to the
// application when the card may be deeper in the tree.
constexpr unsigned char kSelectPathFromCurrentDF = 0x09;
constexpr unsigned char kReturnFci = 0x00;
constexpr unsigned char kNoResponseData = 0x0C;
// The one status on which SelectWithReset tries again.
constexpr std::uint16_t kFileNotFound = 0x6A82;

CCommandAPDU Command(unsigned char ins, unsigned char p1, unsigned char p2, const Bytes& data)
{
    return CCommandAPDU(kCla, ins, p1, p2, data);
}

// The odd instruction differs in the lowest bit: CA becomes CB and DA becomes DB.
unsigned char OddIf(bool odd, unsigned char ins)
{
    return odd ? ins | kOddIns : ins;
}

// Rejects the small values that the channel would take for the current file or a short identifier.
// The upper limit is left to FileReference, which raises the same error.
int FileIdReference(int fileId)
{
    if (fileId < CCardChannel::kFirstFileId)
        throw Exception(ccInvalidParameter);
    return fileId;
}

// Only the low byte counts, so 0x105 stands for 5. The range check keeps 0 from reaching the
// channel, where it would mean the current file.
int SfiReference(int sfi)
{
    int reference = sfi & 0xFF;
    if (reference < 1 || reference > CCardChannel::kLastSfi)
        throw Exception(ccInvalidParameter);
    return reference;
}

// The file identifier of the master file, selected when no application is named.
const Bytes kMasterFile{0x3F, 0x00};

} // namespace

void CCard::Reset()
{
    // The base class goes first: if the reset fails with an exception, the old record stays.
    CCardChannel::Reset();
    m_selection = CardSelection();
    // After a reset the empty record is a true statement, not an unknown one: an empty aid and
    // empty paths stand for the master file. SelectDirectory with an empty aid and path then
    // returns without a command.
    m_selection.valid = true;
}

Bytes CCard::Select(unsigned char p1, unsigned char p2, const Bytes& data)
{
    return ExecuteMaxResponse(Command(0xA4, p1, p2, data)).Data();
}

void CCard::ManageSecurityEnvironment(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0x22, p1, p2, data));
}

Bytes CCard::GetData(bool odd, unsigned char p1, unsigned char p2, const Bytes& data)
{
    return ExecuteMaxResponse(Command(OddIf(odd, 0xCA), p1, p2, data)).Data();
}

// The low byte of n is the length asked for, and a low byte of 0 asks for 256 bytes. The same
// holds for the other methods that take n.
Bytes CCard::GetDataWithLe(bool odd, unsigned char p1, unsigned char p2, int n)
{
    return ExecuteWithLe(Command(OddIf(odd, 0xCA), p1, p2, Bytes()), n).Data();
}

void CCard::PutData(bool odd, unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(OddIf(odd, 0xDA), p1, p2, data));
}

void CCard::Verify(unsigned char reference, const Bytes& data)
{
    ExecuteNoResponse(Command(0x20, 0x00, reference, data));
}

void CCard::ChangeReferenceData(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0x24, p1, p2, data));
}

void CCard::ResetRetryCounter(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0x2C, p1, p2, data));
}

Bytes CCard::GetChallenge(unsigned char p1, int n)
{
    return ExecuteWithLe(Command(0x84, p1, 0x00, Bytes()), n).Data();
}

Bytes CCard::InternalAuthenticate(unsigned char p1, unsigned char p2, const Bytes& data, int n)
{
    return ExecuteWithLe(Command(0x88, p1, p2, data), n).Data();
}

void CCard::ExternalAuthenticate(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0x82, p1, p2, data));
}

// Sends the same instruction as ExternalAuthenticate but asks for an answer, for exchanges in
// which the card authenticates itself in return.
Bytes CCard::ExternalAuthenticateWithResponse(unsigned char p1, unsigned char p2,
                                              const Bytes& data, int n)
{
    return ExecuteWithLe(Command(0x82, p1, p2, data), n).Data();
}

Bytes CCard::PerformSecurityOperation(unsigned char p1, unsigned char p2, const Bytes& data,
                                      int n)
{
    return ExecuteWithLe(Command(0x2A, p1, p2, data), n).Data();
}

Bytes CCard::GenerateAsymmetricKeyPair(unsigned char p1, unsigned char p2, const Bytes& data)
{
    return ExecuteMaxResponse(Command(0x46, p1, p2, data)).Data();
}

void CCard::CreateFile(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0xE0, p1, p2, data));
}

void CCard::DeleteFile(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0xE4, p1, p2, data));
}

void CCard::ActivateFile(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0x44, p1, p2, data));
}

void CCard::DeactivateFile(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0x04, p1, p2, data));
}

void CCard::TerminateDF(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0xE6, p1, p2, data));
}

void CCard::TerminateEF(unsigned char p1, unsigned char p2, const Bytes& data)
{
    ExecuteNoResponse(Command(0xE8, p1, p2, data));
}

// Works on the file that is selected at the moment, so SelectFile or an equivalent select has to
// come first. The variants by file identifier and by short identifier name the file in the command
// itself.
Bytes CCard::ReadBinary(int offset, int length)
{
    return ReadBinary(kCurrentFile, offset, length);
}

Bytes CCard::ReadBinaryByFileId(int fileId, int offset, int length)
{
    return ReadBinary(FileIdReference(fileId), offset, length);
}

Bytes CCard::ReadBinaryBySfi(int sfi, int offset, int length)
{
    return ReadBinary(SfiReference(sfi), offset, length);
}

void CCard::UpdateBinary(int offset, const Bytes& data)
{
    UpdateBinary(kCurrentFile, offset, data);
}

void CCard::UpdateBinaryByFileId(int fileId, int offset, const Bytes& data)
{
    UpdateBinary(FileIdReference(fileId), offset, data);
}

void CCard::UpdateBinaryBySfi(int sfi, int offset, const Bytes& data)
{
    UpdateBinary(SfiReference(sfi), offset, data);
}

// An endOffset of -1 erases up to the end of the file; otherwise both offsets go to the card in a
// single command.
void CCard::EraseBinary(int startOffset, int endOffset)
{
    EraseBinary(kCurrentFile, startOffset, endOffset);
}

void CCard::EraseBinaryByFileId(int fileId, int startOffset, int endOffset)
{
    EraseBinary(FileIdReference(fileId), startOffset, endOffset);
}

void CCard::EraseBinaryBySfi(int sfi, int startOffset, int endOffset)
{
    EraseBinary(SfiReference(sfi), startOffset, endOffset);
}

Bytes CCard::SelectApplication(const Bytes& aid, unsigned char p2)
{
    Bytes response = aid.empty() ? SelectWithReset(*this, kSelectFileId, p2, kMasterFile)
                                 : SelectWithReset(*this, kSelectByName, p2, aid);
    // Written only after the select, because SelectWithReset may reset the card and with it the
    // whole record. The valid flag is left to SelectDirectory and SelectFile, which set it once
    // their last step has succeeded.
    m_selection.aid = aid;
    m_selection.efPath.clear();
    m_selection.dfPath.clear();
    return response;
}

void CCard::SelectDirectory(const Bytes& aid, const Bytes& dfPath, CFileControlInfo* fci)
{
    // A path is a row of two-byte file identifiers, so an odd size cannot be one.
    if (dfPath.size() % 2)
        throw Exception(ccInvalidParameter);
    // A request for file control information goes to the card even if the directory is selected,
    // since the answer is not kept.
    if (m_selection.valid && m_selection.aid == aid && m_selection.dfPath == dfPath && !fci)
        return;
    try {
        // Only the last select of the sequence is asked for file control information: this one
        // when there is no path, otherwise the one that follows.
        Bytes response = SelectApplication(aid, fci && dfPath.empty() ? kReturnFci
                                                                       : kNoResponseData);
        if (!dfPath.empty()) {
            response = Select(kSelectPathFromCurrentDF, fci ? kReturnFci : kNoResponseData, dfPath);
            m_selection.dfPath = dfPath;
        }
        // Parsed inside the try block, so an answer that cannot be parsed also drops the record.
        if (fci)
            *fci = CFileControlInfo(response);
        m_selection.valid = true;
    } catch (...) {
        // The failure may have come between two selects, so neither the old nor the new target is
        // known to be current. Dropping the record makes later calls select from the application
        // again.
        ForgetSelection();
        throw;
    }
}

void CCard::SelectFile(const Bytes& aid, const Bytes& efPath, CFileControlInfo* fci)
{
    if (efPath.size() < 2 || efPath.size() % 2)
        throw Exception(ccInvalidParameter);
    bool sameApplication = m_selection.valid && m_selection.aid == aid;
    if (sameApplication && m_selection.efPath == efPath && !fci)
        return;
    try {
        // The path is sent relative to the current DF. If that is the application itself, the file
        // can be selected directly; if an earlier select went deeper, the application has to be
        // selected again first.
        if (!sameApplication || !m_selection.dfPath.empty())
            SelectApplication(aid, kNoResponseData);
        Bytes response;
        if (m_selection.efPath.empty() || m_selection.efPath != efPath || fci) {
            response = Select(kSelectPathFromCurrentDF, fci ? kReturnFci : kNoResponseData, efPath);
            m_selection.efPath = efPath;
            // Selecting a file also makes its parent the current DF. For the path 50 15 50 31 this
            // records 50 15; for a path of two bytes it records an empty one, so the next file in
            // the application needs no new application select.
            m_selection.dfPath = efPath.substr(0, efPath.size() - 2);
        }
        if (fci)
            *fci = CFileControlInfo(response);
        m_selection.valid = true;
    } catch (...) {
        ForgetSelection();
        throw;
    }
}

void CCard::ForgetSelection() { m_selection = CardSelection(); }

// Tries the select, and after 6A82 resets the card and tries once more, starting from the card's
// initial state. Other errors go straight to the caller, as does a failure of the second attempt.
// The reset also invalidates the secure messaging session and clears what had been verified on the
// card, so callers must expect to authenticate again.
Bytes SelectWithReset(CCard& card, unsigned char p1, unsigned char p2, const Bytes& data)
{
    try {
        return card.Select(p1, p2, data);
    } catch (const iop::CSmartCard::Exception& error) {
        if (error.Status() != kFileNotFound)
            throw;
    }
    card.Reset();
    return card.Select(p1, p2, data);
}

} // namespace iso
