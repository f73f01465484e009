/*
 * Reads a font text in two halves around its first "px": the words before it give size, weight and
 * style, and the text after it, up to a comma, names the family. What cannot be read keeps its
 * default.
 */
#include "FontSpec.hpp"

#include "engine/base/NumberText.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace velbo {

namespace {

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t space = text.find(' ', i);
        if (space == std::string_view::npos) space = text.size();
        if (space > i) out.emplace_back(text.substr(i, space - i));
        i = space + 1;
    }
    return out;
}

std::optional<double> numeric(const std::string& word) {
    auto v = NumberText::parseDouble(word);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

FontSpec FontSpec::parse(std::string_view text) {
    FontSpec spec;
    size_t px = text.find("px");
    std::vector<std::string> w = words(px == std::string_view::npos ? text : text.substr(0, px));
    if (!w.empty()) {
        if (auto size = numeric(w.back())) spec.size = std::max(*size, 1.0);
    }
    bool haveWeight = false;
    // The last word is left out because it is the size. Of several numbers before it the last
    // wins, and a number beats the word "bold".
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        if (auto weight = numeric(w[i])) {
            spec.weight = *weight;
            haveWeight = true;
        }
    }
    bool bold = std::find(w.begin(), w.end(), "bold") != w.end();
    if (!haveWeight) spec.weight = bold ? 700 : 400;
    // Both sides of 400 have their own slope: 100 gives -0.75, 400 gives 0, 700 gives 0.375 and
    // 900 gives 0.625.
    spec.weightTrait = spec.weight < 400 ? (spec.weight - 400) / 400 : (spec.weight - 400) / 800;
    spec.italic = std::find(w.begin(), w.end(), "italic") != w.end();
    spec.slant = spec.italic ? 0.2 : 0;

    if (px == std::string_view::npos) {
        spec.systemFamily = "Helvetica Neue";
        return spec;
    }
    std::string_view rest = text.substr(px + 2);
    // Without a comma find returns npos, and substr then keeps the whole rest.
    rest = rest.substr(0, rest.find(','));
    auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
    while (!rest.empty() && trimmed(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && trimmed(rest.back())) rest.remove_suffix(1);
    spec.family = std::string(rest);
    spec.projectKey = lowercased(spec.family);
    const std::string& g = spec.projectKey;
    // Generic names and the listed families map to fixed system families; other names pass through
    // as written, not lower-cased.
    if (g == "monospace" || g == "jetbrains mono") spec.systemFamily = "Menlo";
    else if (g == "sans-serif" || g == "system-ui" || g == "inter" || g.empty()) spec.systemFamily = "Helvetica Neue";
    else if (g == "serif") spec.systemFamily = "Times New Roman";
    else spec.systemFamily = spec.family;
    return spec;
}

} // namespace velbo
