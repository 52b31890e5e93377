/*
 * Checks the song-metadata code end to end: lyric cleaning, lyric search over tag items,
 * AudioMetadata::fromTags on hand-made items, AudioMetadata::load and audioDuration on real files,
 * and checkSongFile on files whose headers claim more than they hold. Real files come from
 * test::tone, which encodes a tone with extra encoder arguments. tagged() then lets a TagLib
 * writer rewrite the file's tags before it is read back. Hostile and oversized inputs are built as
 * raw bytes by the helpers in the anonymous namespaces (ID3 tags of any version, RIFF and AIFF
 * chunks) and written with test::bytesFile. Most tests are tables of cases run in a loop, each
 * traced by its name.
 */
#include "MediaFixtures.h"

#include "media/AudioMetadata.h"
#include "media/FFmpegSupport.h"
#include "media/Id3Tag.h"
#include "media/SongFileCheck.h"
#include "model/Text.h"

#include <gtest/gtest.h>

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <chrono>
#include <fstream>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

using namespace vl;
namespace fs = std::filesystem;
using std::nullopt;
using Text = std::optional<std::string>;

// ---- Cleaning ---------------------------------------------------------------

TEST(CleanLyricsText, RemovesTagsSqueezesBlanksAndDropsEmptyLines)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Each pair is an input and its cleaned output. A bracketed tag runs from an opening bracket
    // to the first closing one on the same line, so "[a]]b" keeps "]b". Any kind of line break, a
    // lone \r included, becomes \n. Runs of blanks squeeze to one space while a single tab stays.
    // Blank lines go, and ends are trimmed of no-break spaces too. Traced for the first case:
    // "[Chorus]" and "[01:23]" drop, the empty line goes, and "hello   world" becomes "hello
    // world".
    const Case cases[] = {
        {"[Chorus]\r\nhello   world\r\n\r\n[01:23] hi  there", "hello world\nhi there"},
        {"a [x] b[y]c", "a bc"},
        {"[a [b] c", "c"}, // an inner opening bracket is part of the tag
        {"[a]]b", "]b"},
        {"word [unclosed", "word [unclosed"},
        {"[Verse\n1] and more", "[Verse\n1] and more"}, // a tag split over two lines stays
        {"[Verse\r1]", "[Verse\n1]"},
        {"(ooh) {echo} 01:23 Yeah!", "(ooh) {echo} 01:23 Yeah!"},
        {"a\tb", "a\tb"},
        {"a \tb\t\tc", "a b c"},
        {"one\vtwo\fthree\u0085four\u2028five\u2029six", "one\ntwo\nthree\nfour\nfive\nsix"},
        {"\u00a0 padded \u3000", "padded"},
        {"keep\u00a0\u00a0inner", "keep\u00a0\u00a0inner"},
        {"[Chorus]\n[x][y]\n   \n\t", ""},
        {"MiXeD Case", "MiXeD Case"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanLyricsText(c.in), c.out) << "input: " << c.in;
}

