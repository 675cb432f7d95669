// What the card monitor tells about the readers: the observer interface.
#pragma once

#include "win/winscard.h"

class CCardObserver {
public:
    virtual ~CCardObserver() = default;

    // The reader's state when the watch begins or after the reader list was rebuilt.
    virtual void InitializeState(SCARD_READERSTATEW* reader) = 0;
    virtual void OnCardInsertion(SCARD_READERSTATEW* reader) = 0;
    // The card left, or the reader went away.
    virtual void OnCardRemoval(SCARD_READERSTATEW* reader) = 0;

    // The insertions and removals flags: their meaning is the observer's own.
    bool m_insertions = false;
    bool m_removals = false;
};
