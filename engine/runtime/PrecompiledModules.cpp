#include "PrecompiledModules.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/JSONWriter.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"

#include <nlohmann/json.hpp>

namespace velbo {

namespace {

std::string hex(const Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<Digest> unhex(const std::string& text) {
    if (text.size() != 64) return std::nullopt;
    Digest d{};
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < d.size(); ++i) {
        int hi = value(text[2 * i]), lo = value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        d[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return d;
}

} // namespace

const PrecompiledModules& PrecompiledModules::bundled() {
    static const PrecompiledModules modules = [] {
        auto url = ResourceBundle::engine().url("precompiled", "json", "sdk");
        if (!url) return PrecompiledModules();
        try {
            return decode(FileData::read(*url));
        } catch (const RuzodiError&) {
            return PrecompiledModules();
        }
    }();
    return modules;
}

std::shared_ptr<const TSXCompiler::Module> PrecompiledModules::find(const Digest& key) const {
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : it->second;
}

std::string PrecompiledModules::encode(const std::vector<Entry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& e : entries)
        list.push_back({{"key", hex(e.key)}, {"code", e.module.code}, {"imports", e.module.imports}, {"async", e.module.async}});
    return JSONWriter::write(list);
}

PrecompiledModules PrecompiledModules::decode(const std::string& text) {
    PrecompiledModules out;
    nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (!item.is_object()) return PrecompiledModules();
        auto key = item.contains("key") && item["key"].is_string() ? unhex(item["key"].get<std::string>()) : std::nullopt;
        if (!key || !item.contains("code") || !item["code"].is_string() || !item.contains("imports") ||
            !item["imports"].is_array() || !item.contains("async") || !item["async"].is_boolean())
            return PrecompiledModules();
        auto module = std::make_shared<TSXCompiler::Module>();
        module->code = item["code"].get<std::string>();
        for (const auto& import : item["imports"]) {
            if (!import.is_string()) return PrecompiledModules();
            module->imports.push_back(import.get<std::string>());
        }
        module->async = item["async"].get<bool>();
        out.items_[*key] = std::move(module);
    }
    return out;
}

} // namespace velbo
