/*
 * Stores compiled modules in a `DiskCache` as JSON and reads them back. Both `find` and `store`
 * first turn the caller's key into an entry key that also covers the compiler's identity. When
 * that identity is unknown, lookups miss and stores do nothing, so callers simply go on to
 * compile.
 */
#include "ModuleDiskCache.hpp"

#include "engine/base/JSONWriter.hpp"

#include <nlohmann/json.hpp>

namespace velbo {

namespace fs = std::filesystem;

ModuleDiskCache& ModuleDiskCache::shared() {
    static ModuleDiskCache cache;
    return cache;
}

std::optional<fs::path> ModuleDiskCache::userFolder() { return DiskCache::userFolder("modules"); }

void ModuleDiskCache::open(fs::path folder, std::uintmax_t byteLimit) { disk_.open(std::move(folder), byteLimit); }

void ModuleDiskCache::close() { disk_.close(); }

// An open folder is not enough: without a compiler identity no entry could be named.
bool ModuleDiskCache::isOpen() { return disk_.isOpen() && TSXCompiler::identity(); }

// Another compiler, or other options, must never read this one's output.
std::optional<Digest> ModuleDiskCache::entryKey(const Digest& moduleKey) {
    auto identity = TSXCompiler::identity();
    if (!identity) return std::nullopt;
    std::string text = Sha256::hex(moduleKey);
    text += '\0';
    text += Sha256::hex(*identity);
    return Sha256::digest(text);
}

std::optional<fs::path> ModuleDiskCache::entryPath(const Digest& moduleKey) {
    auto key = entryKey(moduleKey);
    if (!key) return std::nullopt;
    return disk_.entryPath(*key);
}

std::shared_ptr<const TSXCompiler::Module> ModuleDiskCache::find(const Digest& moduleKey) {
    auto key = entryKey(moduleKey);
    if (!key) return nullptr;
    auto payload = disk_.find(*key);
    if (!payload) return nullptr;
    // With exceptions turned off, damaged text yields a discarded JSON value instead of throwing,
    // and `fromJSON` receives that.
    nlohmann::json value = nlohmann::json::parse(*payload, nullptr, false);
    return TSXCompiler::Module::fromJSON(value);
}

void ModuleDiskCache::store(const Digest& moduleKey, const TSXCompiler::Module& module) {
    if (auto key = entryKey(moduleKey)) disk_.store(*key, JSONWriter::write(module.json()));
}

} // namespace velbo
