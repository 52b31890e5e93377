#include "FakeTranscriber.h"
#include "StoreHarness.h"

#include "cloud/FalError.h"
#include "fakes/FailingHttpClient.h"
#include "fakes/RecordedClock.h"
#include "fakes/VendorReplies.h"
#include "model/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>

using namespace vl;
using namespace vl::testing;

namespace {

using fakes::Reply;
using fakes::Route;

// A passing failure met once by every request of a step: the submit is told to come
// back later (the only failure after which it may be sent again), every other
// request meets `reply`, or runs out of time before it goes out.
struct Failure {
    const char* name;
    std::optional<Reply> reply;
};

Reply withRetryAfter(Reply reply, std::string value)
{
    reply.headers.emplace_back("Retry-After", std::move(value));
    return reply;
}

const Failure kFailures[] = {
    {"a dropped connection", Reply::drop()},
    {"a request that timed out", std::nullopt},
    {"a proxy's bad gateway", Reply::text("<html><h1>502 Bad Gateway</h1></html>", 502, "text/html")},
    {"the vendor throttling", withRetryAfter(fakes::replies::refusal(429, "Rate limited"), "2")},
    {"the vendor unavailable", Reply::text("busy", 503)},
};

// One cloud step of the store: the requests it makes besides its submit, how it is
// set up and started, and what it leaves in the project once made.
struct Step {
    const char* name;
    const char* testName;
    std::vector<Route> routes;
    std::function<void(StoreHarness&, Project&, PipelineServices&)> arrange;
    std::function<void(ProjectStore&, StoreHarness&)> run;
    std::function<void(const ProjectStore&, const StoreHarness&)> made;
};

const std::vector<Step>& steps()
{
    static const std::vector<Step> all = {
        {"a frame", "Frame",
         {Route::status, Route::result, Route::file},
         [](StoreHarness& h, Project& p, PipelineServices&) {
             p.characters = {processedCharacter(h.vendor.url("/media/mara.png"))};
             p.chunks = {plannedChunk(1)};
         },
         [](ProjectStore& s, StoreHarness&) { s.generateFrame(s.project().chunks[0].id); },
         [](const ProjectStore& s, const StoreHarness& h) {
             const auto& frame = s.project().chunks[0].frame;
             ASSERT_TRUE(frame);
             EXPECT_EQ(frame->remoteURL, std::optional<std::string>(h.vendor.defaultImageURL()));
             EXPECT_EQ(files::readAll(frame->localPath), fakes::FakeVendor::pngBytes());
         }},
        {"a plan", "Plan",
         {Route::status, Route::result},
         [](StoreHarness& h, Project& p, PipelineServices&) {
             p.transcript = {{Uuid::random(), "hello", 1.0, 2.0}};
             p.characters = {processedCharacter(h.vendor.url("/media/mara.png"))};
             h.vendor.scriptNextJob({.result = fakes::replies::workflowOutput(
                                         {{"frames", {{{"chunkNumber", 1}, {"renderedText", "HI"}}}}})});
         },
         [](ProjectStore& s, StoreHarness&) { s.planStoryboard(); },
         [](const ProjectStore& s, const StoreHarness&) {
             EXPECT_TRUE(s.project().plan);
             ASSERT_EQ(s.project().chunks.size(), 1u);
             EXPECT_EQ(s.project().chunks[0].renderedText, "HI");
         }},
        {"an element", "Element",
         {Route::status, Route::result, Route::file},
         [](StoreHarness&, Project& p, PipelineServices&) {
             StoryboardPlan plan;
             plan.rawJSON = R"({"shot":1})";
             PlanElement sign;
             sign.id = "sign";
             sign.type = "prop";
             plan.elements = {sign};
             p.plan = plan;
         },
         [](ProjectStore& s, StoreHarness&) { s.renderElements(); },
         [](const ProjectStore& s, const StoreHarness& h) {
             const auto& sign = s.project().plan->elements[0];
             EXPECT_EQ(sign.imageRemoteURL, std::optional<std::string>(h.vendor.defaultImageURL()));
             ASSERT_TRUE(sign.imageLocalPath);
             EXPECT_EQ(files::readAll(*sign.imageLocalPath), fakes::FakeVendor::pngBytes());
         }},
        {"an edit", "Edit",
         {Route::status, Route::result, Route::file},
         [](StoreHarness& h, Project& p, PipelineServices&) {
             StoryboardChunk chunk = plannedChunk(1);
             chunk.frame = frameAt("generated.png", h.vendor.defaultImageURL());
             p.chunks = {chunk};
         },
         [](ProjectStore& s, StoreHarness&) { s.editFrame(s.project().chunks[0].id, "make it night"); },
         [](const ProjectStore& s, const StoreHarness&) {
             const auto& chunk = s.project().chunks[0];
             ASSERT_TRUE(chunk.frame);
             EXPECT_EQ(chunk.frame->editRequest, std::optional<std::string>("make it night"));
             EXPECT_EQ(chunk.undoStack.size(), 1u);
             EXPECT_EQ(files::readAll(chunk.frame->localPath), fakes::FakeVendor::pngBytes());
         }},
        {"a processed character", "ProcessedCharacter",
         {Route::storageToken, Route::fileUpload, Route::status, Route::result, Route::file},
         [](StoreHarness& h, Project& p, PipelineServices&) {
             CharacterReference ada;
             ada.name = "Ada";
             ada.referenceImagePaths = {h.picture("ada.png")};
             p.characters = {ada};
         },
         [](ProjectStore& s, StoreHarness&) { s.processCharacter(s.project().characters[0].id); },
         [](const ProjectStore& s, const StoreHarness& h) {
             const auto& ada = s.project().characters[0];
             EXPECT_EQ(ada.processedImageURL, std::optional<std::string>(h.vendor.defaultImageURL()));
             ASSERT_TRUE(ada.processedImagePath);
             EXPECT_EQ(files::readAll(*ada.processedImagePath), fakes::FakeVendor::pngBytes());
         }},
        {"a cloud timing", "CloudTiming",
         {Route::storageToken, Route::fileUpload, Route::status, Route::result},
         [](StoreHarness& h, Project&, PipelineServices& services) {
             h.vendor.scriptNextJob({.result = fakes::replies::timedTranscript({"heard"}, "heard")});
             services.transcriber = std::make_shared<FakeTranscriber>("Fake Engine", true);
         },
         [](ProjectStore& s, StoreHarness& h) { s.importAudio(h.song("song.wav", 0.5)); },
         [](const ProjectStore& s, const StoreHarness&) {
             ASSERT_EQ(s.project().transcript.size(), 1u);
             EXPECT_EQ(s.project().transcript[0].text, "heard");
             EXPECT_EQ(s.project().transcriptionEngine, std::optional<std::string>("fal.ai"));
         }},
        {"a frame batch", "FrameBatch",
         {Route::status, Route::result, Route::file},
         [](StoreHarness& h, Project& p, PipelineServices&) {
             p.characters = {processedCharacter(h.vendor.url("/media/mara.png"))};
             p.chunks = {plannedChunk(1)};
         },
         [](ProjectStore& s, StoreHarness&) { s.generateMissingFrames(); },
         [](const ProjectStore& s, const StoreHarness& h) {
             const auto& frame = s.project().chunks[0].frame;
             ASSERT_TRUE(frame);
             EXPECT_EQ(frame->remoteURL, std::optional<std::string>(h.vendor.defaultImageURL()));
             EXPECT_EQ(files::readAll(frame->localPath), fakes::FakeVendor::pngBytes());
         }},
    };
    return all;
}

// The store of `step`'s project on the fake vendor at the application's poll interval,
// its pauses recorded on `clock` instead of waited out: idle, the step not started.
std::unique_ptr<ProjectStore> recordedStore(const Step& step, StoreHarness& h, fakes::RecordedClock& clock)
{
    h.storedKey = kTestKey;
    h.pollInterval = 1.5;
    h.retry = clock.on({});
    Project project = ProjectStore::defaultNewProject();
    PipelineServices services;
    step.arrange(h, project, services);
    auto store = h.make(project, std::move(services));
    EXPECT_TRUE(StoreHarness::waitForIdle(*store));
    return store;
}

} // namespace

