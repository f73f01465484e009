#include "Earcut.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

namespace velbo::Earcut {

namespace {

// One point of the working ring: a circular doubly linked list, and a second list
// sorted by the point's z-order value when hashing is on.
struct Node {
    std::int64_t i; // the point's number
    double x, y;
    Node* prev = nullptr;
    Node* next = nullptr;
    std::uint32_t z = 0; // z-order value, 0 until computed
    Node* prevZ = nullptr;
    Node* nextZ = nullptr;
    bool steiner = false; // a lone hole point, never cut away as collinear
};

// Twice the signed area of the turn p, q, r: negative for a convex (counter-clockwise
// in the linked order) corner, 0 for a straight one.
double area(const Node* p, const Node* q, const Node* r) {
    return (q->y - p->y) * (r->x - q->x) - (q->x - p->x) * (r->y - q->y);
}

bool equals(const Node* a, const Node* b) { return a->x == b->x && a->y == b->y; }

int sign(double v) { return (v > 0) - (v < 0); }

bool pointInTriangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

// Inside or on the edges of a, b, c, but not on a itself.
bool pointInTriangleExceptFirst(const Node* a, const Node* b, const Node* c, const Node* p) {
    return !equals(a, p) && pointInTriangle(a->x, a->y, b->x, b->y, c->x, c->y, p->x, p->y);
}

// q lies within the bounding box of the segment p–r (all three known to be collinear).
bool onSegment(const Node* p, const Node* q, const Node* r) {
    return q->x <= std::max(p->x, r->x) && q->x >= std::min(p->x, r->x) && q->y <= std::max(p->y, r->y) &&
           q->y >= std::min(p->y, r->y);
}

// Whether segment p1–q1 meets segment p2–q2, touching included.
bool intersects(const Node* p1, const Node* q1, const Node* p2, const Node* q2) {
    int o1 = sign(area(p1, q1, p2)), o2 = sign(area(p1, q1, q2));
    int o3 = sign(area(p2, q2, p1)), o4 = sign(area(p2, q2, q1));
    if (o1 != o2 && o3 != o4) return true;
    if (o1 == 0 && onSegment(p1, p2, q1)) return true;
    if (o2 == 0 && onSegment(p1, q2, q1)) return true;
    if (o3 == 0 && onSegment(p2, p1, q2)) return true;
    if (o4 == 0 && onSegment(p2, q1, q2)) return true;
    return false;
}

// Whether the diagonal a–b leaves a into the polygon's inside.
bool locallyInside(const Node* a, const Node* b) {
    return area(a->prev, a, a->next) < 0 ? area(a, b, a->next) >= 0 && area(a, a->prev, b) >= 0
                                         : area(a, b, a->prev) < 0 || area(a, a->next, b) < 0;
}

// Whether the midpoint of a–b lies inside the ring (even-odd ray cast).
bool middleInside(const Node* a, const Node* b) {
    const Node* p = a;
    bool inside = false;
    double px = (a->x + b->x) / 2, py = (a->y + b->y) / 2;
    do {
        if (((p->y > py) != (p->next->y > py)) && p->next->y != p->y &&
            (px < (p->next->x - p->x) * (py - p->y) / (p->next->y - p->y) + p->x))
            inside = !inside;
        p = p->next;
    } while (p != a);
    return inside;
}

// Whether a–b crosses an edge of the ring that does not end at a or b.
bool intersectsPolygon(const Node* a, const Node* b) {
    const Node* p = a;
    do {
        if (p->i != a->i && p->next->i != a->i && p->i != b->i && p->next->i != b->i &&
            intersects(p, p->next, a, b))
            return true;
        p = p->next;
    } while (p != a);
    return false;
}

// A diagonal that cuts the ring into two valid rings.
bool isValidDiagonal(const Node* a, const Node* b) {
    if (a->next->i == b->i || a->prev->i == b->i || intersectsPolygon(a, b)) return false;
    bool opens = locallyInside(a, b) && locallyInside(b, a) && middleInside(a, b) &&
                 (area(a->prev, a, b->prev) != 0 || area(a, b->prev, b) != 0);
    bool touches = equals(a, b) && area(a->prev, a, a->next) > 0 && area(b->prev, b, b->next) > 0;
    return opens || touches;
}

// Whether the sector at m holds the sector at p, both seen from m.
bool sectorContainsSector(const Node* m, const Node* p) {
    return area(m->prev, m, p->prev) < 0 && area(p->next, m, m->next) < 0;
}

void remove(Node* p) {
    p->next->prev = p->prev;
    p->prev->next = p->next;
    if (p->prevZ) p->prevZ->nextZ = p->nextZ;
    if (p->nextZ) p->nextZ->prevZ = p->prevZ;
}

// Merge sort of the z list (bottom-up, on the list itself).
Node* sortLinked(Node* list) {
    std::size_t inSize = 1;
    std::size_t merges;
    do {
        Node* p = list;
        Node* tail = nullptr;
        list = nullptr;
        merges = 0;
        while (p) {
            ++merges;
            Node* q = p;
            std::size_t pSize = 0;
            for (std::size_t k = 0; k < inSize && q; ++k) {
                ++pSize;
                q = q->nextZ;
            }
            std::size_t qSize = inSize;
            while (pSize > 0 || (qSize > 0 && q)) {
                Node* e;
                if (pSize != 0 && (qSize == 0 || !q || p->z <= q->z)) {
                    e = p;
                    p = p->nextZ;
                    --pSize;
                } else {
                    e = q;
                    q = q->nextZ;
                    --qSize;
                }
                if (tail) tail->nextZ = e;
                else list = e;
                e->prevZ = tail;
                tail = e;
            }
            p = q;
        }
        if (tail) tail->nextZ = nullptr;
        inSize *= 2;
    } while (merges > 1);
    return list;
}

Node* leftmost(Node* start) {
    Node* p = start;
    Node* best = start;
    do {
        if (p->x < best->x || (p->x == best->x && p->y < best->y)) best = p;
        p = p->next;
    } while (p != start);
    return best;
}

class Triangulator {
public:
    Triangulator(std::span<const Vec2> points, std::vector<std::int64_t>& triangles)
        : points_(points), triangles_(triangles) {}

