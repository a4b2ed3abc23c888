#pragma once
// Planning a pack: the enabled categories with their rows, each one's atlas
// size or why it gets none, where each sprite lands in it, and what an atlas
// to encode needs in memory.

#include "atlasencoder.h"
#include "contenthash.h"
#include "outputnames.h"
#include "packbudget.h"
#include "packmanifest.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace mq::packing {

// One enabled category: its rows, and its atlas or why it gets none.
struct CategoryPlan {
    QString category;
    const std::vector<int> *rows = nullptr;
    QString refused;             // a problem line: no atlas for this category
    bool refusedUpFront = false; // refused already told, before packing began
    int width = 0, height = 0;
    bool packable() const { return refused.isEmpty() && !rows->empty(); }
};

// The enabled categories in map order, each one's rows in table order (found
// in one pass over the table), and the names refused up front.
struct CategoryPlans {
    std::vector<std::vector<int>> rowsOf; // what the plans' rows point at
    std::vector<CategoryPlan> plans;
    OutputNameReport names;
};
void planCategories(CategoryPlans &out);

// "<outputDir>/<category>.png"
QString atlasFilePath(const QString &outputDir, const QString &category);

// Where row i's sprite lands in a w x h atlas, and the part of its region
// that lands there: only that is read.
struct Cut {
    bool visible = false, flipped = false;
    int x = 0, y = 0;                         // the visible part's top-left in the atlas
    long long xr = 0, yr = 0, sw = 0, sh = 0; // the source rectangle (yr up from the file's bottom)
};

// Reads the table through const references only: safe on worker threads.
Cut cutFor(int i, int atlasW, int atlasH);

// The category's metadata rows, in table order: anything in them may change
// the atlas.
ContentHash rowsDigest(const CategoryPlan &p);

// What each plan's atlas needs in memory to be encoded (0 for those not
// encoded). An atlas that cannot fit in the memory the pack may take, even
// alone, is refused here, before anything is allocated for it. manifest is
// null when the pack keeps none.
std::vector<std::uint64_t> measureFootprints(std::vector<CategoryPlan> &plans, const std::vector<char> &unchanged,
                                             const PackManifest *manifest, const AtlasEncoding &opts,
                                             const PipelinePlan &pipeline);

} // namespace mq::packing