// A request that met a passing failure is asked again: the step is made and kept in
// the project, and the vendor ran (and billed) one job for it.
class CloudStep : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CloudStep, IsMadeDespiteAPassingFailureWithOneJob)
{
    const Step& step = steps()[GetParam()];
    for (const Failure& failure : kFailures) {
        SCOPED_TRACE(std::string(step.name) + " through " + failure.name);
        fakes::FailingHttpClient failing;
        StoreHarness h;
        h.storedKey = kTestKey;
        h.http = &failing;
        Project project = ProjectStore::defaultNewProject();
        PipelineServices services;
        step.arrange(h, project, services);

        h.vendor.inject(Route::submit, withRetryAfter(fakes::replies::refusal(429, "Rate limited"), "1"));
        for (const Route route : step.routes) {
            if (failure.reply)
                h.vendor.inject(route, *failure.reply);
            else
                failing.failNext(
                    [&h, route](const HttpRequest& r) { return h.vendor.routeOf(r.method, r.url) == route; },
                    HttpError(HttpError::Kind::timedOut, "Network error: the request timed out."));
        }

        auto store = h.make(project, std::move(services));
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        step.run(*store, h);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));

        EXPECT_EQ(store->lastError(), std::nullopt);
        step.made(*store, h);
        EXPECT_EQ(h.vendor.jobsTaken(), 1);
        EXPECT_EQ(h.vendor.requests(Route::submit).size(), 2u);
        for (const Route route : step.routes)
            EXPECT_EQ(h.vendor.requests(route).size(), failure.reply ? 2u : 1u)
                << "route " << static_cast<int>(route);
    }
}