TEST(CleanLyricsText, HandlesHugeLines)
{
    // A pattern-matching engine that recurses per character would overflow here.
    const std::string brackets(2'000'000, '[');
    // Each "la  [x]" cleans to "la " once its tag drops and the two spaces squeeze. So 500,000 of
    // them give 1,500,000 bytes, less the trailing space trimmed at the end.
    std::string words;
    for (int i = 0; i < 500'000; ++i)
        words += "la  [x]";
    // No bracket is ever closed, so all two million stay: an unclosed '[' is plain text.
    EXPECT_EQ(cleanLyricsText(brackets), brackets);
    EXPECT_EQ(cleanLyricsText(words).size(), 500'000u * 3 - 1);
}

// ---- Lyric search over items ------------------------------------------------------

namespace {

// The arguments are id, value and common key, while MetadataItem's braces take id, common key and
// value, in that order. Left out, the common key is empty.
MetadataItem item(std::string id, Text value, std::string commonKey = {})
{
    return MetadataItem{std::move(id), std::move(commonKey), std::move(value)};
}

// The two well-known lyric ids as strings, so that items can carry them as their ids.
const std::string kUslt(metadata::kID3UnsynchronizedLyric);
const std::string kLyr(metadata::kITunesLyrics);

} // namespace

TEST(FindLyrics, FollowsTheSearchOrder)
{
    struct Case {
        const char* what;
        std::vector<MetadataItem> items;
        Text expected;
    };
    // The search order, traced from the cases: the first item with the ID3 lyric id is the only
    // ID3 one looked at. If its value is absent or cleans to nothing, the iTunes lyric is tried.
    // After that comes any item whose name or common key says lyrics, in any letter case and in
    // item order, skipping values that clean to nothing. Neither step reaches a second USLT item,
    // so those cases find nothing. Whatever is returned has been cleaned.
    const Case cases[] = {
        {"nothing", {item("id3/TIT2", "Song", "title")}, nullopt},
        {"ID3 before iTunes", {item(kLyr, "itunes"), item(kUslt, "id3")}, "id3"},
        {"iTunes when ID3 is missing", {item("x", "y"), item(kLyr, "itunes")}, "itunes"},
        {"tags-only ID3 passes to iTunes", {item(kUslt, "[Chorus]\n[00:12]"), item(kLyr, "itunes")}, "itunes"},
        {"a second ID3 lyric is never read", {item(kUslt, "[Intro]"), item(kUslt, "real words")}, nullopt},
        {"the second ID3 lyric is not read even when the first is absent",
         {item(kUslt, nullopt), item(kUslt, "real words")},
         nullopt},
        {"empty iTunes lyric falls back by name", {item(kLyr, ""), item("xiph/LYRICS", "from xiph")}, "from xiph"},
        {"fallback matches any case",
         {item("ape/Title", "t", "title"), item("ape/UnSyncedLyRiCs", "mixed")},
         "mixed"},
        {"fallback matches the common key", {item("foo/bar", "by key", "Lyrics")}, "by key"},
        {"fallback takes the first passing item in order",
         {item("a/LYRICS", nullopt), item("b/LYRICS", "  [x] "), item("c/lyrics", "third"), item("d/lyrics", "fourth")},
         "third"},
        {"cleaned text is returned", {item(kUslt, "[V1]\r\nline  one\r\n\r\nline two")}, "line one\nline two"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findLyrics(c.items), c.expected) << c.what;
}

TEST(AudioMetadataFromTags, TakesCommonFieldsFirstAndTrimsEverything)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<MetadataItem> common;
        std::vector<MetadataFormat> formats;
        double duration;
        AudioMetadata expected;
    };
    // Each format holds only part of the fields: the first has a title and lyrics, the second an
    // artist and other lyrics. Each field is therefore filled from the first format that has it,
    // the lyrics found by the item's name.
    const std::vector<MetadataFormat> tagged = {
        {"first", {item("f/t", "Format Title", "title"), item("f/lyrics", "first lyrics")}},
        {"second", {item("s/a", "Second Artist", "artist"), item("s/lyrics", "second lyrics")}},
    };
    // Expected values are title, artist, lyrics, duration and, last, whether the lyrics were cut.
    // A common title of blanks is found, trims to nothing, and still ends the title search. A
    // common title with no value lets the formats fill it. A duration that is NaN, infinite or
    // negative becomes 0. The last case's item is flagged as holding only the start of its text
    // (its fourth field), and that flag becomes lyricsCut.
    const Case cases[] = {
        {"blank common title stops the search",
         {item("c/t", "   ", "title")},
         tagged,
         12.5,
         {nullopt, "Second Artist", "first lyrics", 12.5}},
        {"only the first common title is read",
         {item("c/t", "One", "title"), item("c/t2", "Two", "title"), item("c/a", "\n Artist \t", "artist")},
         {},
         1,
         {"One", "Artist", nullopt, 1}},
        {"missing fields come from the formats in order", {}, tagged, 3, {"Format Title", "Second Artist", "first lyrics", 3}},
        {"a common title without a value is missing", {item("c/t", nullopt, "title")}, tagged, 0,
         {"Format Title", "Second Artist", "first lyrics", 0}},
        {"not-a-number duration", {}, {}, nan, {nullopt, nullopt, nullopt, 0}},
        {"infinite duration", {}, {}, inf, {nullopt, nullopt, nullopt, 0}},
        {"negative duration", {}, {}, -4, {nullopt, nullopt, nullopt, 0}},
        {"lyrics from an item holding only the start of its text count as cut", {},
         {{"cut", {MetadataItem{kUslt, {}, "the start", true}}}}, 1, {nullopt, nullopt, "the start", 1, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioMetadata::fromTags(c.common, c.formats, c.duration), c.expected) << c.what;
}

TEST(AudioMetadataFromTags, EqualityTreatsNotANumberAsUnequal)
{
    // A NaN duration makes an object unequal even to itself, as comparing the doubles with ==
    // gives. Two default objects still compare equal.
    AudioMetadata a;
    a.duration = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(a == a);
    EXPECT_EQ(AudioMetadata{}, AudioMetadata{});
}

// ---- Reading real files -------------------------------------------------------------

namespace {

using TagWriter = std::function<void(const fs::path&)>;

fs::path tagged(const std::string& name, const std::vector<std::string>& ffmpegTags, const TagWriter& writer = {})
{
    // "-map_metadata -1" stops FFmpeg from copying any input metadata, so the file holds only the
    // tags the case asks for. Each tag then goes in as "-metadata key=value".
    std::vector<std::string> extra = {"-map_metadata", "-1"};
    for (const auto& t : ffmpegTags) {
        extra.push_back("-metadata");
        extra.push_back(t);
    }
    // AIFF gets an ID3 chunk from the muxer. Ogg is encoded with libvorbis, so TagLib's Vorbis
    // reader can open it.
    if (name.ends_with(".aiff"))
        extra.insert(extra.end(), {"-write_id3v2", "1"});
    if (name.ends_with(".ogg"))
        extra.insert(extra.end(), {"-c:a", "libvorbis"});
    // One second of stereo tone at 44,100 Hz. An empty path means the encoding failed, so the
    // writer runs only on a file that exists and callers assert the path is not empty.
    auto file = test::tone(name, 1.0, 44100, 2, extra);
    if (!file.empty() && writer)
        writer(file);
    return file;
}

// A UTF-8 lyric frame allocated with new; TagLib's addFrame hands its ownership to the tag.
TagLib::ID3v2::UnsynchronizedLyricsFrame* uslt(const char* text)
{
    auto* f = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
    f->setText(TagLib::String(text, TagLib::String::UTF8));
    return f;
}

// The title's trailing space checks that loaded texts are trimmed ("Tagged Title" is expected),
// and the non-ASCII artist checks the UTF-8 round trip. Each lyric becomes its own USLT frame, in
// the given order.
void fillId3(TagLib::ID3v2::Tag& tag, std::vector<const char*> lyrics)
{
    tag.setTitle(TagLib::String("Tagged Title ", TagLib::String::UTF8));
    tag.setArtist(TagLib::String("Ærtist", TagLib::String::UTF8));
    for (const auto* l : lyrics)
        tag.addFrame(uslt(l));
}

// The lyrics are captured by value because the writer runs later, inside tagged(). Saving only
// ID3v2 with StripOthers removes any other tag the file held.
TagWriter mp3Id3(std::vector<const char*> lyrics)
{
    return [lyrics](const fs::path& p) {
        TagLib::MPEG::File f(p.c_str());
        fillId3(*f.ID3v2Tag(true), lyrics);
        f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers);
    };
}

} // namespace

TEST(AudioMetadataLoad, ReadsEveryFormat)
{
    struct Case {
        const char* name;
        std::vector<std::string> ffmpegTags;
        TagWriter writer;
        AudioMetadata expected; // duration checked approximately
    };
    // Expected title, artist, lyrics and a one-second length for each format. The mixed cases show
    // the priorities. With two USLT frames only the first counts, and its text cleans to nothing.
    // ID3 lyrics win over APE ones in the same MP3. In id3.wav, the ID3 chunk's title wins over
    // the INFO title the encoder wrote.
    const Case cases[] = {
        {"plain.mp3", {}, {}, {nullopt, nullopt, nullopt, 1}},
        {"uslt.mp3", {}, mp3Id3({"[Verse]\r\nFirst  line\r\n\r\nSecond line"}),
         {"Tagged Title", "Ærtist", "First line\nSecond line", 1}},
        {"two uslt.mp3", {}, mp3Id3({"[Chorus]\n[00:12]", "never read"}), {"Tagged Title", "Ærtist", nullopt, 1}},
        {"uslt and ape.mp3", {},
         [](const fs::path& p) {
             TagLib::MPEG::File f(p.c_str());
             fillId3(*f.ID3v2Tag(true), {"id3 words"});
             f.APETag(true)->addValue("LYRICS", "ape words");
             f.save(TagLib::MPEG::File::ID3v2 | TagLib::MPEG::File::APE, TagLib::File::StripOthers);
         },
         {"Tagged Title", "Ærtist", "id3 words", 1}},
        {"ape only.mp3", {},
         [](const fs::path& p) {
             TagLib::MPEG::File f(p.c_str());
             f.APETag(true)->addValue("Title", "Ape Title");
             f.APETag(true)->addValue("Lyrics", "[Intro]\nape words");
             f.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers);
         },
         {"Ape Title", nullopt, "ape words", 1}},
        {"v1 only.mp3", {},
         [](const fs::path& p) {
             TagLib::MPEG::File f(p.c_str());
             // ID3v1 has no lyrics field, so only the title and artist can come back.
             f.ID3v1Tag(true)->setTitle("Old Title");
             f.ID3v1Tag(true)->setArtist("Old Artist");
             f.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers);
         },
         {"Old Title", "Old Artist", nullopt, 1}},
        {"itunes.m4a", {"title=M4A Title", "artist=M4A Artist", "lyrics=[Hook]\nla  la"}, {},
         {"M4A Title", "M4A Artist", "la la", 1}},
        {"xiph.flac", {"title=Flac Title", "artist=Flac Artist", "LYRICS=flac words"}, {},
         {"Flac Title", "Flac Artist", "flac words", 1}},
        {"xiph.ogg", {"title=Ogg Title", "UNSYNCEDLYRICS=ogg words"}, {}, {"Ogg Title", nullopt, "ogg words", 1}},
        {"info.wav", {"title=Wav Title", "artist=Wav Artist"}, {}, {"Wav Title", "Wav Artist", nullopt, 1}},
        {"id3.wav", {"title=Info Title"},
         [](const fs::path& p) {
             TagLib::RIFF::WAV::File f(p.c_str());
             fillId3(*f.ID3v2Tag(), {"wav words"});
             // AllTags writes the new ID3 chunk beside the INFO chunk that still holds the
             // encoder's title.
             f.save(TagLib::RIFF::WAV::File::AllTags);
         },
         {"Tagged Title", "Ærtist", "wav words", 1}},
        {"id3.aiff", {},
         [](const fs::path& p) {
             TagLib::RIFF::AIFF::File f(p.c_str());
             fillId3(*f.tag(), {"aiff words"});
             f.save();
         },
         {"Tagged Title", "Ærtist", "aiff words", 1}},
    };
    // Title, artist and lyrics are compared exactly; the length within 0.1 s.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = tagged(c.name, c.ffmpegTags, c.writer);
        ASSERT_FALSE(file.empty());
        const auto m = AudioMetadata::load(file);
        EXPECT_EQ(m.title, c.expected.title);
        EXPECT_EQ(m.artist, c.expected.artist);
        EXPECT_EQ(m.lyrics, c.expected.lyrics);
        EXPECT_NEAR(m.duration, c.expected.duration, 0.1);
    }
}

