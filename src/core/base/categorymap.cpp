/*
 * Keeps names and flags in two parallel lists in insertion order, with a hash from each name to
 * its shared position.
 */
#include "categorymap.h"

namespace mq {

bool &CategoryMap::operator[](const QString &name)
{
    auto it = m_index.constFind(name);
    if (it != m_index.constEnd())
        return m_flags[*it];
    // Taken before the append, so the size is the new entry's position.
    m_index.insert(name, m_names.size());
    m_names.append(name);
    m_flags.append(false);
    return m_flags.last();
}

bool CategoryMap::value(const QString &name, bool fallback) const
{
    auto it = m_index.constFind(name);
    return it == m_index.constEnd() ? fallback : m_flags[*it];
}

void CategoryMap::clear()
{
    m_names.clear();
    m_flags.clear();
    m_index.clear();
}

} // namespace mq