// The step's own label, which comes back once the vendor answers again (none: the
// background timing run, which fills only an empty label).
std::optional<std::string> ownLabel(const Step& step)
{
    static const std::map<std::string, std::optional<std::string>> labels = {
        {"Frame", "Generating frame 1"},
        {"FrameBatch", "Generating 1 frames"},
        {"Plan", "Planning storyboard"},
        {"Element", "Rendering element 1/1: sign"},
        {"Edit", "Editing frame 1"},
        {"ProcessedCharacter", "Processing character"},
        {"CloudTiming", std::nullopt},
    };
    return labels.at(step.testName);
}

// While the vendor keeps failing a job's status, asking for no pause at all, the step's
// label says what it waits for; once the vendor answers, the step's own label is back
// and the step is made from its one job.
TEST_P(CloudStep, SaysWhatItWaitsForWhileTheVendorIsNotAnswering)
{
    const Step& step = steps()[GetParam()];
    StoreHarness h;
    h.storedKey = kTestKey;
    h.pollInterval = 0.05;
    h.retry = {.tries = 5, .firstPause = std::chrono::milliseconds(20), .longestPause = std::chrono::milliseconds(20),
               .noticeAfter = std::chrono::milliseconds(0)};
    Project project = ProjectStore::defaultNewProject();
    PipelineServices services;
    step.arrange(h, project, services);
    auto store = h.make(project, std::move(services));
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    std::vector<std::optional<std::string>> labels;
    QObject::connect(store.get(), &ProjectStore::runningTaskChanged, [&] { labels.push_back(store->runningTask()); });

    h.vendor.inject(Route::status, withRetryAfter(Reply::text("busy", 503), "0"), 1000000);
    step.run(*store, h);
    const std::optional<std::string> waiting = "The generation service is not answering \u2014 trying again in 1 s";
    ASSERT_TRUE(waitUntil([&] { return std::find(labels.begin(), labels.end(), waiting) != labels.end(); }, 60000));
    h.vendor.clearInjected(Route::status);
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));

    EXPECT_EQ(store->lastError(), std::nullopt);
    step.made(*store, h);
    EXPECT_EQ(h.vendor.requests(Route::submit).size(), 1u);
    const auto lastWait = std::find(labels.rbegin(), labels.rend(), waiting);
    ASSERT_NE(lastWait, labels.rbegin());
    EXPECT_EQ(*std::prev(lastWait), ownLabel(step));
    EXPECT_EQ(store->runningTask(), std::nullopt);
}