// A title or artist with several values ("piman" and "jzig") is one name, joined as
// TagLib shows such a field (Tag::artist(), " / "), whatever tag it comes from.
TEST(AudioMetadataLoad, SeveralValuesOfATitleOrArtistAreJoinedAsTagLibShowsThem)
{
    const TagLib::StringList two = [] {
        TagLib::StringList l;
        l.append("piman");
        l.append("jzig");
        return l;
    }();
    // Writes one title, two ARTIST fields and two LYRICS fields; passing false to addField appends
    // a value instead of replacing the field. The expected lyrics are the first value alone, not
    // the two joined.
    const auto xiph = [&](TagLib::Ogg::XiphComment& tag) {
        tag.addField("TITLE", "Night Drive");
        for (const auto& name : two)
            tag.addField("ARTIST", name, false);
        tag.addField("LYRICS", "first line");
        tag.addField("LYRICS", "second line", false);
    };
    // The defaults suit the cases that write only the title "Night Drive" and no lyrics.
    struct Case {
        const char* name;
        TagWriter writer;
        Text title = "Night Drive";
        Text lyrics = nullopt; // lyrics are no name: the first value that has words
    };
    const Case cases[] = {
        {"several.flac",
         [&](const fs::path& p) {
             TagLib::FLAC::File f(p.c_str());
             xiph(*f.xiphComment(true));
             f.save();
         },
         "Night Drive", "first line"},
        {"several.ogg",
         [&](const fs::path& p) {
             TagLib::Ogg::Vorbis::File f(p.c_str());
             xiph(*f.tag());
             f.save();
         },
         "Night Drive", "first line"},
        {"several-id3v24.mp3",
         [&](const fs::path& p) {
             TagLib::MPEG::File f(p.c_str());
             // A single TPE1 frame holding both names, saved as ID3v2.4: the version in which one
             // text frame can hold several values.
             auto* artist = new TagLib::ID3v2::TextIdentificationFrame("TPE1", TagLib::String::UTF8);
             artist->setText(two);
             f.ID3v2Tag(true)->addFrame(artist);
             f.ID3v2Tag()->setTitle("Night Drive");
             f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
         }},
        {"several-ape.mp3",
         [&](const fs::path& p) {
             TagLib::MPEG::File f(p.c_str());
             f.APETag(true)->addValue("Title", "Night Drive");
             f.APETag()->addValue("Artist", "piman");
             f.APETag()->addValue("Artist", "jzig", false);
             f.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers);
         }},
        {"several.m4a",
         [&](const fs::path& p) {
             TagLib::MP4::File f(p.c_str());
             // The iTunes title and artist atoms, the artist an item of two strings.
             f.tag()->setItem("\251nam", TagLib::MP4::Item(TagLib::StringList("Night Drive")));
             f.tag()->setItem("\251ART", TagLib::MP4::Item(two));
             f.save();
         }},
        {"several-titles.flac",
         [&](const fs::path& p) {
             // Two TITLE values join to "Night / Drive". An ARTIST written as one value that
             // already holds the separator reads the same as two values.
             TagLib::FLAC::File f(p.c_str());
             f.xiphComment(true)->addField("TITLE", "Night");
             f.xiphComment()->addField("TITLE", "Drive", false);
             f.xiphComment()->addField("ARTIST", "piman / jzig");
             f.save();
         },
         "Night / Drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = tagged(c.name, {}, c.writer);
        ASSERT_FALSE(file.empty());
        const auto m = AudioMetadata::load(file);
        EXPECT_EQ(m.title, c.title);
        // Every case expects the two artists joined with " / ".
        EXPECT_EQ(m.artist, Text("piman / jzig"));
        EXPECT_EQ(m.lyrics, c.lyrics);
    }
}

TEST(AudioMetadataLoad, UnreadableFilesGiveNothingAndNoLength)
{
    const auto silentVideo = test::silentVideo();
    ASSERT_FALSE(silentVideo.empty());
    const auto image = test::picture("picture.png");
    ASSERT_FALSE(image.empty());
    const auto whole = test::tone("whole.mp3", 1.0, 44100, 2, {"-map_metadata", "-1"});
    // Two hundred zero bytes, overwritten by the start of a real MP3: the file begins like a song
    // and stops almost at once.
    std::string start(200, '\0');
    std::ifstream(whole, std::ios::binary).read(start.data(), 200);
    const auto head = test::bytesFile("head.mp3", start); // an MP3 cut off after 200 bytes
    // Noise under audio extensions, a FLAC signature followed by noise, an empty file, the cut
    // MP3, a video, a picture, a folder, a path that does not exist, and a name with quotes, an
    // ampersand and spaces. Each must load as a default AudioMetadata, with no texts and length 0.
    const fs::path files[] = {
        test::bytesFile("noise.mp3", test::noise(50000)),
        test::bytesFile("noise.m4a", test::noise(50000, 3)),
        test::bytesFile("noise.flac", "fLaC" + test::noise(5000, 5)),
        test::bytesFile("empty.mp3", ""),
        head,
        silentVideo,
        image,
        test::fixtureFolder(),
        test::fixtureFolder() / "missing.mp3",
        test::bytesFile("it's \"quoted\" & spaced.mp3", test::noise(3000, 9)),
    };
    for (const auto& f : files)
        EXPECT_EQ(AudioMetadata::load(f), AudioMetadata{}) << f;
}

TEST(AudioMetadataLoad, TheLengthIsWhatTheStreamHoldsNotWhatItsHeaderClaims)
{
    // A tiny MP3 whose Xing/Info frame says it holds 0xFFFFFFF0 frames (ten years).
    const auto file = test::tone("claims-ten-years.mp3", 0.05, 44100, 1, {"-b:a", "32k", "-map_metadata", "-1"});
    ASSERT_FALSE(file.empty());
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // LAME writes "Xing" for variable and "Info" for constant bitrate. The four bytes after the id
    // are big-endian flags; bit 0 says a frame count follows at offset 8.
    auto tag = bytes.find("Xing");
    if (tag == std::string::npos)
        tag = bytes.find("Info");
    ASSERT_NE(tag, std::string::npos);
    ASSERT_TRUE(bytes[tag + 7] & 1) << "the tag holds a frame count";
    // The count is overwritten in place, so the file keeps its size and its 0.05 s of frames while
    // claiming billions of frames.
    bytes.replace(tag + 8, 4, "\xff\xff\xff\xf0");
    const auto claiming = test::bytesFile("claims-ten-years.mp3", bytes);

    const double seconds = AudioMetadata::load(claiming).duration;
    EXPECT_GT(seconds, 0.0);
    EXPECT_LT(seconds, 0.5) << "the file holds 0.05 s of sound";
    // load reports exactly the length that audioDuration measures.
    EXPECT_EQ(audioDuration(claiming), seconds);
    // A song's length is still its length.
    EXPECT_NEAR(AudioMetadata::load(test::tone("three-seconds.mp3", 3.0)).duration, 3.0, 0.1);
    // Tolerances differ by format: 1 ms for WAV, 10 ms for FLAC, 0.1 s for MP3 and M4A.
    EXPECT_NEAR(AudioMetadata::load(test::tone("three-seconds.wav", 3.0)).duration, 3.0, 0.001);
    EXPECT_NEAR(AudioMetadata::load(test::tone("three-seconds.m4a", 3.0)).duration, 3.0, 0.1);
    EXPECT_NEAR(AudioMetadata::load(test::tone("three-seconds.flac", 3.0)).duration, 3.0, 0.01);
}

