/*
 * Tests for the project library and the project document codec, run against a fresh temporary
 * folder for each fixture test. Saves are checked for folder layout, document format, atomic
 * replacement, and the `lastProjectID` setting staying untouched when a save fails. Listing and
 * reading are checked for order, skipping, damage reasons, cut lyrics and relative-path
 * resolution. Damaged or hostile files must be refused and left byte for byte as they were. Other
 * tests cover keeping original lyrics without overwriting, removing stale temporaries, the summary
 * reader agreeing with the full reader, and the default projects root read from the environment.
 */
#include "ModelFixtures.h"

#include "model/Files.h"
#include "model/LyricsLimit.h"
#include "model/MediaLibrary.h"
#include "model/ProjectJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>

using namespace vl;
namespace fs = std::filesystem;

namespace {

// Creates missing parent folders first, so a test can drop a file anywhere under a root that does
// not exist yet; binary mode keeps bytes such as NUL or CR exactly as given.
void writeFile(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Builds a minimal project whose only set fields are its title and update time; the listing tests
// order projects by this update time, newer first.
Project titled(const char* title, long long updated)
{
    Project p;
    p.title = title;
    p.updatedAt = fixtures::at(updated);
    return p;
}

// Keeps the input order, so comparing the result against a literal list checks the listing's order
// as well as its contents.
std::vector<std::string> titles(const std::vector<Project>& projects)
{
    std::vector<std::string> out;
    for (const auto& p : projects) out.push_back(p.title);
    return out;
}

// Members are initialised in declaration order: the temporary folder first, then a root two levels
// below it that is never created here, then a library built on that root. Settings live in memory,
// so `lastProjectID` never reaches the real configuration.
class ProjectLibraryTest : public ::testing::Test {
protected:
    files::TemporaryDirectory temp{"library-test"};
    fs::path root = temp.path() / "Verseloom" / "projects";
    MemorySettings settings;
    ProjectLibrary library{root, settings};
};

} // namespace

// A save creates a folder named after the id text, with five subfolders and `project.json`, and
// records the id as the last project.
TEST_F(ProjectLibraryTest, SaveMakesTheFolderLayoutAndRemembersTheProject)
{
    const Project p = fixtures::fullProject();
    library.save(p);
    const fs::path folder = root / p.id.text();
    EXPECT_EQ(library.library(p.id).root(), folder);
    for (const char* sub : {"frames", "elements", "characters", "clips", "exports"})
        EXPECT_TRUE(fs::is_directory(folder / sub)) << sub;
    EXPECT_TRUE(fs::is_regular_file(folder / "project.json"));
    EXPECT_EQ(settings.string("lastProjectID"), p.id.text());
    EXPECT_EQ(library.loadLastProject(), p);
    // Only project.json: the temporary file was renamed, not left beside it.
    std::size_t files = 0;
    // Counting regular files catches a temporary document left beside `project.json` after the
    // rename.
    for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(ProjectLibraryTest, DocumentIsIndentedWithKeysSortedAtEveryLevel)
{
    const Project p = fixtures::fullProject();
    library.save(p);
    const std::string text = files::readAll(library.library(p.id).projectFile());
    // A top-level key preceded by a newline and two spaces shows the document is indented two
    // spaces per level.
    EXPECT_NE(text.find("\n  \"artist\""), std::string::npos);

    // The parser reports keys in document order; each object's must ascend.
    std::vector<std::vector<std::string>> open;
    std::size_t keys = 0;
    // Returning true keeps every value, so the reparsed document is complete and can still be
    // compared with the saved project below.
    const json::Json::parser_callback_t check = [&](int, json::Json::parse_event_t event, json::Json& parsed) {
        using E = json::Json::parse_event_t;
        if (event == E::object_start) {
            open.emplace_back();
        } else if (event == E::key) {
            const std::string key = parsed.get<std::string>();
            if (!open.back().empty()) {
                // Strict less-than also fails on a repeated key, not only on a key out of order.
                EXPECT_LT(open.back().back(), key);
            }
            open.back().push_back(key);
            ++keys;
        } else if (event == E::object_end) {
            open.pop_back();
        }
        return true;
    };
    const json::Json reparsed = json::Json::parse(text, check);
    // More than a hundred keys can only come from nested records, which shows the ordering check
    // reached inside them.
    EXPECT_GT(keys, 100u); // nested records were walked too
    EXPECT_EQ(readProject(reparsed), p);
}

// The second save moves `lastProjectID` to `other`, so a failed save of `p` that wrongly recorded
// itself would show up as a change.
TEST_F(ProjectLibraryTest, FailedSaveLeavesOldFileAndLastProject)
{
    Project p = fixtures::fullProject();
    library.save(p);
    const fs::path file = library.library(p.id).projectFile();
    const std::string before = files::readAll(file);
    Project other;
    library.save(other);
    ASSERT_EQ(settings.string("lastProjectID"), other.id.text());

    // Encoding fails: a non-finite time is refused, not written as null.
    p.title = "changed";
    // A NaN time makes encoding throw before anything is written, so the old document and the
    // setting stay as they were.
    p.transcript.at(0).end = std::nan("");
    EXPECT_THROW(library.save(p), json::EncodeError);
    EXPECT_EQ(files::readAll(file), before);
    EXPECT_EQ(settings.string("lastProjectID"), other.id.text());

    // Writing fails: the project's folder is taken by a plain file.
    Project blocked;
    // A plain file at the path where the project's folder should go makes folder creation fail
    // with a filesystem error.
    writeFile(root / blocked.id.text(), "not a folder");
    EXPECT_THROW(library.save(blocked), fs::filesystem_error);
    EXPECT_EQ(settings.string("lastProjectID"), other.id.text());
    // The blocking file is neither replaced nor removed by the failed save.
    EXPECT_EQ(files::readAll(root / blocked.id.text()), "not a folder");
}

TEST_F(ProjectLibraryTest, LastProjectLookup)
{
    // With nothing saved and no setting stored, the lookup yields an empty optional rather than
    // throwing.
    EXPECT_FALSE(library.loadLastProject());
    const Project p = titled("kept", 100);
    library.save(p);

    struct Case { const char* name; std::string value; bool found; };
    std::string lower = p.id.text();
    // The case names treat `Uuid::text()` as upper case; a lower-case copy of it must still find
    // the same folder.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const Case cases[] = {
        {"upper case", p.id.text(), true},
        {"lower case", lower, true},
        {"not a UUID", "notes", false},
        {"deleted folder", Uuid::random().text(), false},
    };
    // A value that does not parse as a UUID, and a valid id with no folder, both give no project
    // rather than an error.
    for (const auto& c : cases) {
        settings.setString("lastProjectID", c.value);
        const auto loaded = library.loadLastProject();
        EXPECT_EQ(loaded.has_value(), c.found) << c.name;
        if (loaded) {
            EXPECT_EQ(loaded->title, "kept");
        }
    }
}

TEST_F(ProjectLibraryTest, ListingIsNewestFirstAndSkipsWhatIsNotAProject)
{
    // A root that was never created lists as empty.
    EXPECT_TRUE(library.listProjects().empty()); // root does not exist yet

    // Saved out of update order, so the expected order comes only from sorting by update time:
    // 300, 200, 100.
    library.save(titled("old", 100));
    library.save(titled("new", 300));
    library.save(titled("middle", 200));
    // None of the entries below may be listed: a folder with a non-UUID name, stray files, a
    // damaged document, a folder without a document, and a plain file named like a project.
    fs::create_directories(root / "notes");
    writeFile(root / "stray.txt", "x");
    writeFile(root / ".DS_Store", "x");
    writeFile(root / Uuid::random().text() / "project.json", "{\"title\": ");  // damaged
    fs::create_directories(root / Uuid::random().text());                    // no document
    writeFile(root / Uuid::random().text(), "{}");                           // a file named like a project

    EXPECT_EQ(titles(library.listProjects()), (std::vector<std::string>{"new", "middle", "old"}));
}

TEST_F(ProjectLibraryTest, DocumentWithoutIdKeepsItsFolder)
{
    // The document has no `id` key, so the project takes its id from the name of its folder.
    const Uuid folder = Uuid::random();
    writeFile(root / folder.text() / "project.json", R"({"title":"no id"})");
    const auto listed = library.listProjects();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, folder);

