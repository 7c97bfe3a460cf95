// Groups the converted reads of one contig into templates, one sampled
// chromosome each, while they arrive in ascending position order, and hands
// each template on in order of its first position once no further read can
// join it. Only the templates of the current window are held in memory: those
// still waiting for a mate, and the finished ones queued behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

/// One read as it goes into the XML document.
struct SAlignedRead {
    std::string m_Acc;             ///< query name, with "/1" or "/2" for a mate
    uint32_t m_Start = 0;          ///< 1-based reference position of the first base (SAM's POS)
    std::string m_Bases;           ///< one letter per position: A C G T N, or '-' for a gap
    std::vector<uint8_t> m_Quals;  ///< one q-score per letter
};

/// CTemplateStream: a queue of templates in order of first position with an
/// index by name. A template is finished when both primary mates were seen,
/// when it was opened without a mate to wait for, or when the stream has
/// moved past the position of the last mate it waits for (a mate that was
/// filtered out or lies outside the region never comes). Finished templates
/// leave from the front of the queue, so the output stays in position order.
class CTemplateStream {
public:
    typedef std::vector<SAlignedRead> TChr;
    /// Receives each finished template, reads in ascending start order.
    typedef std::function<void(TChr&)> TSink;

    explicit CTemplateStream(TSink sink);

    /// Adds `read` of template `name`. `pos` is the read's 0-based sort
    /// position and must not decrease from call to call (asserted). `mate`
    /// is 1 or 2 for the primary record of the first or second mate, and 0
    /// for an unpaired read or any other record. `matePos` is the mate's
    /// 0-based position, or -1 when there is no mate to wait for.
    void Add(const std::string& name, int mate, int64_t pos, int64_t matePos, SAlignedRead&& read);
    /// As above for the pieces of one record (a read split at a skipped
    /// region): all go to the same template.
    void Add(const std::string& name, int mate, int64_t pos, int64_t matePos,
             std::vector<SAlignedRead>&& pieces);
    /// Hands on every template still held (end of input).
    void Finish();

    /// Largest number of templates held at once so far.
    size_t GetMaxHeld() const { return m_MaxHeld; }

private:
    struct STemplate {
        std::string m_Name;
        TChr m_Reads;
        int64_t m_CloseAfter = -1;  ///< finished once the stream passes this position
        bool m_Done = false;        ///< finished regardless of position
        unsigned m_Mates = 0;       ///< bit 1: first mate seen, bit 2: second mate seen
    };

    bool x_IsOpen(const STemplate& t) const { return !t.m_Done && t.m_CloseAfter >= m_Pos; }
    void x_Release();
    void x_Emit(STemplate& t);

    TSink m_Sink;
    std::deque<STemplate> m_Queue;                     ///< in order of first position
    std::unordered_map<std::string, uint64_t> m_Open;  ///< name -> sequence number in the queue
    uint64_t m_FrontSeq = 0;                           ///< sequence number of m_Queue.front()
    int64_t m_Pos = -1;                                ///< position of the latest read
    size_t m_MaxHeld = 0;
};
