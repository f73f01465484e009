/*
 * Drives one StudioModel through its library view: browse() shows a folder, pick() or a key opens
 * or seeks a project, and leaveLibrary() or Escape goes back. The fixtures give the model a
 * scripted folder panel and a desktop that logs, so each outcome can be read from the model's own
 * values, the panel's questions or the logged events. Settings and projects live in temporary
 * places set up by the fixture. Records exist only after loadNow() has run on a library already
 * browsed, so tests that need cards load them in that order.
 */
#include "support/LibraryFakes.hpp"
#include "support/MainLoop.hpp"

#include "studio/model/LibraryBrowser.hpp"
#include "studio/model/LibraryOutput.hpp"
#include "studio/model/StudioDefaults.hpp"
#include "studio/model/StudioModel.hpp"

#include <QObject>

#include <gtest/gtest.h>

using namespace velbo;
using namespace velbo::test;

namespace {

// Folder panels answering from a script, logging what they were asked.
struct ScriptedPanels final : FilePanels {
    // What the folder panel returns. Empty plays a user who cancels, and a test can fill it
    // between two calls to change the answer.
    std::optional<Path> answer;
    std::vector<std::string> asked;
    std::optional<Path> start;
    std::optional<Path> chooseFolder(const std::string& title, const std::string& message, const std::optional<Path>& from) override {
        asked.push_back(title + "|" + message);
        start = from;
        return answer;
    }
    // Gives no path whatever is asked, so an export that needs a new file name ends here as
    // cancelled.
    std::optional<Path> chooseNewPath(const std::string&, const std::string&, const std::string&, const std::string&,
                                      Content) override {
        return std::nullopt;
    }
};

// Describes a film at 60 frames per second with one scene over its whole length. Ten seconds give
// 600 frames, so the last valid index is 599.
ProjectInfo timelineOf(double seconds) {
    ProjectInfo::Inputs in;
    in.title = "Film";
    in.directory = "/projects/demo";
    in.duration = seconds;
    in.fps = 60;
    in.projectWidth = 320;
    in.projectHeight = 180;
    in.renderWidth = 320;
    in.renderHeight = 180;
    in.scenes = {{"a", "A", 0, seconds}};
    return ProjectInfo::describe(in);
}

// The configuration is built before the model and destroyed after it, as members go in declaration
// order. Each instance starts with no remembered library: the second round of the first test finds
// none although the round before stored one.
struct Navigation {
    ConfigHome config;
    TempDir library;
    StudioModel model;
    QObject host;
    // Shared with the model, so a test can still change the answer and read the log after handing
    // the panels over.
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    std::shared_ptr<DesktopLog> desktop = std::make_shared<DesktopLog>();

    Navigation() {
        model.panels = panels;
        model.desktop = desktop;
        // Makes the model store the folder it shows, as an interactive run does. The first test
        // switches it off for its second round.
        model.remembersLibrary = true;
        model.libraryHost = &host;
    }
    // Opens the settings anew on each call, so it reports what was stored and not what the model
    // holds. The tests seed the same key by hand.
    std::optional<std::string> remembered() const { return StudioDefaults().text("studio.libraryDirectory"); }
};

// A model showing a library of four records, a..d, loaded into its browser.
struct Keys : Navigation {
    // Two columns lay the records out as a, b over c, d. With `recent` off they stand in that
    // order, which the key table below relies on for its neighbours and rows.
    Keys() {
        writeProjects(library, {"a", "b", "c", "d"});
        model.browse(library.path());
        loadNow(*model.library, library.path());
        model.library->recent.set(false);
        model.library->columns.set(2);
    }
    // Overwrites the code in `extra`, so callers fill in only modifiers and focus flags. The
    // result tells whether the model took the key.
    bool press(std::uint16_t code, KeyPress extra = {}) {
        extra.code = code;
        return model.libraryKey(extra);
    }
    KeyPress with(bool command = false, bool textFocus = false) {
        KeyPress p;
        p.command = command;
        p.textFocus = textFocus;
        return p;
    }
};

} // namespace

