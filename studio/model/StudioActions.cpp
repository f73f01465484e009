// The model's file actions: the open, new-project, reference-folder and export panels,
// and the export job with its completion on the main thread.
#include "StudioModel.hpp"
#include "LibraryDesktop.hpp"

#include "EditorActions.hpp"
#include "LibraryOutput.hpp"
#include "SourceEventWatcher.hpp"
#include "StudioDefaults.hpp"
#include "StudioErrorText.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ThreadPool.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "engine/library/LibraryItem.hpp"
#include "engine/output/RuzodiRenderer.hpp"

#include <system_error>

namespace velbo {

namespace {

using Path = std::filesystem::path;

constexpr const char* existsNotice = "文件已存在，请选择新文件名。";
constexpr const char* emptyAreaNotice = "工作区内没有源帧，请扩大选区。";
constexpr const char* cancelledNotice = "导出已取消";

// Anything at the path counts, a dangling symbolic link too; a path whose status cannot
// be read is taken as taken (the writers refuse it anyway).
bool occupied(const Path& path) {
    std::error_code ec;
    // When the status cannot be read, the type is `none`, which differs from `not_found` and so
    // reads as occupied.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

std::string replaced(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
    return text;
}

// The job proper, on the pool: its own project and renderer, the writer looking at the
// task's cancel flag. Progress goes back as main-thread jobs at every eighth frame and the
// last.
Task<> writeExport(QPointer<StudioModel> model, Path folder, std::optional<std::string> entry, Path url,
                   std::optional<double> stillAt, std::optional<HalfOpenRange> frames) {
    // Checked before and after the project is loaded, so a job cancelled while queued does no
    // work.
    co_await checkCancellation();
    CancellationToken token = co_await currentToken();
    auto project = std::make_shared<RuzodiProject>(folder, entry);
    RuzodiRenderer renderer(project);
    co_await checkCancellation();
    // writePNG is not given the cancel flag, so the checks above are the last for a still.
    if (stillAt) {
        renderer.writePNG(*stillAt, url);
        co_return;
    }
    auto progress = [model](std::int64_t done, std::int64_t total) {
        if (done % 8 != 0 && done != total) return;
        MainExecutor::shared()->post([model, done, total] {
            // finishExport() empties the progress; a report arriving after that must not bring it
            // back. The model is tested here, on the main thread, because it may be gone by now.
            if (!model || !model->progress()) return;
            model->progress.set(static_cast<double>(done) / static_cast<double>(total));
        });
    };
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    if (frames) range = std::pair{frames->lower, frames->upper};
    renderer.exportVideo(url, range, true, progress, token.flag());
}

// Awaits the job on the main thread. The movie is remembered under the job's own folder
// and entry: the job may export a library item, and another project may be open by now.
Task<> finishExport(QPointer<StudioModel> model, TaskHandle<> job, Path folder, std::optional<std::string> entry, Path url,
                    bool wholeMovie) {
    std::exception_ptr error;
    try {
        // The error is kept rather than rethrown, so progress and task are cleared after failure
        // as well as success.
        co_await job;
    } catch (...) {
        error = std::current_exception();
    }
    if (!model) co_return;
    StudioModel& m = *model;
    if (!error) {
        // Stills and work-area exports are shown as output but not remembered as the project's
        // movie.
        if (wholeMovie) StudioDefaults().setText(LibraryOutput::key(folder, entry), LibraryItem::resolved(url).string());
        m.output.set(url);
    } else {
        // The writer stops with its own error once the flag is up: the flag decides.
        if (m.watcher) m.watcher->expectPublication(std::nullopt);
        m.notice.set(job.isCancelled() ? std::string(cancelledNotice) : errorText(error));
    }
    // Lets the next export begin, since save() and exportTo() return early while progress is set.
    m.progress.set(std::nullopt);
    m.exportTask = {};
}

} // namespace

void StudioModel::choose() {
    if (!panels) return;
    auto folder = panels->chooseFolder(
        "打开 Velbo 工程",
        "选择含 project.tsx 或 project.ts 的工程目录，或包含多个工程的文件夹。仅打开可信工程，Studio 会在本机执行源码。",
        std::nullopt);
    if (!folder) return;
    if (LibraryItem::projectFile(*folder)) open(*folder, std::nullopt, 0);
    else EditorActions::of(*this).browse(*folder);
}

void StudioModel::chooseReferences() {
    if (!panels) return;
    auto folder = panels->chooseFolder("选择参考音轨库",
                                       "选择包含同名工程的文件夹。只读取工程缺少的参考音频，用于查看波形和独听。",
                                       referenceRoot());
    if (!folder) return;
    // Set before the reload, so the reload runs with the new folder in place.
    referenceRoot.set(*folder);
    reload(std::nullopt);
}

void StudioModel::create(RuzodiProject::Template kind) {
    if (!panels) return;
    std::string name(RuzodiProject::name(kind));
    // ASCII arithmetic, 'b' to 'B': the template name must be non-empty and begin with a lowercase
    // letter.
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    auto folder = panels->chooseNewPath("新建工程", "输入新的工程目录名。已有目录不会被覆盖。", "Ruzodi-" + name, "创建",
                                        FilePanels::Content::any);
    if (!folder) return;
    // A failed creation shows its error and returns before open(), leaving the current project as
    // it was.
    try {
        RuzodiProject::create(*folder, kind);
    } catch (...) {
        notice.set(errorText(std::current_exception()));
        return;
    }
    open(*folder, std::nullopt, 0);
}

// Returns nothing without panels, on a dismissed panel, or for an occupied path; only the last
// sets a notice.
std::optional<StudioModel::Path> StudioModel::exportDestination(const std::string& name, bool still, bool selection,
                                                                const std::optional<std::string>& dimensions) {
    if (!panels) return std::nullopt;
    std::string title = still ? "导出当前帧" : selection ? "导出工作区" : "导出全片";
    // Slashes and colons become hyphens, so "A/B:1" is proposed as "A-B-1", followed by "-120.png"
    // for a still at index 120 or "-24-96.mp4" for an area from 24 to 96.
    std::string proposed = replaced(replaced(name, '/', '-'), ':', '-');
    if (still) proposed += "-" + std::to_string(index()) + ".png";
    else if (selection) proposed += "-" + std::to_string(area().lower) + "-" + std::to_string(area().upper) + ".mp4";
    else proposed += ".mp4";
    std::string message = (dimensions ? *dimensions + "  ·  " : std::string()) + "请选择新文件名，已有文件不会被覆盖。";
    auto url = panels->chooseNewPath(title, message, proposed, "导出",
                                     still ? FilePanels::Content::png : FilePanels::Content::movie);
    if (!url) return std::nullopt;
    if (occupied(*url)) {
        notice.set(existsNotice);
        return std::nullopt;
    }
    return url;
}

void StudioModel::save(bool still, bool selection) {
    if (!info() || !previewReady() || progress()) return;
    // Paused before the panel opens, so the frame index in the proposed name and the time exported
    // later belong to the same moment.
    playback->pause(*this);
    std::string dimensions = std::to_string(info()->nativeWidth) + " × " + std::to_string(info()->nativeHeight);
    if (auto url = exportDestination(info()->title, still, selection, dimensions)) exportTo(*url, still, selection);
}

void StudioModel::exportTo(const Path& url, bool still, bool selection) {
    // A set progress means a job is running, which limits the model to one export at a time.
    if (!source || !info() || progress() || loading() || failure()) return;
    playback->pause(*this);
    std::optional<HalfOpenRange> sourceFrames;
    if (selection) {
        // The work area is converted to source frames, and an empty result is refused before any
        // state changes. A still uses the current time, so an empty range does not stop it.
        sourceFrames = info()->exportRange(area());
        if (!still && sourceFrames->empty()) {
            notice.set(emptyAreaNotice);
            return;
        }
    }
    std::optional<double> stillAt;
    if (still) stillAt = time();
    // Set before the job starts: the progress reports are ignored while this is empty.
    progress.set(0.0);
    output.set(std::nullopt);
    notice.set(std::nullopt);
    // Announced before the job is spawned, so the file's creation event cannot arrive ahead of the
    // expectation.
    if (watcher) watcher->expectPublication(url);
    exportJob(*source, sourceEntry, url, stillAt, sourceFrames);
}

void StudioModel::exportJob(Path folder, std::optional<std::string> projectEntry, Path url, std::optional<double> stillAt,
                            std::optional<HalfOpenRange> range) {
    QPointer<StudioModel> self(this);
    const bool wholeMovie = !stillAt && !range;
    // The job gets copies because the completion on the next line still needs folder, entry and
    // path, and takes them by move. The handle is stored first, as the completion awaits it.
    exportTask = spawn(ThreadPool::shared(), writeExport(self, folder, projectEntry, url, stillAt, range));
    spawn(MainExecutor::shared(), finishExport(self, exportTask, std::move(folder), std::move(projectEntry), std::move(url), wholeMovie));
}

void StudioModel::revealOutput() {
    if (desktop && output()) desktop->reveal(*output());
}

} // namespace velbo
