// The spectrum-distribution file: each analysed position's minor-count
// likelihood vector on one line ("<pos>\t<v> <v> ... \n"), saved by one run
// and loaded by a later one instead of being computed again.
#pragma once

#include <iosfwd>
#include <string>

class CAssm_CI;

/// Writes one line per position of `iter`'s window (from its current
/// position to its stop), computing each
/// column's vector when it is still empty (the columns keep them). Throws
/// std::runtime_error "Cannot open output file '<name>'" when the file cannot
/// be created, and "Error writing output file '<name>'" when writing fails.
/// The file is written under a temporary name beside it and renamed when
/// complete: a failed save leaves no partial file under `fileName`.
void SaveFSDist(const CAssm_CI& iter, const std::string& fileName);

/// Reads the file into the columns of `iter`'s window, as the stream form
/// below. Throws
/// std::runtime_error "Cannot open input file '<name>'" when it cannot be
/// opened (with ": it is a directory" for a directory), "Input file '<name>'
/// is empty", and the errors of the stream form below.
void LoadFSDist(CAssm_CI& iter, const std::string& fileName);

/// Writes the lines for the positions from `iter`'s current one to its stop.
void SaveFSDist(const CAssm_CI& iter, std::ostream& out);

/// Reads lines from `in`. A line whose position lies inside the window of
/// `iter` gives that column's vector: the first such line of a position
/// replaces whatever the column held, further lines of the same position
/// append to it. Lines with no readable position, positions outside the
/// window and anything after the last readable number are ignored; a last
/// line without a newline is read too. A value that is negative or not
/// finite ("inf", "nan", 1e999) throws std::runtime_error "Invalid likelihood
/// '<text>' on line <n> of the spectrum-distribution file: it must be a
/// finite number not below 0".
void LoadFSDist(CAssm_CI& iter, std::istream& in);