    // The points [begin, end) as a ring, linked in the given order when its shoelace
    // sum says it runs the wanted way, else reversed. A last node on top of the first
    // is dropped.
    Node* linkedList(std::size_t begin, std::size_t end, bool clockwise) {
        if (begin >= end) return nullptr;
        double sum = 0;
        for (std::size_t i = begin, j = end - 1; i < end; j = i++)
            sum += (points_[j].x - points_[i].x) * (points_[i].y + points_[j].y);
        Node* last = nullptr;
        if (clockwise == (sum > 0)) {
            for (std::size_t i = begin; i < end; ++i) last = insert(i, last);
        } else {
            for (std::size_t i = end; i-- > begin;) last = insert(i, last);
        }
        if (last && equals(last, last->next)) {
            remove(last);
            last = last->next;
        }
        return last;
    }

    // Bridges each hole into the outer ring, leftmost holes first.
    Node* eliminateHoles(std::span<const std::pair<std::size_t, std::size_t>> holes, Node* outer) {
        std::vector<Node*> queue;
        for (auto [begin, end] : holes) {
            Node* list = linkedList(begin, end, false);
            if (!list) continue;
            if (list == list->next) list->steiner = true;
            queue.push_back(leftmost(list));
        }
        std::stable_sort(queue.begin(), queue.end(),
                         [](const Node* a, const Node* b) { return a->x < b->x || (a->x == b->x && a->y < b->y); });
        for (Node* hole : queue) outer = eliminateHole(hole, outer);
        return outer;
    }

    // z-order hashing over the bounding box of the points, for large rings.
    void hashOver(std::span<const std::pair<std::size_t, std::size_t>> rings) {
        double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (auto [begin, end] : rings)
            for (std::size_t i = begin; i < end; ++i) {
                minX = std::min(minX, points_[i].x), minY = std::min(minY, points_[i].y);
                maxX = std::max(maxX, points_[i].x), maxY = std::max(maxY, points_[i].y);
            }
        double size = std::max(maxX - minX, maxY - minY);
        minX_ = minX, minY_ = minY;
        invSize_ = size != 0 && std::isfinite(size) ? 32767 / size : 0;
    }

    // Cuts ears off the ring. Where a whole turn finds none, the ring is cleaned of
    // duplicate and collinear points, then cured of local self-intersections, then split
    // along a diagonal; the halves go on the work list rather than the call stack, so a
    // ring that splits many times cannot exhaust it.
    void earcut(Node* start) {
        struct Task {
            Node* ear;
            int pass;
        };
        std::vector<Task> tasks{{start, 0}};
        while (!tasks.empty()) {
            auto [ear, pass] = tasks.back();
            tasks.pop_back();
            if (!ear) continue;
            if (pass == 0 && invSize_ != 0) indexCurve(ear);
            Node* stop = ear;
            while (ear->prev != ear->next) {
                Node* prev = ear->prev;
                Node* next = ear->next;
                if (invSize_ != 0 ? isEarHashed(ear) : isEar(ear)) {
                    emit(prev, ear, next);
                    remove(ear);
                    ear = next->next;
                    stop = next->next;
                    continue;
                }
                ear = next;
                if (ear == stop) {
                    if (pass == 0) {
                        tasks.push_back({filterPoints(ear), 1});
                    } else if (pass == 1) {
                        tasks.push_back({cureLocalIntersections(filterPoints(ear)), 2});
                    } else {
                        splitEarcut(ear, tasks);
                    }
                    break;
                }
            }
        }
    }

private:
    Node* insert(std::size_t i, Node* last) {
        Node& p = nodes_.emplace_back(Node{static_cast<std::int64_t>(i), points_[i].x, points_[i].y});
        if (!last) {
            p.prev = p.next = &p;
        } else {
            p.next = last->next;
            p.prev = last;
            last->next->prev = &p;
            last->next = &p;
        }
        return &p;
    }