    // Saving it again rewrites the same folder instead of starting a second project.
    library.save(listed[0]);
    EXPECT_EQ(library.listProjects().size(), 1u);
    settings.setString("lastProjectID", folder.text());
    EXPECT_EQ(library.loadLastProject()->id, folder);
}

TEST_F(ProjectLibraryTest, FolderNamesDifferingOnlyInCaseListOnce)
{
    // A lower-case copy of the same folder holds the same document; listing shows it once.
    const Project p = titled("once", 100);
    library.save(p);
    std::string lower = p.id.text();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::create_directories(root / lower);
    fs::copy_file(library.library(p.id).projectFile(), root / lower / "project.json");
    EXPECT_EQ(titles(library.listProjects()), (std::vector<std::string>{"once"}));
}

TEST_F(ProjectLibraryTest, HostileDocumentsAreSkippedAndLeftAlone)
{
    library.save(titled("good", 100));
    // Each input is refused for a different reason: empty, truncated, binary with a NUL (the
    // explicit length of 10 keeps the bytes after it), 100,000 nested arrays, a number beyond the
    // double range, the largest 64-bit unsigned integer as an index, a wrong type, a malformed
    // UTF-8 sequence, 300 nested objects, and a top-level array.
    const std::string hostile[] = {
        "",
        "{\"title\": \"trunc",
        std::string("\x00\xff\xfe\x01binary", 10),
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"chunks\":[{\"start\":1e400}]}",
        "{\"chunks\":[{\"index\":18446744073709551615}]}",
        "{\"title\":[\"wrong\"]}",
        "{\"title\":\"\xC3\x28\"}",
        "{\"a\":" + std::string(300, '{') + std::string(300, '}') + "}",
        "[1,2,3]",
    };
    std::vector<fs::path> written;
    for (const auto& bytes : hostile) {
        // Each input gets its own random project folder, so listing meets every one of them.
        const fs::path file = root / Uuid::random().text() / "project.json";
        writeFile(file, bytes);
        written.push_back(file);
        // The decoder is also called directly, so each refusal is confirmed apart from the listing
        // that skips it.
        EXPECT_THROW(decodeProjectDocument(bytes), json::DecodeError) << bytes.substr(0, 40);
    }
    // A FIFO under the document's name would block a naive read forever.
    const fs::path fifoFolder = root / Uuid::random().text();
    fs::create_directories(fifoFolder);
    ASSERT_EQ(::mkfifo((fifoFolder / "project.json").c_str(), 0600), 0);
    // The folder's own name is used as the last project id, so the lookup must open the FIFO path
    // and give up rather than block.
    settings.setString("lastProjectID", fifoFolder.filename().string());
    EXPECT_FALSE(library.loadLastProject());

    EXPECT_EQ(titles(library.listProjects()), (std::vector<std::string>{"good"}));
    // Listing and looking up must not rewrite, remove or repair any of the files they skip.
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(files::readAll(written[i]), hostile[i]) << i;
}