TEST(LibraryNavigation, BrowseFindsItsFolder) {
    {
        SCOPED_TRACE("a folder given is remembered only by an interactive run");
        for (bool interactive : {true, false}) {
            Navigation n;
            n.model.remembersLibrary = interactive;
            n.model.browse(n.library.path());
            EXPECT_TRUE(n.model.showLibrary());
            // The model keeps the resolved path. A temporary folder can lie behind a link on some
            // systems, so comparing with the plain path could fail there.
            EXPECT_EQ(n.model.libraryDirectory(), LibraryItem::resolved(n.library.path()));
            EXPECT_EQ(n.remembered().has_value(), interactive);
        }
    }
    {
        SCOPED_TRACE("a project inside the remembered library shows that library");
        Navigation n;
        writeProjects(n.library, {"p"});
        // Seeds the setting directly, because browsing without a folder is the case that reads it.
        StudioDefaults().setText("studio.libraryDirectory", LibraryItem::resolved(n.library.path()).string());
        // The project is given by its unresolved path while the remembered library is resolved; it
        // must still be recognised as lying inside.
        n.model.directory.set(n.library.path() / "p");
        n.model.browse(std::nullopt);
        EXPECT_EQ(n.model.libraryDirectory(), LibraryItem::resolved(n.library.path()));
    }
    {
        SCOPED_TRACE("a project elsewhere shows its own folder");
        Navigation n;
        TempDir elsewhere;
        // The remembered library exists here, so the project's own folder has to win over a usable
        // alternative.
        StudioDefaults().setText("studio.libraryDirectory", LibraryItem::resolved(n.library.path()).string());
        n.model.directory.set(elsewhere.path());
        n.model.browse(std::nullopt);
        EXPECT_EQ(n.model.libraryDirectory(), LibraryItem::resolved(elsewhere.path()));
    }
    {
        SCOPED_TRACE("a remembered folder that is gone asks; a cancelled panel changes nothing");
        Navigation n;
        StudioDefaults().setText("studio.libraryDirectory", (n.library.path() / "gone").string());
        n.model.browse(std::nullopt);
        // Stops the test if nothing was asked, since the next check reads the first entry.
        ASSERT_EQ(n.panels->asked.size(), 1u);
        EXPECT_EQ(n.panels->asked[0], "选择工程库|仅选择可信目录。生成预览会在本机运行工程代码。");
        EXPECT_FALSE(n.model.showLibrary());
        EXPECT_FALSE(n.model.libraryDirectory());
        // The same panel now gives a folder, and choosing it both shows the library and stores it.
        n.panels->answer = n.library.path();
        n.model.chooseLibrary();
        EXPECT_TRUE(n.model.showLibrary());
        EXPECT_EQ(n.remembered(), LibraryItem::resolved(n.library.path()).string());
    }
}

TEST(LibraryNavigation, LeavingStopsTheBrowser) {
    Keys k;
    // Without records at the start, the check for an empty list after leaving would prove nothing.
    ASSERT_FALSE(k.model.library->records().empty());
    k.model.leaveLibrary();
    EXPECT_FALSE(k.model.showLibrary());
    EXPECT_TRUE(k.model.library->records().empty());
    EXPECT_TRUE(k.model.libraryDirectory()) << "kept for the next showing";
}

