/*
 * Tests VideoExporter end to end: real clips, tones and a cover-art MP3 are made once per suite
 * with the ffmpeg command-line tool, exported through exportVideo, and the written movie is read
 * back with the FFmpeg libraries. probe collects each stream's codec, size, span and key-frame
 * times, while decodedFrames and decodePictures decode the video to count its pictures or compare
 * their brightness with the source clips. Every test gets a fresh output folder and exporter, so a
 * listing of that folder shows any file an export left behind. Failure cases check the ExportError
 * case and message, that a file already at the target survives, and that nothing else is written.
 */
#include "media/export/VideoExporter.h"

#include "media/FFmpegSupport.h"
#include "model/Files.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace vl;
namespace fs = std::filesystem;

namespace {

// Allowed error in seconds for durations and key-frame times; at 30 fps, 0.05 s is one and a half
// frames.
constexpr double kTolerance = 0.05;

void ffmpeg(const std::string& args)
{
    // -nostdin stops ffmpeg from reading the terminal, -v error keeps its output to errors only,
    // and -y lets it overwrite. ASSERT_EQ in a void helper returns only from this helper, so the
    // caller carries on after a failed command.
    const std::string command = "ffmpeg -nostdin -v error -y " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A small H.264 clip with a moving test picture, with B-frames as a renderer would write them.
fs::path makeClip(const fs::path& file, double seconds, int width = 90, int height = 160, int fps = 30)
{
    // The numbers come from std::to_string, so a 4-second clip asks for "duration=4.000000". -bf 2
    // lets x264 use up to two B-frames, so packets arrive in decode order, not display order.
    ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate="
           + std::to_string(fps) + ":duration=" + std::to_string(seconds)
           + " -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p '" + file.string() + "'");
    return file;
}

fs::path makeTone(const fs::path& file, double seconds, const std::string& codecArgs = "")
{
    // With no codecArgs, ffmpeg picks the encoder from the file's extension. The low 8000 Hz rate
    // keeps the long WAV files small.
    ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=8000:duration=" + std::to_string(seconds) + " " + codecArgs
           + " '" + file.string() + "'");
    return file;
}

void writeText(const fs::path& file, const std::string& text)
{
    // The temporary stream is flushed and closed at the end of the statement, replacing any
    // earlier contents.
    std::ofstream(file, std::ios::binary) << text;
}

// One entry per stream, in the file's stream order; seconds stays 0 for a stream without timed
// packets.
struct StreamInfo {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    std::string codec;
    double seconds = 0;
    int width = 0;
    int height = 0;
    // Set for a stream with the attached-picture disposition, such as an MP3's cover art, which
    // first and count leave out.
    bool coverArt = false;
    std::vector<double> keyframes; // video packet times, in seconds
};

struct Probe {
    std::string brand;
    std::vector<StreamInfo> streams;

    // Returns the first non-cover-art stream of the type, or null when there is none, so callers
    // ASSERT on count before dereferencing.
    const StreamInfo* first(AVMediaType type) const
    {
        for (const auto& s : streams)
            if (s.type == type && !s.coverArt) return &s;
        return nullptr;
    }
    int count(AVMediaType type) const
    {
        return static_cast<int>(std::count_if(streams.begin(), streams.end(),
                                              [&](const StreamInfo& s) { return s.type == type && !s.coverArt; }));
    }
};

using vl::ffmpeg::CodecPtr;
using vl::ffmpeg::FramePtr;
using vl::ffmpeg::InputPtr;
using vl::ffmpeg::PacketPtr;

// Opens a written movie for reading back; null when FFmpeg cannot open it.
InputPtr openMovie(const fs::path& file)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return nullptr;
    InputPtr ctx(raw);
    // Fills in codec parameters such as width, height and pixel format that the header alone may
    // lack; its result is ignored, so a file with incomplete stream info still opens.
    avformat_find_stream_info(ctx.get(), nullptr);
    return ctx;
}