TEST(DefaultProjectsRoot, FollowsTheDataFolderOrFailsOnItsOwn)
{
    // `getenv` results are copied into strings because `setenv` may invalidate the returned
    // pointers; each variable is restored only if it was set to begin with.
    const char* savedHome = std::getenv("HOME");
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    const std::string home = savedHome ? savedHome : "";
    const std::string xdg = savedXdg ? savedXdg : "";

    setenv("HOME", "/home/ann", 1);
    // An absolute `XDG_DATA_HOME` wins; a relative or missing one falls back to `.local/share`
    // under `HOME`.
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(defaultProjectsRoot(), fs::path("/data/Verseloom/projects"));
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(defaultProjectsRoot(), fs::path("/home/ann/.local/share/Verseloom/projects"));
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(defaultProjectsRoot(), fs::path("/home/ann/.local/share/Verseloom/projects"));
    // With neither variable set there is nothing to build a root from, so the call throws
    // `noDataFolder` instead of guessing.
    unsetenv("HOME");
    try {
        defaultProjectsRoot();
        ADD_FAILURE() << "expected an error";
    } catch (const MediaLibraryError& e) {
        EXPECT_EQ(e.code(), MediaLibraryError::noDataFolder);
    }

    if (savedHome) setenv("HOME", home.c_str(), 1);
    if (savedXdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
}

TEST_F(ProjectLibraryTest, DamagedDocumentsAreListedWithTheirReasonAndLeftAlone)
{
    library.save(titled("older", 100));
    library.save(titled("newer", 200));
    const Uuid broken = Uuid::random(), huge = Uuid::random(), folderDoc = Uuid::random(), fifo = Uuid::random();
    writeFile(root / broken.text() / "project.json", "{\"title\": ");
    writeFile(root / huge.text() / "project.json", "{}");
    // Growing the file one byte past the limit makes a sparse file, so the size check is exercised
    // without writing the whole limit to disk.
    fs::resize_file(root / huge.text() / "project.json", kMaxProjectFileBytes + 1); // sparse
    // A folder named `project.json` and the FIFO below are both reported as "not a plain file".
    fs::create_directories(root / folderDoc.text() / "project.json");
    fs::create_directories(root / fifo.text());
    ASSERT_EQ(::mkfifo((root / fifo.text() / "project.json").c_str(), 0600), 0);
    // A folder with no document at all is not a project, so it gets no damage entry.
    fs::create_directories(root / Uuid::random().text()); // no document at all: not a project

    // The titles of the readable entries in order, and the damage of the others by id.
    const auto split = [](const auto& entries, auto value) {
        std::pair<std::vector<std::string>, std::map<Uuid, std::string>> found;
        for (const auto& entry : entries) {
            if (const auto& read = entry.*value)
                found.first.push_back(read->title);
            else
                found.second[entry.id] = entry.damage;
        }
        return found;
    };
    const auto listed = split(library.listEntries(), &ProjectEntry::project);
    EXPECT_EQ(listed.first, (std::vector<std::string>{"newer", "older"}));
    EXPECT_EQ(listed.second, (std::map<Uuid, std::string>{{broken, "its file is damaged"},
                                                          {huge, "its file is larger than 64 MB"},
                                                          {folderDoc, "its file is not a plain file"},
                                                          {fifo, "its file is not a plain file"}}));
    // The summary listing must find the same readable titles in the same order, and the same
    // damage for the same ids.
    EXPECT_EQ(split(library.listSummaries(), &ProjectListing::summary), listed)
        << "the list the menu shows reads only the listed fields, and finds the same";
    EXPECT_EQ(library.readProject(huge).damage, std::optional<std::string>("its file is larger than 64 MB"));
    // A missing folder gives neither a project nor damage, which tells it apart from a damaged
    // one.
    const ProjectReading missing = library.readProject(Uuid::random());
    EXPECT_FALSE(missing.project || missing.damage) << "a missing folder is no damage";
    EXPECT_EQ(files::readAll(root / broken.text() / "project.json"), "{\"title\": ");
    EXPECT_EQ(fs::file_size(root / huge.text() / "project.json"), kMaxProjectFileBytes + 1);
}

TEST_F(ProjectLibraryTest, LyricsOverTheLimitAreCutAsAProjectIsReadAndTheFileIsLeftAlone)
{
    Project p = titled("long", 100);
    // Each line is 32 bytes, newline included, and the text grows past three times the limit. A
    // cut at a line end keeps k·32−1 bytes: with a limit of 1000, k is 31 and 991 bytes are kept,
    // which lies within 40 of the limit and is followed by a newline.
    while (p.rawLyrics.size() <= 3 * kMaxLyricsBytes)
        p.rawLyrics += "a line of the song that goes on\n";
    library.save(p);
    Project shortOne = titled("short", 200);
    shortOne.rawLyrics = "one line";
    library.save(shortOne);
    const std::string stored = files::readAll(library.library(p.id).projectFile());

    // The reading flags the cut and carries the whole text in `originalLyrics`, while the project
    // holds only the cut text.
    const ProjectReading reading = library.readProject(p.id);
    ASSERT_TRUE(reading.project);
    EXPECT_TRUE(reading.lyricsCut);
    const std::string& kept = reading.project->rawLyrics;
    EXPECT_LE(kept.size(), kMaxLyricsBytes);
    EXPECT_GT(kept.size(), kMaxLyricsBytes - 40);
    EXPECT_EQ(kept, p.rawLyrics.substr(0, kept.size()));
    EXPECT_EQ(p.rawLyrics[kept.size()], '\n') << "the last line kept is whole";
    EXPECT_EQ(reading.originalLyrics, p.rawLyrics) << "the whole text comes with them, for the opener to keep";
    EXPECT_EQ(files::readAll(library.library(p.id).projectFile()), stored) << "reading writes nothing";

    // Lyrics under the limit are not flagged, and `originalLyrics` stays empty.
    const ProjectReading other = library.readProject(shortOne.id);
    EXPECT_FALSE(other.lyricsCut);
    EXPECT_EQ(other.project->rawLyrics, "one line");
    EXPECT_TRUE(other.originalLyrics.empty());
}

// The whole lyrics of a project that opened with them cut go to a file of their own
// in its folder, whole and once: nothing already there is ever replaced.
TEST_F(ProjectLibraryTest, LyricsKeptBesideAProjectNeverReplaceAnything)
{
    const Project p = titled("long", 100);
    library.save(p);
    const fs::path folder = library.library(p.id).root();
    const fs::path first = folder / "lyrics-original.txt";
    const fs::path second = folder / "lyrics-original-2.txt";
    const fs::path third = folder / "lyrics-original-3.txt";
    // `sizeof start - 1` drops only the closing terminator and keeps the embedded NUL, which a
    // plain C-string constructor would stop at.
    constexpr char start[] = "first line\n\0second line \xE2\x99\xAA\r\n"; // a NUL, a note, a CR: any bytes
    const std::string lyrics = std::string(start, sizeof start - 1) + std::string(300'000, 'x');

    struct Case {
        const char* name;
        std::function<void()> before; // what the folder holds already
        fs::path kept;
    };
    const Case cases[] = {
        {"nothing there yet", [] {}, first},
        {"the same text kept already", [&] { writeFile(first, lyrics); }, first},
        {"another text under the name", [&] { writeFile(first, "the user's own words"); }, second},
        {"the same size, other bytes", [&] { writeFile(first, std::string(lyrics.size(), 'y')); }, second},
        {"a folder under the name", [&] { fs::create_directories(first / "inside"); }, second},
        {"a link to the same text",
         [&] {
             writeFile(temp.path() / "elsewhere.txt", lyrics);
             fs::create_symlink(temp.path() / "elsewhere.txt", first);
         },
         second},
        {"the first two taken",
         [&] {
             writeFile(first, "one");
             writeFile(second, "two");
         },
         third},
    };
    // Each case starts from none of the three names existing, then records the regular files
    // already there, using `symlink_status` so a link is not followed, to prove afterwards that
    // they are unchanged.
    for (const auto& c : cases) {
        for (const fs::path& path : {first, second, third})
            fs::remove_all(path);
        c.before();
        std::map<fs::path, std::string> there;
        for (const fs::path& path : {first, second})
            if (fs::is_regular_file(fs::symlink_status(path)))
                there[path] = files::readAll(path);

        // The returned path is where the lyrics went: the first name if it is free or already
        // holds exactly these bytes, otherwise the next free numbered name.
        EXPECT_EQ(library.keepOriginalLyrics(p.id, lyrics), c.kept) << c.name;
        EXPECT_EQ(files::readAll(c.kept), lyrics) << c.name << ": byte for byte";
        for (const auto& [path, bytes] : there)
            EXPECT_EQ(files::readAll(path), bytes) << c.name << ": " << path << " is left as it was";
        // The kept copy is a regular file in the folder, never a link, even when a link at the
        // first name pointed to identical text.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.kept))) << c.name;
    }
    // The link's target outside the folder is left untouched.
    EXPECT_EQ(files::readAll(temp.path() / "elsewhere.txt"), lyrics);
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        entries += entry.path().filename().string().starts_with(".");
    EXPECT_EQ(entries, 0) << "no temporary file is left";

    // Without the project's folder there is nowhere to keep the lyrics, and the call throws
    // `LyricsNotKept`.
    fs::remove_all(folder);
    EXPECT_THROW(library.keepOriginalLyrics(p.id, lyrics), LyricsNotKept) << "no folder to keep them in";
}

TEST_F(ProjectLibraryTest, AProjectTooLargeToReadBackIsNotWritten)
{
    Project p = titled("small", 100);
    library.save(p);
    const std::string before = files::readAll(library.library(p.id).projectFile());
    Project other = titled("other", 200);
    library.save(other);

    // Lyrics alone the size of the whole file limit make the encoded document larger than the
    // reader accepts, so the save refuses it before writing.
    p.rawLyrics.assign(kMaxProjectFileBytes, 'l');
    EXPECT_THROW(library.save(p), ProjectTooLarge);
    EXPECT_EQ(files::readAll(library.library(p.id).projectFile()), before);
    // The refused save neither replaces the old document nor moves `lastProjectID` off `other`.
    EXPECT_EQ(settings.string("lastProjectID"), other.id.text());
}

TEST_F(ProjectLibraryTest, RelativePathsNameFilesInTheProjectFolder)
{
    const Uuid id = Uuid::random();
    const fs::path folder = root / id.text();
    // Paths in the document are resolved against the project folder when loaded:
    // `clips/../clips/a.mp4` becomes the folder plus `clips/a.mp4`, an absolute path is unchanged,
    // and an empty path stays empty.
    writeFile(folder / "project.json", R"({
        "audioPath": "song.m4a",
        "chunks": [{"id": "11111111-2222-4333-8444-555555555555", "index": 0, "chunkNumber": 1,
                    "start": 0, "end": 1, "lyricExcerpt": "", "renderedText": "", "surface": "",
                    "primaryCharacterInFrame": true, "elementIdsUsed": [], "imagePrompt": "", "videoPrompt": "",
                    "frame": {"id": "21111111-2222-4333-8444-555555555555", "localPath": "frames/a.png",
                              "motionClipPath": "clips/../clips/a.mp4", "prompt": "",
                              "review": {"spellingCorrect": false, "readable": false, "placementOK": false,
                                         "characterConsistent": false, "styleContinuous": false},
                              "createdAt": "2024-01-01T00:00:00Z"},
                    "undoStack": [{"id": "31111111-2222-4333-8444-555555555555", "localPath": "/abs/old.png",
                                   "prompt": "",
                                   "review": {"spellingCorrect": false, "readable": false, "placementOK": false,
                                              "characterConsistent": false, "styleContinuous": false},
                                   "createdAt": "2024-01-01T00:00:00Z"}],
                    "redoStack": []}],
        "characters": [{"id": "41111111-2222-4333-8444-555555555555", "name": "Mara", "notes": "",
                        "referenceImagePaths": ["refs/mara.png", ""], "processedImagePath": "characters/m.png"}],
        "plan": {"artDirectionStatement": "", "ideogramStylePreset": "", "palette": [], "colorScheme": [],
                 "motif": "", "storyline": "", "emotionalArc": "", "visualAnchor": "", "rawJSON": "",
                 "elements": [{"id": "kite", "type": "", "continuityDescription": "", "textToImagePrompt": "",
                               "imageLocalPath": "elements/kite.png"}]}
    })");
    const auto p = library.loadProject(id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->audioPath, (folder / "song.m4a").string());
    ASSERT_EQ(p->chunks.size(), 1u);
    EXPECT_EQ(p->chunks[0].frame->localPath, (folder / "frames/a.png").string());
    EXPECT_EQ(p->chunks[0].frame->motionClipPath, (folder / "clips/a.mp4").string());
    EXPECT_EQ(p->chunks[0].undoStack.at(0).localPath, "/abs/old.png") << "absolute paths stay as they are";
    EXPECT_EQ(p->characters.at(0).referenceImagePaths,
              (std::vector<std::string>{(folder / "refs/mara.png").string(), ""}))
        << "an empty path stays empty";
    EXPECT_EQ(p->characters.at(0).processedImagePath, (folder / "characters/m.png").string());
    EXPECT_EQ(p->plan->elements.at(0).imageLocalPath, (folder / "elements/kite.png").string());
}

TEST_F(ProjectLibraryTest, LeftoverTemporariesGoOnlyOurNamesAndOnlyOldOnes)
{
    const Project p = titled("kept", 100);
    library.save(p);
    const fs::path folder = library.library(p.id).root();
    // Files marked old get a write time an hour back, well before the one-minute cutoff passed
    // below.
    const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const std::string id = Uuid::random().text();
    std::string lowerID = Uuid::random().text();
    for (char& c : lowerID) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto make = [&](const fs::path& path, bool old) {
        writeFile(path, "x");
        if (old)
            fs::last_write_time(path, earlier);
        return path;
    };
    struct Case {
        const char* name;
        fs::path path;
        bool removed;
    };
    // Only dot-prefixed names holding an upper-case id and ending in `.tmp` or `.part`, and older
    // than the cutoff, are removed, including those in subfolders. A recent one, a name without an
    // id, a lower-case id and an ordinary picture all stay.
    const Case cases[] = {
        {"a document write cut short", make(folder / (".project.json." + id + ".tmp"), true), true},
        {"a download cut short", make(folder / "frames" / (".f.png." + id + ".part"), true), true},
        {"a clip cut short", make(folder / "clips" / (".c.mp4." + id + ".tmp"), true), true},
        {"a write of this run", make(folder / (".project.json." + Uuid::random().text() + ".tmp"), false), false},
        {"the user's own hidden file", make(folder / ".notes.tmp", true), false},
        {"a name with a lower-case id", make(folder / (".a." + lowerID + ".tmp"), true), false},
        {"a picture", make(folder / "frames" / "f.png", true), false},
    };
    // The link matches the temporary name pattern but is new and a link; it must survive.
    const fs::path link = folder / (".link." + Uuid::random().text() + ".tmp");
    fs::create_symlink(folder / "project.json", link);

    // The count returned is the three old, matching temporaries.
    EXPECT_EQ(library.removeLeftoverTemporaries(p.id, fs::file_time_type::clock::now() - std::chrono::minutes(1)), 3);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(c.path), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_symlink(link)) << "a link is never followed or removed";
    EXPECT_TRUE(library.loadProject(p.id)) << "the document itself stays";
}

