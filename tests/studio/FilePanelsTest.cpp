// The model's panels, answered by a script: what each shows, and what the model does
// with the answer.
#include "support/LoadedProject.hpp"
#include "support/ScriptedPanels.hpp"

#include "engine/library/LibraryItem.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;
using Content = velbo::FilePanels::Content;

// A scripted panel records what it was asked in shown and takes its reply from answers. A reply is
// used up by one panel, and a panel without one counts as cancelled, so tests that look just at
// the texts leave answers empty. The fixture hides velbo::FilePanels inside this namespace, which
// is why the Content alias above spells out the full name.
struct FilePanels : ::testing::Test {
    TemporaryConfig config;
    TempDir dir;
    StudioModel model;
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();

    void SetUp() override {
        smallPreview(model);
        model.panels = panels;
    }
    void TearDown() override { quiesce(model); }
    void openFilm(const std::string& name, const std::string& script) {
        dir.write(name + "/project.ts", script);
        model.open(dir.path() / name, std::nullopt, 0);
        ASSERT_TRUE(settled(model));
        ASSERT_TRUE(model.previewReady());
    }
};

// The colon and the slash of the title both become "-", so "Promo: Spring/Summer" gives "Promo-
// Spring-Summer". A work area adds its first and last position, a still adds the playhead's. The
// last case shows that a still ignores the work area in title and name.
TEST_F(FilePanels, ExportPanelProposesANameForEachKindOfExport) {
    const struct Case {
        bool still, selection;
        std::string title, name;
        Content content;
    } cases[] = {
        {false, false, "导出全片", "Promo- Spring-Summer.mp4", Content::movie},
        {false, true, "导出工作区", "Promo- Spring-Summer-120-239.mp4", Content::movie},
        {true, false, "导出当前帧", "Promo- Spring-Summer-42.png", Content::png},
        {true, true, "导出当前帧", "Promo- Spring-Summer-42.png", Content::png},
    };
    model.area.set(ClosedRange{120, 239});
    model.index.set(42);
    for (const Case& c : cases) {
        panels->shown.clear();
        // No size is passed, so the message is the bare sentence; SaveNamesTheExportedSize covers
        // the one with a size in front. The result is empty because the panel is cancelled.
        EXPECT_FALSE(model.exportDestination("Promo: Spring/Summer", c.still, c.selection, std::nullopt));
        ASSERT_EQ(panels->shown.size(), 1u);
        const auto& shown = panels->shown[0];
        EXPECT_EQ(shown.title, c.title);
        EXPECT_EQ(shown.proposedName, c.name);
        EXPECT_EQ(shown.content, c.content);
        EXPECT_EQ(shown.buttonTitle, "导出");
        EXPECT_EQ(shown.message, "请选择新文件名，已有文件不会被覆盖。");
    }
}

TEST_F(FilePanels, SaveNamesTheExportedSize) {
    // Refused without a project: no panel.
    model.save(false, false);
    EXPECT_TRUE(panels->shown.empty());
    // The film is much larger than the small preview set up by the fixture, so the message can be
    // right only if it takes the film's own size and not the preview's.
    openFilm("wide", "export default { title: 'Wide', width: 1920, height: 1080, duration: 1, fps: 30,\n"
                     "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 1 }] };\n"
                     "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 1920, height: 1080, layers: [] });\n");
    model.save(false, false);
    ASSERT_EQ(panels->shown.size(), 1u);
    EXPECT_EQ(panels->shown[0].message, "1920 × 1080  ·  请选择新文件名，已有文件不会被覆盖。");
    EXPECT_EQ(panels->shown[0].proposedName, "Wide.mp4");
    EXPECT_EQ(panels->shown[0].buttonTitle, "导出");
    // The panel was cancelled, so no export may have started.
    EXPECT_FALSE(model.progress());
}

// A file, a folder or a link to nothing at the chosen path: refused with the notice, and
// nothing is written over it.
TEST_F(FilePanels, AnythingAtTheChosenPathIsRefused) {
    openFilm("film", tinyFilm(1));
    fs::path file = dir.write("taken.mp4", "mine");
    fs::create_directory(dir.path() / "folder.mp4");
    // fs::exists follows links and reports false for a dangling one, so a check built on it alone
    // would let this path through. The link itself has to count as something already there.
    fs::create_symlink(dir.path() / "nowhere.mp4", dir.path() / "dangling.mp4");
    for (const fs::path& taken : {file, dir.path() / "folder.mp4", dir.path() / "dangling.mp4"}) {
        SCOPED_TRACE(taken);
        // Cleared on each pass, or the notice of the previous path would satisfy the check for
        // this one.
        model.notice.set(std::nullopt);
        panels->answers = {taken};
        model.save(false, false);
        EXPECT_EQ(model.notice(), "文件已存在，请选择新文件名。");
        EXPECT_FALSE(model.progress());
        EXPECT_FALSE(model.exportTask);
    }
    // Gives a job that was started in spite of the refusal time to do its damage before the three
    // paths are inspected.
    runMainFor(0.2);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder.mp4"));
    // A write through the dangling link would have created its target, so the target has to be
    // still missing.
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere.mp4"));
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
}