// Reads the movie back with FFmpeg: each stream's codec and its length from its packets.
Probe probe(const fs::path& file)
{
    Probe result;
    const InputPtr ctx = openMovie(file);
    if (!ctx) {
        ADD_FAILURE() << "cannot open " << file;
        return result;
    }
    if (const AVDictionaryEntry* e = av_dict_get(ctx->metadata, "major_brand", nullptr, 0)) result.brand = e->value;
    // Starting from the extremes lets the first timed packet set both bounds; a stream that gets
    // none keeps last below first.
    std::vector<std::int64_t> first(ctx->nb_streams, INT64_MAX), last(ctx->nb_streams, INT64_MIN);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* s = ctx->streams[i];
        StreamInfo info;
        info.type = s->codecpar->codec_type;
        info.codec = avcodec_get_name(s->codecpar->codec_id);
        info.width = s->codecpar->width;
        info.height = s->codecpar->height;
        info.coverArt = (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        result.streams.push_back(info);
    }
    const PacketPtr packet(av_packet_alloc());
    while (av_read_frame(ctx.get(), packet.get()) >= 0) {
        const unsigned i = static_cast<unsigned>(packet->stream_index);
        if (packet->pts != AV_NOPTS_VALUE) {
            first[i] = std::min(first[i], packet->pts);
            // Takes max instead of the last packet's end because B-frame packets come in decode
            // order, where pts does not always rise.
            last[i] = std::max(last[i], packet->pts + packet->duration);
            // Key-frame times are in read order and converted to seconds through the stream's time
            // base.
            if (result.streams[i].type == AVMEDIA_TYPE_VIDEO && (packet->flags & AV_PKT_FLAG_KEY))
                result.streams[i].keyframes.push_back(packet->pts * av_q2d(ctx->streams[i]->time_base));
        }
        av_packet_unref(packet.get());
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (last[i] > first[i])
            result.streams[i].seconds = (last[i] - std::max<std::int64_t>(first[i], 0)) * av_q2d(ctx->streams[i]->time_base);
    return result;
}

// Decodes the whole video stream; a bad joint shows up as a decoder error or lost pictures.
int decodedFrames(const fs::path& file)
{
    const InputPtr ctx = openMovie(file);
    if (!ctx) return -1;
    const int index = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return -1;
    const AVCodec* codec = avcodec_find_decoder(ctx->streams[index]->codecpar->codec_id);
    const CodecPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), ctx->streams[index]->codecpar);
    // AV_EF_EXPLODE makes the decoder fail on errors it would otherwise conceal, so a bad joint
    // between clips gives an error instead of a patched picture.
    dec->err_recognition = AV_EF_EXPLODE;
    int frames = 0;
    // A decoder that cannot open counts as broken, so the read loop never starts and -1 is
    // returned.
    bool broken = avcodec_open2(dec.get(), codec, nullptr) < 0;
    const PacketPtr packet(av_packet_alloc());
    const FramePtr frame(av_frame_alloc());
    auto drain = [&] {
        int err;
        while ((err = avcodec_receive_frame(dec.get(), frame.get())) >= 0) {
            if (frame->decode_error_flags) broken = true;
            ++frames;
        }
        // EAGAIN (more input needed) and EOF (flushed) are the normal stops; any other code marks
        // the stream broken.
        if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) broken = true;
    };
    // Reading stops at the first error, since the result will be -1 anyway.
    while (!broken && av_read_frame(ctx.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            if (avcodec_send_packet(dec.get(), packet.get()) < 0) broken = true;
            drain();
        }
        av_packet_unref(packet.get());
    }
    // The null packet flushes the decoder, releasing the pictures it holds back for B-frame
    // reordering; without it the count would fall short.
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    return broken ? -1 : frames;
}

