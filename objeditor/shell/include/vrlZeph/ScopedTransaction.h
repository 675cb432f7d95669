// One transaction level of a card holder (the editor, a card I/O card, a
// derivation's card), begun when made and ended exactly once: at End() or
// when it goes, whichever is first. A holder whose begin answers false holds
// nothing, and nothing is ended. An error of the ending as it goes is
// dropped: the error that ends the procedure is the one reported.
#pragma once

#include <type_traits>

namespace vrlZeph {

template <class Holder>
class ScopedTransaction {
public:
    explicit ScopedTransaction(Holder& holder) : m_holder(holder), m_open(Begin(holder)) {}
    ~ScopedTransaction()
    {
        try {
            End();
        } catch (...) {
        }
    }
    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    bool Begun() const { return m_open; }
    void End()
    {
        if (m_open) {
            m_open = false;
            m_holder.EndTransaction();
        }
    }

private:
    static bool Begin(Holder& holder)
    {
        if constexpr (std::is_void_v<decltype(holder.BeginTransaction())>) {
            holder.BeginTransaction();
            return true;
        } else {
            return static_cast<bool>(holder.BeginTransaction());
        }
    }

    Holder& m_holder;
    bool m_open;
};

} // namespace vrlZeph
