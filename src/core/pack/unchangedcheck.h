#pragma once
// Which atlases are still what packing would write: entry, settings, rows
// and the atlas file's size first (cheap), then the content of every input
// file and of the atlas, on every core. An input whose stamp is the one
// recorded with its hash is taken at that hash; the rest are read.

#include "changetimetrust.h"
#include "contenthash.h"
#include "inputstamps.h"
#include "packmanifest.h"
#include "packplan.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace mq::packing {

// The files an atlas is made of, each once, in the order first read, with
// their content hashes.
class InputDigest {
public:
    // False when the same file gave two hashes (it changed while read).
    void add(const QString &relativePath, const ContentHash &hash)
    {
        const auto it = m_seen.constFind(relativePath);
        if (it == m_seen.cend()) {
            m_seen.insert(relativePath, hash);
            m_order << relativePath;
        } else if (*it != hash) {
            m_consistent = false;
        }
    }
    bool consistent() const { return m_consistent; }
    const ContentHash *find(const QString &relativePath) const
    {
        const auto it = m_seen.constFind(relativePath);
        return it == m_seen.cend() ? nullptr : &*it;
    }
    ContentHash result() const
    {
        ContentHasher h;
        for (const QString &p : m_order) {
            h.add(p);
            h.add(m_seen.value(p));
        }
        return h.result();
    }

private:
    QHash<QString, ContentHash> m_seen;
    QStringList m_order;
    bool m_consistent = true;
};

struct UnchangedCheck {
    const std::vector<CategoryPlan> *plans = nullptr;
    const PackManifest *manifest = nullptr; // the last pack's
    QString outputDir;
    QString settings; // settingsKey of this pack's encoding
    const InputStamps *stampsBefore = nullptr;
    ChangeTimeTrust *trust = nullptr;
    qint64 packStart = 0; // stamps older than this are kept
    int threads = 1;
    InputStamps *stamps = nullptr; // gets the inputs read or trusted now
};

struct UnchangedReport {
    std::vector<char> unchanged; // one per plan
    // Per plan that changed while its atlas file is still the one recorded:
    // every visible input's hash, by relative path (empty for the others),
    // for the repack to find the bands that changed.
    std::vector<QHash<QString, ContentHash>> known;
};

UnchangedReport findUnchanged(const UnchangedCheck &check);

} // namespace mq::packing