// A clip whose every picture differs from its neighbours all over: a brightness ramp
// that moves `step` levels a frame, so a picture shown in the wrong place cannot pass
// for the right one.
fs::path makeShiftingClip(const fs::path& file, double seconds, int step, int bFrames)
{
    // Luma at pixel (X, Y) of frame N is (N*step + X + Y) mod 256, with neutral chroma. With step
    // 40, frame 3 at (0, 0) is 120, and neighbouring frames differ by 40 or 216 levels at every
    // pixel. The comma inside mod is escaped so the filter graph does not split there.
    ffmpeg("-f lavfi -i \"nullsrc=size=90x160:rate=30:duration=" + std::to_string(seconds) + ",geq=lum='mod(N*"
           + std::to_string(step) + "+X+Y\\,256)':cb=128:cr=128\" -c:v libx264 -preset veryfast -bf "
           + std::to_string(bFrames) + " -pix_fmt yuv420p '" + file.string() + "'");
    return file;
}

struct Pictures {
    std::string pixelFormat;
    std::vector<std::vector<std::uint8_t>> luma; // 8-bit, in display order
};

// Decodes every picture of the file's video, keeping its brightness at 8 bits.
Pictures decodePictures(const fs::path& file)
{
    Pictures result;
    const InputPtr ctx = openMovie(file);
    if (!ctx) {
        ADD_FAILURE() << "cannot open " << file;
        return result;
    }
    const int index = av_find_best_stream(ctx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return result;
    const AVCodecParameters* par = ctx->streams[index]->codecpar;
    // Taken from the stream parameters, not the decoded frames; an unknown format leaves the name
    // empty.
    if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format))) result.pixelFormat = name;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    const CodecPtr dec(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(dec.get(), par);
    if (avcodec_open2(dec.get(), codec, nullptr) < 0) return result;
    const PacketPtr packet(av_packet_alloc());
    const FramePtr frame(av_frame_alloc());
    const auto drain = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            // A context is made per picture from that picture's own size and format. Same size and
            // SWS_POINT mean no scaling, only conversion to 8-bit grey, which also brings 10-bit
            // ProRes down to 8 bits.
            SwsContext* gray = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                              frame->width, frame->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr,
                                              nullptr, nullptr);
            std::vector<std::uint8_t> luma(static_cast<std::size_t>(frame->width) * frame->height);
            std::uint8_t* planes[4] = {luma.data()};
            // The stride equals the width, so rows are packed without padding and fill exactly
            // width × height bytes.
            const int strides[4] = {frame->width};
            sws_scale(gray, frame->data, frame->linesize, 0, frame->height, planes, strides);
            sws_freeContext(gray);
            result.luma.push_back(std::move(luma));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(ctx.get(), packet.get()) >= 0) {
        // A packet the decoder refuses is skipped without draining; the flush below still collects
        // any pictures held back.
        if (packet->stream_index == index && avcodec_send_packet(dec.get(), packet.get()) >= 0) drain();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(dec.get(), nullptr);
    drain();
    return result;
}

double meanDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    // Mismatched or empty pictures score 255, the largest possible mean difference, so any
    // threshold check fails.
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

ExportSettings settingsFor(ExportContainer container, bool audio = true)
{
    // Only the container and the original-audio switch are set; all other fields keep the
    // ExportSettings defaults.
    ExportSettings s;
    s.container = container;
    s.includeOriginalAudio = audio;
    return s;
}

