#include "CloudTestSupport.h"

#include "fakes/FailingHttpClient.h"
#include "fakes/VendorReplies.h"
#include "model/Files.h"

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace vl::fakes {

static const char* routeName(Route route)
{
    static const char* const names[] = {"Submit", "Status", "Result",  "Token",  "Upload",
                                        "RelayUpload", "Verify", "Picture", "Unknown"};
    return names[static_cast<int>(route)];
}

// Names the route in test listings instead of dumping its bytes.
static void PrintTo(Route route, std::ostream* out) { *out << routeName(route); }

} // namespace vl::fakes

namespace vl::testing {
namespace {

using fakes::FakeVendor;
using fakes::Reply;
using fakes::Route;
using json::Json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kFirstPause{10};
// A poll interval no longer than the first pause: a job whose time (four seconds) holds
// every pause asked for here.
constexpr double kShortPoll = 0.01;

// A passing failure, planted once (or `times` times) on one route.
struct Failure {
    const char* name;
    // Sets the failure up on the route; the harness hands over its vendor and HTTP client.
    std::function<void(FakeVendor&, fakes::FailingHttpClient&, Route, int times)> plant;
    // The pause the vendor asked for, when it did.
    std::optional<milliseconds> askedPause = std::nullopt;
};

void PrintTo(const Failure& f, std::ostream* out) { *out << f.name; }

Failure answered(const char* name, Reply reply, std::optional<milliseconds> askedPause = std::nullopt)
{
    return {name,
            [reply](FakeVendor& vendor, fakes::FailingHttpClient&, Route route, int times) {
                vendor.inject(route, reply, times);
            },
            askedPause};
}

Reply withRetryAfter(Reply reply, std::string value)
{
    reply.headers.emplace_back("Retry-After", std::move(value));
    return reply;
}

const std::vector<Failure>& passingFailures()
{
    static const std::vector<Failure> failures = {
        answered("ConnectionDropped", Reply::drop()),
        {"TimedOut",
         [](FakeVendor& vendor, fakes::FailingHttpClient& http, Route route, int times) {
             for (int i = 0; i < times; ++i)
                 http.failNext([&vendor, route](const HttpRequest& r) { return vendor.routeOf(r.method, r.url) == route; },
                               HttpError(HttpError::Kind::timedOut, "Network error: the request timed out."));
         }},
        answered("RequestTimeout408", fakes::replies::refusal(408, "Request timeout")),
        answered("TooManyRequests429", fakes::replies::refusal(429, "Rate limited")),
        answered("TooManyRequests429WithRetryAfter", withRetryAfter(fakes::replies::refusal(429, "Slow down"), "3"),
                 seconds(3)),
        answered("ServerError500", Reply::text("Internal Server Error", 500)),
        answered("BadGateway502", Reply::text("<html><body><h1>502 Bad Gateway</h1></body></html>", 502, "text/html")),
        answered("Unavailable503WithRetryAfter", withRetryAfter(Reply::text("busy", 503), "1"), seconds(1)),
        answered("GatewayTimeout504", Reply::text("upstream timed out", 504)),
    };
    return failures;
}

// A client on the fake vendor whose retry pauses are recorded instead of waited out.
class Retrying : public CloudTest {
protected:
    fakes::FailingHttpClient failing;
    files::TemporaryDirectory folder{"retry-test"};

    Retrying()
    {
        http = &failing;
        retry = clock.on({.tries = 5, .firstPause = kFirstPause, .longestPause = std::chrono::hours(2)});
    }

    std::vector<milliseconds> recordedPauses() const { return clock.pauses(); }

