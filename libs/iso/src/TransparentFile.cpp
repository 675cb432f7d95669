/*
 * Reads and writes one transparent file through a CCard that it does not own and that must outlive
 * the object and its copies. The constructor selects the file, checks its kind and fixes a start
 * and length; Read and Write select it again, because the card may have another file selected by
 * then. A default-constructed object has no file and throws ccInvalidState on use.
 */
#include "iso/TransparentFile.h"

#include "iso/Card.h"
#include "iso/Errors.h"

namespace iso {

struct CTransparentFileImpl {
    CCard* card;
    CTransparentFile::Bytes aid;
    CPath path;
    int start;
    int length;
    CFileControlInfo fci;

    void Select() { card->SelectFile(aid, path.EfidOrPath()); }
};

CTransparentFile::CTransparentFile(CCard* card, const Bytes& aid, const CPath& path)
{
    if (!card)
        throw Exception(ccInvalidParameter);
    CFileControlInfo fci;
    card->SelectFile(aid, path.EfidOrPath(), &fci);
    if (fci.FileKind() != fkTransparentFile)
        throw Exception(ccNotTransparentFile);
    // The path must carry both parts; with only one of them the range is the whole file.
    bool ranged = path.Index() != -1 && path.Length() != -1;
    m_impl.reset(new CTransparentFileImpl{card, aid, path, ranged ? path.Index() : 0,
                                          ranged ? path.Length() : fci.FileSize(), fci});
}

CTransparentFile::CTransparentFile() = default;

CTransparentFile::CTransparentFile(const CTransparentFile& other)
{
    *this = other;
}

CTransparentFile& CTransparentFile::operator=(const CTransparentFile& other)
{
    if (this != &other)
        m_impl = other.m_impl ? std::make_unique<CTransparentFileImpl>(*other.m_impl) : nullptr;
    return *this;
}

CTransparentFile::~CTransparentFile() = default;

CTransparentFileImpl& CTransparentFile::Opened() const
{
    if (!m_impl)
        throw Exception(ccInvalidState);
    return *m_impl;
}

const CFileControlInfo& CTransparentFile::FileControlInfo() const { return Opened().fci; }

CTransparentFile::Bytes CTransparentFile::Read()
{
    CTransparentFileImpl& file = Opened();
    file.Select();
    return file.card->ReadBinary(file.start, file.length);
}

void CTransparentFile::Write(const Bytes& data)
{
    CTransparentFileImpl& file = Opened();
    // Checked before the file is selected, so data that does not fit sends nothing to the card.
    if (static_cast<std::size_t>(file.start) + data.size() > file.fci.FileSize())
        throw Exception(ccFileTooSmall);
    file.Select();
    file.card->UpdateBinary(file.start, data);
    // A later Read returns as many bytes as were written here.
    file.length = static_cast<int>(data.size());
}

void CTransparentFile::ResetRange()
{
    CTransparentFileImpl& file = Opened();
    file.start = 0;
    file.length = 0;
}

} // namespace iso
