// CAssm_CI: the column iterator. Walks a window of assembly positions,
// keeps a window over the start-sorted read index that only moves forward,
// and builds each position's CColumn on first access into a column store
// shared by all copies of the iterator. The store holds one column per
// position that a read covers (the covered intervals, packed), so its size
// follows the data, not the coordinate range: positions in the gaps between
// reads are served by one empty column per iterator.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "data/assembly.hpp"
#include "data/column.hpp"

class CAssm_CI {
public:
    typedef std::vector<const CRead*> TReadIndex;

    /// Iterator over [start, stop] clamped to the assembly (-1: not given),
    /// standing on the window start. Throws std::runtime_error when the stop
    /// lies below the start or the window lies outside the reads.
    CAssm_CI(const CAssm& assm, int start, int stop);
    /// Copy: same column store and read index, moves on its own. Must not
    /// outlive the assembly.
    CAssm_CI(const CAssm_CI& other) = default;
    CAssm_CI& operator=(const CAssm_CI&) = delete;
    ~CAssm_CI() = default;

    /// m_Pos <= m_Stop.
    bool good() const { return m_Pos <= m_Stop; }
    uint32_t GetPos() const { return m_Pos; }
    uint32_t GetStart() const { return m_Start; }
    uint32_t GetStop() const { return m_Stop; }

    /// Bad-call cap of the columns built from now on: calls with a q-score
    /// below `badQ` are bad, and at most `maxBad` of them are kept per column
    /// (the lowest q-scores go first). Initially 20 and 5. Copies take the
    /// setting of the iterator they are made from.
    void SetCallFilter(int badQ, unsigned int maxBad)
    {
        m_BadQ = badQ;
        m_MaxBad = maxBad;
    }

    /// Moves one position on.
    CAssm_CI& operator++();
    /// Moves to `pos`; asserts m_Pos < pos <= m_Stop.
    void AdvancePast(uint32_t pos);

    /// The column of the current position, built on first access and only
    /// then, also when it ends up without calls (CColumn::m_Built). Building
    /// writes the store that all copies share: not for copies on several
    /// threads at once (they read with FindColumn once the columns are
    /// built). A position no read covers gets the iterator's own empty
    /// column (no calls, eInvariant), valid until the iterator moves, unless
    /// ColumnAt gave it an entry of its own.
    CColumn& GetColumn();
    /// The stored column of the current position as it stands (not built),
    /// or nullptr for a position no read covers. Only reads the shared
    /// store, so copies on several threads may call it at once.
    const CColumn* FindColumn() const;
    /// The store entry of window position `pos` as it stands (not built).
    /// A position no read covers gets an entry of its own on first request
    /// (which writes the shared store, as GetColumn does).
    CColumn& ColumnAt(uint32_t pos);
    /// The first position from the current one on that has a column in the
    /// store (covered by a read, or given an entry by ColumnAt); GetStop() + 1
    /// (as 64 bits) when none is left. Positions before it are gap positions:
    /// walks may account for them at once instead of one by one.
    uint64_t NextStoredPos() const;
    /// Number of columns the shared store holds: one per covered position of
    /// the window, plus those ColumnAt added for uncovered positions.
    size_t StoredColumns() const;

    /// Reads that may cover the current position: [WinBegin, WinEnd).
    TReadIndex::const_iterator WinBegin() const { return m_WinBegin; }
    TReadIndex::const_iterator WinEnd() const { return m_WinEnd; }
    size_t WinSize() const { return static_cast<size_t>(m_WinEnd - m_WinBegin); }

private:
    /// One run of covered positions [m_First, m_Last], stored from m_Offset.
    struct SCovered {
        uint32_t m_First;
        uint32_t m_Last;
        size_t m_Offset;
    };
    /// What every copy shares: the read index and the columns.
    struct SStore {
        TReadIndex m_ReadIndex;
        std::vector<SCovered> m_Covered;          ///< ascending, disjoint, not adjacent
        std::vector<CColumn> m_Columns;           ///< the covered positions' columns, packed
        std::map<uint32_t, CColumn> m_Uncovered;  ///< entries ColumnAt made in the gaps
    };

    void x_UpdateWindow();
    /// The stored column of `pos`, or nullptr for a gap position without one.
    CColumn* x_Find(uint32_t pos) const;

    uint32_t m_Start = 0;
    uint32_t m_Stop = 0;
    std::shared_ptr<SStore> m_Store;
    uint32_t m_Pos = 0;
    TReadIndex::const_iterator m_WinBegin;
    TReadIndex::const_iterator m_WinEnd;
    /// Index in m_Covered of the run last looked up: walks move forward, so
    /// the next position is nearly always in it or the next one.
    mutable size_t m_CoveredHint = 0;
    /// The column handed out for gap positions.
    CColumn m_Empty;
    int m_BadQ = 20;
    unsigned int m_MaxBad = 5;
};

/// Calls `fn(it)` with a copy of `iter` standing on each position of its
/// window, from its current one on, that has a column in the store (the gaps
/// between reads are skipped at once); `fn` may build columns with it.
template <class TFn>
void ForEachStoredPosition(const CAssm_CI& iter, TFn fn)
{
    CAssm_CI it(iter);
    while (it.good()) {
        const uint64_t next = it.NextStoredPos();
        if (next > it.GetStop())
            break;
        if (next > it.GetPos())
            it.AdvancePast(static_cast<uint32_t>(next));
        fn(it);
        if (it.GetPos() == it.GetStop())
            break;
        ++it;
    }
}
