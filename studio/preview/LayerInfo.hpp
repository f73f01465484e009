#pragma once

#include <QRectF>

#include <string>

namespace velbo {

// One drawn layer of a preview frame: the renderer's label for the node and its box in
// the frame's pixels (origin top-left, y down).
struct LayerInfo {
    std::string label;
    QRectF bounds;

    bool operator==(const LayerInfo&) const = default;
};

} // namespace velbo