TEST(LibraryNavigation, PickReturnsSeeksOrOpens) {
    Navigation n;
    writeProjects(n.library, {"a", "b"});
    LibraryItem open{n.library.path() / "a", std::nullopt, "a"};
    // Setting the folder and a timeline by hand makes "a" count as the open project without
    // loading it. A pick of the same folder then takes the return or seek path.
    n.model.directory.set(open.directory);
    n.model.info.set(timelineOf(10));
    n.model.index.set(5);

    // A progress value means an export is running. It is cleared again below, before the picks
    // that should work.
    n.model.progress.set(0.5);
    n.model.browse(n.library.path());
    n.model.pick(open, 2.0);
    EXPECT_TRUE(n.model.showLibrary()) << "ignored during an export";
    n.model.progress.set(std::nullopt);

    // No time given: the pick only goes back to the film, so the frame stays at 5, and the picked
    // card keeps the focus.
    n.model.pick(open, std::nullopt);
    EXPECT_FALSE(n.model.showLibrary());
    EXPECT_EQ(n.model.index(), 5);
    EXPECT_EQ(n.model.library->focus(), "a");

    n.model.browse(std::nullopt);
    // 2.5083 s at 60 frames per second is frame 150.498, which rounds to 150.
    n.model.pick(open, 2.5083);
    EXPECT_EQ(n.model.index(), 150) << "nearest frame, without reloading";
    EXPECT_EQ(n.model.directory(), open.directory);
    // The library has already been left here, and the pick still seeks. 99 s lies past the 10 s
    // film, so the index stops at 600 - 1 = 599.
    n.model.pick(open, 99.0);
    EXPECT_EQ(n.model.index(), 599);

    n.model.browse(std::nullopt);
    LibraryItem other{n.library.path() / "b", std::nullopt, "b"};
    // Another folder means opening a project, so the time cannot become a frame yet and is held in
    // requestedTime.
    n.model.pick(other, 1.5);
    EXPECT_FALSE(n.model.showLibrary());
    EXPECT_EQ(n.model.directory(), other.directory);
    EXPECT_EQ(n.model.requestedTime, 1.5);

    // An item only the browser's record holds: leaving the library frees the record on
    // the way, and the pick still opens what was asked.
    n.model.browse(std::nullopt);
    loadNow(*n.model.library, n.library.path());
    ASSERT_EQ(n.model.library->records().size(), 2u);
    // The first record is "a" while "b" is the open project, so this pick has to change the folder
    // and cannot pass by merely returning.
    n.model.pick(n.model.library->records().front()->item(), std::nullopt);
    EXPECT_FALSE(n.model.showLibrary());
    EXPECT_TRUE(n.model.library->records().empty());
    EXPECT_EQ(n.model.directory(), open.directory);
    n.model.close();
}