TEST(AudioMetadataLoad, TheLengthIsTheSoundWithoutTheEncodersDelayAndPadding)
{
    // Two seconds of tone each; the encoders add a delay before it and pad the last
    // frame after it, which the decoder drops again.
    struct Case {
        const char* name;
        int rate;
        int channels;
        std::vector<std::string> extra;
    } cases[] = {
        {"lame.mp3", 44100, 2, {}},
        {"lame-mono-48k.mp3", 48000, 1, {}},
        {"lame-22k.mp3", 22050, 1, {}}, // half-length frames
        {"lame-tagged.mp3", 44100, 2, {"-metadata", "title=Tagged"}},
        {"aac.m4a", 44100, 2, {}},
        {"opus.ogg", 48000, 2, {"-c:a", "libopus"}},
        {"plain.flac", 44100, 2, {}},
        {"plain.wav", 44100, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = test::tone(c.name, 2.0, c.rate, c.channels, c.extra);
        ASSERT_FALSE(file.empty());
        // 0.0002 s is under nine samples at 44,100 Hz and under ten at 48,000 Hz.
        EXPECT_NEAR(audioDuration(file), 2.0, 0.0002) << "within a few samples";
    }
}

TEST(AudioMetadataLoad, ATruncatedSongStillReadsItsTagsAndAShorterLength)
{
    // A small ID3 lyric tag sits at the start, so halving the file cuts only sound. The tag
    // survives whole while the length can only shrink.
    const auto file = tagged("cut.mp3", {}, mp3Id3({"cut words"}));
    const auto full = AudioMetadata::load(file).duration;
    fs::resize_file(file, fs::file_size(file) / 2);
    const auto m = AudioMetadata::load(file);
    EXPECT_EQ(m.lyrics, Text("cut words"));
    EXPECT_GT(m.duration, 0.0);
    EXPECT_LE(m.duration, full);
}

// ---- Hostile headers and oversized tags ------------------------------------------------

namespace {

// The whole file as a string. A file that cannot be opened gives an empty string, which callers
// assert against.
std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Little-endian, as RIFF sizes are: 0x12345678 gives the bytes 78 56 34 12.
std::string le32(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
            static_cast<char>(v >> 24 & 0xFF)};
}

// Big-endian, as AIFF and ID3v2.3 frame sizes are. The top byte needs no mask: a 32-bit value
// shifted by 24 has only 8 bits left.
std::string be32(std::uint32_t v) { return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF),
                                            static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }

// ID3v2's syncsafe form: seven bits per byte with the top bit clear, so 200 gives 00 00 01 48.
// Only values below 2^28 survive whole.
std::string syncsafe32(std::uint32_t v)
{
    return {static_cast<char>(v >> 21 & 0x7F), static_cast<char>(v >> 14 & 0x7F), static_cast<char>(v >> 7 & 0x7F),
            static_cast<char>(v & 0x7F)};
}

// An ID3v2.3 tag of the given frames (id, body), optionally claiming another size.
std::string id3Tag(const std::vector<std::pair<std::string, std::string>>& frames,
                   std::optional<std::uint32_t> claimedSize = std::nullopt)
{
    // Each v2.3 frame is a four-letter id, a plain big-endian size, two zero flag bytes and the
    // body. The header is "ID3", version 3, a zero revision and zero flags. Then comes the
    // syncsafe size of everything after the ten-byte header, or the claimed size when one is
    // given.
    std::string body;
    for (const auto& [id, data] : frames)
        body += id + be32(static_cast<std::uint32_t>(data.size())) + std::string(2, '\0') + data;
    return "ID3\x03" + std::string(2, '\0') + syncsafe32(claimedSize.value_or(static_cast<std::uint32_t>(body.size())))
           + body;
}

std::pair<std::string, std::string> textFrame(const std::string& id, const std::string& text)
{
    // A text frame body: encoding byte 3 (UTF-8) and the text, with no terminator.
    return {id, "\x03" + text};
}

// `count` frames, the first the title "Busy Title", the rest distinct TXXX fields.
std::vector<std::pair<std::string, std::string>> busyFrames(std::size_t count)
{
    std::vector<std::pair<std::string, std::string>> frames = {textFrame("TIT2", "Busy Title")};
    // Each TXXX body is a description "k<i>", a zero byte and the value "v", so no two fields
    // share a description. Counting from 1 makes `count` frames including the title, though a
    // count of 0 still gives the title.
    for (std::size_t i = 1; i < count; ++i)
        frames.push_back(textFrame("TXXX", "k" + std::to_string(i) + std::string(1, '\0') + "v"));
    return frames;
}

// A RIFF chunk, padded to an even length.
std::string riffChunk(const std::string& id, const std::string& data, std::optional<std::uint32_t> claimed = {})
{
    // The size field holds the claimed size when one is given, but the real data is always
    // written, so a claim can exceed what follows. Odd-length data gets one zero pad byte that the
    // size does not count.
    return id + le32(claimed.value_or(static_cast<std::uint32_t>(data.size()))) + data
           + (data.size() % 2 ? std::string(1, '\0') : std::string());
}

// An AIFF chunk: the same with its size big-endian.
std::string aiffChunk(const std::string& id, const std::string& data, std::optional<std::uint32_t> claimed = {})
{
    return id + be32(claimed.value_or(static_cast<std::uint32_t>(data.size()))) + data
           + (data.size() % 2 ? std::string(1, '\0') : std::string());
}

// Only a "RIFF" start is recognised; every other file is treated as AIFF.
bool isRiff(const std::string& bytes) { return bytes.compare(0, 4, "RIFF") == 0; }

// The size a WAV's (little-endian) or an AIFF's (big-endian) chunk header at `at` claims.
std::uint32_t chunkSize(const std::string& bytes, std::size_t at)
{
    // Reads the four size bytes after the chunk id, last to first for RIFF. The bytes 10 00 00 00
    // give 16 in a WAV and 268,435,456 in an AIFF.
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t place = isRiff(bytes) ? 3 - static_cast<std::size_t>(i) : static_cast<std::size_t>(i);
        const auto byte = static_cast<unsigned char>(bytes[at + 4 + place]);
        size = size << 8 | byte;
    }
    return size;
}

// Where the sound chunk of a WAV ("data") or an AIFF ("SSND") starts.
std::size_t soundChunkAt(const std::string& bytes)
{
    const std::string sound = isRiff(bytes) ? "data" : "SSND";
    // Chunks start after the twelve-byte RIFF or FORM header. Each step skips the eight-byte chunk
    // header, the data, and a pad byte when the size is odd. The walk expects the sound chunk to
    // be present, as it is in the encoded fixtures.
    std::size_t at = 12;
    while (bytes.compare(at, 4, sound) != 0) {
        const std::uint32_t size = chunkSize(bytes, at);
        at += 8 + size + (size & 1);
    }
    return at;
}

// A WAV or AIFF with `chunk` put in at `at` (at the end by default), its RIFF or FORM
// size kept right.
std::string withChunk(const std::string& bytes, const std::string& chunk, std::size_t at = std::string::npos)
{
    std::string out = bytes;
    // npos, or any place past the end, appends the chunk. The outer size at offset 4 counts
    // everything after its own eight bytes and is rewritten in the file's byte order. A 1,000-byte
    // file grown by a 20-byte chunk gets the size 1,012.
    out.insert(std::min(at, out.size()), chunk);
    const auto size = static_cast<std::uint32_t>(out.size() - 8);
    out.replace(4, 4, isRiff(out) ? le32(size) : be32(size));
    return out;
}

} // namespace

