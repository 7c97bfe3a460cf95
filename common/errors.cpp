// Messages of the typed errors.
#include "common/errors.hpp"

#include <utility>

namespace {

/// "missed cache: " and the key's numbers joined by '.'.
std::string s_MissedCacheMessage(const std::vector<unsigned int>& key)
{
    std::string text = "missed cache: ";
    for (size_t i = 0; i < key.size(); ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(key[i]);
    }
    return text;
}

}  // namespace

CMissedCacheError::CMissedCacheError(std::vector<unsigned int> key)
    : std::runtime_error(s_MissedCacheMessage(key)),
      m_Key(std::move(key))
{
}