// The vendor ran the step's job, and then fails its result (or its picture) for two
// minutes: they are asked for as patiently as the job's status, and the step is made
// from its one job.
TEST_P(CloudStep, AFinishedJobIsFetchedThroughTwoMinutesOfFailures)
{
    const Step& step = steps()[GetParam()];
    for (const Route route : {Route::result, Route::file}) {
        if (std::find(step.routes.begin(), step.routes.end(), route) == step.routes.end())
            continue;
        SCOPED_TRACE(route == Route::result ? "the result" : "the picture");
        fakes::RecordedClock clock;
        StoreHarness h;
        auto store = recordedStore(step, h, clock);
        // 1 + 2 + 4 + 8 + 16 + 30 + 30 + 30 seconds of pauses.
        constexpr int kFailures = 9;
        h.vendor.inject(route, Reply::text("unavailable", 503), kFailures);
        step.run(*store, h);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));

        EXPECT_EQ(store->lastError(), std::nullopt);
        step.made(*store, h);
        EXPECT_EQ(h.vendor.jobsTaken(), 1);
        EXPECT_EQ(h.vendor.requests(Route::submit).size(), 1u);
        EXPECT_EQ(h.vendor.requests(route).size(), std::size_t(kFailures + 1));
        const auto pauses = clock.pauses();
        EXPECT_GE(std::accumulate(pauses.begin(), pauses.end(), std::chrono::milliseconds(0)), std::chrono::minutes(2));
    }
}

// Answers to a request of a job that are not the vendor's last word about it: the job
// not done yet, a result or picture not in place yet, or what a proxy or portal put
// in place of the vendor's answer.
struct OddAnswer {
    const char* name;
    Route route;
    Reply reply;
};

const OddAnswer kOddAnswers[] = {
    {"a status that is a proxy's 404 page", Route::status,
     Reply::text("<html><body><h1>404 Not Found</h1></body></html>", 404, "text/html")},
    {"a status that is a portal's page", Route::status,
     Reply::text("<html><body>Please sign in</body></html>", 400, "text/html")},
    {"a result not found yet", Route::result, fakes::replies::refusal(404, "Request not found")},
    {"a result still in progress", Route::result, fakes::replies::refusal(400, "Request is still in progress")},
    {"a result accepted but not ready", Route::result, Reply::json({{"status", "IN_PROGRESS"}}, 202)},
    {"a result that is a web page", Route::result,
     Reply::text("<!DOCTYPE html><html><body>One moment</body></html>", 200, "text/html")},
    {"an empty result", Route::result, Reply::text("", 200)},
    {"a picture not found yet", Route::file, Reply::text("Not Found", 404)},
    {"a picture that is a web page", Route::file, Reply::text("<html><body>Loading</body></html>", 200, "text/html")},
    {"an empty picture", Route::file, Reply::text("", 200, "image/png")},
};

// A finished job whose request meets one answer that is not the vendor's last word is
// asked again, as after a passing failure: the step is made from its one job.
TEST_P(CloudStep, IsMadeThroughOneAnswerThatIsNotTheVendorsLastWord)
{
    const Step& step = steps()[GetParam()];
    for (const OddAnswer& odd : kOddAnswers) {
        if (std::find(step.routes.begin(), step.routes.end(), odd.route) == step.routes.end())
            continue;
        SCOPED_TRACE(std::string(step.name) + " through " + odd.name);
        fakes::RecordedClock clock;
        StoreHarness h;
        auto store = recordedStore(step, h, clock);
        h.vendor.inject(odd.route, odd.reply);
        step.run(*store, h);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));

        EXPECT_EQ(store->lastError(), std::nullopt);
        step.made(*store, h);
        EXPECT_EQ(h.vendor.jobsTaken(), 1);
        EXPECT_EQ(h.vendor.requests(Route::submit).size(), 1u);
        EXPECT_EQ(h.vendor.requests(odd.route).size(), 2u);
    }
}

static std::string stepName(const ::testing::TestParamInfo<std::size_t>& info) { return steps()[info.param].testName; }

INSTANTIATE_TEST_SUITE_P(CloudRetry, CloudStep, ::testing::Range(std::size_t(0), steps().size()), stepName);