TEST(SongFileCheck, HeadersThatClaimWhatTheFileCannotHoldAreNotParsed)
{
    const auto wav = test::tone("hostile-base.wav", 0.5, 8000, 1, {"-map_metadata", "-1"});
    const auto mp3 = test::tone("hostile-base.mp3", 0.5, 44100, 1, {"-map_metadata", "-1"});
    ASSERT_FALSE(wav.empty());
    ASSERT_FALSE(mp3.empty());
    const std::string wavBytes = fileBytes(wav);
    const std::string mp3Bytes = fileBytes(mp3);
    // Puts a chunk in the WAV before its sound (where it decides whether the file is read)
    // and keeps its RIFF size right.
    const auto wavBefore = [&](const std::string& chunk) {
        return withChunk(wavBytes, chunk, soundChunkAt(wavBytes));
    };
    // "Song" with its terminating zero is five bytes, so riffChunk pads the item to six.
    const std::string infoItem = riffChunk("INAM", std::string("Song\0", 5));

    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
        bool tagsSkipped;
        std::optional<std::string> title; // what the tags give when the file is read
    };
    // Each case gives whether the file is refused, whether only its tags are skipped, and the
    // title expected. A WAV is refused for a LIST, or a LIST item, claiming about a gigabyte, or
    // for an ID3 chunk one frame over the limit. A too-busy MP3 tag only has the tag skipped. An
    // MP3 is refused when any leading tag claims 50 MB past the end, or when kMaxSongTags + 1 tags
    // follow in a row. A tag of exactly kMaxSongTagFrames frames is still read.
    const std::vector<Case> cases = {
        {"list-claims-a-gigabyte.wav", wavBefore("LIST" + le32(990'000'000) + "INFO" + infoItem), true, false,
         nullopt},
        {"list-item-claims-a-gigabyte.wav",
         wavBefore(riffChunk("LIST", "INFO" + std::string("INAM") + le32(989'000'000) + "Song")), true, false, nullopt},
        {"id3-chunk-too-busy.wav", wavBefore(riffChunk("id3 ", id3Tag(busyFrames(kMaxSongTagFrames + 1)))), true,
         false, nullopt},
        {"sound-cut-short.wav", wavBytes.substr(0, wavBytes.size() / 2), false, false, nullopt},
        {"listed.wav", fileBytes(test::tone("listed.wav", 0.5, 8000, 1, {"-metadata", "title=Song"})), false, false,
         "Song"},
        {"tag-claims-past-the-end.mp3", id3Tag({textFrame("TIT2", "Claimed")}, 50'000'000) + mp3Bytes, true, false,
         nullopt},
        {"too-many-frames.mp3", id3Tag(busyFrames(kMaxSongTagFrames + 1)) + mp3Bytes, false, true, nullopt},
        {"frames-at-the-limit.mp3", id3Tag(busyFrames(kMaxSongTagFrames)) + mp3Bytes, false, false, "Busy Title"},
        {"second-tag-claims-past-the-end.mp3", id3Tag({}) + id3Tag({textFrame("TIT2", "Claimed")}, 50'000'000) + mp3Bytes,
         true, false, nullopt},
        {"too-many-tags-in-a-row.mp3", [&] {
             std::string tags;
             // i runs from 0 to kMaxSongTags inclusive: one empty tag more than the limit.
             for (std::size_t i = 0; i <= kMaxSongTags; ++i)
                 tags += id3Tag({});
             return tags + mp3Bytes;
         }(),
         true, false, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = test::bytesFile(c.name, c.bytes);
        const SongFileCheck check = checkSongFile(file);
        // The note explains a refusal or a skipped tag, and is empty exactly when neither
        // happened.
        EXPECT_EQ(check.refused, c.refused) << check.note;
        EXPECT_EQ(check.tagSkipped, c.tagsSkipped) << check.note;
        EXPECT_EQ(check.note.empty(), !c.refused && !c.tagsSkipped) << check.note;

        const auto m = AudioMetadata::load(file);
        EXPECT_EQ(m.title, c.title);
        // A refused file loads with length 0. Any other keeps more than 0.1 s of its half-second
        // tone, the half-cut WAV included.
        if (c.refused)
            EXPECT_EQ(m.duration, 0.0) << "a refused file has no length";
        else
            EXPECT_GT(m.duration, 0.1) << "the sound after a skipped tag is still read";
    }
}

TEST(SongFileCheck, AnUnsynchronisedTagIsCountedAsItsParsersSeeIt)
{
    // Unsynchronisation puts a 00 after every FF, so a frame whose size holds FF is
    // longer on disk than it says; the count must follow the restored bytes.
    std::vector<std::pair<std::string, std::string>> frames = busyFrames(kMaxSongTagFrames + 1);
    // A PRIV frame of 255 FF bytes goes first, followed by one frame more than the limit allows.
    frames.insert(frames.begin(), {"PRIV", std::string(0xFF, '\xff')});
    std::string tag = id3Tag(frames);
    std::string body;
    // Unsynchronises everything after the ten-byte header by putting a zero after each FF byte.
    for (std::size_t i = 10; i < tag.size(); ++i) {
        body += tag[i];
        if (static_cast<unsigned char>(tag[i]) == 0xFF)
            body += '\0';
    }
    // The header is rebuilt: version 3, revision 0, flags 0x80 (unsynchronisation) and the
    // syncsafe size of the longer body. Read without restoring, the PRIV frame would end early and
    // the frames after it would be misread. Only a count over the restored bytes reaches
    // kMaxSongTagFrames + 2 and skips the tag.
    tag = "ID3\x03" + std::string(1, '\0') + "\x80" + syncsafe32(static_cast<std::uint32_t>(body.size())) + body;
    const auto file = test::bytesFile("unsynchronised.mp3", tag + fileBytes(test::tone("unsync-base.mp3", 0.5)));
    EXPECT_TRUE(checkSongFile(file).tagSkipped);
}

// Every player plays a WAV or AIFF whose sound is whole but whose chunk after the
// sound is cut short or claims more than the file holds: such a chunk takes only its
// own tags with it, and the sound and the tags before it are read.
TEST(SongFileCheck, AChunkAfterTheSoundDecidesNothingButItsOwnTags)
{
    // Each format comes with a writer and the id of the ID3 chunk the cases add after the sound:
    // "id3 " in a WAV, "ID3 " in an AIFF.
    struct Kind {
        const char* name;
        TagWriter titled; // writes the title "Before" in the file's own tag chunk
        std::string tagChunkID;
    } kinds[] = {
        {"after.wav",
         [](const fs::path& p) {
             TagLib::RIFF::WAV::File f(p.c_str());
             f.InfoTag()->setTitle("Before");
             // Only the INFO tag is saved, so "Before" lives in a LIST INFO chunk.
             f.save(TagLib::RIFF::WAV::File::Info);
         },
         "id3 "},
        {"after.aiff",
         [](const fs::path& p) {
             TagLib::RIFF::AIFF::File f(p.c_str());
             // An AIFF's tag is ID3v2, saved as an ID3 chunk.
             f.tag()->setTitle("Before");
             f.save();
         },
         "ID3 "},
    };
    for (const Kind& kind : kinds) {
        const std::string base = fileBytes(tagged(kind.name, {}, kind.titled));
        ASSERT_FALSE(base.empty());
        const bool riff = isRiff(base);
        // Builds a chunk with its size in the base file's byte order.
        const auto chunk = [&](const std::string& id, const std::string& data,
                               std::optional<std::uint32_t> claimed = {}) {
            return riff ? riffChunk(id, data, claimed) : aiffChunk(id, data, claimed);
        };
        // A well-formed ID3 chunk titled "Lost". No case may let that title through.
        const std::string lostTag = chunk(kind.tagChunkID, id3Tag({textFrame("TIT2", "Lost")}));
        struct Case {
            const char* what;
            std::string bytes;
        };
        // Every case appends its chunk after the base file's own chunks. "Cut short" keeps the
        // whole base and half of the tag chunk, so that chunk's header claims more than remains.
        // "junk" is a chunk of no known kind. A LIST item's 989,000,000 bytes exceed its LIST,
        // whether or not the LIST also claims a gigabyte.
        const Case cases[] = {
            {"a tag chunk claiming a gigabyte", withChunk(base, chunk(kind.tagChunkID, "ID3", 990'000'000))},
            {"a tag chunk cut short", withChunk(base, lostTag).substr(0, base.size() + lostTag.size() / 2)},
            {"a tag chunk of too many frames",
             withChunk(base, chunk(kind.tagChunkID, id3Tag(busyFrames(kMaxSongTagFrames + 1))))},
            {"a chunk of another kind claiming a gigabyte", withChunk(base, chunk("junk", "1234", 990'000'000))},
            {"a LIST item claiming more than its chunk holds",
             withChunk(base, chunk("LIST", "INFO" + std::string("INAM") + le32(989'000'000) + "Lost"))},
            // FFmpeg would make room for the whole item, and take what follows for a title.
            {"a LIST claiming a gigabyte, its item too",
             withChunk(base, chunk("LIST", "INFO" + std::string("INAM") + le32(989'000'000) + "Lost", 990'000'000))},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << kind.name << ": " << c.what);
            const auto file = test::bytesFile(kind.name, c.bytes);
            const SongFileCheck check = checkSongFile(file);
            EXPECT_FALSE(check.refused) << check.note;
            EXPECT_TRUE(check.tagsReadable()) << check.note;
            // readableBytes ends where the appended chunk begins, which is the base file's length.
            EXPECT_EQ(check.readableBytes, base.size()) << "the file is read up to that chunk";

            const AudioMetadata m = AudioMetadata::load(file);
            // tagged() made a one-second tone, so the whole sound is about 1.0 s.
            EXPECT_NEAR(m.duration, 1.0, 0.001) << "the whole sound";
            EXPECT_EQ(m.title, Text("Before")) << "the tags before that chunk, never its own";

            int error = 0;
            // Opens the same file through the FFmpeg wrapper and checks the metadata it reports.
            // av_dict_get with no previous entry and no flags returns the first "title" key,
            // matched regardless of letter case.
            const auto input = ffmpeg::openInput(file, error);
            ASSERT_TRUE(input) << ffmpeg::errorText(error);
            const AVDictionaryEntry* title = av_dict_get(input->metadata, "title", nullptr, 0);
            EXPECT_TRUE(!title || std::string(title->value) != "Lost") << "FFmpeg read that chunk";
        }
    }
}

