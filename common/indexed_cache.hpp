// CIndexedCache: a lazily filled cache of slots indexed by a small unsigned
// number (a depth, a sample size, a minor-allele count).
#pragma once

#include <utility>
#include <vector>

#include "common/errors.hpp"

/// Growable sequence of slots, each a T with a filled flag. Users ask
/// IsFilled first and fill a missing slot through Slot; Get of a missing
/// slot is an error.
template <typename T>
class CIndexedCache {
public:
    /// The T of slot i; throws CMissedCacheError ("missed cache: <i>") when i
    /// is beyond the slots or the slot is not filled.
    const T& Get(unsigned int i) const
    {
        if (i >= m_Slots.size() || !m_Slots[i].second)
            throw CMissedCacheError({i});
        return m_Slots[i].first;
    }

    /// True when slot i exists and is filled (a Get that would not throw).
    bool IsFilled(unsigned int i) const { return i < m_Slots.size() && m_Slots[i].second; }

    /// Grows the sequence to i + 1 slots if needed (new slots default and
    /// unfilled), marks slot i filled and returns its T for writing. The slot
    /// counts as filled before its content is computed.
    T& Slot(unsigned int i)
    {
        if (i >= m_Slots.size())
            m_Slots.resize(static_cast<size_t>(i) + 1);
        m_Slots[i].second = true;
        return m_Slots[i].first;
    }

    /// Marks slot i unfilled again and resets its T (used when filling it
    /// failed, so that a later request retries instead of reading a partial
    /// value). No effect beyond the slots.
    void Release(unsigned int i)
    {
        if (i < m_Slots.size())
            m_Slots[i] = std::pair<T, bool>();
    }

    /// Number of slots, filled or not.
    size_t Size() const { return m_Slots.size(); }

    /// Removes every slot.
    void Clear() { m_Slots.clear(); }

private:
    std::vector<std::pair<T, bool>> m_Slots;
};
