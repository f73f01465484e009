/*
 * Stores transpiled modules as a JSON array and serves them by digest. encode adds a hex "key" to
 * each module's own fields, and decode reads that same shape back into a hash table. bundled
 * decodes the engine bundle's text on first use and keeps the result for the whole process, empty
 * or not.
 */
#include "PrecompiledModules.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/JSONWriter.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"

#include <nlohmann/json.hpp>

namespace velbo {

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
    for (const Entry& e : entries) {
        nlohmann::json item = e.module.json();
        item["key"] = Sha256::hex(e.key);
        list.push_back(std::move(item));
    }
    return JSONWriter::write(list);
}

PrecompiledModules PrecompiledModules::decode(const std::string& text) {
    PrecompiledModules out;
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // array and so gives an empty table.
    nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        auto key = item.is_object() && item.contains("key") && item["key"].is_string()
                       ? Sha256::fromHex(item["key"].get<std::string>())
                       : std::nullopt;
        auto module = TSXCompiler::Module::fromJSON(item);
        // One bad entry rejects the whole list, including the entries already read, so a table is
        // either complete or empty.
        if (!key || !module) return PrecompiledModules();
        out.items_[*key] = std::move(module);
    }
    return out;
}

} // namespace velbo
