// Reading the XML input document into an assembly (libxml2 streaming reader
// with DTD validation) and writing an assembly back as such a document.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "data/assembly.hpp"

/// The folders where the DTD "nuvex_r.dtd" of the input `inputName` is looked
/// for, in order, without repeats: the working directory ("."), the input
/// file's folder (not for "-", standard input), the installed data folder and
/// the source tree's share/ folder (both compiled in when the build defines
/// them).
std::vector<std::string> DtdSearchDirs(const std::string& inputName);

/// Fills the (empty) assembly from the document on `in`, validating it
/// against "nuvex_r.dtd" taken from the first folder of `dtdDirs` that holds
/// it, and sorts it. The document's DOCTYPE must name "nuvex_r.dtd"; no other
/// file or network resource is ever opened, and a document with an internal
/// DTD subset is refused. Throws std::runtime_error with the reader's fixed
/// messages ("XML reader says ...", "XML validation failed.", "Unknown
/// nucleotide symbol 'c'", ...); a missing DTD gives "XML reader says failed
/// to load external entity "nuvex_r.dtd"" and a line naming every path tried.
/// A <Read> outside any <Chr> or a <Chr> inside another (documents that no
/// DTD check let through) throw instead of losing reads.
void LoadAssembly(CAssm& assm, std::istream& in, const std::vector<std::string>& dtdDirs);

/// LoadAssembly with the DTD from the working directory only.
void LoadAssembly(CAssm& assm, std::istream& in);

/// Writes the assembly as a document of the same form (DOCTYPE naming
/// "nuvex_r.dtd", q-scores in number form).
void DumpAssembly(const CAssm& assm, std::ostream& out);
