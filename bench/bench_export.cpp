// Export speed: 45 portrait clips of 4 s at 1080x1920 and a 3-minute song, as MP4
// (stream copy) and MOV (ProRes), each against the ffmpeg command line doing the same job.
#include "BenchReport.h"
#include "media/export/VideoExporter.h"
#include "model/Files.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A command that fails takes no time worth comparing: it ends the benchmark.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

template <typename F>
double seconds(F&& f)
{
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor seconds (user and system) spent so far by this process (RUSAGE_SELF) or by
// the children it has waited for (RUSAGE_CHILDREN). Unlike wall time they hardly change
// with what else the machine runs, so they tell extra work from a busy machine.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

void measure(vl::bench::Report& report)
{
    constexpr int kClips = 45;
    constexpr double kClipSeconds = 4.0;
    const double videoSeconds = kClips * kClipSeconds;

    vl::files::TemporaryDirectory dir("bench-export");
    const fs::path& d = dir.path();

    // Three different pictures, encoded alike (as one renderer would), repeated to 45 clips.
    const char* sources[] = {"testsrc2=", "testsrc=", "gradients=speed=0.05:"};
    std::vector<fs::path> clips;
    for (int i = 0; i < 3; ++i) {
        const fs::path clip = d / ("source" + std::to_string(i) + ".mp4");
        run("ffmpeg -nostdin -v error -y -f lavfi -i " + std::string(sources[i])
            + "size=1080x1920:rate=30 -t 4 -c:v libx264 -preset veryfast -crf 18 -pix_fmt yuv420p '" + clip.string()
            + "'");
    }
    std::ofstream list(d / "list.txt");
    for (int i = 0; i < kClips; ++i) {
        const fs::path clip = d / ("clip" + std::to_string(i) + ".mp4");
        fs::copy_file(d / ("source" + std::to_string(i % 3) + ".mp4"), clip);
        clips.push_back(clip);
        list << "file '" << clip.string() << "'\n";
    }
    list.close();
    const fs::path song = d / "song.mp3";
    run("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*220*t)|0.3*sin(2*PI*330*t):s=44100:d=180\" "
        "-c:a libmp3lame -b:a 192k '" + song.string() + "'");

    vl::VideoExporter exporter;
    vl::ExportSettings mp4;
    vl::ExportSettings mov;
    mov.container = vl::ExportContainer::mov;

    // Best of two runs each, so both sides read warm files.
    double ours = 1e9;
    double reference = 1e9;
    for (int round = 0; round < 2; ++round) {
        ours = std::min(ours, seconds([&] { exporter.exportVideo(clips, song, mp4, d / "ours.mp4"); }));
        reference = std::min(reference, seconds([&] {
            run("ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" + (d / "list.txt").string() + "' -i '"
                + song.string() + "' -map 0:v -map 1:a -c:v copy -c:a aac -b:a 256k -shortest "
                "-movflags +faststart '" + (d / "reference.mp4").string() + "'");
        }));
    }
    report.figure("mp4_s", ours, "s", 3);
    report.figure("mp4_x_realtime", videoSeconds / ours, "x", 1);
    report.figure("mp4_vs_ffmpeg_concat", ours / reference, "ratio");
    fs::remove(d / "ours.mp4");
    fs::remove(d / "reference.mp4");

    // ProRes 422 HQ at this size runs near real time, so it is timed on the first nine clips
    // (36 s) against the ffmpeg command line doing the same job: the clips joined, converted
    // once to 10-bit 4:2:2, encoded by prores_ks as HQ, the song under them as 16-bit PCM,
    // cut at the video's end, with the index up front. A rate alone cannot tell a slower
    // export from a busier machine; the ratio can.
    constexpr int kMovClips = 9;
    const std::vector<fs::path> movClips(clips.begin(), clips.begin() + kMovClips);
    std::ofstream movList(d / "mov-list.txt");
    for (const fs::path& clip : movClips)
        movList << "file '" << clip.string() << "'\n";
    movList.close();
    double movOursCpu = 1e9;
    double movReferenceCpu = 1e9;
    const auto exportMov = [&] {
        const double cpu = cpuSeconds(RUSAGE_SELF);
        exporter.exportVideo(movClips, song, mov, d / "ours.mov");
        movOursCpu = std::min(movOursCpu, cpuSeconds(RUSAGE_SELF) - cpu);
    };
    const auto ffmpegMov = [&] {
        const double cpu = cpuSeconds(RUSAGE_CHILDREN);
        run("ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" + (d / "mov-list.txt").string() + "' -i '"
            + song.string() + "' -map 0:v -map 1:a -c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le "
            "-c:a pcm_s16le -shortest -movflags +faststart '" + (d / "reference.mov").string() + "'");
        movReferenceCpu = std::min(movReferenceCpu, cpuSeconds(RUSAGE_CHILDREN) - cpu);
    };
    // Best of two runs each, taken in turns with each side first once, so that a change in
    // the machine's load while they run falls on both sides alike.
    double movOurs = 1e9;
    double movReference = 1e9;
    for (int round = 0; round < 2; ++round) {
        if (round == 0) movOurs = std::min(movOurs, seconds(exportMov));
        movReference = std::min(movReference, seconds(ffmpegMov));
        if (round == 1) movOurs = std::min(movOurs, seconds(exportMov));
    }
    const double movSeconds = kMovClips * kClipSeconds;
    report.figure("mov_s", movOurs, "s", 3);
    report.figure("mov_ffmpeg_s", movReference, "s", 3);
    report.figure("mov_x_realtime", movSeconds / movOurs, "x");
    report.figure("mov_ffmpeg_x_realtime", movSeconds / movReference, "x");
    report.figure("mov_vs_ffmpeg", movOurs / movReference, "ratio");
    report.figure("mov_cpu_s", movOursCpu, "s", 1);
    report.figure("mov_ffmpeg_cpu_s", movReferenceCpu, "s", 1);
    report.figure("mov_cpu_vs_ffmpeg", movOursCpu / movReferenceCpu, "ratio");
}

} // namespace

int main()
{
    vl::bench::Report report("export");
    return report.run([&] { measure(report); });
}
