// Atlas packing: one RGBA PNG per enabled category, sprites placed where the
// metadata says, turned back when the atlas stores them on their side; with a
// manifest, only the atlases whose inputs changed.
#include "packer.h"

#include "atlascompose.h"
#include "bandpatch.h"
#include "bigalloc.h"
#include "changetimetrust.h"
#include "contenthash.h"
#include "encodequeue.h"
#include "inputfiles.h"
#include "inputstamps.h"
#include "outputnames.h"
#include "packbudget.h"
#include "packmanifest.h"
#include "packplan.h"
#include "parallel.h"
#include "spritehandler.h"
#include "tempfile.h"
#include "unchangedcheck.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

QStringList spriteHandler::packProblems;
std::function<void(const QString &, int, int)> spriteHandler::atlasWritten;
std::function<void(const QString &, int, int)> spriteHandler::packProgress;
bool spriteHandler::packInParallel = true;
std::function<bool()> spriteHandler::packCancelRequested;
bool spriteHandler::packWasCancelled = false;

namespace mq {

namespace {

// Atlases waiting for their encoding may hold at most this many bytes of
// canvas together before placing the next waits for them (the memory the
// process may take can hold it lower still; see packbudget.h).
constexpr std::size_t kPipelineBudget = std::size_t(768) << 20;

} // namespace

using packing::CategoryPlan;
using packing::ComposeState;
using packing::Earlier;
using packing::encode;
using packing::Encoded;
using packing::Job;
using packing::Slot;

int PackReport::count(AtlasOutcome outcome) const
{
    return int(
        std::count_if(atlases.cbegin(), atlases.cend(), [&](const PackedAtlas &a) { return a.outcome == outcome; }));
}

PackReport packAtlases(const PackOptions &options)
{
    PackReport report;
    const QString &outputDir = options.outputDir;
    // Enabled categories in map order, and each one's rows in table order,
    // found in one pass over the table.
    packing::CategoryPlans planned;
    packing::planCategories(planned);
    std::vector<CategoryPlan> &plans = planned.plans;
    const OutputNameReport &nameReport = planned.names;
    auto atlasPath = [&](const QString &category) { return packing::atlasFilePath(outputDir, category); };

    // Temporary files of writes killed before they were done: where the
    // system keeps no unnamed ones (FAT, exFAT, FUSE, network shares), they
    // stay until someone removes them. A pack at work now keeps its own.
    removeLeftoverTempFiles(outputDir);

    // Threads, atlases in flight and their memory, for the whole pack.
    const PipelinePlan pipeline = planPipeline({options.parallel, coreCount(), memoryHeadroom()});
    if (pipeline.oneHeapArena)
        keepHeapToOneArena();
    const int threads = pipeline.threads;
    AtlasEncoding opts = atlasEncoding(options.priority);
    opts.threads = threads; // never changes the bytes
    const QString settings = settingsKey(opts);

    // The last pack's manifest; what this one writes starts from it, so
    // atlases not packed now keep their entries.
    PackManifest manifest;
    QByteArray manifestBefore;
    // What the inputs held by their stamps, from the last pack (stampsBefore)
    // and from this one (stamps, only files read or trusted now).
    InputStamps stampsBefore, stamps;
    // Only files whose file system keeps a true change time are taken, or
    // kept, by their stamps.
    ChangeTimeTrust trust;
    // Stamps older than this are kept: every file is stamped after it.
    const qint64 packStart = options.stampClock ? options.stampClock : fileClockNow();
    if (options.useManifest) {
        QString fault;
        if (readPackManifest(outputDir, manifest, &fault) == ManifestState::Damaged)
            report.notes << QStringLiteral("%1 %2: packing every atlas.").arg(packManifestPath(outputDir), fault);
        else
            manifestBefore = manifest.toJson();
        fault.clear();
        stampsBefore = readInputStamps(outputDir, &fault);
        if (!fault.isEmpty())
            report.notes
                << QStringLiteral("%1 %2: reading every input file again.").arg(inputStampsPath(outputDir), fault);
    }

    // Which atlases are still what packing would write (see unchangedcheck.h).
    std::vector<char> unchanged(plans.size(), 0);
    // Per plan that changed with its atlas file intact: its inputs' hashes.
    std::vector<QHash<QString, ContentHash>> known(plans.size());
    if (options.useManifest && !options.full && !manifest.entries.isEmpty()) {
        packing::UnchangedReport found = packing::findUnchanged({.plans = &plans,
                                                                 .manifest = &manifest,
                                                                 .outputDir = outputDir,
                                                                 .settings = settings,
                                                                 .stampsBefore = &stampsBefore,
                                                                 .trust = &trust,
                                                                 .packStart = packStart,
                                                                 .threads = threads,
                                                                 .stamps = &stamps});
        unchanged = std::move(found.unchanged);
        known = std::move(found.known);
    }

    // An atlas to encode that cannot fit in the memory the pack may take,
    // even alone, is refused now, before anything is allocated for it.
    const std::vector<std::uint64_t> footprints = packing::measureFootprints(
        plans, unchanged, options.useManifest ? &manifest : nullptr, opts, pipeline);

    // Atlases are encoded on worker threads, several at once when there are
    // cores and memory for it, and written here in order, so the files, the
    // problems and the stop at the first failed write are what one thread
    // would give.
    const std::size_t maxJobs = options.parallel ? std::size_t(pipeline.encoders) : 0;
    std::vector<std::unique_ptr<Slot>> slotPool; // outlive the jobs that use them
    std::vector<Slot *> freeSlots;
    std::deque<Job> jobs;
    std::size_t jobBytes = 0;
    QStringList pending; // problems since the last atlas handed over
    auto flushProblems = [&](const QStringList &lines) {
        for (const QString &line : lines) {
            report.problems << line;
            if (options.problem)
                options.problem(line);
        }
    };
    flushProblems(nameReport.problems);

    // Writes the oldest atlas and reports it. False when it could not be written.
    auto finishOldest = [&]() -> bool {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        jobBytes -= job.bytes;
        flushProblems(job.problemsBefore);
        if (!job.slot) {
            report.atlases << job.atlas;
            if (options.atlasDone)
                options.atlasDone(job.atlas);
            return true;
        }
        const Encoded enc = job.encoded.get();
        QString error = enc.error;
        const std::vector<std::uint8_t> &png = job.slot->png;
        const bool ok = error.isEmpty()
                        && writeFileAtomic(job.atlas.file, png.data(), png.size(), &error, LinkAtTarget::Replace);
        job.entry.size = std::int64_t(png.size());
        job.entry.hash = enc.hash;
        job.atlas.runsCopied = job.slot->runs.copied;
        job.atlas.runs = int(job.slot->runs.after.size());
        if (!job.slot->runs.after.empty()) {
            job.entry.deflater = deflaterVersion();
            job.entry.runs = job.slot->runs.after;
            if (job.slot->runs.bandsAfter.size() == job.entry.bandDigests.size()) {
                job.entry.bandRows = opts.bandRows;
                job.entry.bands = job.slot->runs.bandsAfter;
            }
        }
        if (job.entry.bands.empty())
            job.entry.bandDigests.clear();
        freeSlots.push_back(job.slot);
        manifest.remove(job.atlas.category);
        if (!ok) {
            flushProblems({QStringLiteral("%1: cannot be written (%2)").arg(job.atlas.file, error)});
            return false;
        }
        if (job.recordable)
            manifest.put(job.entry);
        report.atlases << job.atlas;
        if (options.atlasDone)
            options.atlasDone(job.atlas);
        return true;
    };

    ComposeState composing(pipeline.cutoutBytes);
    bool stopped = false;
    // Atlases still to encode: the last one's canvas is not cleared for nothing.
    std::size_t toEncode = 0;
    for (std::size_t n = 0; n < plans.size(); ++n)
        toEncode += plans[n].refused.isEmpty() && plans[n].packable() && !unchanged[n];
    for (std::size_t n = 0; n < plans.size() && !stopped; ++n) {
        const CategoryPlan &plan = plans[n];
        const QString &category = plan.category;
        if (options.cancelRequested && options.cancelRequested()) {
            report.cancelled = true;
            break;
        }
        if (options.progress)
            options.progress(category, int(n), int(plans.size()));
        if (!plan.refused.isEmpty()) {
            if (!plan.refusedUpFront)
                pending << plan.refused;
            manifest.remove(category);
            continue;
        }
        if (!plan.packable())
            continue;

        Job job;
        job.atlas.category = category;
        job.atlas.file = atlasPath(category);
        job.atlas.width = plan.width;
        job.atlas.height = plan.height;
        if (unchanged[n]) {
            job.atlas.outcome = AtlasOutcome::Unchanged;
            job.problemsBefore = std::move(pending);
            pending.clear();
            jobs.push_back(std::move(job));
            while (jobs.size() > maxJobs && !stopped)
                stopped = !finishOldest();
            continue;
        }

        const int atlasW = plan.width, atlasH = plan.height;
        const std::size_t bytes = std::size_t(atlasW) * std::size_t(atlasH) * 4;
        while (!stopped && !jobs.empty() && jobBytes + bytes > kPipelineBudget)
            stopped = !finishOldest();
        // The slots kept and this atlas within the plan's memory: earlier
        // atlases are written first, and then slots no atlas needs now give
        // their memory back. An atlas alone fits (refused above otherwise).
        while (!stopped) {
            Slot *reuse = freeSlots.empty() ? nullptr : freeSlots.back();
            std::uint64_t total = reuse ? 0 : footprints[n];
            for (const std::unique_ptr<Slot> &s : slotPool)
                total += s.get() == reuse ? std::max(s->held, footprints[n]) : s->held;
            if (total <= pipeline.atlasBytes)
                break;
            if (!jobs.empty()) {
                stopped = !finishOldest();
                continue;
            }
            const auto spare = std::find_if(freeSlots.begin(), freeSlots.end(), [&](Slot *s) { return s != reuse; });
            if (spare == freeSlots.end())
                break;
            Slot *const drop = *spare;
            freeSlots.erase(spare);
            slotPool.erase(std::find_if(slotPool.begin(), slotPool.end(),
                                        [&](const std::unique_ptr<Slot> &s) { return s.get() == drop; }));
        }
        if (stopped)
            break;

        Slot *slot = nullptr;
        try {
            if (freeSlots.empty()) {
                slotPool.push_back(std::make_unique<Slot>());
                freeSlots.push_back(slotPool.back().get());
            }
            slot = freeSlots.back();
            slot->shape(atlasW, atlasH);
            slot->held = std::max(slot->held, footprints[n]);
            freeSlots.pop_back();
        } catch (const std::bad_alloc &) {
            pending << QStringLiteral("Category \"%1\": not enough memory for a %2 x %3 atlas; no atlas written")
                           .arg(category)
                           .arg(atlasW)
                           .arg(atlasH);
            manifest.remove(category);
            continue;
        }

        // Runs of the atlas last written here, when the manifest vouches for them.
        Earlier earlier;
        const ManifestEntry *recorded = options.useManifest ? manifest.find(category) : nullptr;
        if (recorded && recorded->settings == settings && recorded->deflater == deflaterVersion()
            && recorded->width == atlasW && recorded->height == atlasH) {
            earlier.file = job.atlas.file;
            earlier.size = recorded->size;
            earlier.hash = recorded->hash;
            earlier.runs = recorded->runs;
        } else {
            recorded = nullptr;
        }
        const bool keep = --toEncode > 0;

        // A repaint of a few sprites: only the bands of rows they reach are
        // placed and filtered again, here, and the other runs are copied
        // (see bandpatch.h). Anything unforeseen means the whole atlas.
        packing::ComposeReport composed;
        std::vector<ContentHash> digests;
        Encoded patched;
        if (recorded && recorded->bandRows == opts.bandRows && !known[n].isEmpty()) {
            const QHash<QString, ContentHash> &hashes = known[n];
            digests = packing::bandDigests(plan, opts.bandRows, [&](const QString &rel) -> const ContentHash * {
                const auto it = hashes.constFind(rel);
                return it == hashes.cend() ? nullptr : &*it;
            });
            packing::BandPatch bands = packing::planBandPatch(*recorded, digests, std::size_t(atlasW) * 4 + 1);
            for (int attempt = 0; attempt < 3 && packing::worthPatching(bands); ++attempt) {
                const std::vector<std::uint8_t> wanted = packing::rowsToPlace(bands.redo, opts.bandRows, atlasH);
                composed = packing::composeAtlas({.plan = &plan,
                                                  .threads = threads,
                                                  .trust = &trust,
                                                  .packStart = packStart,
                                                  .rowsWanted = &wanted,
                                                  .known = &hashes},
                                                 slot->canvas, slot->rowInUse, composing, stamps, pending);
                if (!composed.clean || composed.knownDiffers || !composed.inputs.consistent()) {
                    slot->clear();
                    break;
                }
                earlier.redo = bands.redo;
                earlier.changed = bands.changed;
                earlier.bands = recorded->bands;
                patched = encode(*slot, opts, earlier, keep);
                if (patched.patch == PatchOutcome::Done && patched.error.isEmpty())
                    break;
                if (!keep)
                    slot->clear();
                if (patched.patch != PatchOutcome::NeedsBands)
                    break;
                bands.redo = slot->runs.need;
            }
            earlier.redo.clear();
            earlier.changed.clear();
            earlier.bands.clear();
        }
        const bool isPatched = patched.patch == PatchOutcome::Done && patched.error.isEmpty();
        if (!isPatched) {
            // Sprite files decoded on worker threads, placed here in table order.
            composed = packing::composeAtlas(
                {.plan = &plan, .threads = threads, .trust = &trust, .packStart = packStart}, slot->canvas,
                slot->rowInUse, composing, stamps, pending);
            digests = packing::bandDigests(plan, opts.bandRows,
                                           [&](const QString &rel) { return composed.inputs.find(rel); });
        }
        const packing::InputDigest &inputs = composed.inputs;
        const bool clean = composed.clean;
        job.atlas.spritesRead = composed.read;
        job.slot = slot;
        job.bytes = bytes;
        job.problemsBefore = std::move(pending);
        pending.clear();
        job.recordable = options.useManifest && clean && inputs.consistent();
        if (job.recordable) {
            job.entry.category = category;
            job.entry.settings = settings;
            job.entry.rows = rowsDigest(plan);
            job.entry.inputs = inputs.result();
            job.entry.width = atlasW;
            job.entry.height = atlasH;
            job.entry.bandDigests = digests;
        }
        if (isPatched) {
            std::promise<Encoded> done;
            done.set_value(patched);
            job.encoded = done.get_future();
        } else if (maxJobs == 0) {
            std::promise<Encoded> done;
            done.set_value(encode(*slot, opts, earlier, keep));
            job.encoded = done.get_future();
        } else {
            try {
                job.encoded = std::async(std::launch::async, [slot, opts, earlier, keep] {
                    const CountedWorker counted;
                    return encode(*slot, opts, earlier, keep);
                });
            } catch (const std::system_error &) {
                // No thread to be had (a memory or process limit): encoded
                // here, as on one thread.
                std::promise<Encoded> done;
                done.set_value(encode(*slot, opts, earlier, keep));
                job.encoded = done.get_future();
            }
        }
        jobs.push_back(std::move(job));
        jobBytes += bytes;
        while (!stopped && jobs.size() > maxJobs)
            stopped = !finishOldest();
    }
    while (!stopped && !jobs.empty())
        stopped = !finishOldest();
    if (stopped) {
        report.writeFailed = true;
        // Atlases after the failed one are dropped unwritten; their encoding
        // must end before the slots go.
        for (Job &job : jobs)
            if (job.encoded.valid())
                job.encoded.wait();
        jobs.clear();
    } else {
        flushProblems(pending);
    }

    if (options.useManifest) {
        const QByteArray json = manifest.toJson();
        QString error;
        if (json != manifestBefore
            && !writeFileAtomic(packManifestPath(outputDir), json, &error, LinkAtTarget::Replace))
            flushProblems({QStringLiteral("%1: cannot be written (%2); the next pack repacks the atlases written "
                                          "now")
                               .arg(packManifestPath(outputDir), error)});
        // Only a shortcut: when it cannot be written, the next pack reads
        // every input again.
        if (!(stamps == stampsBefore)
            && !writeFileAtomic(inputStampsPath(outputDir), stamps.toBytes(), &error, LinkAtTarget::Replace))
            report.notes << QStringLiteral("%1: cannot be written (%2); the next pack reads every input file again")
                                .arg(inputStampsPath(outputDir), error);
    }
    return report;
}

} // namespace mq

bool spriteHandler::packSprites(const QString &outputDir)
{
    packProblems.clear();
    packWasCancelled = false;
    mq::PackOptions options;
    options.outputDir = outputDir;
    options.useManifest = false;
    options.parallel = packInParallel;
    options.progress = packProgress;
    options.cancelRequested = packCancelRequested;
    options.problem = [](const QString &line) { packProblems << line; };
    options.atlasDone = [](const mq::PackedAtlas &a) {
        if (atlasWritten)
            atlasWritten(a.category, a.width, a.height);
    };
    const mq::PackReport report = mq::packAtlases(options);
    packWasCancelled = report.cancelled;
    return !report.writeFailed;
}