TEST(AudioMetadataFromTags, OverlongTextsAreCutWithoutBreakingACharacterOrALine)
{
    std::string longTitle;
    // 500,000 two-byte "é" plus a leading "x" make 1,000,001 bytes, and every boundary between
    // characters falls at an odd offset. A cut at 1,001 bytes lies between characters, one at
    // 1,000 inside a character.
    while (longTitle.size() < 1'000'000)
        longTitle += "\u00e9"; // two bytes each
    longTitle = "x" + longTitle; // so the limit falls inside a character
    std::string longLyrics;
    // Short numbered lines up to two million bytes, so a cut must land at a line end to keep only
    // whole lines.
    for (int i = 0; longLyrics.size() < 2'000'000; ++i)
        longLyrics += "line number " + std::to_string(i) + " of the endless song\n";
    const std::vector<MetadataFormat> formats = {
        {"id3", {item("id3/TIT2", longTitle, "title"), item("id3/TPE1", "Band", "artist"), item(kUslt, longLyrics)}}};

    ::testing::internal::CaptureStderr();
    // Common items are derived from the formats. stderr is captured around the call because each
    // cut text is logged there.
    const auto m = AudioMetadata::fromTags(commonItems(formats), formats, 1);
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(m.title && m.lyrics);
    EXPECT_LE(m.title->size(), kMaxTagTextBytes);
    // An odd size between the limit minus 1 and the limit: the longest cut that keeps whole
    // characters.
    EXPECT_GT(m.title->size(), kMaxTagTextBytes - 2);
    EXPECT_EQ(*m.title, longTitle.substr(0, m.title->size())) << "not a prefix, or cut inside a character";
    EXPECT_EQ(m.title->size() % 2, 1u) << "cut inside a character";
    EXPECT_EQ(m.artist, Text("Band"));
    EXPECT_LE(m.lyrics->size(), kMaxLyricsBytes);
    EXPECT_GT(m.lyrics->size(), kMaxLyricsBytes - 100);
    EXPECT_EQ(*m.lyrics, longLyrics.substr(0, m.lyrics->size()));
    // The byte just past the kept lyrics is a newline: the cut falls at a line end and drops that
    // newline.
    EXPECT_EQ(longLyrics[m.lyrics->size()], '\n') << "the last line was cut";
    EXPECT_TRUE(m.lyricsCut);
    EXPECT_NE(log.find("[Song tags] The title of"), std::string::npos) << log;
    EXPECT_NE(log.find("[Song tags] The lyrics of"), std::string::npos) << log;
}

// ---- Tags larger than they are read -----------------------------------------------------

