#pragma once
// Composing an atlas: its sprite files decoded on worker threads, under a
// shared byte budget, and placed on the canvas in table order, so a later
// row still overwrites an earlier one.

#include "changetimetrust.h"
#include "contenthash.h"
#include "image.h"
#include "inputstamps.h"
#include "packplan.h"
#include "unchangedcheck.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace mq::packing {

// Decoded cut-outs in flight share a byte budget, taken in index order so a
// later sprite can never hold what an earlier one waits for. Only the
// waiter whose turn it is gets woken: each index waits on its own of a ring
// of conditions (workers are never more than the ring's size apart).
class InOrderBudget {
public:
    explicit InOrderBudget(std::size_t cap) : m_cap(cap) {}
    void reset()
    {
        std::lock_guard lock(m_m);
        m_next = 0;
        m_inUse = 0;
    }
    void acquire(int index, std::size_t bytes)
    {
        std::unique_lock lock(m_m);
        turnOf(index).wait(lock, [&] { return m_next == index && (m_inUse == 0 || m_inUse + bytes <= m_cap); });
        m_inUse += bytes;
        ++m_next;
        turnOf(m_next).notify_all(); // only that index (or one a ring apart) waits there
    }
    void release(std::size_t bytes)
    {
        std::lock_guard lock(m_m);
        m_inUse -= bytes;
        turnOf(m_next).notify_all();
    }

private:
    std::condition_variable &turnOf(int index) { return m_turns[std::size_t(index) % m_turns.size()]; }

    std::mutex m_m;
    std::array<std::condition_variable, 64> m_turns;
    std::size_t m_cap, m_inUse = 0;
    int m_next = 0;
};

// One decoded cut-out per slot of the decoding pipeline.
struct Decoded {
    Image sub;
    Cut cut;
    QString file;
    QString error;
    ContentHash hash;
    FileStamp stamp;
    ContentHash fileKey;
    std::size_t budget = 0;
    bool ok = false;
    bool trusted = false; // whether stamp may vouch for hash
};

// What decoding and placing keep from one atlas to the next.
struct ComposeState {
    explicit ComposeState(std::size_t cutoutBytes) : budget(cutoutBytes) {}
    std::vector<Decoded> cutouts = std::vector<Decoded>(64);
    InOrderBudget budget;
    QSet<QString> unreadable; // each told once a pack
};

struct ComposeRequest {
    const CategoryPlan *plan = nullptr;
    int threads = 1;
    ChangeTimeTrust *trust = nullptr;
    qint64 packStart = 0; // stamps older than this are kept
    // When given (one flag per atlas row): only the sprites that may paint a
    // flagged row are read and placed; the others count in the inputs at
    // their hash in known, which must hold every visible one.
    const std::vector<std::uint8_t> *rowsWanted = nullptr;
    const QHash<QString, ContentHash> *known = nullptr;
};

struct ComposeReport {
    InputDigest inputs; // the files placed, with their hashes
    bool clean = true;  // every visible sprite could be read
    int read = 0;       // sprites read and placed
    // With known: a sprite read now had another hash (it changed since).
    bool knownDiffers = false;
};

// Paints the plan's sprites on the (all-zero) canvas and marks the rows they
// reach in rowInUse. Files that cannot be read are told in pending, and the
// inputs read or trusted go to stamps.
ComposeReport composeAtlas(const ComposeRequest &request, Image &canvas, std::vector<std::uint8_t> &rowInUse,
                           ComposeState &state, InputStamps &stamps, QStringList &pending);

} // namespace mq::packing
