#pragma once

#include "DrawnFrame.hpp"
#include "PreviewDecoder.hpp"
#include "ProjectInfo.hpp"

#include "studio/runtime/SerialExecutor.hpp"
#include "studio/runtime/Task.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

class FrameSubmission;
class RuzodiProject;
class RuzodiRenderer;

// The Studio's renderer of one loaded project, an actor on its own serial executor: it
// owns its own project and a renderer at the preview width, draws single frames for the
// frame pump, prepares the project's sound for playback and carries the decoder of the
// prepared preview clip. Its info and renderer never change; a reload makes a new one.
class PreviewSession : public std::enable_shared_from_this<PreviewSession> {
public:
    // The layers a drawn frame keeps; later nodes are not listed.
    static constexpr size_t maxLayers = 256;

    // Opens a new session on the shared pool, never on the calling thread: its own
    // project, a renderer at the width `previewWidth` gives (PreviewFormat), and the
    // project described with its sound deferred. Errors propagate; no session exists then.
    static Task<std::shared_ptr<PreviewSession>> open(std::filesystem::path directory, std::optional<std::string> entry,
                                                      std::int64_t previewWidth);

    // Validates and describes the renderer's project; with `deferSound` false, also
    // resolves and mixes its sound. Synchronous, on the calling thread (the benchmark's).
    // Throws "Invalid preview dimensions, rate or scene times" and what the project's
    // sound and annotations throw.
    static ProjectInfo prepare(const std::filesystem::path& directory, RuzodiRenderer& renderer,
                               const std::optional<std::filesystem::path>& referenceRoot, bool synthesize,
                               bool deferReferences, bool playback, bool deferSound,
                               const std::atomic<bool>* cancel = nullptr);

    ~PreviewSession();

    const ProjectInfo& info() const { return info_; }
    const std::filesystem::path& directory() const { return directory_; }
    const std::shared_ptr<PreviewDecoder>& decoder() const { return decoder_; }
    const std::shared_ptr<SerialExecutor>& executor() const { return executor_; }

    // Timeline frame `index` (time index / 60, whatever the project's rate) drawn live,
    // with the first maxLayers drawn nodes as layers (in the full frame's pixels), and a
    // copy shrunk for a stage of `stage` device pixels (none: no copy). For `playback`
    // on a stage smaller than the frame, it is drawn at the stage's size only (the frame
    // is `reduced`). The GPU is awaited off the actor, so the next frame can be encoded
    // meanwhile.
    Task<DrawnFrame> draw(std::int64_t index, std::pair<int, int> stage = {0, 0}, bool playback = false);

    // The session's info with its sound resolved and mixed. With `previous` (the info of
    // the load being replaced) whose sound files are unchanged, its lane sounds and
    // programme are reused. A project whose score must be rendered gets it from a second
    // project. Throws "音频文件已更改，请重新加载", "工程已更改，请重新加载",
    // CancellationError and the sound's errors.
    Task<ProjectInfo> prepareSound(std::optional<std::filesystem::path> root, bool synthesize,
                                   std::optional<ProjectInfo> previous);

private:
    PreviewSession() = default;

    static ProjectInfo mixed(ProjectInfo info, const std::vector<std::shared_ptr<StudioSound>>& references,
                             bool playback, const std::optional<ProjectInfo>& previous, const std::atomic<bool>* cancel);
    static Task<ProjectInfo> renderScore(std::filesystem::path directory, std::optional<std::string> entry,
                                         ProjectInfo picture, std::optional<std::filesystem::path> root, bool synthesize);

    std::shared_ptr<SerialExecutor> executor_;
    ProjectInfo info_;
    std::filesystem::path directory_;
    std::shared_ptr<RuzodiProject> project_;
    std::unique_ptr<RuzodiRenderer> renderer_;
    // The same project drawn at the stage's size, for played frames; made when needed.
    std::unique_ptr<RuzodiRenderer> stageRenderer_;
    std::shared_ptr<PreviewDecoder> decoder_;
};

// Commits a preview frame on the calling executor (in order with its renderer's other
// work), waits for the GPU on the shared pool and resumes the caller on its own executor
// with the frame's pixels and their copy for a stage of `stage` device pixels.
Task<DrawnFrame> finishPreview(std::shared_ptr<FrameSubmission> submission, std::pair<int, int> stage);

} // namespace velbo