    void emit(const Node* a, const Node* b, const Node* c) { triangles_.insert(triangles_.end(), {a->i, b->i, c->i}); }

    // Unlinks duplicate and collinear points between start and end (the whole ring by
    // default); returns a node still in the ring.
    Node* filterPoints(Node* start, Node* end = nullptr) {
        if (!start) return start;
        if (!end) end = start;
        Node* p = start;
        bool again;
        do {
            again = false;
            if (!p->steiner && (equals(p, p->next) || area(p->prev, p, p->next) == 0)) {
                remove(p);
                p = end = p->prev;
                if (p == p->next) break;
                again = true;
            } else {
                p = p->next;
            }
        } while (again || p != end);
        return end;
    }

    bool isEar(const Node* ear) const {
        const Node* a = ear->prev;
        const Node* b = ear;
        const Node* c = ear->next;
        if (area(a, b, c) >= 0) return false; // reflex or straight
        double x0 = std::min({a->x, b->x, c->x}), y0 = std::min({a->y, b->y, c->y});
        double x1 = std::max({a->x, b->x, c->x}), y1 = std::max({a->y, b->y, c->y});
        for (const Node* p = c->next; p != a; p = p->next)
            if (p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 && pointInTriangleExceptFirst(a, b, c, p) &&
                area(p->prev, p, p->next) >= 0)
                return false;
        return true;
    }

    // As isEar, testing only the points whose z-order lies within the triangle's box.
    bool isEarHashed(const Node* ear) const {
        const Node* a = ear->prev;
        const Node* b = ear;
        const Node* c = ear->next;
        if (area(a, b, c) >= 0) return false;
        double x0 = std::min({a->x, b->x, c->x}), y0 = std::min({a->y, b->y, c->y});
        double x1 = std::max({a->x, b->x, c->x}), y1 = std::max({a->y, b->y, c->y});
        std::uint32_t minZ = zOrder(x0, y0), maxZ = zOrder(x1, y1);
        auto blocks = [&](const Node* p) {
            return p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1 && p != a && p != c &&
                   pointInTriangleExceptFirst(a, b, c, p) && area(p->prev, p, p->next) >= 0;
        };
        const Node* p = ear->prevZ;
        const Node* n = ear->nextZ;
        while (p && p->z >= minZ && n && n->z <= maxZ) {
            if (blocks(p)) return false;
            p = p->prevZ;
            if (blocks(n)) return false;
            n = n->nextZ;
        }
        for (; p && p->z >= minZ; p = p->prevZ)
            if (blocks(p)) return false;
        for (; n && n->z <= maxZ; n = n->nextZ)
            if (blocks(n)) return false;
        return true;
    }

    // Cuts off the triangle of each pair of neighbouring edges that cross.
    Node* cureLocalIntersections(Node* start) {
        if (!start) return start;
        Node* p = start;
        do {
            Node* a = p->prev;
            Node* b = p->next->next;
            if (!equals(a, b) && intersects(a, p, p->next, b) && locallyInside(a, b) && locallyInside(b, a)) {
                emit(a, p, b);
                remove(p);
                remove(p->next);
                p = start = b;
            }
            p = p->next;
        } while (p != start);
        return filterPoints(p);
    }

    // Splits the ring along the first valid diagonal found and queues both halves.
    template <class Tasks>
    void splitEarcut(Node* start, Tasks& tasks) {
        Node* a = start;
        do {
            for (Node* b = a->next->next; b != a->prev; b = b->next) {
                if (a->i != b->i && isValidDiagonal(a, b)) {
                    Node* c = splitPolygon(a, b);
                    a = filterPoints(a, a->next);
                    c = filterPoints(c, c->next);
                    tasks.push_back({c, 0});
                    tasks.push_back({a, 0});
                    return;
                }
            }
            a = a->next;
        } while (a != start);
    }

    // Links a to b with a copy of each, making two rings out of one; returns b's copy.
    Node* splitPolygon(Node* a, Node* b) {
        Node* a2 = &nodes_.emplace_back(Node{a->i, a->x, a->y});
        Node* b2 = &nodes_.emplace_back(Node{b->i, b->x, b->y});
        Node* an = a->next;
        Node* bp = b->prev;
        a->next = b;
        b->prev = a;
        a2->next = an;
        an->prev = a2;
        b2->next = a2;
        a2->prev = b2;
        bp->next = b2;
        b2->prev = bp;
        return b2;
    }

