#pragma once

#include "engine/render2d/DisplayList.hpp"

namespace velbo::test {

// A box of w × h centred on the origin, with corner radii (top-left, top-right,
// bottom-right, bottom-left) and a stroke of that width (0 fills).
inline DisplayList::SimpleShape box(double w, double h, std::array<double, 4> radii = {}, double stroke = 0,
                                    bool mitred = true) {
    DisplayList::SimpleShape s;
    s.rect = Rect{-w / 2, -h / 2, w, h};
    s.radii = radii;
    s.stroke = stroke;
    s.mitred = mitred;
    return s;
}

// An ellipse of w × h centred on the origin, stroked when `stroke` > 0.
inline DisplayList::SimpleShape ellipse(double w, double h, double stroke = 0) {
    DisplayList::SimpleShape s = box(w, h, {}, stroke);
    s.kind = DisplayList::SimpleShape::Kind::ellipse;
    return s;
}

} // namespace velbo::test
