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
    bool ranged = path.Index() != -1 && path.Length() != -1;
    m_impl.reset(new CTransparentFileImpl{card, aid, path, ranged ? path.Index() : 0,
                                          ranged ? path.Length() : fci.FileSize(), fci});
}

CTransparentFile::CTransparentFile(const CTransparentFile& other)
    : m_impl(std::make_unique<CTransparentFileImpl>(*other.m_impl))
{
}

CTransparentFile& CTransparentFile::operator=(const CTransparentFile& other)
{
    if (this != &other)
        *m_impl = *other.m_impl;
    return *this;
}

CTransparentFile::~CTransparentFile() = default;

const CFileControlInfo& CTransparentFile::FileControlInfo() const { return m_impl->fci; }

CTransparentFile::Bytes CTransparentFile::Read()
{
    m_impl->Select();
    return m_impl->card->ReadBinary(m_impl->start, m_impl->length);
}

void CTransparentFile::Write(const Bytes& data)
{
    if (static_cast<std::size_t>(m_impl->start) + data.size() > m_impl->fci.FileSize())
        throw Exception(ccFileTooSmall);
    m_impl->Select();
    m_impl->card->UpdateBinary(m_impl->start, data);
    m_impl->length = static_cast<int>(data.size());
}

void CTransparentFile::ResetRange()
{
    m_impl->start = 0;
    m_impl->length = 0;
}

} // namespace iso