// A frame whose status never reads: the finished picture is still fetched and
// recorded, though the first ask of its result met a passing failure; one the vendor
// has not finished is given up at the job's time, and the banner says how long the
// vendor did not answer and that the frame was not made.
TEST(CloudRetry, AFrameWhoseStatusNeverReads)
{
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "not finished");
        fakes::RecordedClock clock;
        StoreHarness h;
        auto store = recordedStore(steps()[0], h, clock); // a frame
        h.vendor.scriptNextJob({.held = !finished});
        h.vendor.inject(Route::status, Reply::text("bad gateway", 502), 1000000);
        h.vendor.inject(Route::result, Reply::text("unavailable", 503));
        store->generateFrame(store->project().chunks[0].id);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));

        EXPECT_EQ(h.vendor.requests(Route::submit).size(), 1u);
        if (finished) {
            EXPECT_EQ(store->lastError(), std::nullopt);
            steps()[0].made(*store, h);
            EXPECT_EQ(h.vendor.requests(Route::result).size(), 2u);
        } else {
            EXPECT_FALSE(store->project().chunks[0].frame);
            EXPECT_EQ(store->lastError(), std::optional<std::string>("The generation service did not answer for 10 "
                                                                     "minutes (Generation error 502: bad gateway). "
                                                                     "Frame 1 was not made."));
            h.vendor.releaseAll();
        }
    }
}

// A batch whose jobs the vendor takes but then never answers stops paying for new
// ones: the chunks never submitted end with the jobs in flight, named as not
// started. A vendor that answers again after a while gets the whole batch made.
TEST(CloudRetry, ABatchSubmitsNoNewJobWhileTheVendorAnswersNoneOfItsJobs)
{
    constexpr int kChunks = 30;
    for (const bool answersAgain : {false, true}) {
        SCOPED_TRACE(answersAgain ? "the vendor answers again" : "the vendor never answers");
        fakes::RecordedClock clock;
        StoreHarness h;
        h.storedKey = kTestKey;
        h.pollInterval = 1.5;
        h.retry = clock.on({});
        Project project = ProjectStore::defaultNewProject();
        project.characters = {processedCharacter(h.vendor.url("/media/mara.png"))};
        for (int number = 1; number <= kChunks; ++number)
            project.chunks.push_back(plannedChunk(number));
        const Reply busy = Reply::text("busy", 503);
        for (int job = 0; job < kChunks; ++job)
            h.vendor.scriptNextJob(answersAgain
                                       ? fakes::FakeVendor::JobScript{.statuses = {busy, busy, busy, busy,
                                                                                   fakes::FakeVendor::status("COMPLETED")}}
                                       : fakes::FakeVendor::JobScript{.statuses = {busy}, .result = busy});
        auto store = h.make(project);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));
        store->generateMissingFrames();
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));

        if (answersAgain) {
            EXPECT_EQ(store->lastError(), std::nullopt);
            EXPECT_EQ(store->project().framedCount(), std::size_t(kChunks));
            EXPECT_EQ(h.vendor.jobsTaken(), kChunks);
            continue;
        }
        EXPECT_EQ(h.vendor.jobsTaken(), ProjectStore::kMaxFramesInFlight);
        EXPECT_EQ(store->project().framedCount(), 0u);
        ASSERT_TRUE(store->lastError());
        EXPECT_TRUE(store->lastError()->starts_with(
            "12 frames failed (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12) and 18 were not started (13, 14, 15, 16, 17, 18, "
            "19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30). Retry from the Frames tab. The generation service did "
            "not answer for 10 minutes"))
            << *store->lastError();
    }
}

