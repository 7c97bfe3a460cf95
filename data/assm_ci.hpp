// CAssm_CI: the column iterator. Walks a window of assembly positions,
// keeps a window over the start-sorted read index that only moves forward,
// and builds each position's CColumn on first access into a table shared by
// all copies of the iterator.
#pragma once

#include <cstdint>
#include <vector>

#include "data/assembly.hpp"
#include "data/column.hpp"

class CAssm_CI {
public:
    typedef std::vector<const CRead*> TReadIndex;

    /// Iterator over [start, stop] clamped to the assembly (-1: not given),
    /// standing on the window start. Throws std::runtime_error when the stop
    /// lies below the start.
    CAssm_CI(const CAssm& assm, int start, int stop);
    /// Non-owning copy: same column table and read index, moves on its own.
    /// Must not outlive the iterator it was taken from.
    CAssm_CI(const CAssm_CI& other);
    CAssm_CI& operator=(const CAssm_CI&) = delete;
    ~CAssm_CI();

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

    /// The column of the current position, built on first access. The table
    /// is shared, so this is const on the iterator.
    CColumn& GetColumn() const;
    /// The table entry of window position `pos` as it stands (not built).
    CColumn& ColumnAt(uint32_t pos) const { return (*m_ColTable)[pos - m_Start]; }

    /// Reads that may cover the current position: [WinBegin, WinEnd).
    TReadIndex::const_iterator WinBegin() const { return m_WinBegin; }
    TReadIndex::const_iterator WinEnd() const { return m_WinEnd; }
    size_t WinSize() const { return static_cast<size_t>(m_WinEnd - m_WinBegin); }

private:
    void x_UpdateWindow();

    bool m_IsCopy = false;
    const std::vector<std::unique_ptr<CChr>>* m_Chrs = nullptr;
    uint32_t m_Start = 0;
    uint32_t m_Stop = 0;
    std::vector<CColumn>* m_ColTable = nullptr;
    uint32_t m_Pos = 0;
    TReadIndex* m_ReadIndex = nullptr;
    TReadIndex::const_iterator m_WinBegin;
    TReadIndex::const_iterator m_WinEnd;
    int m_BadQ = 20;
    unsigned int m_MaxBad = 5;
};