    // Every request kind of one whole step: the reference picture into storage, the
    // job through the queue, the result picture into the project.
    void wholeStep()
    {
        const FalClient client = direct(kGoodKey, kShortPoll);
        const std::string stored = client.upload(FakeVendor::pngBytes(), "ref.png", "image/png", {});
        const auto made = client.runImageURLsWorkflow("workflows/x/y", {stored}, {}, {});
        client.download(made.job, made.imageURL, folder.path() / "frame.png", {});
    }
};

// Requests that cannot start a second job, each met once by each passing failure.
const Route kRepeatableRoutes[] = {Route::storageToken, Route::fileUpload, Route::status, Route::result, Route::file};

class PassingFailure : public Retrying, public ::testing::WithParamInterface<std::tuple<Failure, Route>> {};

TEST_P(PassingFailure, IsAskedAgainAndTheStepIsMadeWithOneJob)
{
    const auto& [failure, route] = GetParam();
    failure.plant(vendor, failing, route, 1);
    wholeStep();
    EXPECT_EQ(files::readAll(folder.path() / "frame.png"), FakeVendor::pngBytes());
    EXPECT_EQ(vendor.jobsTaken(), 1);
    EXPECT_EQ(vendor.requests(Route::submit).size(), 1u);
    const std::size_t failedOnTheWire = failure.name == std::string("TimedOut") ? 0 : 1;
    EXPECT_EQ(vendor.requests(route).size(), 1 + failedOnTheWire);
    EXPECT_EQ(recordedPauses(), std::vector<milliseconds>{failure.askedPause.value_or(kFirstPause)});
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Failure, Route>>& info)
{
    return std::string(std::get<0>(info.param).name) + "On" + fakes::routeName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cloud, PassingFailure,
                         ::testing::Combine(::testing::ValuesIn(passingFailures()), ::testing::ValuesIn(kRepeatableRoutes)),
                         caseName);

TEST_F(Retrying, RelayUploadIsAskedAgainAfterEachPassingFailure)
{
    for (const Failure& failure : passingFailures()) {
        SCOPED_TRACE(failure.name);
        failure.plant(vendor, failing, Route::relayUpload, 1);
        EXPECT_EQ(relay().upload("x", "a.jpg", "image/jpeg", {}), vendor.url("/media/relay/a.jpg"));
    }
}

// A submit may have started a job however it failed; only a 429 says it did not.
TEST_F(Retrying, SubmitIsAskedAgainOnlyWhenTheVendorTookNothing)
{
    for (const Failure& failure : passingFailures()) {
        SCOPED_TRACE(failure.name);
        const std::size_t submitsBefore = vendor.requests(Route::submit).size();
        const int jobsBefore = vendor.jobsTaken();
        clock.clearPauses();
        failure.plant(vendor, failing, Route::submit, 1);
        const bool notTaken = std::string(failure.name).starts_with("TooManyRequests429");
        const std::size_t failedOnTheWire = failure.name == std::string("TimedOut") ? 0 : 1;
        if (notTaken) {
            EXPECT_NO_THROW(direct().submit("workflows/x/y", Json::object(), {}));
            EXPECT_EQ(vendor.requests(Route::submit).size() - submitsBefore, 2u);
            EXPECT_EQ(vendor.jobsTaken() - jobsBefore, 1);
            EXPECT_EQ(recordedPauses().size(), 1u);
        } else {
            EXPECT_ANY_THROW(direct().submit("workflows/x/y", Json::object(), {}));
            EXPECT_EQ(vendor.requests(Route::submit).size() - submitsBefore, failedOnTheWire);
            EXPECT_TRUE(recordedPauses().empty());
        }
    }
}

TEST_F(Retrying, PausesGrowUpToTheLongestAndFailuresThatStayEndWithTheirSentence)
{
    retry.longestPause = milliseconds(20);
    vendor.inject(Route::result, Reply::text("overloaded", 503), 5);
    const FalClient client = direct();
    const auto job = client.submit("workflows/x/y", Json::object(), {});
    EXPECT_EQ(falErrorOf([&] { client.fetchResult(job.responseURL, {}); }), FalError::http(503, "overloaded"));
    EXPECT_EQ(vendor.requests(Route::result).size(), 5u);
    EXPECT_EQ(recordedPauses(), (std::vector<milliseconds>{milliseconds(10), milliseconds(20), milliseconds(20),
                                                           milliseconds(20)}));
}

TEST_F(Retrying, RetryAfterIsHonouredUpToTheLongestPauseWithinTheRequestsDeadline)
{
    // A date two minutes ahead, as the vendor may write it.
    const std::time_t soon = std::time(nullptr) + 120;
    char date[64];
    std::tm parts{};
    gmtime_r(&soon, &parts);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    vendor.inject(Route::result, withRetryAfter(Reply::text("busy", 503), date));
    vendor.inject(Route::result, withRetryAfter(Reply::text("busy", 429), "86400"));
    retry.longestPause = seconds(150);
    const FalClient client = direct();
    const auto job = client.submit("workflows/x/y", Json::object(), {});
    client.fetchResult(job.responseURL, {});

    auto recorded = recordedPauses();
    ASSERT_EQ(recorded.size(), 2u);
    // The two minutes, give or take the seconds this test has taken so far.
    EXPECT_GT(recorded[0], std::chrono::seconds(60));
    EXPECT_LE(recorded[0], std::chrono::seconds(120));
    EXPECT_EQ(recorded[1], seconds(150));

    // Asked to come back later than the request may last: its failure ends it now.
    retry.longestPause = std::chrono::hours(2);
    vendor.inject(Route::result, withRetryAfter(Reply::text("busy", 503), "3600"));
    const std::size_t before = vendor.requests(Route::result).size();
    EXPECT_EQ(falErrorOf([&] { direct().fetchResult(job.responseURL, {}); }), FalError::http(503, "busy"));
    EXPECT_EQ(vendor.requests(Route::result).size() - before, 1u);
    EXPECT_EQ(recordedPauses().size(), 2u);
}

TEST_F(Retrying, AJobWhoseStatusCannotBeReadForAWhileIsStillFollowed)
{
    // Far more failures in a row than a single request is allowed, all well within the
    // job's own deadline of 400 polls of a long interval.
    std::vector<Reply> statuses(12, Reply::text("bad gateway", 502));
    statuses.push_back(FakeVendor::status("COMPLETED"));
    vendor.scriptNextJob({.statuses = statuses});
    retry.longestPause = milliseconds(50);
    const FalClient client = direct(kGoodKey, 1000.0);
    const auto job = client.submit("workflows/x/y", Json::object(), {});
    std::vector<std::string> seen;
    client.waitForCompletion(job.statusURL, [&](const auto& update) { seen.push_back(update.status); }, {});
    EXPECT_EQ(seen, std::vector<std::string>{"COMPLETED"});
    EXPECT_EQ(vendor.requests(Route::status).size(), 13u);
    EXPECT_EQ(recordedPauses().size(), 12u);
    EXPECT_EQ(vendor.jobsTaken(), 1);
}

// A job is followed for its time, however its answers and failures mix, and then
// ends with its sentence: the vendor's silence when it lasted, else the time-out.
TEST_F(Retrying, AJobEndsWithItsSentenceAtItsTime)
{
    retry = clock.on({});
    std::vector<Reply> fourInFive;
    for (int i = 0; i < 2000; ++i)
        for (const Reply& reply : {Reply::text("busy", 503), Reply::text("busy", 503), Reply::text("busy", 503),
                                   Reply::text("busy", 503), FakeVendor::status("IN_PROGRESS")})
            fourInFive.push_back(reply);
    const struct {
        const char* name;
        std::vector<Reply> statuses;
        FalError::Kind ending;
    } cases[] = {
        {"the status failing 4 asks in 5", fourInFive, FalError::Kind::timedOut},
        {"the status failing every ask", {Reply::text("bad gateway", 502)}, FalError::Kind::notAnswering},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vendor.scriptNextJob({.statuses = c.statuses});
        const FalClient client = direct();
        const auto job = client.submit("workflows/x/y", Json::object(), {});
        const milliseconds began = clock.elapsed();
        const FalError error = falErrorOf([&] { client.waitForCompletion(job.statusURL, {}, {}); });
        EXPECT_EQ(error.kind(), c.ending) << error.what();
        if (c.ending == FalError::Kind::notAnswering) {
            EXPECT_EQ(error.seconds(), 600);
        }
        EXPECT_EQ(clock.elapsed() - began, std::chrono::minutes(10));
    }
}

// Failed polls do not use up the job's polls: it is followed for its time.
TEST_F(Retrying, FailedPollsDoNotSpendTheJobsPolls)
{
    std::vector<Reply> statuses(FalClient::kMaxStatusRequests - 50, Reply::text("busy", 503));
    statuses.push_back(FakeVendor::status("COMPLETED"));
    vendor.scriptNextJob({.statuses = statuses});
    retry.longestPause = milliseconds(50);
    const FalClient client = direct(kGoodKey, 1000.0); // each failed poll waits as long as an answered one
    const auto job = client.submit("workflows/x/y", Json::object(), {});
    EXPECT_NO_THROW(client.waitForCompletion(job.statusURL, {}, {}));
    EXPECT_EQ(vendor.requests(Route::status).size(), statuses.size());
}

// While its status cannot be read, a job's result is asked now and then: a job the
// vendor finished meanwhile is fetched within a minute, and an answer that is no result
// leaves the job followed.
TEST_F(Retrying, AJobWhoseStatusCannotBeReadIsFetchedSoonAfterItFinished)
{
    retry = clock.on({});
    const struct {
        const char* name;
        std::optional<Reply> firstAnswer; // none: the vendor's own refusal of a job not done
    } cases[] = {
        {"a refusal", std::nullopt},
        {"a 202", Reply::json({{"status", "IN_QUEUE"}}, 202)},
        {"a status word", FakeVendor::status("IN_PROGRESS")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr milliseconds kFinished{std::chrono::seconds(96)};
        vendor.scriptNextJob({.held = true});
        vendor.inject(Route::status, Reply::text("unavailable", 503), 1000000);
        if (c.firstAnswer)
            vendor.inject(Route::result, *c.firstAnswer);
        const std::size_t results = vendor.requests(Route::result).size();
        const FalClient client = direct();
        const auto job = client.submit("workflows/x/y", Json::object(), {});
        clock.at(clock.elapsed() + kFinished, [&] { vendor.releaseAll(); });
        const milliseconds began = clock.elapsed();
        EXPECT_EQ(client.followJob(job, {}, {}), Json::parse(fakes::replies::imageResult(vendor.defaultImageURL()).body));
        EXPECT_LE(clock.elapsed() - began, kFinished + std::chrono::minutes(1));
        EXPECT_GE(vendor.requests(Route::result).size() - results, 2u) << "asked before it was done";
        vendor.clearInjected(Route::status);
        vendor.clearInjected(Route::result);
    }
    EXPECT_EQ(vendor.jobsTaken(), 3);
}

// The vendor made and billed the job though its status never read: its result is asked
// each minute meanwhile, a passing failure included. Nothing of the job is asked once
// its time is up: a job not done by then is given up with the status's sentence.
TEST_F(Retrying, AJobWhoseStatusIsNeverReadIsAskedForItsResultWithinItsTime)
{
    retry = clock.on({});
    const struct {
        const char* name;
        bool done;
    } cases[] = {{"done", true}, {"still running", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vendor.scriptNextJob({.held = !c.done});
        vendor.inject(Route::status, Reply::text("bad gateway", 502), 1000000);
        vendor.inject(Route::result, Reply::text("unavailable", 503));
        const std::size_t results = vendor.requests(Route::result).size();
        const FalClient client = direct();
        const milliseconds began = clock.elapsed();
        if (c.done) {
            EXPECT_EQ(client.runImageURLsWorkflow("workflows/x/y", {}, {}, {}).imageURL, vendor.defaultImageURL());
            EXPECT_EQ(vendor.requests(Route::result).size() - results, 2u);
        } else {
            const FalError error = falErrorOf([&] { client.runImageURLsWorkflow("workflows/x/y", {}, {}, {}); });
            EXPECT_EQ(error.kind(), FalError::Kind::notAnswering) << error.what();
            EXPECT_EQ(clock.elapsed() - began, std::chrono::minutes(10));
            // Once a minute while the job lasted, none at its end or after.
            EXPECT_EQ(vendor.requests(Route::result).size() - results, 9u);
            vendor.releaseAll();
        }
        vendor.clearInjected(Route::status);
        vendor.clearInjected(Route::result);
    }
    EXPECT_EQ(vendor.requests(Route::submit).size(), 2u);
}

// A try of a request of a job that hangs is cut where the job's time ends, whatever
// its own deadline, and the job ends there.
TEST_F(Retrying, ATryThatHangsIsCutAtTheJobsEnd)
{
    retry = clock.on({});
    // A request on `route` hangs until its deadline ends it, on the recorded clock.
    struct Hanging : HttpClient {
        const FakeVendor& vendor;
        std::function<void(milliseconds, std::stop_token)> wait;
        Route route;
        std::vector<seconds> deadlines;
        Hanging(const FakeVendor& v, std::function<void(milliseconds, std::stop_token)> w, Route r)
            : vendor(v), wait(std::move(w)), route(r)
        {
        }
        HttpResponse perform(const HttpRequest& request, std::stop_token stop) override
        {
            if (vendor.routeOf(request.method, request.url) != route)
                return sharedHttpClient().perform(request, stop);
            deadlines.push_back(request.deadline);
            wait(request.deadline, stop);
            throw HttpError(HttpError::Kind::timedOut, "The request timed out.");
        }
    };
    for (const Route route : {Route::result, Route::file}) {
        SCOPED_TRACE(fakes::routeName(route));
        // Polls of the application's interval up to three seconds before the job's end.
        std::vector<Reply> statuses(FalClient::kMaxStatusRequests - 2, FakeVendor::status("IN_PROGRESS"));
        statuses.push_back(FakeVendor::status("COMPLETED"));
        vendor.scriptNextJob({.statuses = statuses});
        Hanging hanging(vendor, retry.wait, route);
        http = &hanging;
        const FalClient client = direct();
        const auto job = client.submit("workflows/x/y", Json::object(), {});
        const milliseconds submitted = clock.elapsed();
        EXPECT_THROW(
            {
                const Json result = client.followJob(job, {}, {});
                client.download(job, FalClient::firstImageURL(result, vendor.endpoints()).value(),
                                folder.path() / "frame.png", {});
            },
            HttpError);
        EXPECT_EQ(hanging.deadlines, std::vector<seconds>{seconds(3)});
        EXPECT_EQ(clock.elapsed() - submitted, std::chrono::minutes(10));
        http = &failing;
    }
}

// While the vendor fails a request for a while, what the notice says counts down
// through each pause instead of standing still.
TEST_F(Retrying, TheWaitingNoticeCountsDownThroughAPause)
{
    std::mutex mutex;
    std::map<milliseconds, std::string> told; // by the clock, what the notice said last
    retry = clock.on({.notice = [&](std::optional<FalRetrySchedule::Waiting> waiting) {
        const std::lock_guard lock(mutex);
        told[clock.elapsed()] = waiting ? FalClient::waitingText(*waiting) : "(over)";
    }});
    vendor.inject(Route::status, withRetryAfter(Reply::text("busy", 503), "30"));
    const FalClient client = direct();
    const auto job = client.submit("workflows/x/y", Json::object(), {});
    const milliseconds began = clock.elapsed();
    client.followJob(job, {}, {});
    const std::lock_guard lock(mutex);
    EXPECT_EQ(told[began], "The generation service is not answering \u2014 trying again in 30 s");
    EXPECT_EQ(told[began + std::chrono::seconds(20)],
              "The generation service is not answering \u2014 trying again in 10 s");
    EXPECT_EQ(told[began + std::chrono::seconds(30)], "(over)");
}

TEST_F(Retrying, RefusalsAndOtherErrorsAreNotAskedAgain)
{
    const Reply answers[] = {fakes::replies::refusal(401), fakes::replies::refusal(403), fakes::replies::refusal(404),
                             fakes::replies::refusal(422), Reply::text("no", 501), Reply::text("no", 409)};
    for (const Reply& answer : answers) {
        SCOPED_TRACE(answer.status);
        const std::size_t before = vendor.requests(Route::result).size();
        vendor.inject(Route::result, answer);
        EXPECT_THROW(direct().fetchResult(vendor.url("/workflows/x/y/requests/req-1"), {}), FalError);
        EXPECT_EQ(vendor.requests(Route::result).size() - before, 1u);
    }
    EXPECT_TRUE(recordedPauses().empty());
}

// A vendor asking for no pause at all, or for one far off, is asked again after the
// client's own pause: never sooner than the next poll while following a job, and
// never later than the longest pause.
TEST_F(CloudTest, RetryAfterOnlyLengthensTheClientsOwnPause)
{
    constexpr int kFailedPolls = 40;
    constexpr milliseconds kPoll{50};
    const struct {
        const char* name;
        const char* retryAfter;
    } cases[] = {
        {"no pause", "0"},
        {"a date already past", "Wed, 21 Oct 2015 07:28:00 GMT"},
        {"a date in the year 9999", "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    retry = {.tries = 5, .firstPause = milliseconds(1), .longestPause = kPoll};
    files::TemporaryDirectory folder("retry-after");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Reply> statuses(kFailedPolls, withRetryAfter(Reply::text("busy", 503), c.retryAfter));
        statuses.push_back(FakeVendor::status("COMPLETED"));
        vendor.scriptNextJob({.statuses = statuses});
        const std::size_t polledBefore = vendor.requests(Route::status).size();
        const std::size_t submitsBefore = vendor.requests(Route::submit).size();

        const FalClient client = direct(kGoodKey, std::chrono::duration<double>(kPoll).count());
        const auto made = client.runImageURLsWorkflow("workflows/x/y", {}, {}, {});
        client.download(made.job, made.imageURL, folder.path() / "frame.png", {});
        EXPECT_EQ(files::readAll(folder.path() / "frame.png"), FakeVendor::pngBytes());

        EXPECT_EQ(vendor.requests(Route::submit).size() - submitsBefore, 1u);
        const auto polls = vendor.requests(Route::status);
        ASSERT_EQ(polls.size() - polledBefore, std::size_t(kFailedPolls + 1));
        for (std::size_t i = polledBefore + 1; i < polls.size(); ++i)
            EXPECT_GE(polls[i].at - polls[i - 1].at, kPoll) << "poll " << i - polledBefore;
    }
}

// Each try of a request gets what is left of its deadline, not the whole of it again.
TEST_F(CloudTest, ARetryGetsWhatRemainsOfItsRequestsDeadline)
{
    struct Recording : HttpClient {
        std::mutex mutex;
        std::vector<std::chrono::seconds> deadlines;
        HttpResponse perform(const HttpRequest& request, std::stop_token stop) override
        {
            {
                std::lock_guard lock(mutex);
                deadlines.push_back(request.deadline);
            }
            return sharedHttpClient().perform(request, stop);
        }
    } recording;
    http = &recording;
    constexpr milliseconds kPause{1100};
    retry = {.tries = 3, .firstPause = kPause, .longestPause = kPause};
    const FalClient client = direct();
    const auto job = client.submit("workflows/x/y", Json::object(), {});
    vendor.inject(Route::result, Reply::text("busy", 503), 2);
    recording.deadlines.clear();
    client.fetchResult(job.responseURL, {});

    ASSERT_EQ(recording.deadlines.size(), 3u);
    // Each pause, waited out in full, is taken from what the next try may last.
    EXPECT_LE(recording.deadlines[1], recording.deadlines[0] - seconds(1));
    EXPECT_LE(recording.deadlines[2], recording.deadlines[0] - seconds(2));
}

// A stop during a pause the vendor asked for ends the step at once, asking nothing more.
TEST_F(CloudTest, CancellingDuringARetryPauseEndsAtOnce)
{
    retry = {.tries = 5, .firstPause = 2 * kStopCeiling, .longestPause = 4 * kStopCeiling};
    for (const Route route : {Route::status, Route::result}) {
        SCOPED_TRACE(fakes::routeName(route));
        const FalClient client = direct();
        const auto job = client.submit("workflows/x/y", Json::object(), {});
        const std::size_t before = vendor.requestCount();
        vendor.inject(route, Reply::text("busy", 503));
        StoppableCall call([&](std::stop_token stop) {
            if (route == Route::status)
                client.waitForCompletion(job.statusURL, {}, stop);
            else
                client.fetchResult(job.responseURL, stop);
        });
        ASSERT_TRUE(vendor.waitForRequests(before + 1, std::chrono::seconds(60)));
        std::this_thread::sleep_for(milliseconds(50)); // most likely inside the pause by now
        EXPECT_TRUE(call.stop()) << "the pause was waited out";
        EXPECT_TRUE(call.cancelled());
        EXPECT_EQ(vendor.requestCount(), before + 1);
    }
}

TEST(RetrySchedule, TheVendorsPauseOnlyLengthensTheGrowingOneUpToTheLongest)
{
    const FalRetrySchedule schedule{.firstPause = milliseconds(1000), .longestPause = milliseconds(30000)};
    const struct {
        int failures;
        std::optional<seconds> retryAfter;
        milliseconds expected;
    } cases[] = {
        {1, std::nullopt, milliseconds(1000)}, {3, std::nullopt, milliseconds(4000)},
        {9, std::nullopt, milliseconds(30000)}, {1, seconds(0), milliseconds(1000)},
        {4, seconds(0), milliseconds(8000)},    {4, seconds(2), milliseconds(8000)},
        {1, seconds(20), milliseconds(20000)},  {1, std::chrono::hours(24), milliseconds(30000)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(schedule.pauseAfter(c.failures, c.retryAfter), c.expected)
            << c.failures << " failures, Retry-After " << (c.retryAfter ? c.retryAfter->count() : -1);
}

TEST(RetryAfter, ReadsSecondsOrAnHttpDate)
{
    // Wed, 21 Oct 2015 07:28:00 GMT
    const auto then = std::chrono::system_clock::from_time_t(1445412480);
    const std::pair<std::optional<std::string>, std::optional<seconds>> cases[] = {
        {std::nullopt, std::nullopt},
        {"120", seconds(120)},
        {" 5 ", seconds(5)},
        {"0", seconds(0)},
        {"99999999999", std::chrono::hours(24)},
        {"-3", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"Wed, 21 Oct 2015 07:29:30 GMT", seconds(90)},
        {"Wed, 21 Oct 2015 07:00:00 GMT", seconds(0)},
        // Far off: a day, which any cap cuts down, and no overflow on the way.
        {"Wed, 01 Jan 3000 00:00:00 GMT", std::chrono::hours(24)},
        {"Fri, 31 Dec 9999 23:59:59 GMT", std::chrono::hours(24)},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("(none)"));
        HttpResponse response;
        response.status = 503;
        if (value)
            response.headers.emplace_back("retry-after", *value);
        EXPECT_EQ(response.retryAfter(then), expected);
    }
}

} // namespace
} // namespace vl::testing
