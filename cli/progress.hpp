// Progress notes for the long phases of a run (reading, pair collection, the
// searches, the grid). They go to standard error only when it is a terminal,
// each overwriting the previous one on the same line, so piped or redirected
// output never changes.
#pragma once

#include <iosfwd>
#include <string>

#include "model/likelihood_model.hpp"

class CProgress {
public:
    /// Notes go to `out` when `enabled`; otherwise every call does nothing.
    CProgress(std::ostream& out, bool enabled) : m_Out(out), m_Enabled(enabled) {}
    /// Clears the line when the last note is still showing.
    ~CProgress() { Clear(); }
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    /// A note on standard error when it is a terminal.
    static CProgress& ForStderr();

    /// Replaces the current note with `text`.
    void Note(const std::string& text);
    /// Removes the current note, if any.
    void Clear();

private:
    std::ostream& m_Out;
    bool m_Enabled;
    bool m_Showing = false;
};

/// A likelihood model that passes every call to another one and notes each
/// evaluation ("<label>: evaluation <n>, <name> <value>") on a CProgress;
/// the first evaluation's note ends with `firstNote` when it is not empty.
class CNotingModel : public CLikelihoodModel {
public:
    /// `field`: the parameter the label names (`name`); `model` is borrowed.
    CNotingModel(CLikelihoodModel& model, CProgress& progress, std::string label, TParamField field,
                 std::string name, std::string firstNote = "");
    double LogLikelihood(const SParams& params) override;
    void LikelihoodGrid(const SParams& params, std::vector<SGridRow>& rows) override;

private:
    CLikelihoodModel& m_Model;
    CProgress& m_Progress;
    std::string m_Label;
    TParamField m_Field;
    std::string m_Name;
    std::string m_FirstNote;
    unsigned long m_Count = 0;
};