    Node* eliminateHole(Node* hole, Node* outer) {
        Node* bridge = findHoleBridge(hole, outer);
        if (!bridge) return outer;
        Node* bridgeReverse = splitPolygon(bridge, hole);
        filterPoints(bridgeReverse, bridgeReverse->next);
        return filterPoints(bridge, bridge->next);
    }

    // The outer point to connect the hole's leftmost point to: the nearer end of the
    // first edge met by a ray to the left, or, when other points lie in the triangle so
    // formed, the one of them at the smallest angle to the ray.
    Node* findHoleBridge(Node* hole, Node* outer) {
        Node* p = outer;
        double hx = hole->x, hy = hole->y;
        double qx = -INFINITY;
        Node* m = nullptr;
        if (equals(hole, p)) return p;
        do {
            if (equals(hole, p->next)) return p->next;
            if (hy <= p->y && hy >= p->next->y && p->next->y != p->y) {
                double x = p->x + (hy - p->y) * (p->next->x - p->x) / (p->next->y - p->y);
                if (x <= hx && x > qx) {
                    qx = x;
                    m = p->x < p->next->x ? p : p->next;
                    if (x == hx) return m; // the hole touches the edge: take its left end
                }
            }
            p = p->next;
        } while (p != outer);
        if (!m) return nullptr;

        Node* stop = m;
        double mx = m->x, my = m->y;
        double tanMin = INFINITY;
        p = m;
        do {
            if (hx >= p->x && p->x >= mx && hx != p->x &&
                pointInTriangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, p->x, p->y)) {
                double tan = std::abs(hy - p->y) / (hx - p->x);
                if (locallyInside(p, hole) &&
                    (tan < tanMin ||
                     (tan == tanMin && (p->x > m->x || (p->x == m->x && sectorContainsSector(m, p)))))) {
                    m = p;
                    tanMin = tan;
                }
            }
            p = p->next;
        } while (p != stop);
        return m;
    }

    // The point's 32-bit Morton code: x in the even bits, y in the odd ones.
    std::uint32_t zOrder(double px, double py) const {
        auto cell = [&](double v, double min) {
            double c = (v - min) * invSize_;
            return static_cast<std::uint32_t>(c >= 0 && c < 65536 ? c : 0) & 0xFFFF;
        };
        auto spread = [](std::uint32_t v) {
            v = (v | (v << 8)) & 0x00FF00FF;
            v = (v | (v << 4)) & 0x0F0F0F0F;
            v = (v | (v << 2)) & 0x33333333;
            v = (v | (v << 1)) & 0x55555555;
            return v;
        };
        return spread(cell(px, minX_)) | (spread(cell(py, minY_)) << 1);
    }

    void indexCurve(Node* start) {
        Node* p = start;
        do {
            if (p->z == 0) p->z = zOrder(p->x, p->y);
            p->prevZ = p->prev;
            p->nextZ = p->next;
            p = p->next;
        } while (p != start);
        p->prevZ->nextZ = nullptr;
        p->prevZ = nullptr;
        sortLinked(p);
    }

    std::span<const Vec2> points_;
    std::vector<std::int64_t>& triangles_;
    std::deque<Node> nodes_; // stable addresses while the rings grow
    double minX_ = 0, minY_ = 0, invSize_ = 0;
};

} // namespace

std::vector<std::int64_t> triangulate(std::span<const Vec2> points, std::span<const std::size_t> holeStarts) {
    std::vector<std::int64_t> triangles;
    // Ring ranges, each without a closing point that repeats its first.
    std::vector<std::pair<std::size_t, std::size_t>> rings;
    std::size_t begin = 0;
    std::size_t total = 0;
    for (std::size_t k = 0; k <= holeStarts.size(); ++k) {
        std::size_t end = k < holeStarts.size() ? std::clamp(holeStarts[k], begin, points.size()) : points.size();
        std::size_t last = end;
        if (end - begin >= 3 && points[end - 1] == points[begin]) --last;
        rings.emplace_back(begin, last);
        total += last - begin;
        begin = end;
    }

    Triangulator t(points, triangles);
    Node* outer = t.linkedList(rings[0].first, rings[0].second, true);
    if (!outer || outer->next == outer->prev) return triangles;
    triangles.reserve(3 * (total + 2 * holeStarts.size()));
    if (rings.size() > 1) outer = t.eliminateHoles(std::span(rings).subspan(1), outer);
    if (total > 80) t.hashOver(rings);
    t.earcut(outer);
    return triangles;
}

std::vector<std::int64_t> triangulate(std::span<const Vec2> ring) { return triangulate(ring, {}); }

} // namespace velbo::Earcut
