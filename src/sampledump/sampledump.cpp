// The synthetic sample dump. Planning (sizes, atlas places, duplicates) is
// cheap and runs first on one thread; painting and encoding the frames is the
// expensive part and is streamed by two workers, one image at a time each.
// Every random choice comes from our own generator, and every pixel from
// integer arithmetic, so a seed gives the same bytes on any build.
#include "sampledump.h"
#include "image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace mq;

namespace {

// ---- random numbers ----

std::uint64_t splitmix(std::uint64_t &state)
{
    // The caller's state is stepped by reference and the result is a scrambled copy of it, so
    // repeated calls on one variable give a sequence. The arithmetic wraps at 64 bits by design of
    // unsigned types.
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Derives a separate seed for each tag and index, so one sprite's pixels do not depend on how many
// numbers were drawn for another. The first splitmix call is made only to step s; its result is
// dropped.
std::uint64_t mixSeed(std::uint64_t seed, std::uint64_t tag, std::uint64_t index)
{
    std::uint64_t s = seed ^ (tag * 0xd1342543de82ef95ull);
    splitmix(s);
    s ^= index * 0x9e3779b97f4a7c15ull;
    return splitmix(s);
}

// xoshiro256**
class Rng {
public:
    explicit Rng(std::uint64_t seed)
    {
        // The seed is a by-value copy, so stepping it here leaves the caller's number alone while
        // each of the four words gets a different value.
        for (auto &v : m_s)
            v = splitmix(seed);
    }
    std::uint64_t next()
    {
        // The result and t are taken from the old words before the updates start. Each update
        // below reads words changed by the ones above it, so swapping lines changes every dump.
        const std::uint64_t result = rotl(m_s[1] * 5, 7) * 9;
        const std::uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = rotl(m_s[3], 45);
        return result;
    }
    // Uniform in [0, n), n < 2^32.
    int below(int n) { return n <= 1 ? 0 : int(((next() >> 32) * std::uint64_t(n)) >> 32); }
    // Uniform in [lo, hi].
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    // below(100) gives 0 to 99, so chance(3) holds for 0, 1 and 2. One number is drawn whatever
    // the outcome.
    bool chance(int percent) { return below(100) < percent; }

private:
    // k must be 1 to 63, since a shift by 64 is undefined; the callers use 7 and 45.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t m_s[4];
};

// These values go into the seeds, so renumbering them changes the output for every seed.
enum Tag : std::uint64_t { TagPlan = 1, TagContent = 2, TagPadding = 3 };

// ---- the plan ----

struct SizeConfig {
    QStringList roots;
    // At most 4, as it indexes kOwnCategory; sharedCategories is bound to kSharedCategory in the
    // same way.
    int categoriesPerRoot;
    int sharedCategories;
    // A goal rather than an exact count: weights are rounded down, each category aims for at least
    // 4, and one that fills up early passes its rest on.
    int sprites;
    int minSide, maxSide;
    int minFrames, maxFrames;
};

// The braces fill SizeConfig by position, so a new field must be added at the same place in all
// three lists. Large leaves the switch and takes the return at the end, which also gives every
// path a result.
SizeConfig configFor(DumpSize size)
{
    switch (size) {
    case DumpSize::Small:
        return {{QStringLiteral("Hornet"), QStringLiteral("Knight"), QStringLiteral("Spells Anim")},
                1,
                1,
                40,
                12,
                48,
                3,
                6};
    case DumpSize::Standard:
        // clang-format off
        return {{QStringLiteral("Enemies"), QStringLiteral("Hornet"), QStringLiteral("Knight"), QStringLiteral("Spells Anim"),
                 QStringLiteral("UI")},
                2, 2, 6000, 40, 200, 3, 16};
        // clang-format on
    case DumpSize::Large: break;
    }
    // clang-format off
    return {{QStringLiteral("Bosses"), QStringLiteral("Charms"), QStringLiteral("Enemies"), QStringLiteral("Grimm Troupe"),
             QStringLiteral("Hornet"), QStringLiteral("Knight"), QStringLiteral("Map"), QStringLiteral("NPCs"),
             QStringLiteral("Spells Anim"), QStringLiteral("UI")},
            4, 4, 30000, 40, 200, 3, 16};
    // clang-format on
}

const char *const kOwnCategory[] = {"Main", "Effects", "Props", "Extra"};
const char *const kSharedCategory[] = {"Shared FX", "Shared Particles", "Shared Props", "Shared Glow"};
// clang-format off
const char *const kAnimWords[] = {"Idle", "Run", "Walk", "Dash", "Jump", "Fall", "Land", "Attack", "Slash",
                                  "Up Slash", "Down Slash", "Cast", "Hurt", "Death", "Turn", "Wall Slide",
                                  "Roar", "Sit", "Look Up", "Look Down", "Fireball", "Scream", "Dive",
                                  "Charge", "Recoil", "Stun", "Spawn", "Burst", "Glow", "Sparkle", "Shield",
                                  "Float", "Sleep", "Wake", "Throw", "Catch", "Spin", "Hop", "Shake", "Fade"};
// clang-format on
const char *const kAnimSuffix[] = {"", "", "", " Antic", " Loop", " End", " Start", " 2", " Air", " Quick"};

constexpr int kGap = 1; // pixels left between sprites in an atlas
constexpr int kMaxAtlas = 4096;
constexpr long long kCategoryAreaBudget = 10'000'000; // keeps every category within one 4096 atlas

// One planned frame. Other parts of the plan are named by index, so the vectors they point into
// must keep their order once sprites exist.
struct Sprite {
    int root = 0;
    int category = 0;
    int anim = 0;
    int frame = 0;
    // Counts from 0 within its category, across all the roots that share it.
    int sid = 0;
    int w = 0, h = 0;
    int padL = 0, padR = 0, padB = 0, padT = 0; // left = sxr, bottom = syr
    // Place in the category's atlas, counted from the bottom left and set by packCategory.
    int sx = 0, sy = 0;
    int channels = 4;
    bool flipped = false;
    bool bleed = false; // stray pixels in the padding, as neighbours leave in real dumps
    bool duplicate = false;
    // Seeds for the region and for the stray pixels. Two sprites with the same content, w and h
    // are painted alike, which is how duplicates are made.
    std::uint64_t content = 0;
    std::uint64_t padding = 0;
    QString path;

    int fileW() const { return padL + w + padR; }
    int fileH() const { return padB + h + padT; }
    // The footprint in the atlas: a flipped sprite lies on its side there, so a 30 x 50 one takes
    // 50 x 30. Packing must use these and not w and h.
    int footW() const { return flipped ? h : w; }
    int footH() const { return flipped ? w : h; }
};

struct Animation {
    int root = 0;
    QString name;
};

// An own category has one root and a shared one has two, between which its animations alternate.
struct Category {
    QString name;
    QList<int> roots;
    int atlasW = 0, atlasH = 0;
};

struct Plan {
    QStringList roots;
    std::vector<Category> categories;
    std::vector<Animation> animations;
    std::vector<Sprite> sprites;
    QList<QStringList> duplicateGroups;
};

// Extent 1000 gives 1024, and so does 1025, because 1024 is not below 1024; 1026 gives 2048. The
// case of 1025 is the one packCategory has to shift for.
int packerSide(int extent)
{
    // The packer's rule: 2^ceil(log2(extent - 1)).
    int side = 1;
    while (side < extent - 1)
        side *= 2;
    return side;
}

// For 1025, p is 1024 with a single bit set, so p & (p - 1) is 0. The test p >= 1 keeps an extent
// of 1 out, since 0 would pass the bit test.
bool isPowerOfTwoPlusOne(int v)
{
    const int p = v - 1;
    return p >= 1 && (p & (p - 1)) == 0;
}

// Shelf packing, tallest first; y counts upwards from the atlas bottom.
// Returns the used height.
int shelfPack(std::vector<Sprite> &sprites, const std::vector<int> &order, int width)
{
    int x = 0, y = 0, shelfH = 0;
    for (int i : order) {
        Sprite &s = sprites[size_t(i)];
        // With x > 0 a sprite wider than the shelf still goes on an empty one instead of opening
        // shelves without end; packCategory skips such widths beforehand.
        if (x > 0 && x + s.footW() > width) {
            y += shelfH + kGap;
            x = 0;
            shelfH = 0;
        }
        s.sx = x;
        s.sy = y;
        x += s.footW() + kGap;
        shelfH = std::max(shelfH, s.footH());
    }
    // y is the floor of the last shelf, so its height is still to be added. An empty order gives
    // 0.
    return y + shelfH;
}

// Places all sprites of category c and sets its atlas size. It must run after their sizes and
// flips are final, because nothing packs again afterwards.
bool packCategory(Plan &plan, int c, QString *error)
{
    std::vector<int> order;
    int widest = 0;
    for (int i = 0; i < int(plan.sprites.size()); ++i) {
        const Sprite &s = plan.sprites[size_t(i)];
        if (s.category != c)
            continue;
        order.push_back(i);
        widest = std::max(widest, s.footW());
    }
    // Stable, so sprites of equal height keep plan order and the layout is the same with any
    // standard library.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return plan.sprites[size_t(a)].footH() > plan.sprites[size_t(b)].footH(); });
    // Try every shelf width and keep the one giving the smallest atlas, the
    // squarer one on ties, as an atlas packer would.
    auto extents = [&](int &extW, int &extH) {
        extW = 0;
        extH = 0;
        for (int i : order) {
            const Sprite &s = plan.sprites[size_t(i)];
            extW = std::max(extW, s.sx + s.footW());
            extH = std::max(extH, s.sy + s.footH());
        }
    };
    int best = -1;
    long long bestArea = 0;
    int bestSkew = 0;
    // Each trial overwrites sx and sy of the whole category, so after the loop they belong to the
    // last width tried and not to the best one.
    for (int width = 4; width <= kMaxAtlas; width *= 2) {
        if (width < widest || shelfPack(plan.sprites, order, width) > kMaxAtlas)
            continue;
        int extW = 0, extH = 0;
        extents(extW, extH);
        // The extra 1 makes the trial agree with the final size: an extent of 1024 still gives
        // 1024, while 1025, which will be shifted to 1026, already counts as 2048 here.
        const int w = packerSide(extW + 1), h = packerSide(extH + 1); // room for the shift below
        const long long atlasArea = (long long)w * h;
        // One of the two integer quotients is 0 unless the sides are equal: 1024 x 1024 gives 0,
        // 2048 x 512 gives 4. On a full tie the narrower shelf stays, as it was tried first.
        const int skew = std::abs(w / h - h / w);
        if (best < 0 || atlasArea < bestArea || (atlasArea == bestArea && skew < bestSkew)) {
            best = width;
            bestArea = atlasArea;
            bestSkew = skew;
        }
    }
    Category &cat = plan.categories[size_t(c)];
    if (best < 0) {
        if (error)
            *error = QStringLiteral("category %1 does not fit in a %2 atlas").arg(cat.name).arg(kMaxAtlas);
        return false;
    }
    // Packs again with the winning width to restore its places.
    shelfPack(plan.sprites, order, best);
    int extW = 0, extH = 0;
    extents(extW, extH);
    // An extent one past a power of two makes the packer drop the outermost
    // line; move the sprites over by one so the atlas holds them whole.
    const int shiftX = isPowerOfTwoPlusOne(extW) ? 1 : 0;
    const int shiftY = isPowerOfTwoPlusOne(extH) ? 1 : 0;
    for (int i : order) {
        plan.sprites[size_t(i)].sx += shiftX;
        plan.sprites[size_t(i)].sy += shiftY;
    }
    cat.atlasW = packerSide(extW + shiftX);
    cat.atlasH = packerSide(extH + shiftY);
    return true;
}

// Names must be unique within a root because each becomes a folder there, so taken is kept per
// root. After nine clashes the attempt number is appended, which ends the loop even when all plain
// combinations are used up.
QString animationName(Rng &rng, QSet<QString> &taken)
{
    const int words = int(std::size(kAnimWords));
    const int suffixes = int(std::size(kAnimSuffix));
    for (int attempt = 0;; ++attempt) {
        // Three of the ten suffixes are empty, so about a third of the names are the bare word.
        QString name = QLatin1String(kAnimWords[rng.below(words)]) + QLatin1String(kAnimSuffix[rng.below(suffixes)]);
        if (attempt > 8)
            name += QLatin1Char(' ') + QString::number(attempt);
        if (!taken.contains(name)) {
            taken.insert(name);
            return name;
        }
    }
}

int sideFor(Rng &rng, const SizeConfig &cfg)
{
    // Most sprites are small and a few large: side = min + span * u^3.
    const int u = rng.below(1024);
    // With sides 40 to 200 and u = 512, 160 * 512 * 512 / 1024 is 40960, times 512 over 1048576 is
    // 20, and the side is 60: half the draws stay at or below that. The order of the divisions
    // affects rounding and so the output.
    const long long span = cfg.maxSide - cfg.minSide;
    return cfg.minSide + int(span * u * u / 1024 * u / (1024 * 1024));
}

void planPadding(Rng &rng, Sprite &s)
{
    // Padding grows with the sprite: a longest side of 200 allows up to 23 pixels, one of 12 only
    // 4.
    const int maxPad = 3 + std::max(s.w, s.h) / 10;
    if (rng.chance(3))
        return; // file is exactly the sprite
    s.padL = rng.chance(12) ? 0 : rng.range(1, maxPad);
    s.padB = rng.chance(12) ? 0 : rng.range(1, maxPad);
    s.padR = rng.range(0, maxPad);
    s.padT = rng.range(0, maxPad);
}

// Gives paintBleed what it relies on, at least two free rows on top or two free columns on the
// right. It can make the file taller, so it has to follow planPadding.
void ensureBleedRoom(Sprite &s)
{
    if (s.padT < 2 && s.padR < 2)
        s.padT = 2;
}

// Draws all choices from one generator in a fixed sequence, so adding, dropping or moving a draw
// changes everything planned after it. Duplicates come after all sprites exist, and packing comes
// last because duplicates take over another sprite's size.
bool makePlan(std::uint64_t seed, DumpSize size, Plan &plan, QString *error)
{
    const SizeConfig cfg = configFor(size);
    Rng rng(mixSeed(seed, TagPlan, std::uint64_t(size)));
    plan.roots = cfg.roots;
    const int nRoots = int(cfg.roots.size());

    for (int r = 0; r < nRoots; ++r)
        for (int k = 0; k < cfg.categoriesPerRoot; ++k)
            plan.categories.push_back({cfg.roots[r] + QLatin1Char(' ') + QLatin1String(kOwnCategory[k]), {r}, 0, 0});
    // Shared categories sit between own ones, as a root's collections interleave.
    for (int k = 0; k < cfg.sharedCategories; ++k) {
        // Steps two roots at a time: with five roots, k = 0 pairs roots 0 and 1, and k = 1 pairs 2
        // and 3.
        const int a = (k * 2) % nRoots;
        const int b = (a + 1) % nRoots;
        Category shared{QLatin1String(kSharedCategory[k]), {a, b}, 0, 0};
        // The k makes up for the shared categories already inserted. In the standard dump, k = 1
        // has a = 2 and lands at 2 * 2 + 1 + 1 = 6, between the two own categories of root 2.
        const size_t at = std::min(plan.categories.size(), size_t(a * cfg.categoriesPerRoot + 1 + k));
        plan.categories.insert(plan.categories.begin() + qsizetype(at), shared);
    }

    std::vector<int> weights;
    int weightSum = 0;
    for (size_t c = 0; c < plan.categories.size(); ++c) {
        weights.push_back(size == DumpSize::Small ? rng.range(80, 120) : rng.range(15, 160));
        weightSum += weights.back();
    }

    std::vector<QSet<QString>> animNames(static_cast<size_t>(nRoots));
    int shortfall = 0; // sprites a full category could not take, passed on to the next
    for (size_t c = 0; c < plan.categories.size(); ++c) {
        const Category &cat = plan.categories[c];
        // A weight of 100 in a sum of 1000 gives 600 of 6000 sprites. The product is taken in long
        // long before dividing, and the last category's shortfall leaves the total above it.
        const int target = std::max(4, int((long long)cfg.sprites * weights[c] / weightSum)) + shortfall;
        int count = 0;
        long long area = 0;
        int sid = 0;
        // The area is checked only between animations, so one that was begun is finished and the
        // budget may be passed by that much.
        for (int a = 0; count < target && area < kCategoryAreaBudget; ++a) {
            Animation anim;
            anim.root = cat.roots[a % cat.roots.size()];
            anim.name = animationName(rng, animNames[size_t(anim.root)]);
            const int animIndex = int(plan.animations.size());
            plan.animations.push_back(anim);
            const int side = sideFor(rng, cfg);
            // Width and height get separate factors of 70 to 130 percent, which varies the
            // proportions. The lower bound is three quarters of minSide, 30 for a minSide of 40.
            const int baseW = std::clamp(side * rng.range(70, 130) / 100, cfg.minSide * 3 / 4, cfg.maxSide);
            const int baseH = std::clamp(side * rng.range(70, 130) / 100, cfg.minSide * 3 / 4, cfg.maxSide);
            // Cut to what is left, so count never passes target and the last animation may have
            // fewer than minFrames.
            const int frames = std::min(rng.range(cfg.minFrames, cfg.maxFrames), std::max(1, target - count));
            for (int f = 0; f < frames; ++f) {
                Sprite s;
                s.root = anim.root;
                s.category = int(c);
                s.anim = animIndex;
                s.frame = f;
                s.sid = sid++;
                // Frames of one animation differ by up to a tenth of the base size, so they look
                // related without being equal.
                s.w = std::max(4, baseW + rng.range(-baseW / 10, baseW / 10));
                s.h = std::max(4, baseH + rng.range(-baseH / 10, baseH / 10));
                s.flipped = rng.chance(20);
                s.bleed = rng.chance(5);
                planPadding(rng, s);
                if (s.bleed)
                    ensureBleedRoom(s);
                // Read before push_back, so the size is this sprite's own index and each one gets
                // its own seeds.
                s.content = mixSeed(seed, TagContent, plan.sprites.size());
                s.padding = mixSeed(seed, TagPadding, plan.sprites.size());
                // Root, animation and frame make the path unique. writeSampleDump creates the same
                // root and animation folders, so the two must be changed together.
                s.path = cfg.roots[anim.root] + QLatin1Char('/') + anim.name + QLatin1Char('/') + QString::number(f)
                         + QStringLiteral(".png");
                plan.sprites.push_back(s);
                area += (long long)(s.w + kGap) * (s.h + kGap);
                ++count;
            }
        }
        shortfall = target - count;
    }

    // Planted duplicates: groups of 2-4 frames of different animations, at
    // least two roots per group, whose regions hold the same pixels. Half of
    // the copies keep their own padding, the others take the source's file
    // size with different stray pixels, so only the region matches.
    const int n = int(plan.sprites.size());
    // 6000 sprites give 100 groups; small dumps still try for 3.
    const int groups = std::max(3, n / 60);
    for (int g = 0; g < groups; ++g) {
        int src = -1;
        // The tries are bounded, so a plan with few free sprites ends the search instead of
        // looping for ever.
        for (int attempt = 0; attempt < 100 && src < 0; ++attempt) {
            const int i = rng.below(n);
            if (!plan.sprites[size_t(i)].duplicate)
                src = i;
        }
        if (src < 0)
            break;
        // This reference stays valid because no sprite is added or removed from here on.
        Sprite &source = plan.sprites[size_t(src)];
        QList<int> members{src};
        const int want = rng.range(2, 4);
        for (int attempt = 0; attempt < 200 && members.size() < want; ++attempt) {
            const int i = rng.below(n);
            const Sprite &t = plan.sprites[size_t(i)];
            if (t.duplicate || members.contains(i))
                continue;
            // Only the second member is held to another root. That alone puts two roots in the
            // group, and later members may come from anywhere.
            if (members.size() == 1 && t.root == source.root)
                continue;
            bool sameAnim = false;
            for (int m : members)
                sameAnim = sameAnim || plan.sprites[size_t(m)].anim == t.anim;
            if (!sameAnim)
                members << i;
        }
        // Nothing has been marked yet, so the source stays free for a later group.
        if (members.size() < 2)
            continue;
        QStringList paths;
        for (int k = 0; k < members.size(); ++k) {
            Sprite &s = plan.sprites[size_t(members[k])];
            s.duplicate = true;
            paths << s.path;
            if (k == 0)
                continue;
            // Size and content seed together fix the painted pixels, so both have to be copied.
            // Flip, root and atlas place stay the copy's own.
            s.w = source.w;
            s.h = source.h;
            s.content = source.content;
            // k = 1 and 3 take this branch. The top padding may be raised for stray pixels and is
            // then written back to the source, so the file sizes stay equal; the opposite bleed
            // flag makes the two files differ outside the region.
            if (k % 2 == 1) {
                // Same file size as the source, different padding content.
                s.padL = source.padL;
                s.padR = source.padR;
                s.padB = source.padB;
                s.padT = source.padT;
                ensureBleedRoom(s);
                source.padT = s.padT;
                s.bleed = !source.bleed;
                if (!s.bleed)
                    source.bleed = true;
            }
        }
        plan.duplicateGroups << paths;
    }

    // A few files without alpha and a few grey+alpha ones; duplicates stay
    // RGBA so their regions compare in one layout.
    const int special = std::max(1, n / 50);
    for (int channels : {3, 2}) {
        int placed = 0;
        // At most 20 tries per wanted file. Sprites already converted are skipped too, so the
        // second kind does not take files from the first.
        for (int attempt = 0; attempt < 20 * special && placed < special; ++attempt) {
            Sprite &s = plan.sprites[size_t(rng.below(n))];
            if (s.duplicate || s.channels != 4)
                continue;
            s.channels = channels;
            ++placed;
        }
    }

    for (int c = 0; c < int(plan.categories.size()); ++c)
        if (!packCategory(plan, c, error))
            return false;
    return true;
}

// ---- painting ----

struct Blob {
    // Coordinates are doubled so that a pixel's centre, 2x + 1, is a whole number.
    int cx, cy, rx, ry; // half-pixel units
    // Reciprocals of the squared radii scaled by 2^40, so the fill loop multiplies instead of
    // dividing for every pixel.
    std::uint64_t invRx2, invRy2;
    int r, g, b;
};

inline int clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Paints a sprite of w x h RGBA pixels: overlapping shaded ellipses lit from
// the top left, a dark outline, a soft edge and mild noise on a transparent
// background. Integer arithmetic only.
void paintSprite(std::uint64_t seed, int w, int h, mq::Image &out, std::vector<std::uint8_t> &layer)
{
    // Everything drawn here comes from this seed, and the number of draws depends on w and h, so
    // equal pixels need equal size as well as equal seed.
    Rng rng(seed);
    out.reset(w, h, 4);
    // 0xff marks a pixel no blob covers; blob numbers stay far below it.
    layer.assign(size_t(w) * size_t(h), 0xff);

    const int W2 = 2 * w, H2 = 2 * h;
    Blob blobs[6];
    // Gives 2 to 6, which is the size of the array above.
    const int nBlobs = 2 + rng.below(5);
    const int baseR = rng.range(40, 220), baseG = rng.range(40, 220), baseB = rng.range(40, 220);
    for (int k = 0; k < nBlobs; ++k) {
        Blob &b = blobs[k];
        // The first blob is large and near the middle, giving the sprite a body; the rest are
        // smaller details that lie over it.
        if (k == 0) {
            b.cx = W2 / 2 + rng.range(-W2 / 16, W2 / 16);
            b.cy = H2 / 2 + rng.range(-H2 / 16, H2 / 16);
            // At w = 100, W2 is 200 and rx falls between 68 and 96 half pixels. The floor of 3
            // keeps the divisions by the radii away from zero.
            b.rx = std::max(3, W2 * rng.range(34, 48) / 100);
            b.ry = std::max(3, H2 * rng.range(34, 48) / 100);
        } else {
            b.rx = std::max(3, W2 * rng.range(10, 32) / 100);
            b.ry = std::max(3, H2 * rng.range(10, 32) / 100);
            // Keeps each centre at least a radius from the sides, so these blobs are not cut off.
            b.cx = rng.range(std::min(b.rx, W2 / 2), std::max(W2 - b.rx, W2 / 2));
            b.cy = rng.range(std::min(b.ry, H2 / 2), std::max(H2 - b.ry, H2 / 2));
        }
        b.invRx2 = (std::uint64_t(1) << 40) / std::uint64_t(b.rx * b.rx);
        b.invRy2 = (std::uint64_t(1) << 40) / std::uint64_t(b.ry * b.ry);
        // Related colours: the base hue shifted a little per blob.
        b.r = clamp255(baseR + rng.range(-60, 60));
        b.g = clamp255(baseG + rng.range(-60, 60));
        b.b = clamp255(baseB + rng.range(-60, 60));
    }

    // Fill: the topmost blob covering each pixel gives its shaded colour.
    for (int y = 0; y < h; ++y) {
        std::uint8_t *row = out.row(y);
        std::uint8_t *lay = layer.data() + size_t(y) * size_t(w);
        const int py = 2 * y + 1;
        const int vertical = (h / 2 - y) * 24 / std::max(1, h);
        for (int x = 0; x < w; ++x) {
            const int px = 2 * x + 1;
            int top = -1;
            std::int64_t q = 0, dxTop = 0, dyTop = 0;
            // Runs from the last blob down, so the first hit is the topmost one and the search can
            // stop.
            for (int k = nBlobs - 1; k >= 0; --k) {
                const Blob &b = blobs[k];
                const std::int64_t dx = px - b.cx, dy = py - b.cy;
                // The shift leaves a scale where 65536 is the rim. With rx = 100, dx = 50 and dy =
                // 0 the result is 16383, just under a quarter, as half the radius squared should
                // be.
                const std::uint64_t d2 = (std::uint64_t(dx * dx) * b.invRx2 + std::uint64_t(dy * dy) * b.invRy2) >> 24;
                if (d2 < 65536) {
                    top = k;
                    q = std::int64_t(d2);
                    dxTop = dx;
                    dyTop = dy;
                    break;
                }
            }
            if (top < 0)
                continue;
            const Blob &b = blobs[top];
            lay[x] = std::uint8_t(top);
            // 256 would be the plain colour. For q = 16383, dx = -50, rx = 100 and dy = 0 this is
            // 168 + 48 + 10 = 226 before the vertical term, and negative offsets, to the left and
            // above, brighten.
            int shade = 168 + int((65536 - q) >> 10) - int((dxTop * 40) / b.rx + (dyTop * 40) / b.ry) / 2 + vertical;
            shade = std::clamp(shade, 60, 330);
            // One value from -3 to 4 goes to all three channels, so it changes the brightness and
            // hardly the hue. Uncovered pixels draw nothing.
            const int noise = int(rng.next() & 7) - 3;
            std::uint8_t *p = row + 4 * x;
            p[0] = std::uint8_t(clamp255((b.r * shade >> 8) + noise));
            p[1] = std::uint8_t(clamp255((b.g * shade >> 8) + noise));
            p[2] = std::uint8_t(clamp255((b.b * shade >> 8) + noise));
            p[3] = 255;
        }
    }

    // Outline: the shape's rim goes dark, edges between blobs a little darker,
    // and a faint halo outside the rim softens the edge.
    const int outR = baseR / 5, outG = baseG / 5, outB = baseB / 5;
    auto layerAt = [&](int x, int y) -> int {
        // Outside the image counts as empty, so a shape that touches the border gets its rim there
        // too.
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0xff;
        return layer[size_t(y) * size_t(w) + size_t(x)];
    };
    for (int y = 0; y < h; ++y) {
        std::uint8_t *row = out.row(y);
        for (int x = 0; x < w; ++x) {
            // Neighbours are read from the layer and not from the pixels, so outlines already
            // drawn in this pass cannot spread.
            const int self = layerAt(x, y);
            const int n[4] = {layerAt(x - 1, y), layerAt(x + 1, y), layerAt(x, y - 1), layerAt(x, y + 1)};
            std::uint8_t *p = row + 4 * x;
            // Empty pixels next to the shape become the halo, with alpha 72 in the outline colour.
            // The layer still says empty, so the halo stays one pixel wide.
            if (self == 0xff) {
                if (n[0] != 0xff || n[1] != 0xff || n[2] != 0xff || n[3] != 0xff) {
                    p[0] = std::uint8_t(outR);
                    p[1] = std::uint8_t(outG);
                    p[2] = std::uint8_t(outB);
                    p[3] = 72;
                }
                continue;
            }
            bool rim = false, seam = false;
            for (int v : n) {
                rim = rim || v == 0xff;
                // Only the upper blob's side counts as a seam. Testing for any difference would
                // darken both sides and double the line.
                seam = seam || (v != 0xff && v < self);
            }
            // The rim wins over a seam, and alpha stays at 255 in both cases.
            if (rim) {
                p[0] = std::uint8_t(outR);
                p[1] = std::uint8_t(outG);
                p[2] = std::uint8_t(outB);
            } else if (seam) {
                p[0] = std::uint8_t(p[0] * 5 / 8);
                p[1] = std::uint8_t(p[1] * 5 / 8);
                p[2] = std::uint8_t(p[2] * 5 / 8);
            }
        }
    }
}

// Stray pixels in the padding, never inside the region.
void paintBleed(std::uint64_t seed, mq::Image &file, const Sprite &s)
{
    Rng rng(seed);
    const int r = rng.range(0, 255), g = rng.range(0, 255), b = rng.range(0, 255);
    auto put = [&](int x, int y, int a) {
        std::uint8_t *p = file.row(y) + size_t(x) * 4;
        p[0] = std::uint8_t(r);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(b);
        p[3] = std::uint8_t(a);
    };
    // Row 0 is the top of the file, so these rows lie above the region. Alpha falls from 255 by 40
    // a row and stops at 30, which row 6 reaches since 255 - 240 is only 15.
    if (s.padT >= 2) {
        const int x0 = rng.below(file.width);
        const int x1 = std::min(file.width, x0 + 2 + rng.below(std::max(1, file.width / 3)));
        for (int y = 0; y < s.padT; ++y)
            for (int x = x0; x < x1; ++x)
                put(x, y, 255 - 40 * y > 30 ? 255 - 40 * y : 30);
    } else {
        // Reached with fewer than two rows on top; ensureBleedRoom then guarantees at least two
        // columns on the right.
        const int y0 = rng.below(file.height);
        const int y1 = std::min(file.height, y0 + 2 + rng.below(std::max(1, file.height / 3)));
        for (int y = y0; y < y1; ++y)
            for (int x = file.width - s.padR; x < file.width; ++x)
                put(x, y, 200);
    }
}

// Buffers reused from frame to frame. Each worker has its own, so no lock is needed.
struct Scratch {
    mq::Image sprite;
    mq::Image file;
    mq::Image converted;
    std::vector<std::uint8_t> layer;
    std::vector<std::uint8_t> png;
};

// Returns a reference into scratch, valid only until the next call with the same scratch, so the
// image must be encoded before the next one is painted.
const mq::Image &renderFile(const Sprite &s, Scratch &scratch)
{
    paintSprite(s.content, s.w, s.h, scratch.sprite, scratch.layer);
    mq::Image &file = scratch.file;
    file.reset(s.fileW(), s.fileH(), 4);
    if (s.bleed)
        paintBleed(s.padding, file, s);
    const int top = s.padT; // = fileH - syr - h
    // Rows are copied one by one because the file is wider than the sprite by its side padding;
    // padL * 4 skips the left part in bytes.
    for (int y = 0; y < s.h; ++y)
        std::copy_n(scratch.sprite.row(y), scratch.sprite.stride(), file.row(top + y) + size_t(s.padL) * 4);
    if (s.channels == 4)
        return file;

    mq::Image &out = scratch.converted;
    out.reset(file.width, file.height, s.channels);
    // Files without alpha are opaque art: the sprite over a dark backdrop in
    // the region, black padding around it.
    for (int y = 0; y < file.height; ++y) {
        const std::uint8_t *src = file.row(y);
        std::uint8_t *dst = out.row(y);
        const bool regionRow = y >= top && y < top + s.h;
        for (int x = 0; x < file.width; ++x, src += 4) {
            const int a = src[3];
            // In the grey branch the weights 77, 150 and 29 add up to 256, so white stays 255
            // after the shift.
            if (s.channels == 3) {
                const bool inRegion = regionRow && x >= s.padL && x < s.padL + s.w;
                // The backdrop's green rises from 20 at the region's top to just under 60 at its
                // bottom.
                const int bg[3] = {inRegion ? 24 : 0, inRegion ? 20 + (y - top) * 40 / std::max(1, s.h) : 0,
                                   inRegion ? 40 : 0};
                // Adding 127 rounds to nearest. A halo pixel of alpha 72 and value 30 over 24
                // gives (2160 + 4392 + 127) / 255 = 26.
                for (int ch = 0; ch < 3; ++ch)
                    *dst++ = std::uint8_t((src[ch] * a + bg[ch] * (255 - a) + 127) / 255);
            } else {
                *dst++ = std::uint8_t((77 * src[0] + 150 * src[1] + 29 * src[2]) >> 8);
                *dst++ = std::uint8_t(a);
            }
        }
    }
    return out;
}

// Escaping quotes and backslashes is enough for the names built here, which come from fixed tables
// without control characters. Other characters go out as UTF-8.
QByteArray jsonString(const QString &s)
{
    QByteArray out = "\"";
    for (const char c : s.toUtf8()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

QByteArray spriteInfoJson(const Plan &plan, const std::vector<int> &rows)
{
    // Writes one array per key. All of them walk the same rows, so entry k of every array
    // describes the same sprite, and a column that skipped a row would shift the rest.
    auto column = [&](const char *key, auto value) {
        QByteArray a = "  \"";
        a += key;
        a += "\": [";
        for (size_t k = 0; k < rows.size(); ++k) {
            if (k)
                a += ", ";
            a += value(plan.sprites[size_t(rows[k])]);
        }
        return a + "]";
    };
    auto num = [](int v) { return QByteArray::number(v); };
    QByteArray json = "{\n";
    json += column("sid", [&](const Sprite &s) { return num(s.sid); }) + ",\n";
    json += column("sx", [&](const Sprite &s) { return num(s.sx); }) + ",\n";
    json += column("sy", [&](const Sprite &s) { return num(s.sy); }) + ",\n";
    // The region's offset in the file is measured from the bottom left, hence the left and bottom
    // padding; right and top follow from the image size.
    json += column("sxr", [&](const Sprite &s) { return num(s.padL); }) + ",\n";
    json += column("syr", [&](const Sprite &s) { return num(s.padB); }) + ",\n";
    json += column("swidth", [&](const Sprite &s) { return num(s.w); }) + ",\n";
    json += column("sheight", [&](const Sprite &s) { return num(s.h); }) + ",\n";
    json += column("sfilpped", [](const Sprite &s) { return QByteArray(s.flipped ? "true" : "false"); }) + ",\n";
    json += column("spath", [](const Sprite &s) { return jsonString(s.path); }) + ",\n";
    json += column("scollectionname",
                   [&](const Sprite &s) { return jsonString(plan.categories[size_t(s.category)].name); })
            + "\n}\n";
    return json;
}

// A plain write: the dump goes into a new, empty folder, so the temporary file
// and flush to disk of an atomic replace buy nothing there, and the flushes
// alone made the standard dump several times slower.
bool writeSpriteFile(const QString &path, const mq::Image &img, const mq::EncodeOptions &opts,
                     std::vector<std::uint8_t> &png, QString *error)
{
    // Encoding comes before opening, so a failed encode leaves no empty file behind.
    if (!mq::encodePng(img, png, opts, error))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = f.errorString();
        return false;
    }
    if (f.write(reinterpret_cast<const char *>(png.data()), qint64(png.size())) != qint64(png.size())) {
        *error = f.errorString();
        return false;
    }
    // Buffered bytes may reach the file only on closing, so the error state is looked at
    // afterwards.
    f.close();
    if (f.error() != QFileDevice::NoError) {
        *error = f.errorString();
        return false;
    }
    return true;
}

// Returns false so callers can report and leave in one statement; error may be null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool writeSampleDump(const QString &dir, std::uint64_t seed, DumpSize size, SampleDumpStats *stats, QString *error,
                     const SampleDumpProgress &progress)
{
    const QFileInfo info(dir);
    if (info.exists() && !info.isDir())
        return fail(error, QStringLiteral("%1 is not a folder").arg(dir));
    // Hidden and system entries count as content. A path that does not exist yet passes both
    // checks and is created below.
    if (info.isDir() && !QDir(dir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return fail(error, QStringLiteral("%1 is not empty; choose a new or empty folder").arg(dir));

    Plan plan;
    // The whole plan is made before the first folder, so a plan that fails leaves the disk
    // untouched.
    if (!makePlan(seed, size, plan, error))
        return false;

    const QString base = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    for (const QString &root : std::as_const(plan.roots))
        if (!QDir().mkpath(base + QLatin1Char('/') + root + QStringLiteral("/0.Atlases")))
            return fail(error, QStringLiteral("cannot create folder %1").arg(base + QLatin1Char('/') + root));
    // All folders exist before the workers start, which only open files and never create folders.
    for (const Animation &anim : plan.animations) {
        const QString folder = base + QLatin1Char('/') + plan.roots[anim.root] + QLatin1Char('/') + anim.name;
        if (!QDir().mkpath(folder))
            return fail(error, QStringLiteral("cannot create folder %1").arg(folder));
    }

    // Metadata rows in category order, then by id, as dumps list them.
    for (int r = 0; r < int(plan.roots.size()); ++r) {
        std::vector<int> rows;
        // Rows are chosen by root, so a shared category appears in the metadata of both its roots,
        // each with its own sprites.
        for (int i = 0; i < int(plan.sprites.size()); ++i)
            if (plan.sprites[size_t(i)].root == r)
                rows.push_back(i);
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
            const Sprite &sa = plan.sprites[size_t(a)], &sb = plan.sprites[size_t(b)];
            return sa.category != sb.category ? sa.category < sb.category : sa.sid < sb.sid;
        });
        const QByteArray json = spriteInfoJson(plan, rows);
        const QString path = base + QLatin1Char('/') + plan.roots[r] + QStringLiteral("/0.Atlases/SpriteInfo.json");
        QString why;
        if (!mq::writeFileAtomic(path, reinterpret_cast<const std::uint8_t *>(json.constData()), size_t(json.size()),
                                 &why))
            return fail(error, QStringLiteral("cannot write %1: %2").arg(path, why));
    }

    // Each worker paints, encodes, writes and forgets one frame at a time;
    // every file depends only on its own plan entry, so the output does not
    // depend on which worker takes it.
    std::atomic<int> nextSprite{0};
    // Set once by whichever worker fails first; the other finishes its current frame and then
    // stops.
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    QString firstError;
    // zlib level 2 with adaptive filters: files within a tenth of level 6's
    // size with the same filter mix, in about half the time.
    mq::EncodeOptions opts;
    opts.level = 2;
    const int total = int(plan.sprites.size());
    // Only the worker running on the calling thread reports, so progress needs no locking of its
    // own.
    auto work = [&](bool reports) {
        Scratch scratch;
        for (;;) {
            // Hands each index to exactly one worker. Both run past the end to learn that the work
            // is done, so i can exceed total.
            const int i = nextSprite.fetch_add(1);
            // Counts frames handed out, not finished. A multiple of 64 taken by the helper is
            // simply not reported.
            if (reports && progress && i > 0 && i % 64 == 0)
                progress(std::min(i, total), total);
            if (i >= total || failed.load())
                return;
            const Sprite &s = plan.sprites[size_t(i)];
            const QString path = base + QLatin1Char('/') + s.path;
            QString why;
            if (!writeSpriteFile(path, renderFile(s, scratch), opts, scratch.png, &why)) {
                std::lock_guard<std::mutex> lock(errorLock);
                // exchange lets only the first failure write the text. It is read after join, when
                // no worker is left, so no lock is taken there.
                if (!failed.exchange(true))
                    firstError = QStringLiteral("cannot write %1: %2").arg(path, why);
                return;
            }
        }
    };
    // The start is told here: the helper may take the first index.
    if (progress)
        progress(0, total);
    std::thread helper(work, false);
    work(true);
    // Must come before the results are read: the helper uses the plan, the counters and the error
    // text of this function by reference.
    helper.join();
    if (progress && !failed.load())
        progress(total, total);
    if (failed.load())
        return fail(error, firstError);

    // Filled only after every file was written; on failure the caller's struct is left as it was.
    if (stats) {
        *stats = SampleDumpStats{};
        stats->roots = plan.roots;
        stats->sprites = int(plan.sprites.size());
        stats->files = int(plan.sprites.size());
        stats->categories = int(plan.categories.size());
        for (const Sprite &s : plan.sprites) {
            stats->flipped += s.flipped ? 1 : 0;
            stats->rgbFiles += s.channels == 3 ? 1 : 0;
            stats->greyAlphaFiles += s.channels == 2 ? 1 : 0;
            // The size of the raw pixels, not of the PNG: a 100 x 50 RGBA file adds 20000.
            // Widening the first factor keeps the whole product in 64 bits.
            stats->decodedBytes += qint64(s.fileW()) * s.fileH() * s.channels;
        }
        for (const Category &c : plan.categories)
            stats->atlases.append({c.name, c.atlasW, c.atlasH});
        stats->duplicateGroups = plan.duplicateGroups;
    }
    return true;
}
