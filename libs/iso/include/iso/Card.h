// The ISO 7816-4 card: its commands and a cache of the current selection, so
// that selecting the file already selected sends nothing.
#pragma once

#include "iso/CardChannel.h"

namespace iso {

class CFileControlInfo;

// What is selected on the card, relative to the application last selected.
struct CardSelection {
    using Bytes = scu::SecureArray<unsigned char>;

    bool valid = false;
    Bytes aid;      // empty: the MF
    Bytes efPath;   // the last EF selected; empty when none
    Bytes dfPath;   // the DF current after the last path selection; empty: the application DF
};

class CCard : public CCardChannel {
public:
    CCard() = default;
    explicit CCard(iop::CSmartCard* card) : CCardChannel(card) {}
    explicit CCard(CCardTransport* card) : CCardChannel(card) {}
    CCard(const CCard&) = default;
    CCard& operator=(const CCard&) = default;
    ~CCard() override = default;

    // The channel's reset; the MF is then current.
    void Reset() override;

    Bytes Select(unsigned char p1, unsigned char p2, const Bytes& data);
    void ManageSecurityEnvironment(unsigned char p1, unsigned char p2, const Bytes& data);
    Bytes GetData(bool odd, unsigned char p1, unsigned char p2, const Bytes& data);
    Bytes GetDataWithLe(bool odd, unsigned char p1, unsigned char p2, int n);
    void PutData(bool odd, unsigned char p1, unsigned char p2, const Bytes& data);
    void Verify(unsigned char reference, const Bytes& data);
    void ChangeReferenceData(unsigned char p1, unsigned char p2, const Bytes& data);
    void ResetRetryCounter(unsigned char p1, unsigned char p2, const Bytes& data);
    Bytes GetChallenge(unsigned char p1, int n);
    Bytes InternalAuthenticate(unsigned char p1, unsigned char p2, const Bytes& data, int n);
    void ExternalAuthenticate(unsigned char p1, unsigned char p2, const Bytes& data);
    Bytes ExternalAuthenticateWithResponse(unsigned char p1, unsigned char p2,
                                           const Bytes& data, int n);
    Bytes PerformSecurityOperation(unsigned char p1, unsigned char p2, const Bytes& data, int n);
    Bytes GenerateAsymmetricKeyPair(unsigned char p1, unsigned char p2, const Bytes& data);
    void CreateFile(unsigned char p1, unsigned char p2, const Bytes& data);
    void DeleteFile(unsigned char p1, unsigned char p2, const Bytes& data);
    void ActivateFile(unsigned char p1, unsigned char p2, const Bytes& data);
    void DeactivateFile(unsigned char p1, unsigned char p2, const Bytes& data);
    void TerminateDF(unsigned char p1, unsigned char p2, const Bytes& data);
    void TerminateEF(unsigned char p1, unsigned char p2, const Bytes& data);

    using CCardChannel::EraseBinary;
    using CCardChannel::ReadBinary;
    using CCardChannel::UpdateBinary;
    Bytes ReadBinary(int offset, int length);
    Bytes ReadBinaryByFileId(int fileId, int offset, int length);
    Bytes ReadBinaryBySfi(int sfi, int offset, int length);
    void UpdateBinary(int offset, const Bytes& data);
    void UpdateBinaryByFileId(int fileId, int offset, const Bytes& data);
    void UpdateBinaryBySfi(int sfi, int offset, const Bytes& data);
    void EraseBinary(int startOffset, int endOffset);
    void EraseBinaryByFileId(int fileId, int startOffset, int endOffset);
    void EraseBinaryBySfi(int sfi, int startOffset, int endOffset);

    // Makes the DF at dfPath current (relative to the application aid; an
    // empty aid is the MF, an empty path the application DF itself).
    void SelectDirectory(const Bytes& aid, const Bytes& dfPath, CFileControlInfo* fci = nullptr);
    // Makes the EF at efPath (relative to the application DF) current.
    void SelectFile(const Bytes& aid, const Bytes& efPath, CFileControlInfo* fci = nullptr);
    // For callers that select behind the cache's back.
    void ForgetSelection();

private:
    Bytes SelectApplication(const Bytes& aid, unsigned char p2);

    CardSelection m_selection;
};

// SELECT, sent once more after a card reset when the card answers 6A 82.
CCard::Bytes SelectWithReset(CCard& card, unsigned char p1, unsigned char p2,
                             const CCard::Bytes& data);

} // namespace iso