TEST(ProjectSummary, ReadsTheListedFieldsAsTheFullReaderDoes)
{
    const Project full = fixtures::fullProject();
    const std::string document = encodeProjectDocument(full);
    const ProjectSummary summary = decodeProjectSummary(document);
    EXPECT_EQ(summary.title, full.title);
    // The summary counts chunks that have a frame and chunks in total, the same as `framedCount()`
    // and the chunk count of the fully read project.
    EXPECT_EQ(summary.framed, full.framedCount());
    EXPECT_EQ(summary.total, full.chunks.size());
    EXPECT_EQ(summary.updatedAt, full.updatedAt);
    ASSERT_GT(summary.framed, 0u);
    ASSERT_LT(summary.framed, summary.total) << "the fixture has chunks with and without frames";

    struct Case {
        const char* name;
        std::string bytes;
        ProjectSummary expected; // updatedAt checked only when the document has one
    };
    // A null key counts as missing; a null frame is not counted but a frame object with any
    // content is; the last of repeated keys wins; keys of the same name nested in other objects
    // are ignored.
    const Case cases[] = {
        {"nothing but braces", "{}", {"", 0, 0, {}}},
        {"null counts as missing", R"({"title":null,"chunks":null,"updatedAt":null})", {"", 0, 0, {}}},
        {"a frame that is null is no frame",
         R"({"title":"T","updatedAt":"2024-01-02T03:04:05Z","chunks":[{"frame":null},{"frame":{"x":[{}]}},{}]})",
         {"T", 1, 3, fixtures::at(1704164645)}},
        {"the last of repeated keys wins", R"({"title":"a","title":"b","chunks":[{}],"chunks":[{},{}]})",
         {"b", 0, 2, {}}},
        {"nested look-alikes are not the project's",
         R"({"plan":{"title":"no","chunks":[{"frame":{}}]},"transcript":[{"frame":{}}],"chunks":[{"x":{"frame":{}}}]})",
         {"", 0, 1, {}}},
    };
    for (const Case& c : cases) {
        const ProjectSummary read = decodeProjectSummary(c.bytes);
        EXPECT_EQ(read.title, c.expected.title) << c.name;
        EXPECT_EQ(read.framed, c.expected.framed) << c.name;
        EXPECT_EQ(read.total, c.expected.total) << c.name;
        // A default `Date` in the expected value means the document had no update time, so that
        // field is not compared.
        if (c.expected.updatedAt != Date{}) {
            EXPECT_EQ(read.updatedAt, c.expected.updatedAt) << c.name;
        }
    }
}