// Files in a folder other than the ones named; a failed export must leave no part-file behind.
std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> names;
    // Folders are listed too, and sorting makes comparisons independent of directory order.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class VideoExporterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The media folder is built once, before the first test, and shared by all of them; it
        // lives on the heap because it is static, and TearDownTestSuite frees it.
        media = new files::TemporaryDirectory("export-media");
        const fs::path& m = media->path();
        makeClip(m / "four.mp4", 4);
        makeClip(m / "five.mp4", 5);
        makeClip(m / "three.mp4", 3);
        // Twice the other clips' size and one second long, for the scaling case.
        makeClip(m / "large.mp4", 1, 180, 320);
        // 30 frames with B-frames and a step of 40 levels per frame.
        makeShiftingClip(m / "shifting.mp4", 1, 40, 2);
        // Without B-frames its encoder setup differs from the clip above: the two cannot be copied as one.
        makeShiftingClip(m / "shifting-flat.mp4", 1, 70, 0);
        // 150 s of video at a low rate keeps the long-song cases cheap.
        makeClip(m / "long.mp4", 150, 90, 160, 5);
        // The only AAC sound, in an M4A with no video: an export has to skip it as a clip.
        makeTone(m / "tone.m4a", 2, "-c:a aac");
        makeTone(m / "song200.wav", 200);
        makeTone(m / "song100.wav", 100);
        // An MP3 with cover art: its picture stream is not video.
        ffmpeg("-f lavfi -i sine=frequency=330:sample_rate=8000:duration=2 -f lavfi -i color=red:size=32x32:duration=1 "
               "-map 0:a -map 1:v -frames:v 1 -c:a libmp3lame -c:v png -disposition:v attached_pic '"
               + (m / "covered.mp3").string() + "'");
    }
    static void TearDownTestSuite()
    {
        delete media;
        media = nullptr;
    }

    static fs::path clip(const char* name) { return media->path() / name; }

    fs::path out(const std::string& name) const { return dir.path() / name; }

    static files::TemporaryDirectory* media;
    // gtest builds a fixture per test, so each test writes into a new, empty folder.
    files::TemporaryDirectory dir{"export-out"};
    VideoExporter exporter;
};

files::TemporaryDirectory* VideoExporterTest::media = nullptr;

TEST_F(VideoExporterTest, CopiesMatchingH264ClipsEndToEnd)
{
    const fs::path target = out("video.mp4");
    // 4 + 5 + 3 = 12 s of video. No audio is expected because no song is given and the clips have
    // none.
    EXPECT_EQ(exporter.exportVideo({clip("four.mp4"), clip("five.mp4"), clip("three.mp4")}, std::nullopt,
                                   settingsFor(ExportContainer::mp4), target),
              target);

    const Probe p = probe(target);
    ASSERT_EQ(p.count(AVMEDIA_TYPE_VIDEO), 1);
    const StreamInfo& v = *p.first(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.width, 90);
    EXPECT_EQ(v.height, 160);
    EXPECT_NEAR(v.seconds, 12.0, kTolerance);
    // Copied, not re-encoded: each clip keeps its single key frame, now at 0, 4 and 9 s.
    ASSERT_EQ(v.keyframes.size(), 3u);
    EXPECT_NEAR(v.keyframes[0], 0.0, kTolerance);
    EXPECT_NEAR(v.keyframes[1], 4.0, kTolerance);
    EXPECT_NEAR(v.keyframes[2], 9.0, kTolerance);
    EXPECT_EQ(p.count(AVMEDIA_TYPE_AUDIO), 0);
    // 12 s at 30 fps gives 360 pictures, all decoding without error.
    EXPECT_EQ(decodedFrames(target), 12 * 30);
}

TEST_F(VideoExporterTest, ClipsWithoutVideoAreSkippedWithoutAGap)
{
    const fs::path target = out("video.mp4");
    // The tone and the cover-art MP3 have no video, so four.mp4 and three.mp4 join directly: 7 s,
    // with the second key frame at 4 s rather than after the tone's 2 s.
    exporter.exportVideo({clip("four.mp4"), clip("tone.m4a"), clip("covered.mp3"), clip("three.mp4")}, std::nullopt,
                         settingsFor(ExportContainer::mp4), target);
    const Probe p = probe(target);
    ASSERT_EQ(p.count(AVMEDIA_TYPE_VIDEO), 1);
    const StreamInfo& v = *p.first(AVMEDIA_TYPE_VIDEO);
    EXPECT_NEAR(v.seconds, 7.0, kTolerance);
    ASSERT_EQ(v.keyframes.size(), 2u);
    EXPECT_NEAR(v.keyframes[1], 4.0, kTolerance);
}

