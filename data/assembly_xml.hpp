// Reading the XML input document into an assembly (libxml2 streaming reader
// with DTD validation) and writing an assembly back as such a document.
#pragma once

#include <iosfwd>

#include "data/assembly.hpp"

/// Fills the (empty) assembly from the document on `in`, validating it
/// against "nuvex_r.dtd" in the working directory, and sorts it. Throws
/// std::runtime_error with the reader's fixed messages ("XML reader says ...",
/// "XML validation failed.", "Unknown nucleotide symbol 'c'", ...).
void LoadAssembly(CAssm& assm, std::istream& in);

/// Writes the assembly as a document of the same form (DOCTYPE naming
/// "nuvex_r.dtd", q-scores in number form).
void DumpAssembly(const CAssm& assm, std::ostream& out);