TEST(ProjectSummary, RefusesWhatTheFullReaderRefusesInTheListedFields)
{
    // Each input must be refused by both readers, so the summary never accepts a document that
    // full loading would reject, down to trailing text after the object.
    const std::string refused[] = {
        "",
        "[1,2,3]",
        "{\"title\": \"trunc",
        "{\"title\":[\"wrong\"]}",
        "{\"title\":3}",
        "{\"title\":\"\xC3\x28\"}",
        "{\"updatedAt\":\"yesterday\"}",
        "{\"updatedAt\":17}",
        "{\"chunks\":{}}",
        "{\"chunks\":\"none\"}",
        "{\"chunks\":[1]}",
        "{\"chunks\":[null]}",
        "{\"chunks\":[[]]}",
        "{\"chunks\":[{\"frame\":\"a.png\"}]}",
        "{\"chunks\":[{\"start\":1e400}]}",
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"a\":" + std::string(300, '{') + std::string(300, '}') + "}",
        "{} trailing",
    };
    for (const std::string& bytes : refused) {
        EXPECT_THROW(decodeProjectSummary(bytes), json::DecodeError) << bytes.substr(0, 40);
        EXPECT_THROW(decodeProjectDocument(bytes), json::DecodeError) << bytes.substr(0, 40);
    }
}