namespace {

// Bytes this process has read from files so far (the kernel's count).
std::optional<std::uint64_t> bytesReadSoFar()
{
    // Linux's per-process I/O counters. "rchar:" counts every byte returned by read calls, from
    // the cache or not. Any other system, or a missing field, gives nullopt.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // Reading stops at the first pair that does not parse as a key and a number.
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return std::nullopt;
}

std::string utf8Of(const std::u32string& text)
{
    // Encodes each code point in one to four UTF-8 bytes, chosen by range: U+00E9 gives C3 A9, and
    // U+1F3B5 gives F0 9F 8E B5.
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The text in an ID3 text encoding: 0 Latin-1, 1 UTF-16 with a byte order mark
// (little-endian), 2 UTF-16 big-endian, 3 UTF-8.
std::string id3Encoded(const std::u32string& text, int encoding)
{
    if (encoding == 3)
        return utf8Of(text);
    // Encoding 1 starts with FF FE, the little-endian byte order mark. The unit writer keeps only
    // the low byte for Latin-1 and orders the two bytes per encoding otherwise.
    std::string out = encoding == 1 ? "\xff\xfe" : "";
    const auto unit = [&](char32_t u) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        if (encoding == 0)
            out += low;
        else
            out += encoding == 1 ? std::string{low, high} : std::string{high, low};
    };
    for (const char32_t c : text) {
        // A character past U+FFFF takes a surrogate pair in UTF-16. U+1F3B5 gives D83C DFB5: four
        // bytes for one character.
        if (c >= 0x10000 && encoding != 0) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// Ends an empty or finished string: two zero bytes in UTF-16, one in Latin-1 or UTF-8.
std::string terminator(int encoding) { return encoding == 1 || encoding == 2 ? std::string(2, '\0') : std::string(1, '\0'); }

// A tag of the given version (2, 3 or 4) holding the given frames; `unsynchronised`, a
// zero after every FF of its body (versions 2 and 3) or of each frame's body (version 4).
std::string id3TagOfVersion(int version, const std::vector<std::pair<std::string, std::string>>& frames,
                            bool unsynchronised = false)
{
    const auto unsynchronise = [](const std::string& bytes) {
        std::string encoded;
        for (const char c : bytes) {
            encoded += c;
            if (c == '\xff')
                encoded += '\0';
        }
        return encoded;
    };
    std::string body;
    for (const auto& [id, plain] : frames) {
        // Version 4 unsynchronises each frame body before its size is taken, so the size counts
        // the bytes on disk.
        const std::string data = unsynchronised && version == 4 ? unsynchronise(plain) : plain;
        const auto size = static_cast<std::uint32_t>(data.size());
        // Version 2 frames have a three-letter id, a three-byte size (be32 without its top byte)
        // and no flags. Later versions have a four-byte size, syncsafe in version 4, plus two zero
        // flag bytes.
        if (version == 2)
            body += id + be32(size).substr(1) + data;
        else
            body += id + (version == 4 ? syncsafe32(size) : be32(size)) + std::string(2, '\0') + data;
    }
    // Versions 2 and 3 unsynchronise the whole body, frame headers included.
    if (unsynchronised && version != 4)
        body = unsynchronise(body);
    // Flags byte 0x80 marks unsynchronisation. The version byte is whatever is passed, so an
    // unknown version such as 5 can be built.
    return "ID3" + std::string(1, static_cast<char>(version)) + '\0' + (unsynchronised ? '\x80' : '\0')
           + syncsafe32(static_cast<std::uint32_t>(body.size())) + body;
}

// Lines of notes, each opened by its number: multi-byte characters wherever a cut
// may fall (Latin-1 has none of them: accented letters there).
std::u32string noteLines(std::size_t units, bool latin1)
{
    std::u32string text;
    // Each line is its number, a space, 24 copies of one character and a newline. Lines are added
    // until there are at least `units` code points, and the last newline is dropped.
    for (int line = 1; text.size() < units; ++line) {
        for (const char c : std::to_string(line))
            text += static_cast<char32_t>(c);
        text += U' ';
        // é is one byte in Latin-1; the note is four bytes in UTF-8 and in UTF-16.
        text += std::u32string(24, latin1 ? U'\u00e9' : U'\U0001F3B5');
        text += U'\n';
    }
    text.pop_back();
    return text;
}

} // namespace

// A tag past the size read whole is read from a copy: a lyrics frame of megabytes
// gives its first lines, cut where a whole line ends, in every text encoding and
// wherever the frame's cut falls inside a character; the frames after it are read.
TEST(AudioMetadataLoad, ALyricsFrameOfMegabytesGivesItsFirstLines)
{
    const auto song = fileBytes(test::tone("large-tag-base.mp3", 0.5, 44100, 1, {"-map_metadata", "-1"}));
    ASSERT_FALSE(song.empty());
    struct Case {
        int version;
        int encoding;
        std::size_t descriptionUnits; // moves where the frame's cut falls within a character
        bool unsynchronised = false;
    };
    std::vector<Case> cases;
    // For versions 3 and 4: Latin-1, both UTF-16 forms with a description of 0 or 1 units, and
    // UTF-8 with 0 to 3 description bytes. The cut therefore meets every offset within a four-byte
    // character.
    for (const int version : {3, 4}) {
        cases.push_back({version, 0, 0});
        for (const int encoding : {1, 2})
            for (const std::size_t units : {0u, 1u}) // a character is two units of two bytes
                cases.push_back({version, encoding, units});
        for (const std::size_t units : {0u, 1u, 2u, 3u}) // a character is four bytes
            cases.push_back({version, 3, units});
    }
    // Version 2.2, in Latin-1 and in UTF-16 with a byte order mark.
    cases.push_back({2, 0, 0});
    cases.push_back({2, 1, 1});
    // Its frames are found once the whole tag is restored (a byte order mark holds FF).
    cases.push_back({3, 1, 0, true});
    // Version 2.4 unsynchronises each frame's body on its own: the cut follows the text
    // as it reads once restored.
    cases.push_back({4, 1, 0, true});
    cases.push_back({4, 3, 1, true});
    // Past the size of a tag read whole: four bytes a character, one in Latin-1.
    const std::u32string notes = noteLines(kMaxWholeTagBytes / 3, false);
    const std::u32string accents = noteLines(kMaxWholeTagBytes, true);
    // load returns UTF-8, so the expected lyrics are the UTF-8 forms of the same code points.
    const std::string notesText = utf8Of(notes), accentsText = utf8Of(accents);
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", encoding " + std::to_string(c.encoding)
                     + ", description " + std::to_string(c.descriptionUnits)
                     + (c.unsynchronised ? ", unsynchronised" : ""));
        const std::u32string& lyrics = c.encoding == 0 ? accents : notes;
        const std::string& whole = c.encoding == 0 ? accentsText : notesText;
        const std::string lyricsId = c.version == 2 ? "ULT" : "USLT";
        const std::string titleId = c.version == 2 ? "TT2" : "TIT2";
        const std::string artistId = c.version == 2 ? "TP1" : "TPE1";
        // A description of `descriptionUnits` 'd' characters in the frame's encoding shifts the
        // lyric text against any byte limit.
        const std::string description = id3Encoded(std::u32string(c.descriptionUnits, U'd'), c.encoding);
        // The huge lyric frame sits between the artist and the title, so the title is read only by
        // getting past it. The USLT body is the encoding byte, the language "eng", the
        // description, its terminator and the text.
        const std::string tag = id3TagOfVersion(
            c.version, {{artistId, std::string(1, '\0') + "Band"},
                        {lyricsId, static_cast<char>(c.encoding) + std::string("eng") + description
                                       + terminator(c.encoding) + id3Encoded(lyrics, c.encoding)},
                        {titleId, std::string(1, '\0') + "Title after the lyrics"}},
            c.unsynchronised);
        // The tag must be larger than the size read whole, so it is read from a copy.
        ASSERT_GT(tag.size(), kMaxWholeTagBytes);
        const auto file = test::bytesFile("large-tag.mp3", tag + song);

        const AudioMetadata m = AudioMetadata::load(file);
        ASSERT_TRUE(m.lyrics);
        EXPECT_TRUE(m.lyricsCut);
        // The lyrics must be valid UTF-8, at most kMaxLyricsBytes and over half of that, and a
        // prefix of the full text ending just before a newline.
        EXPECT_TRUE(text::isValidUtf8(*m.lyrics));
        EXPECT_LE(m.lyrics->size(), kMaxLyricsBytes);
        EXPECT_GT(m.lyrics->size(), kMaxLyricsBytes / 2);
        EXPECT_EQ(*m.lyrics, whole.substr(0, m.lyrics->size()));
        EXPECT_EQ(whole[m.lyrics->size()], '\n') << "the last line kept is whole";
        EXPECT_EQ(m.title, Text("Title after the lyrics"));
        EXPECT_EQ(m.artist, Text("Band"));
        EXPECT_GT(m.duration, 0.4) << "the sound after the tag is read";
    }
}