// An account out of credit says so in the banner, not only that it was refused.
TEST(CloudRetry, TheBannerCarriesTheVendorsReason)
{
    const std::string reason =
        "User is locked. Reason: Exhausted balance. Top up your balance at fal.ai/dashboard/billing.";
    StoreHarness h;
    h.storedKey = kTestKey;
    Project project = ProjectStore::defaultNewProject();
    PipelineServices services;
    steps()[1].arrange(h, project, services); // a plan
    auto store = h.make(project, std::move(services));
    h.vendor.inject(Route::submit, fakes::replies::refusal(403, reason));
    store->planStoryboard();
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    EXPECT_EQ(store->lastError(), std::optional<std::string>("The generation service rejected the request. " + reason));
    EXPECT_EQ(h.vendor.requests(Route::submit).size(), 1u);

    // A frame says it too, after its own words.
    h.vendor.inject(Route::submit, fakes::replies::refusal(403, reason));
    store->editProject([](Project& p) { p.chunks = {plannedChunk(1)}; });
    store->generateFrame(store->project().chunks[0].id);
    ASSERT_TRUE(StoreHarness::waitForIdle(*store));
    ASSERT_TRUE(store->lastError());
    EXPECT_NE(store->lastError()->find("Exhausted balance. Top up your balance at fal.ai/dashboard/billing."),
              std::string::npos)
        << *store->lastError();
}

// The vendor's last word about a job ends it at once, with the vendor's reason, however
// much of the job's time is left.
TEST(CloudRetry, TheVendorsLastWordAboutAJobEndsItAtOnce)
{
    const struct {
        const char* name;
        Route route;
        Reply reply;
        const char* sentence;
    } cases[] = {
        {"a status refusing the prompt", Route::status, fakes::replies::refusal(422, "The prompt was flagged"),
         "Generation error 422: The prompt was flagged"},
        {"a result refusing the prompt", Route::result, fakes::replies::refusal(422, "The prompt was flagged"),
         "Generation error 422: The prompt was flagged"},
        {"a job that failed", Route::status, fakes::FakeVendor::status("FAILED"), "Generation failed (FAILED)."},
        {"a result without a picture", Route::result, fakes::replies::workflowOutput({{"note", "nothing drawn"}}),
         "No image was returned."},
        {"a picture refused", Route::file, fakes::replies::refusal(403, "Access denied"),
         "The generation service rejected the request. Access denied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::RecordedClock clock;
        StoreHarness h;
        auto store = recordedStore(steps()[0], h, clock); // a frame
        h.vendor.inject(c.route, c.reply);
        store->generateFrame(store->project().chunks[0].id);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));

        ASSERT_TRUE(store->lastError());
        EXPECT_TRUE(store->lastError()->starts_with(c.sentence)) << *store->lastError();
        EXPECT_FALSE(store->project().chunks[0].frame);
        EXPECT_EQ(h.vendor.requests(Route::submit).size(), 1u);
        EXPECT_EQ(h.vendor.requests(c.route).size(), 1u);
        EXPECT_TRUE(clock.pauses().empty()) << "the job was followed on after its last word";
    }
}

// A vendor behind a proxy that answers every request of a job with its error page: the
// job ends at its time, not a moment later, and what the user reads names the status
// and says what came back, without the page's markup.
TEST(CloudRetry, AJobAnsweredOnlyWithAProxysPageEndsAtItsTimeWithoutMarkup)
{
    const Reply page = Reply::text("<html><head><title>503</title></head><body><h1>Bad Gateway</h1></body></html>",
                                   503, "text/html");
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "a batch" : "one frame");
        fakes::RecordedClock clock;
        StoreHarness h;
        auto store = recordedStore(steps()[0], h, clock); // a frame
        for (const Route route : {Route::status, Route::result, Route::file})
            h.vendor.inject(route, page, 1000000);
        if (batch)
            store->generateMissingFrames();
        else
            store->generateFrame(store->project().chunks[0].id);
        ASSERT_TRUE(StoreHarness::waitForIdle(*store));

        ASSERT_TRUE(store->lastError());
        const std::string& sentence = *store->lastError();
        EXPECT_EQ(sentence.find('<'), std::string::npos) << sentence;
        EXPECT_NE(sentence.find("The generation service did not answer for 10 minutes (Generation error 503: the "
                                "service answered with a web page instead of the job's status)."),
                  std::string::npos)
            << sentence;
        const auto pauses = clock.pauses();
        EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), std::chrono::milliseconds(0)), std::chrono::minutes(10));
        EXPECT_EQ(h.vendor.requests(Route::submit).size(), 1u);
        EXPECT_FALSE(store->project().chunks[0].frame);
    }
}