// Projects saved within the same second are listed the same way at every reading, in the
// order of their folders' names, whatever order the filesystem gives the folders in.
TEST_F(ProjectLibraryTest, EqualUpdateTimesListInTheOrderOfTheFolderNames)
{
    std::vector<Uuid> sameSecond;
    // Eight projects share one update time, and "Anchor" appears twice, so titles cannot decide
    // their order.
    for (const char* title : {"Gull", "Anchor", "Echo", "Dune", "Anchor", "Cove", "Birch", "Fjord"}) {
        const Project p = titled(title, 100);
        library.save(p);
        sameSecond.push_back(p.id);
    }
    library.save(titled("Newer", 200));
    // Sorting the ids gives the expected order of the same-second projects, which must match the
    // order of their folders' names.
    std::sort(sameSecond.begin(), sameSecond.end());

    std::vector<Uuid> entryOrder;
    for (const auto& entry : library.listEntries())
        entryOrder.push_back(entry.id);
    ASSERT_EQ(entryOrder.size(), 9u);
    // The newer project comes first; the rest follow in sorted id order.
    EXPECT_EQ(std::vector<Uuid>(entryOrder.begin() + 1, entryOrder.end()), sameSecond);
    std::vector<Uuid> summaryOrder;
    for (const auto& listing : library.listSummaries())
        summaryOrder.push_back(listing.id);
    EXPECT_EQ(summaryOrder, entryOrder) << "the menu's list reads the same order";
}
