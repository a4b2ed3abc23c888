#pragma once
// An insertion-ordered map from category name to enabled flag. The order is
// the order of the category list, of packing and of the saved state.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace mq {

class CategoryMap {
public:
    // Appends the name (disabled) when missing, like a map's operator[].
    bool &operator[](const QString &name);
    bool value(const QString &name, bool fallback = false) const;
    bool contains(const QString &name) const { return m_index.contains(name); }
    void insert(const QString &name, bool enabled) { (*this)[name] = enabled; }
    void clear();
    qsizetype size() const { return m_names.size(); }
    bool isEmpty() const { return m_names.isEmpty(); }
    const QStringList &keys() const { return m_names; }
    const QString &keyAt(qsizetype i) const { return m_names[i]; }
    bool valueAt(qsizetype i) const { return m_flags[i]; }

private:
    QStringList m_names;
    QList<bool> m_flags;
    QHash<QString, qsizetype> m_index;
};

} // namespace mq
