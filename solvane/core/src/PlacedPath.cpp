#include "core/PlacedPath.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<uint64_t> g_stretches{0};

// Where the scene pass truncates to whole pixels the rectangle may lie up
// to this far from the straight lines.
constexpr double kRounding = 2.0;

int64_t Half(int64_t n) { return n / 2; }

// Two values of a kind (left and top, or the two scale factors) on a
// stretch of time where both are straight lines: v(t) = a + b t.
struct Piece {
    double t0, t1;
    double a[2], b[2];
};

// A line through two key points, as the scene pass draws it (a value held
// where both lie at one time).
Piece Line(double t0, const double v0[2], double t1, const double v1[2]) {
    Piece p{t0, t1, {}, {}};
    for (int k = 0; k < 2; ++k) {
        const double dt = t1 - t0;
        p.b[k] = dt == 0.0 ? 0.0 : (v1[k] - v0[k]) / dt;
        p.a[k] = v1[k] - p.b[k] * t1;
    }
    return p;
}

Piece Held(double t0, double t1, const double v[2]) { return Piece{t0, t1, {v[0], v[1]}, {0.0, 0.0}}; }

// The pieces of one kind over [start, end]: straight between its key
// points, and the last key point's values before the first and after the
// last (a kind with one key point starts from its default values).
std::vector<Piece> Pieces(int32_t kind, const std::vector<ActionKeyPoint>& points, const MediaRectI& base,
                          double start, double end) {
    struct Point {
        double t;
        double v[2];
    };
    std::vector<Point> k;
    k.reserve(points.size() + 1);
    if (points.size() == 1) {
        if (kind == kActionPosition)
            k.push_back({start, {static_cast<double>(base.left), static_cast<double>(base.top)}});
        else
            k.push_back({start, {1.0, 1.0}});
    }
    for (const ActionKeyPoint& p : points) k.push_back({p.v[0] + start, {p.v[1], p.v[2]}});
    std::vector<Piece> pieces;
    const Point& last = k.back();
    auto add = [&](Piece p) {
        p.t0 = std::max(p.t0, start);
        p.t1 = std::min(p.t1, end);
        if (p.t0 <= p.t1) pieces.push_back(p);
    };
    if (start < k.front().t) add(Held(start, k.front().t, last.v));
    for (size_t i = 1; i < k.size(); ++i)
        if (k[i - 1].t < k[i].t) add(Line(k[i - 1].t, k[i - 1].v, k[i].t, k[i].v));
    if (last.t < end) add(Held(last.t, end, last.v));
    // A kind whose key points all lie at one time holds the last one.
    if (pieces.empty()) add(Held(start, end, last.v));
    return pieces;
}

// The piece of a sorted list that holds t, walking on from `at`.
const Piece* PieceAt(const std::vector<Piece>& pieces, size_t& at, double t) {
    while (at < pieces.size() && pieces[at].t1 < t) ++at;
    return at < pieces.size() && pieces[at].t0 <= t ? &pieces[at] : nullptr;
}

// The times of [t0, t1] where p + q t < 0, narrowing [lo, hi].
void Below(double p, double q, double& lo, double& hi) {
    if (q == 0.0) {
        if (!(p < 0.0)) hi = -INFINITY;
        return;
    }
    const double at = -p / q;
    if (q > 0.0)
        hi = std::min(hi, at);
    else
        lo = std::max(lo, at);
}

}  // namespace

uint64_t PathStretchesChecked() { return g_stretches.load(); }

bool PathMeetsOutputs(const MediaRectI& base, double start, double end, const SpecialActionTable& actions,
                      const std::vector<RECT>& outputs) {
    if (!std::isfinite(start) || !std::isfinite(end) || end < start || outputs.empty()) return false;
    const std::vector<ActionKeyPoint>* moves = nullptr;
    const std::vector<ActionKeyPoint>* scales = nullptr;
    if (auto it = actions.find(kActionPosition); it != actions.end() && !it->second.empty()) moves = &it->second;
    if (auto it = actions.find(kActionScale); it != actions.end() && !it->second.empty()) scales = &it->second;
    const std::vector<Piece> movePieces = moves ? Pieces(kActionPosition, *moves, base, start, end) : std::vector<Piece>{};
    const std::vector<Piece> scalePieces = scales ? Pieces(kActionScale, *scales, base, start, end) : std::vector<Piece>{};

    std::vector<double> cuts{start, end};
    for (const auto* list : {&movePieces, &scalePieces})
        for (const Piece& p : *list) {
            cuts.push_back(p.t0);
            cuts.push_back(p.t1);
        }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    const double bw = static_cast<double>(int64_t{base.right} - base.left);
    const double bh = static_cast<double>(int64_t{base.bottom} - base.top);
    const double hbw = static_cast<double>(Half(int64_t{base.right} - base.left));
    const double hbh = static_cast<double>(Half(int64_t{base.bottom} - base.top));
    size_t atMove = 0, atScale = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        // Each stretch between cuts, and a window of one instant.
        const double t0 = cuts[i];
        const double t1 = i + 1 < cuts.size() ? cuts[i + 1] : cuts[i];
        if (i + 1 == cuts.size() && cuts.size() > 1) break;
        const double mid = t0 + (t1 - t0) / 2;
        const Piece* move = moves ? PieceAt(movePieces, atMove, mid) : nullptr;
        const Piece* scale = scales ? PieceAt(scalePieces, atScale, mid) : nullptr;
        // Each edge as a + b t over the stretch: [0] left, [1] top, [2] right, [3] bottom.
        double a[4], b[4];
        for (int axis = 0; axis < 2; ++axis) {
            const double lo = axis == 0 ? base.left : base.top;
            const double size = axis == 0 ? bw : bh;
            const double half = axis == 0 ? hbw : hbh;
            double ca, cb, ha, hb;  // centre and half size
            if (move) {
                ca = move->a[axis] + half;
                cb = move->b[axis];
            } else {
                ca = lo + half;
                cb = 0.0;
            }
            if (scale) {
                ha = scale->a[axis] * half;
                hb = scale->b[axis] * half;
                a[axis] = ca - ha;
                b[axis] = cb - hb;
                a[axis + 2] = ca + ha;
                b[axis + 2] = cb + hb;
            } else {
                // Unscaled: the base rectangle's own size from its corner.
                const double corner = move ? move->a[axis] : lo;
                a[axis] = corner;
                b[axis] = cb;
                a[axis + 2] = corner + size;
                b[axis + 2] = cb;
            }
        }
        for (const RECT& out : outputs) {
            g_stretches.fetch_add(1, std::memory_order_relaxed);
            double lo = t0, hi = t1;
            const double edges[4] = {static_cast<double>(out.left), static_cast<double>(out.top),
                                     static_cast<double>(out.right), static_cast<double>(out.bottom)};
            for (int axis = 0; axis < 2; ++axis) {
                // near edge < output's far edge, far edge > output's near
                // edge, and the rectangle not turned inside out.
                Below(a[axis] - edges[axis + 2] - kRounding, b[axis], lo, hi);
                Below(edges[axis] - a[axis + 2] - kRounding, -b[axis + 2], lo, hi);
                Below(a[axis] - a[axis + 2] - kRounding, b[axis] - b[axis + 2], lo, hi);
            }
            if (lo <= hi) return true;
        }
    }
    return false;
}
