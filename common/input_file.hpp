// Opening the files the program reads (the reads, the likelihood table, the
// spectrum-distribution file) with one set of messages for the ways a name
// can fail: missing or unreadable, a directory, an empty file.
#pragma once

#include <fstream>
#include <istream>
#include <string>

/// Opens `name` for reading into `in`. Throws std::runtime_error "Cannot open
/// input file '<name>'" when it cannot be opened, "Cannot open input file
/// '<name>': it is a directory" for a directory and "Input file '<name>' is
/// empty" for a file without a byte.
void OpenInputFile(const std::string& name, std::ifstream& in);

/// Throws std::runtime_error "<what> is empty" when `in` is at its end before
/// the first byte (standard input, where the size is not known beforehand).
void RequireNonEmpty(std::istream& in, const std::string& what);
