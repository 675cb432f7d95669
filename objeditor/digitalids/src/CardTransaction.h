// The control's nested card transaction (Zeph::BeginTransaction and
// EndTransaction: the nesting count, the tab strip and the pointer) as the
// digital-ID tree opens and closes it.
#pragma once

namespace vrlZeph {

class Zeph;

void BeginCardTransaction(Zeph& zeph);
void EndCardTransaction(Zeph& zeph);

// Ends the transaction it began on every way out.
class CCardTransaction {
public:
    explicit CCardTransaction(Zeph& zeph) : m_zeph(zeph) { BeginCardTransaction(m_zeph); }
    ~CCardTransaction() { EndCardTransaction(m_zeph); }
    CCardTransaction(const CCardTransaction&) = delete;
    CCardTransaction& operator=(const CCardTransaction&) = delete;

private:
    Zeph& m_zeph;
};

} // namespace vrlZeph