TEST(LibraryNavigation, Keys) {
    KeyPress none;
    KeyPress command;
    command.command = true;
    KeyPress commandInText = command;
    commandInText.textFocus = true;
    KeyPress inText;
    inText.textFocus = true;
    KeyPress control;
    control.control = true;
    KeyPress shift;
    shift.shift = true;
    // `focus` is the card focused before the key and `focusAfter` the one expected after it;
    // `handled` is what libraryKey() should return.
    struct Case {
        const char* name;
        std::optional<std::string> focus;
        std::uint16_t code;
        KeyPress press;
        bool handled;
        std::optional<std::string> focusAfter;
    };
    // On the grid a, b over c, d, down from "a" is two records on, at "c". Down from "c" would
    // pass the end and stops at "d"; up from "b" would pass the start and stops at "a".
    const std::vector<Case> cases = {
        {"right moves one on", "a", KeyPress::right, none, true, "b"},
        {"shifted right moves like a plain one", "a", KeyPress::right, shift, true, "b"},
        {"left at the first stays", "a", KeyPress::left, none, true, "a"},
        {"right at the last stays", "d", KeyPress::right, none, true, "d"},
        {"down moves a row", "a", KeyPress::down, none, true, "c"},
        {"down on the last row goes to the last", "c", KeyPress::down, none, true, "d"},
        {"up from the first row stays at the first", "b", KeyPress::up, none, true, "a"},
        {"any arrow without a focus takes the first", std::nullopt, KeyPress::up, none, true, "a"},
        {"arrows leave a text field alone", "a", KeyPress::right, inText, false, "a"},
        {"control held leaves arrows alone", "a", KeyPress::right, control, false, "a"},
        {"other keys are not handled", "a", KeyPress::m, none, false, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each row, so a focus moved by one case cannot reach the next.
        Keys k;
        k.model.library->focus.set(c.focus);
        EXPECT_EQ(k.press(c.code, c.press), c.handled);
        EXPECT_EQ(k.model.library->focus(), c.focusAfter);
    }

    // One model serves the rest of the test, and each step starts from what the one before left.
    Keys k;
    auto& browser = *k.model.library;
    EXPECT_TRUE(k.press(KeyPress::f, commandInText));
    // The search and refresh requests are counts, so 1 means that the shortcut ran once, even with
    // the focus in a text field.
    EXPECT_EQ(browser.searchRequest(), 1) << "Ctrl+F in the search field";
    EXPECT_TRUE(k.press(KeyPress::r, commandInText));
    EXPECT_EQ(browser.refresh(), 1);
    EXPECT_FALSE(k.press(KeyPress::returnKey, inText));
    EXPECT_TRUE(k.model.showLibrary());

    // While this is set an arrow is left unhandled, although no text field has the focus. It is
    // reset for the steps below.
    browser.controlsFocused = true;
    EXPECT_FALSE(k.press(KeyPress::left));
    browser.controlsFocused = false;

    // Each round sets one obstacle. "no host" comes last because it clears the model's host, which
    // stays cleared until after the loop and would block the other rounds too.
    for (const char* blocked : {"modal", "composing", "another window", "no host"}) {
        SCOPED_TRACE(blocked);
        KeyPress p;
        std::string why = blocked;
        p.modal = why == "modal";
        p.composing = why == "composing";
        p.stageWindow = why != "another window";
        if (why == "no host") k.model.libraryHost = nullptr;
        EXPECT_FALSE(k.press(KeyPress::escape, p));
        // The lambda adds the command modifier to the same press, so the shortcut meets the same
        // obstacle as Escape did.
        EXPECT_FALSE(k.press(KeyPress::l, [&] { p.command = true; return p; }()));
        EXPECT_TRUE(k.model.showLibrary());
    }
    k.model.libraryHost = &k.host;

    // Space: a beep without an export, Quick Look with one, a notice when it is gone.
    browser.focus.set("b");
    EXPECT_TRUE(k.press(KeyPress::space));
    EXPECT_EQ(k.desktop->events, (std::vector<std::string>{"beep"}));
    // The record learns of the new movie only through updateOutput(), so that call has to come
    // before Space.
    auto movie = k.library.write("b/out/b.mp4", "movie");
    browser.record("b")->updateOutput();
    EXPECT_TRUE(k.press(KeyPress::space));
    EXPECT_EQ(k.desktop->events.back(), "show " + movie.string());
    // The record is not updated after the removal and still names the movie. Space therefore takes
    // the Quick Look path and gives a notice, with no second beep and no third event.
    std::filesystem::remove(movie);
    EXPECT_TRUE(k.press(KeyPress::space));
    EXPECT_EQ(k.model.notice(), "找不到可预览的成片，请重新导出。");
    EXPECT_EQ(k.desktop->events.size(), 2u);

    // Escape clears a filter first, then leaves.
    browser.query.set("zzz");
    // Escape works from the search field, unlike the arrows. With the query now empty, the next
    // Escape leaves the library.
    EXPECT_TRUE(k.press(KeyPress::escape, inText));
    EXPECT_EQ(browser.query(), "");
    EXPECT_TRUE(k.model.showLibrary());
    EXPECT_TRUE(k.press(KeyPress::escape));
    EXPECT_FALSE(k.model.showLibrary());
}

TEST(LibraryNavigation, ReturnOpensTheHoveredCardAtItsScrubTime) {
    for (bool hovered : {true, false}) {
        SCOPED_TRACE(hovered ? "hovered and scrubbing" : "focused only");
        Keys k;
        auto& browser = *k.model.library;
        browser.focus.set("a");
        if (hovered) browser.hovered.set("c");
        // Set in both rounds. When "c" is not hovered its time must be ignored: "a" opens at 0.
        browser.record("c")->hoveredTime = 4.25;
        KeyPress enter;
        // The two rounds also share out the two Enter keys, so both codes are tried.
        EXPECT_TRUE(k.press(hovered ? KeyPress::returnKey : KeyPress::keypadEnter, enter));
        EXPECT_FALSE(k.model.showLibrary());
        EXPECT_EQ(k.model.directory(), k.library.path() / (hovered ? "c" : "a"));
        EXPECT_EQ(k.model.requestedTime, hovered ? 4.25 : 0.0);
        k.model.close();
    }
}
