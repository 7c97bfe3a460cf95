// Template grouping of the converter: see template_stream.hpp.
#include "tools/bam2xml/template_stream.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

// Reads travel through Add, which moves the stream position forward, releases the front templates
// that this closes, joins or opens a template, and releases again in case the read completed one.
// The index stores sequence numbers instead of queue slots, so entries stay valid while the front
// is popped: number 7 with m_FrontSeq 5 is slot 2. Finish has to follow the last Add to hand on
// templates still waiting for a mate.
CTemplateStream::CTemplateStream(TSink sink) : m_Sink(std::move(sink)) {}

void CTemplateStream::Add(const std::string& name, int mate, int64_t pos, int64_t matePos,
                          SAlignedRead&& read)
{
    std::vector<SAlignedRead> pieces;
    pieces.push_back(std::move(read));
    Add(name, mate, pos, matePos, std::move(pieces));
}

void CTemplateStream::Add(const std::string& name, int mate, int64_t pos, int64_t matePos,
                          std::vector<SAlignedRead>&& pieces)
{
    assert(pos >= m_Pos);
    assert(mate >= 0 && mate <= 2);
    m_Pos = pos;
    // Needs the new m_Pos, and runs before the lookup so that templates closed by this position
    // are not counted in m_MaxHeld beside the new one.
    x_Release();

    const unsigned bit = mate == 0 ? 0u : 1u << (mate - 1);
    STemplate* tmpl = nullptr;
    // A numbered mate with nothing to wait for skips the lookup and gets a template of its own. A
    // record with mate 0 may join whatever open template has its name, since its empty bit never
    // clashes.
    if (matePos >= 0 || bit == 0) {
        auto it = m_Open.find(name);
        // A number below m_FrontSeq would make the unsigned subtraction wrap to a huge index.
        if (it != m_Open.end() && it->second >= m_FrontSeq) {
            STemplate& cand = m_Queue[it->second - m_FrontSeq];
            // A second record of the same mate belongs to another template
            // that happens to share the name.
            if (x_IsOpen(cand) && (cand.m_Mates & bit) == 0)
                tmpl = &cand;
        }
    }
    if (tmpl == nullptr) {
        m_Queue.emplace_back();
        tmpl = &m_Queue.back();
        tmpl->m_Name = name;
        if (matePos >= 0)
            m_Open[name] = m_FrontSeq + m_Queue.size() - 1;
        else
            tmpl->m_Done = true;
        m_MaxHeld = std::max(m_MaxHeld, m_Queue.size());
    }
    for (SAlignedRead& read : pieces)
        tmpl->m_Reads.push_back(std::move(read));
    tmpl->m_Mates |= bit;
    // The limit is inclusive: with matePos 500 the template stays open while reads at 500 arrive
    // and closes at 501.
    tmpl->m_CloseAfter = std::max(tmpl->m_CloseAfter, matePos);
    if (tmpl->m_Mates == 3u)
        tmpl->m_Done = true;
    x_Release();
}

void CTemplateStream::Finish()
{
    while (!m_Queue.empty()) {
        x_Emit(m_Queue.front());
        m_Queue.pop_front();
        ++m_FrontSeq;
    }
    m_Open.clear();
}

void CTemplateStream::x_Release()
{
    while (!m_Queue.empty() && !x_IsOpen(m_Queue.front())) {
        STemplate& front = m_Queue.front();
        auto it = m_Open.find(front.m_Name);
        // The name may have been reopened under a later number; that newer entry must survive the
        // release of the older template.
        if (it != m_Open.end() && it->second == m_FrontSeq)
            m_Open.erase(it);
        x_Emit(front);
        m_Queue.pop_front();
        ++m_FrontSeq;
    }
}

// Sorting is needed because the pieces of one split record are appended together, so a piece can
// start beyond a mate added later.
void CTemplateStream::x_Emit(STemplate& t)
{
    // Reads came in position order; a stable sort keeps that order for equal starts.
    std::stable_sort(
        t.m_Reads.begin(), t.m_Reads.end(),
        [](const SAlignedRead& a, const SAlignedRead& b) { return a.m_Start < b.m_Start; });
    m_Sink(t.m_Reads);
}