TEST_F(FilePanels, ChooseOpensAProjectOrBrowsesAFolder) {
    dir.write("lib/film/project.ts", tinyFilm(1));
    panels->answers = {dir.path() / "lib"};
    model.choose();
    ASSERT_EQ(panels->shown.size(), 1u);
    EXPECT_EQ(panels->shown[0].title, "打开 Velbo 工程");
    EXPECT_EQ(panels->shown[0].message,
              "选择含 project.tsx 或 project.ts 的工程目录，或包含多个工程的文件夹。仅打开可信工程，Studio 会在本机执行源码。");
    // "lib" has no project file of its own, so it is browsed as a library and no project becomes
    // open.
    EXPECT_TRUE(model.showLibrary());
    EXPECT_EQ(model.libraryDirectory(), dir.path() / "lib");
    EXPECT_FALSE(model.directory());

    // This folder holds project.ts, so the same call opens it as a project and leaves the library
    // view.
    panels->answers = {dir.path() / "lib" / "film"};
    model.choose();
    EXPECT_FALSE(model.showLibrary());
    EXPECT_EQ(model.directory(), dir.path() / "lib" / "film");
    ASSERT_TRUE(settled(model));
    EXPECT_TRUE(model.previewReady());
    EXPECT_EQ(model.info()->title, "Tiny");

    // Cancelled: nothing changes.
    model.choose();
    EXPECT_EQ(model.directory(), dir.path() / "lib" / "film");
    EXPECT_FALSE(model.showLibrary());
}

TEST_F(FilePanels, CreateProposesTheTemplatesName) {
    const std::pair<RuzodiProject::Template, std::string> cases[] = {
        {RuzodiProject::Template::dot, "Ruzodi-Dot"},
        {RuzodiProject::Template::ruby, "Ruzodi-Ruby"},
        {RuzodiProject::Template::pulse, "Ruzodi-Pulse"},
    };
    for (const auto& [kind, name] : cases) {
        panels->shown.clear();
        // No answer is scripted, so each panel is cancelled after its texts are recorded and no
        // project is created or opened.
        model.create(kind);
        ASSERT_EQ(panels->shown.size(), 1u);
        EXPECT_EQ(panels->shown[0].title, "新建工程");
        EXPECT_EQ(panels->shown[0].proposedName, name);
        EXPECT_EQ(panels->shown[0].message, "输入新的工程目录名。已有目录不会被覆盖。");
        EXPECT_EQ(panels->shown[0].buttonTitle, "创建");
        EXPECT_EQ(panels->shown[0].content, Content::any);
    }
    EXPECT_FALSE(model.directory());
}

TEST_F(FilePanels, CreateOpensTheNewProjectAndNeverWritesIntoAFolder) {
    // Even an empty folder is refused, so creation never mixes its files with something that was
    // there before. The notice has to name the folder.
    fs::create_directory(dir.path() / "taken");
    panels->answers = {dir.path() / "taken"};
    model.create(RuzodiProject::Template::dot);
    ASSERT_TRUE(model.notice());
    EXPECT_NE(model.notice()->find("taken"), std::string::npos) << *model.notice();
    EXPECT_FALSE(model.directory());
    EXPECT_TRUE(fs::is_empty(dir.path() / "taken"));

    // This folder does not exist yet: the model creates it, writes the project file and opens the
    // result, which then has to load without a failure.
    panels->answers = {dir.path() / "Ruzodi-Dot"};
    model.create(RuzodiProject::Template::dot);
    EXPECT_EQ(model.directory(), dir.path() / "Ruzodi-Dot");
    EXPECT_TRUE(LibraryItem::projectFile(dir.path() / "Ruzodi-Dot"));
    ASSERT_TRUE(settled(model, 30));
    EXPECT_FALSE(model.failure()) << *model.failure();
}

TEST_F(FilePanels, ChoosingReferencesReloadsOnce) {
    openFilm("film", tinyFilm(1));
    fs::create_directory(dir.path() / "refs");
    fs::create_directory(dir.path() / "refs2");
    panels->answers = {dir.path() / "refs"};
    // Counts reloads. It goes up during chooseReferences itself, so the test can compare it before
    // the project has settled again.
    const auto revision = model.sourceRevision;
    model.chooseReferences();
    EXPECT_EQ(panels->shown.back().title, "选择参考音轨库");
    EXPECT_EQ(panels->shown.back().message, "选择包含同名工程的文件夹。只读取工程缺少的参考音频，用于查看波形和独听。");
    // No reference folder has been chosen yet, so the panel gets no folder to start in.
    EXPECT_FALSE(panels->shown.back().start);
    EXPECT_EQ(model.referenceRoot(), dir.path() / "refs");
    EXPECT_EQ(model.sourceRevision, revision + 1);
    ASSERT_TRUE(settled(model));

    // The next panel starts in the folder; a cancelled one changes nothing.
    model.chooseReferences();
    EXPECT_EQ(panels->shown.back().start, dir.path() / "refs");
    EXPECT_EQ(model.referenceRoot(), dir.path() / "refs");
    EXPECT_EQ(model.sourceRevision, revision + 1);
}

} // namespace
} // namespace velbo::test
