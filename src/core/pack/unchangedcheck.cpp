// Which atlases of the last pack are still what this one would write.
#include "unchangedcheck.h"

#include "parallel.h"
#include "spritehandler.h"

#include <QFileInfo>

#include <new>

namespace mq::packing {

// Narrows the plans in stages. Entry, settings, size and row checks pick the candidates; one
// parallel pass hashes their inputs and atlases; a second compares each candidate with its
// manifest entry; a last loop gathers input hashes for atlases that must be repacked. The pointers
// in check are dereferenced without a null test, so the caller must set them.
UnchangedReport findUnchanged(const UnchangedCheck &check)
{
    const std::vector<CategoryPlan> &plans = *check.plans;
    const PackManifest *manifest = check.manifest;
    ChangeTimeTrust *trust = check.trust;
    const InputStamps *stampsBefore = check.stampsBefore;
    InputStamps *stamps = check.stamps;
    UnchangedReport report;
    std::vector<char> &unchanged = report.unchanged;
    // One char per plan, not vector<bool>: workers below write different elements at the same
    // time, and packed bits would share bytes.
    unchanged.assign(plans.size(), 0);
    report.known.resize(plans.size());
    std::vector<ContentHash> rowHashes(plans.size());
    std::vector<std::size_t> candidates;
    for (std::size_t n = 0; n < plans.size(); ++n) {
        const CategoryPlan &p = plans[n];
        const ManifestEntry *e = p.packable() ? manifest->find(p.category) : nullptr;
        // Tested before rowsDigest, which walks every row of the category. A plan dropped here
        // keeps unchanged at 0 and is packed again.
        if (!e || e->settings != check.settings || e->width != p.width || e->height != p.height)
            continue;
        rowHashes[n] = rowsDigest(p);
        const QFileInfo atlasFile(atlasFilePath(check.outputDir, p.category));
        // A link is never an atlas we wrote: it is replaced.
        if (e->rows == rowHashes[n] && !atlasFile.isSymLink() && atlasFile.isFile() && atlasFile.size() == e->size)
            candidates.push_back(n);
    }
    // Every file to hash once: the candidates' inputs (by their relative
    // paths; the full ones are made on the workers), then their atlases.
    QStringList files;
    QHash<QString, int> fileIndex;
    files.reserve(spriteHandler::spritePath.size());
    fileIndex.reserve(spriteHandler::spritePath.size());
    std::vector<std::vector<int>> filesOf(plans.size()); // in first-read order, visible rows only
    std::vector<std::size_t> lastListedIn;               // by file: the candidate that last listed it, plus one
    for (std::size_t n : candidates) {
        const CategoryPlan &p = plans[n];
        for (int i : *p.rows) {
            // A sprite wholly outside the atlas adds no pixels, so its file is not read. Its
            // metadata still counts through rowsDigest.
            if (!cutFor(i, p.width, p.height).visible)
                continue;
            const QString &rel = std::as_const(spriteHandler::spritePath).at(i);
            auto it = fileIndex.constFind(rel);
            if (it == fileIndex.cend()) {
                it = fileIndex.insert(rel, int(files.size()));
                files << rel;
                lastListedIn.push_back(0);
            }
            // Keeps a file once per candidate without a set for each. If rows 0 and 3 of candidate
            // 2 share a file, the first stores 3 and the second finds 3 and skips; candidate 5
            // then finds 3, not 6, and lists the file again.
            if (lastListedIn[std::size_t(*it)] == n + 1)
                continue;
            lastListedIn[std::size_t(*it)] = n + 1;
            filesOf[n].push_back(*it);
        }
    }
    // Splits the index space: below inputCount lie relative input paths, from it on full atlas
    // paths in candidate order, so candidate c's atlas is at inputCount + c.
    const int inputCount = int(files.size());
    for (std::size_t n : candidates)
        files << atlasFilePath(check.outputDir, plans[n].category);
    std::vector<ContentHash> hashes(std::size_t(files.size()));
    std::vector<char> read(std::size_t(files.size()), 0);
    std::vector<std::int64_t> sizes(std::size_t(files.size()), 0);
    std::vector<FileStamp> fileStamps(static_cast<std::size_t>(inputCount));
    std::vector<ContentHash> fileKeys(static_cast<std::size_t>(inputCount));
    std::vector<char> trusted(static_cast<std::size_t>(inputCount), 0);
    // The atlases first: the largest files, so that no core is left
    // with one at the end.
    const int atlasCount = int(files.size()) - inputCount;
    parallelFor(int(files.size()), check.threads, [&](int order) {
        // With 5 inputs and 2 atlases, orders 0 and 1 give k = 5 and 6, and orders 2 to 6 give k =
        // 0 to 4.
        const int k = order < atlasCount ? inputCount + order : order - atlasCount;
        const std::size_t u = std::size_t(k);
        try {
            if (k >= inputCount) {
                read[u] = hashFile(files[k], hashes[u], sizes[u]);
                return;
            }
            const QString file = spriteHandler::fullPath(files[k]);
            fileKeys[u] = InputStamps::keyOf(file);
            if (stampOf(file, fileStamps[u]) && trust->trusts(file, fileStamps[u])) {
                if (const ContentHash *known = stampsBefore->find(fileKeys[u], fileStamps[u])) {
                    hashes[u] = *known;
                    sizes[u] = fileStamps[u].size;
                    read[u] = 1;
                    trusted[u] = 1;
                    return;
                }
            }
            // Trust is asked again after the read, since the stamp is handed to hashFile by
            // pointer and may differ from the one tested above.
            read[u] = hashFile(file, hashes[u], sizes[u], nullptr, &fileStamps[u]);
            trusted[u] = read[u] && trust->trusts(file, fileStamps[u]);
        } catch (const std::bad_alloc &) {
            // Running out of memory counts as unread, which makes the atlases using this file be
            // repacked instead of ending the pack.
            read[u] = 0;
        }
    });
    // Runs on the calling thread after the workers are done, so stamps needs no lock.
    for (int k = 0; k < inputCount; ++k) {
        const std::size_t u = std::size_t(k);
        if (read[u] && trusted[u] && settledBefore(fileStamps[u], check.packStart))
            stamps->put(fileKeys[u], fileStamps[u], hashes[u]);
    }
    parallelFor(int(candidates.size()), check.threads, [&](int ci) {
        const std::size_t c = std::size_t(ci);
        const std::size_t n = candidates[c];
        const ManifestEntry *e = manifest->find(plans[n].category);
        const std::size_t atlasAt = std::size_t(inputCount) + c;
        bool same = read[atlasAt] && hashes[atlasAt] == e->hash && sizes[atlasAt] == e->size;
        InputDigest digest;
        for (int k : filesOf[n]) {
            same = same && read[std::size_t(k)];
            // The digest depends on order, so files go in as first read. An unread file's hash
            // does no harm here: same is already false.
            digest.add(files[k], hashes[std::size_t(k)]);
        }
        unchanged[n] = same && digest.result() == e->inputs;
    });
    // The atlases to repack whose file is still what was written, with every
    // input read: what their bands were made from is known.
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const std::size_t n = candidates[c];
        const ManifestEntry *e = manifest->find(plans[n].category);
        const std::size_t atlasAt = std::size_t(inputCount) + c;
        if (unchanged[n] || !e->hasBands() || !read[atlasAt] || !(hashes[atlasAt] == e->hash)
            || sizes[atlasAt] != e->size)
            continue;
        QHash<QString, ContentHash> known;
        known.reserve(qsizetype(filesOf[n].size()));
        bool all = true;
        for (int k : filesOf[n]) {
            all = all && read[std::size_t(k)];
            known.insert(files[k], hashes[std::size_t(k)]);
        }
        // All or nothing: one unread input leaves the map empty, so no hash from a failed read is
        // passed on.
        if (all)
            report.known[n] = std::move(known);
    }
    return report;
}

} // namespace mq::packing
