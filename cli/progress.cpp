// Terminal-only progress notes.
#include "cli/progress.hpp"

#include <unistd.h>

#include <iostream>
#include <sstream>

// Keeps one status line current with terminal control codes, and wraps a likelihood model so that
// each call refreshes the line before the work starts. Clear writes only while a note is showing,
// so repeated calls are harmless. The wrapper leaves its last note standing for its owner to
// clear.
CProgress& CProgress::ForStderr()
{
    // Built on the first call, so the terminal test is made once per run.
    static CProgress s_Progress(std::cerr, isatty(STDERR_FILENO) == 1);
    return s_Progress;
}

void CProgress::Note(const std::string& text)
{
    if (!m_Enabled)
        return;
    // Carriage return and "erase to end of line": the note replaces the last one.
    m_Out << "\r\33[K" << text << std::flush;
    m_Showing = true;
}

void CProgress::Clear()
{
    if (!m_Showing)
        return;
    m_Out << "\r\33[K" << std::flush;
    m_Showing = false;
}

CNotingModel::CNotingModel(CLikelihoodModel& model, CProgress& progress, std::string label,
                           TParamField field, std::string name, std::string firstNote)
    : m_Model(model),
      m_Progress(progress),
      m_Label(std::move(label)),
      m_Field(field),
      m_Name(std::move(name)),
      m_FirstNote(std::move(firstNote))
{
}

double CNotingModel::LogLikelihood(const SParams& params)
{
    std::ostringstream note;
    // The count belongs to this wrapper, and grid calls do not advance it.
    note << m_Label << ": evaluation " << ++m_Count;
    note << ", " << m_Name << ' ' << params.*m_Field;
    if (m_Count == 1 && !m_FirstNote.empty())
        note << ' ' << m_FirstNote;
    m_Progress.Note(note.str());
    return m_Model.LogLikelihood(params);
}

void CNotingModel::LikelihoodGrid(const SParams& params, std::vector<SGridRow>& rows)
{
    m_Progress.Note(m_Label + ": likelihood grid in one pass over the site pairs");
    m_Model.LikelihoodGrid(params, rows);
}