TEST_F(VideoExporterTest, MixedSizesAreScaledToTheFirstClip)
{
    const fs::path target = out("video.mp4");
    // large.mp4 is 180x320 and must come out at the first clip's 90x160. The 100 s song is cut to
    // the 3 + 1 + 4 = 8 s of video.
    exporter.exportVideo({clip("three.mp4"), clip("large.mp4"), clip("four.mp4")}, clip("song100.wav"),
                         settingsFor(ExportContainer::mp4), target);
    const Probe p = probe(target);
    ASSERT_EQ(p.count(AVMEDIA_TYPE_VIDEO), 1);
    const StreamInfo& v = *p.first(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.width, 90);
    EXPECT_EQ(v.height, 160);
    EXPECT_NEAR(v.seconds, 8.0, kTolerance);
    EXPECT_EQ(decodedFrames(target), 8 * 30);
    ASSERT_NE(p.first(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_NEAR(p.first(AVMEDIA_TYPE_AUDIO)->seconds, 8.0, kTolerance);
}

TEST_F(VideoExporterTest, EachContainerWritesItsCodecs)
{
    struct Case {
        ExportContainer container;
        const char* file;
        const char* brand;
        const char* video;
        const char* audio;
    };
    const Case cases[] = {
        {ExportContainer::mp4, "video.mp4", "isom", "h264", "aac"},
        {ExportContainer::mov, "video.mov", "qt  ", "prores", "pcm_s16le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path target = out(c.file);
        exporter.exportVideo({clip("four.mp4"), clip("three.mp4")}, clip("song100.wav"), settingsFor(c.container),
                             target);
        const Probe p = probe(target);
        EXPECT_EQ(p.brand, c.brand);
        ASSERT_EQ(p.count(AVMEDIA_TYPE_VIDEO), 1);
        ASSERT_EQ(p.count(AVMEDIA_TYPE_AUDIO), 1);
        EXPECT_EQ(p.first(AVMEDIA_TYPE_VIDEO)->codec, c.video);
        EXPECT_EQ(p.first(AVMEDIA_TYPE_AUDIO)->codec, c.audio);
        EXPECT_NEAR(p.first(AVMEDIA_TYPE_VIDEO)->seconds, 7.0, kTolerance);
        EXPECT_NEAR(p.first(AVMEDIA_TYPE_AUDIO)->seconds, 7.0, kTolerance);

        // Ready for streaming: the index sits before the media data.
        const std::string bytes = files::readAll(target);
        // This looks at the first occurrence of each atom name in the raw bytes; a file without
        // moov fails here before the order is compared.
        ASSERT_NE(bytes.find("moov"), std::string::npos);
        EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    }

    // ProRes 422 HQ, not just any ProRes.
    const InputPtr ctx = openMovie(out("video.mov"));
    ASSERT_NE(ctx, nullptr);
    bool hq = false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            hq = ctx->streams[i]->codecpar->codec_tag == MKTAG('a', 'p', 'c', 'h');
    EXPECT_TRUE(hq);
}

// Each encoded picture is converted into a buffer of its own for as long as the encoder
// holds it: one reused too early would show a later picture in an earlier one's place.
TEST_F(VideoExporterTest, EncodedMoviesShowEachPictureOfTheClipsInOrder)
{
    struct Case {
        const char* file;
        ExportContainer container;
        const char* pixelFormat;
    };
    const Case cases[] = {
        {"video.mov", ExportContainer::mov, "yuv422p10le"},
        {"video.mp4", ExportContainer::mp4, "yuv420p"},
    };
    // The expected pictures are the two source clips decoded back to back: 30 + 30 = 60.
    std::vector<std::vector<std::uint8_t>> expected;
    for (const char* name : {"shifting.mp4", "shifting-flat.mp4"}) {
        Pictures source = decodePictures(clip(name));
        expected.insert(expected.end(), source.luma.begin(), source.luma.end());
    }
    ASSERT_EQ(expected.size(), 60u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path target = out(c.file);
        exporter.exportVideo({clip("shifting.mp4"), clip("shifting-flat.mp4")}, std::nullopt,
                             settingsFor(c.container), target);
        const Probe p = probe(target);
        ASSERT_EQ(p.count(AVMEDIA_TYPE_VIDEO), 1);
        EXPECT_EQ(p.first(AVMEDIA_TYPE_VIDEO)->width, 90);
        EXPECT_EQ(p.first(AVMEDIA_TYPE_VIDEO)->height, 160);
        EXPECT_NEAR(p.first(AVMEDIA_TYPE_VIDEO)->seconds, 2.0, kTolerance);

        const Pictures movie = decodePictures(target);
        EXPECT_EQ(movie.pixelFormat, c.pixelFormat);
        ASSERT_EQ(movie.luma.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_LT(meanDifference(movie.luma[i], expected[i]), 4.0) << "picture " << i;
    }
}

TEST_F(VideoExporterTest, SongRunsForTheShorterOfSongAndVideo)
{
    struct Case {
        const char* name;
        std::optional<fs::path> audio;
        bool include;
        ExportContainer container;
        double audioSeconds; // 0: no audio stream
    };
    // long.mp4 runs 150 s, so song200 is cut to 150 s and song100 keeps its 100 s. Missing,
    // disabled or silent audio must give a video-only movie without throwing, as no case catches
    // an exception. The cover-art MP3's picture stream must not be taken for its sound, whose 2 s
    // are kept.
    const Case cases[] = {
        {"song longer than video", clip("song200.wav"), true, ExportContainer::mp4, 150},
        {"song shorter than video", clip("song100.wav"), true, ExportContainer::mp4, 100},
        {"song shorter, MOV", clip("song100.wav"), true, ExportContainer::mov, 100},
        {"audio switched off", clip("song200.wav"), false, ExportContainer::mp4, 0},
        {"no audio file given", std::nullopt, true, ExportContainer::mp4, 0},
        {"audio file missing", media->path() / "gone.wav", true, ExportContainer::mp4, 0},
        {"audio file without sound", clip("three.mp4"), true, ExportContainer::mp4, 0},
        {"cover art before the sound", clip("covered.mp3"), true, ExportContainer::mp4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same target, so each export also replaces the previous case's
        // movie.
        const fs::path target = out("video.mp4");
        exporter.exportVideo({clip("long.mp4")}, c.audio, settingsFor(c.container, c.include), target);
        const Probe p = probe(target);
        ASSERT_EQ(p.count(AVMEDIA_TYPE_VIDEO), 1);
        EXPECT_NEAR(p.first(AVMEDIA_TYPE_VIDEO)->seconds, 150.0, kTolerance);
        if (c.audioSeconds == 0) {
            EXPECT_EQ(p.count(AVMEDIA_TYPE_AUDIO), 0);
        } else {
            ASSERT_EQ(p.count(AVMEDIA_TYPE_AUDIO), 1);
            EXPECT_NEAR(p.first(AVMEDIA_TYPE_AUDIO)->seconds, c.audioSeconds, kTolerance);
        }
    }
}

TEST_F(VideoExporterTest, ReportsProgressEndingAtOne)
{
    std::mutex mutex;
    std::vector<double> seen;
    exporter.exportVideo({clip("long.mp4")}, clip("song200.wav"), settingsFor(ExportContainer::mov), out("v.mov"), {},
                         [&](double f) {
                             std::lock_guard lock(mutex);
                             seen.push_back(f);
                         });
    ASSERT_GE(seen.size(), 2u);
    // Exact equality: the last report must be exactly 1.0, not merely close to it.
    EXPECT_EQ(seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0.0);
}

// A full disk, as far as the exporting process can tell: every file it writes is
// capped at nothing (EFBIG where a full disk gives ENOSPC; both reach the same code).
TEST_F(VideoExporterTest, AFullDiskIsNamedInTheError)
{
    const fs::path target = out("full.mp4");
    // EXPECT_EXIT runs this lambda in a child process, so the file-size limit and signal setting
    // never reach the rest of the test run.
    const auto exportOnAFullDisk = [&] {
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit, so it can be lifted again to report (gtest keeps the
        // child's standard error in a file).
        rlimit limits{};
        getrlimit(RLIMIT_FSIZE, &limits);
        const rlimit nothing{0, limits.rlim_max};
        // A soft limit of 0 with the hard limit kept means any write that extends a file fails;
        // the soft limit can be raised again up to the kept hard limit.
        setrlimit(RLIMIT_FSIZE, &nothing);
        try {
            exporter.exportVideo({clip("four.mp4")}, std::nullopt, settingsFor(ExportContainer::mp4), target);
        } catch (const std::exception& error) {
            setrlimit(RLIMIT_FSIZE, &limits);
            std::cerr << error.what() << std::endl;
            // _Exit ends the child without running destructors or atexit handlers. Exit code 0
            // together with the "File too large" message on standard error is the pass; returning
            // normally gives 1.
            std::_Exit(0);
        }
        std::_Exit(1);
    };
    EXPECT_EXIT(exportOnAFullDisk(), ::testing::ExitedWithCode(0), "Export failed: .*File too large");
}

TEST_F(VideoExporterTest, FailuresKeepThePreviousVideoAndLeaveNoPartFile)
{
    writeText(media->path() / "corrupt.mp4", std::string(4096, 'x'));
    writeText(media->path() / "notes.txt", "not a song at all");
    // A "song" that is a playlist of network addresses: it must never be followed.
    // The listener below notices any attempt to fetch its entry.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 on loopback lets the kernel pick a free port, which getsockname then reads back into
    // address.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    writeText(media->path() / "song.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:"
                                               + std::to_string(ntohs(address.sin_port)) + "/part.mp3\n#EXT-X-ENDLIST\n");
    const fs::path target = out("video.mp4");

    struct Case {
        const char* name;
        std::vector<fs::path> clips;
        std::optional<fs::path> audio;
        ExportError::Case error;
        std::string messageStart;
    };
    const Case cases[] = {
        {"no clips", {}, std::nullopt, ExportError::Case::noClips, "There are no rendered clips to export."},
        {"only sound", {clip("tone.m4a"), clip("covered.mp3")}, std::nullopt, ExportError::Case::noClips,
         "There are no rendered clips to export."},
        {"missing clip", {clip("four.mp4"), media->path() / "gone.mp4"}, std::nullopt,
         ExportError::Case::exportFailed, "Export failed: could not open clip gone.mp4"},
        {"corrupt clip", {clip("four.mp4"), media->path() / "corrupt.mp4"}, std::nullopt,
         ExportError::Case::exportFailed, "Export failed: could not open clip corrupt.mp4"},
        {"audio that is not audio", {clip("four.mp4")}, media->path() / "notes.txt", ExportError::Case::exportFailed,
         "Export failed: could not open audio file notes.txt"},
        {"a playlist posing as a song", {clip("four.mp4")}, media->path() / "song.m3u8",
         ExportError::Case::exportFailed, "Export failed: could not open audio file song.m3u8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(target, "previous video");
        try {
            exporter.exportVideo(c.clips, c.audio, settingsFor(ExportContainer::mp4), target);
            ADD_FAILURE() << "export reported success";
        } catch (const ExportError& e) {
            EXPECT_EQ(e.errorCase(), c.error);
            // rfind(prefix, 0) == 0 checks that the message starts with the expected text. An
            // exception of another type escapes the try and fails the test.
            EXPECT_EQ(std::string(e.what()).rfind(c.messageStart, 0), 0u) << e.what();
        }
        EXPECT_EQ(files::readAll(target), "previous video");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"video.mp4"});
    }

    // A failed accept means no connection was queued, so no export tried to fetch the playlist
    // entry.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the export reached out to the network";
    ::close(listener);

    // A successful export then replaces it.
    exporter.exportVideo({clip("three.mp4")}, std::nullopt, settingsFor(ExportContainer::mp4), target);
    EXPECT_NEAR(probe(target).first(AVMEDIA_TYPE_VIDEO)->seconds, 3.0, kTolerance);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"video.mp4"});
}

TEST_F(VideoExporterTest, UnwritableDestinationsFail)
{
    // A file where a folder should be: the folder cannot be made.
    writeText(out("plain"), "x");
    // plain is a file, so plain/sub cannot be created and the filesystem_error escapes exportVideo
    // unwrapped.
    EXPECT_THROW(exporter.exportVideo({clip("three.mp4")}, std::nullopt, settingsFor(ExportContainer::mp4),
                                      out("plain") / "sub" / "video.mp4"),
                 fs::filesystem_error);

    // A folder where the movie should go: it is not replaced.
    fs::create_directories(out("taken.mp4") / "inside");
    try {
        exporter.exportVideo({clip("three.mp4")}, std::nullopt, settingsFor(ExportContainer::mp4), out("taken.mp4"));
        ADD_FAILURE() << "export reported success";
    } catch (const ExportError& e) {
        EXPECT_EQ(e.errorCase(), ExportError::Case::exportFailed);
    }
    EXPECT_TRUE(fs::is_directory(out("taken.mp4") / "inside"));
    // Only the two names made by the test may remain: no part-file from the failed exports.
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"plain", "taken.mp4"}));
}

