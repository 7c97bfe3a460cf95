// The program's typed errors: one class per kind of failure that a caller
// acts on by kind (a cache miss, parameters outside the model's domain, a
// depth beyond the table). All derive from std::runtime_error, so the entry
// point reports them like every other error, with their exact texts.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

/// A value asked of a cache that does not hold it. what() is "missed cache:
/// <key>", the key's numbers joined by '.' ("missed cache: 7" for an index,
/// "missed cache: 2.1.0.0.0.0.0.0" for a two-locus configuration).
class CMissedCacheError : public std::runtime_error {
public:
    /// `key`: the numbers naming the missing entry, at least one.
    explicit CMissedCacheError(std::vector<unsigned int> key);
    /// The numbers naming the missing entry, in the order of the message.
    const std::vector<unsigned int>& GetKey() const { return m_Key; }

private:
    std::vector<unsigned int> m_Key;
};

/// Parameters at which a likelihood is not defined: negative values, a theta
/// too high for the model, a rho beyond the table. A search treats such a
/// point as one to move away from. Derives from std::range_error.
class CParamDomainError : public std::range_error {
public:
    /// `what` is the message shown when the error ends the run (may be empty).
    explicit CParamDomainError(const std::string& what) : std::range_error(what) {}
};

/// A rho beyond the likelihood table's range; a grid pass stops at the
/// first such grid point.
class CRhoBeyondTableError : public CParamDomainError {
public:
    /// `what`: "Rho value (<rho>) greater than tabulated range".
    explicit CRhoBeyondTableError(const std::string& what) : CParamDomainError(what) {}
};

/// A site pair deeper than the likelihood table can serve. Derives from
/// std::overflow_error.
class CDepthBeyondTableError : public std::overflow_error {
public:
    /// `what`: "Error: supplied two-locus probabilities are too low for
    /// sequence depth (<n>)".
    explicit CDepthBeyondTableError(const std::string& what) : std::overflow_error(what) {}
};