TEST(AudioMetadataLoad, ALargeTagIsReadOnlyAsFarAsItsTextsNeed)
{
    const auto bytesRead = bytesReadSoFar();
    if (!bytesRead)
        GTEST_SKIP() << "this kernel does not count the bytes a process reads";
    const auto song = fileBytes(test::tone("read-bound-base.mp3", 0.5, 44100, 1, {"-map_metadata", "-1"}));
    ASSERT_FALSE(song.empty());
    std::string lyrics;
    // Numbered lines until the text reaches 32 MiB.
    for (int line = 1; lyrics.size() < (std::size_t(32) << 20); ++line)
        lyrics += "line " + std::to_string(line) + " of a song that does not end\n";
    struct Case {
        const char* name;
        std::pair<std::string, std::string> large;
        bool hasLyrics;
        bool lyricsCut;
    };
    // The 32 MiB lyric frame is read in part and marked cut. The APIC body is encoding 0, the MIME
    // type "image/png" with its zero, picture type 0, an empty description's zero, and 32 MiB of
    // data.
    const Case cases[] = {
        {"a lyrics frame", {"USLT", "\x03" "eng" + std::string(1, '\0') + lyrics}, true, true},
        // A cover picture, however large, is left out: nothing reads it.
        {"a picture", {"APIC", std::string(1, '\0') + "image/png" + std::string(2, '\0') + std::string(32 << 20, 'p')},
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = test::bytesFile("read-bound.mp3",
                                          id3Tag({c.large, textFrame("TIT2", "Long Song")}) + song);
        // The difference counts only the bytes the process read during load.
        const auto before = bytesReadSoFar();
        const AudioMetadata m = AudioMetadata::load(file);
        const auto read = *bytesReadSoFar() - *before;
        // The file holds over 32 MiB, yet load must read less than twice kMaxTagCopyBytes.
        EXPECT_LT(read, 2 * kMaxTagCopyBytes) << "the tag holds " << fs::file_size(file) << " bytes";
        EXPECT_EQ(m.title, Text("Long Song"));
        EXPECT_EQ(m.lyrics.has_value(), c.hasLyrics);
        EXPECT_EQ(m.lyricsCut, c.lyricsCut);
        if (m.lyrics) {
            EXPECT_EQ(*m.lyrics, lyrics.substr(0, m.lyrics->size()));
        }
        EXPECT_GT(m.duration, 0.4);
        fs::remove(file);
    }
}

TEST(Id3TagCopy, FramesWithoutABodyStillCountAgainstTheCopyLimit)
{
    // Frames that fill the copy almost to its limit, then thousands with an empty body:
    // each still takes a frame header of the copy.
    for (const int version : {2, 3, 4}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string binary = version == 2 ? "PRV" : "PRIV", empty = version == 2 ? "TXX" : "TXXX";
        // Five 400,000-byte frames and one of 90,000 give 2,090,000 bytes of bodies. Then come
        // 4,000 empty frames that add only their headers: ten bytes each, six in version 2.
        std::vector<std::pair<std::string, std::string>> frames(5, {binary, std::string(400'000, 'b')});
        frames.push_back({binary, std::string(90'000, 'b')});
        frames.insert(frames.end(), 4000, {empty, ""});
        const auto file = test::bytesFile("empty-frames.mp3", id3TagOfVersion(version, frames));

        // The copy of the leading tag stays within kMaxTagCopyBytes. The header parsed from the
        // copy must give the copy's own length, so the copy is a consistent tag by itself.
        const auto copy = copyLeadingId3Tag(file);
        ASSERT_TRUE(copy);
        EXPECT_LE(copy->bytes.size(), kMaxTagCopyBytes);
        const auto header = parseId3Header(copy->bytes);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->totalBytes, copy->bytes.size());
    }
}

// FFmpeg reads every ID3 tag in a row at a file's start, TagLib the first: a tag of
// thousands of frames behind an empty one is skipped as the first would be, and the
// sound after them is found and read.
TEST(AudioMetadataLoad, TheTagsAfterTheFirstAreNeverParsed)
{
    struct Song {
        std::string bytes;
        double length = 0;
    };
    // Encodes a half-second tone and loads it as it is. Each later length is compared with what
    // the same sound measures without any leading tags.
    const auto song = [](const std::string& name, const std::vector<std::string>& extra) {
        Song s{fileBytes(test::tone(name, 0.5, 44100, 1, extra))};
        s.length = AudioMetadata::load(test::bytesFile(name, s.bytes)).duration;
        return s;
    };
    // "-id3v2_version 0" keeps FFmpeg's MP3 muxer from writing an ID3v2 tag of its own.
    const Song mp3 = song("tag-row-base.mp3", {"-id3v2_version", "0"});
    const Song flac = song("tag-row-base.flac", {"-map_metadata", "-1"});
    ASSERT_GT(mp3.length, 0.4);
    ASSERT_GT(flac.length, 0.4);
    // One frame over the limit: a tag that would be skipped if it came first.
    const std::string busy = id3Tag(busyFrames(kMaxSongTagFrames + 1));
    std::string lyrics;
    // Twice the whole-tag size in lyrics, so that case's first tag is read from a copy.
    for (int line = 1; lyrics.size() < 2 * kMaxWholeTagBytes; ++line)
        lyrics += "line " + std::to_string(line) + " of the first tag\n";
    struct Case {
        const char* name;
        std::string tags;
        const Song& song;
        Text title;
        bool lyricsCut = false;
    };
    // Each case gives the title expected from the first tag only and whether its lyrics were cut.
    // The tags after the first are passed by size, including one of version 5. The FLAC case has
    // its stream after two tags.
    const Case cases[] = {
        {"an empty tag, then 50,000 frames", id3Tag({}) + id3Tag(busyFrames(50'000)), mp3, nullopt},
        {"a titled tag, then a busy one", id3Tag({textFrame("TIT2", "First Title")}) + busy, mp3, "First Title"},
        // FFmpeg skips a tag of a version it does not know unread and goes on to the next.
        {"a tag of another version between", id3Tag({}) + id3TagOfVersion(5, {}) + busy, mp3, nullopt},
        {"a tag read from a copy, then a busy one",
         id3Tag({{"USLT", "\x03" "eng" + std::string(1, '\0') + lyrics}, textFrame("TIT2", "Long Song")}) + busy, mp3,
         "Long Song", true},
        // FFmpeg's own probe looks past the first tag only, and finds no FLAC there.
        {"two tags before FLAC", id3Tag({textFrame("TIT2", "Flac Song")}) + busy, flac, "Flac Song"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The extension follows the base song, told apart by address.
        const auto file = test::bytesFile(std::string("tag-row") + (&c.song == &flac ? ".flac" : ".mp3"),
                                          c.tags + c.song.bytes);
        // skipTagBytes covers every leading tag, so it equals all the bytes put before the song.
        EXPECT_EQ(checkSongFile(file).skipTagBytes, c.tags.size()) << "FFmpeg starts after the last tag";

        const AudioMetadata m = AudioMetadata::load(file);
        EXPECT_EQ(m.title, c.title);
        EXPECT_EQ(m.lyricsCut, c.lyricsCut);
        EXPECT_NEAR(m.duration, c.song.length, 0.001);

        int error = 0;
        const auto input = ffmpeg::openInput(file, error);
        ASSERT_TRUE(input) << ffmpeg::errorText(error);
        // The first TXXX field from busyFrames has the description "k1", and FFmpeg lists such a
        // field under its description. Finding it would mean the busy tag was parsed.
        EXPECT_EQ(av_dict_get(input->metadata, "k1", nullptr, 0), nullptr) << "FFmpeg read the busy tag";
    }
}

// An encoder may pad past a whole frame: such a last frame holds none of the sound,
// and counting it would make the song up to 26 ms longer than it is. A file of
// nothing but padding holds no sound, so it has no length and is no song to import.
TEST(AudioMetadataLoad, AFrameThatIsAllPaddingAddsNothingToTheLength)
{
    // The LAME tag's 12-bit delay and padding, read and written in place.
    const auto paddingField = [](const std::string& bytes) {
        // 120 bytes past the Info or Xing id lies the LAME tag, whose encoder string begins there.
        // 21 bytes further are three bytes holding a 12-bit delay and a 12-bit padding. The result
        // is npos when neither id is found.
        auto info = bytes.find("Info");
        if (info == std::string::npos)
            info = bytes.find("Xing");
        return info == std::string::npos ? info : info + 120 + 21;
    };
    const auto withPadding = [&](std::string bytes, int padding) {
        const std::size_t at = paddingField(bytes);
        // Keeps the high nibble, which belongs to the delay. Writes the padding's top four bits
        // into the low nibble and its low eight bits into the next byte, so the padding must fit 0
        // to 4,095.
        bytes[at + 1] = static_cast<char>((bytes[at + 1] & 0xF0) | padding >> 8);
        bytes[at + 2] = static_cast<char>(padding & 0xFF);
        return bytes;
    };
    const std::string second = fileBytes(test::tone("padding-base.mp3", 1.0, 44100, 1, {"-map_metadata", "-1"}));
    const std::size_t at = paddingField(second);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(second.compare(at - 21, 4, "Lavc"), 0) << "the encoder's tag";
    // The padding the encoder wrote, read from the same field.
    const int padding =
        (static_cast<unsigned char>(second[at + 1]) & 0x0F) << 8 | static_cast<unsigned char>(second[at + 2]);
    // One more frame of 1,152 samples must still fit the 12-bit field.
    ASSERT_LT(padding + 1152, 4096);

    // A frame's more padding: the sound ends a frame sooner, and the last frame is all padding.
    const auto padded = test::bytesFile("padded-past-a-frame.mp3", withPadding(second, padding + 1152));
    // One frame less sound: 1 − 1,152 / 44,100 ≈ 0.97388 s.
    EXPECT_NEAR(audioDuration(padded), 1.0 - 1152.0 / 44100, 0.0002);

    // Two frames of which the padding takes both.
    const std::string blip = fileBytes(test::tone("padding-blip.mp3", 0.005, 44100, 1, {"-map_metadata", "-1"}));
    ASSERT_NE(paddingField(blip), std::string::npos);
    // A padding of 4,095, the largest the field holds, exceeds both frames' 2,304 samples and
    // leaves no sound. Both audioDuration and load then give length 0.
    const auto onlyPadding = test::bytesFile("only-padding.mp3", withPadding(blip, 4095));
    EXPECT_EQ(audioDuration(onlyPadding), 0.0);
    EXPECT_EQ(AudioMetadata::load(onlyPadding).duration, 0.0);
}