TEST_F(VideoExporterTest, CreatesMissingOutputFolders)
{
    const fs::path target = out("a") / "b" / "video.mov";
    // Both missing folders, a and b, are made before the movie is written.
    exporter.exportVideo({clip("three.mp4")}, std::nullopt, settingsFor(ExportContainer::mov), target);
    EXPECT_NEAR(probe(target).first(AVMEDIA_TYPE_VIDEO)->seconds, 3.0, kTolerance);
}

TEST_F(VideoExporterTest, CancellingKeepsThePreviousVideo)
{
    const fs::path target = out("video.mov");
    struct Case {
        const char* name;
        bool stopBeforeStart;
    };
    for (const Case c : {Case{"stopped before start", true}, Case{"stopped while writing", false}}) {
        SCOPED_TRACE(c.name);
        writeText(target, "previous video");
        std::stop_source stop;
        if (c.stopBeforeStart) stop.request_stop();
        try {
            // Two 150 s clips encoded to ProRes with a 200 s song give a long export; the progress
            // callback requests a stop at its first report, so the second case is stopped
            // mid-write.
            exporter.exportVideo({clip("long.mp4"), clip("long.mp4")}, clip("song200.wav"),
                                 settingsFor(ExportContainer::mov), target, stop.get_token(),
                                 [&](double) { stop.request_stop(); });
            ADD_FAILURE() << "export reported success";
        } catch (const ExportError& e) {
            // Cancellation, whether before or during writing, must give the same error as
            // exportFailed("cancelled").
            EXPECT_EQ(e, ExportError::exportFailed("cancelled"));
            EXPECT_STREQ(e.what(), "Export failed: cancelled");
        }
        EXPECT_EQ(files::readAll(target), "previous video");
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"video.mov"});
    }
}

TEST(ExportError, Messages)
{
    // Each ExportError factory has a fixed message; exportFailed prefixes its reason with "Export
    // failed: ".
    EXPECT_STREQ(ExportError::exportFailed("unknown").what(), "Export failed: unknown");
    EXPECT_STREQ(ExportError::noClips().what(), "There are no rendered clips to export.");
    EXPECT_STREQ(ExportError::trackSetupFailed().what(), "Could not assemble the video tracks.");
    EXPECT_STREQ(ExportError::sessionSetupFailed().what(), "Could not create the export session.");
}

} // namespace
