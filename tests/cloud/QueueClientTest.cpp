/*
 * Drives FalClient's queue flow against the fake vendor: submit, polling through waitForCompletion
 * with a status callback, then fetchResult. It also covers what happens on odd answers, redirects,
 * foreign hosts, cancellation and the relay transport. CloudTest's RecordedClock takes the place
 * of poll pauses and retry pauses, so the ten-minute job limit passes at once. The cancellation
 * tests switch to real pauses and run the wait in a StoppableCall. Parameterised tables cover
 * status answers and submit failures. Plain tests cover the helpers proxiedURL, statusURL,
 * makeRequest and firstImageURL, the error sentences, and FalEndpoints' address checks.
 */
#include "CloudTestSupport.h"

#include "cloud/Workflows.h"
#include "fakes/VendorReplies.h"
#include "model/Json.h"
#include "model/Text.h"

#include <gmock/gmock.h>

#include <thread>

namespace vl::testing {
namespace {

using fakes::FakeVendor;
using fakes::Reply;
using fakes::Route;
using json::Json;
using ::testing::ElementsAre;

TEST_F(CloudTest, WholeJobFromSubmitThroughQueueToImage)
{
    // Four scripted polls: two queue positions, one in-progress answer with two log messages, then
    // completion.
    vendor.scriptNextJob({.statuses = {FakeVendor::status("IN_QUEUE", 3), FakeVendor::status("IN_QUEUE", 1),
                                       Reply::json({{"status", "IN_PROGRESS"},
                                                    {"logs", {{{"message", "warming up"}}, {{"message", "drawing"}}}}}),
                                       FakeVendor::status("COMPLETED")}});
    const FalClient client = direct();
    const Json input = FalClient::frameInput("A neon street", "cinematic", {"https://fal.media/ref.png"});

    // "req-1" is the id the fake vendor gives its first job.
    const auto job = client.submit(workflows::kFrame, input, {});
    EXPECT_EQ(job.requestID, "req-1");
    std::vector<FalClient::StatusUpdate> updates;
    client.waitForCompletion(job.statusURL, [&](const auto& update) { updates.push_back(update); }, {});
    const Json result = client.fetchResult(job.responseURL, {});
    EXPECT_EQ(FalClient::firstImageURL(result), vendor.defaultImageURL());

    // One update for each poll, completion included. The in-progress answer has no position, and
    // its messages keep their order.
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_EQ(updates[0].status, "IN_QUEUE");
    EXPECT_EQ(updates[0].queuePosition, 3);
    EXPECT_EQ(updates[1].queuePosition, 1);
    EXPECT_EQ(updates[2].status, "IN_PROGRESS");
    EXPECT_EQ(updates[2].queuePosition, std::nullopt);
    EXPECT_THAT(updates[2].logs, ElementsAre("warming up", "drawing"));
    EXPECT_EQ(updates[3].status, "COMPLETED");

    const auto log = vendor.requests();
    // Six requests: one submit, four status polls and one result fetch, every one carrying the
    // key.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/workflows/brindlecove/lyric-video-frames-character");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(log[0].body), input);
    for (const auto& request : log)
        EXPECT_EQ(request.header("Authorization"), std::string("Key ") + kGoodKey) << request.path;
    // Each poll asks for logs by adding logs=1 to the status address.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(log[i].route, Route::status);
        EXPECT_EQ(log[i].query, "logs=1");
    }
    EXPECT_EQ(log[5].route, Route::result);
    // The result address is the submit path plus /requests/<id>.
    EXPECT_EQ(log[5].path, "/workflows/brindlecove/lyric-video-frames-character/requests/req-1");
}

// One job whose status answers are scripted; what the wait ends with and what the
// callback saw.
struct StatusCase {
    // Shown in test listings instead of the case's bytes.
    const char* name;
    std::vector<Reply> statuses;
    // When set, the wait must throw exactly this error with the same text.
    std::optional<FalError> error; // none: completes
    // Statuses passed to the callback, in order; failed polls report nothing.
    std::vector<std::string> reportedStatuses;
    // Checked only on the first update, and only when there is one.
    std::optional<std::int64_t> firstPosition = std::nullopt;
    std::vector<std::string> firstLogs = {};
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class StatusAnswers : public CloudTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusAnswers, EndTheWaitAsScripted)
{
    // Each case scripts the job and submits it, then polls until the wait ends.
    const StatusCase& c = GetParam();
    vendor.scriptNextJob({.statuses = c.statuses});
    const FalClient client = direct();
    const auto job = client.submit("workflows/x/y", Json::object(), {});

    std::vector<FalClient::StatusUpdate> updates;
    const auto wait = [&] {
        client.waitForCompletion(job.statusURL, [&](const auto& update) { updates.push_back(update); }, {});
    };
    if (c.error) {
        // Both equality and text are compared, since a FalError may compare equal with a different
        // sentence.
        const FalError error = falErrorOf(wait);
        EXPECT_EQ(error, *c.error);
        EXPECT_STREQ(error.what(), c.error->what());
    } else {
        EXPECT_NO_THROW(wait());
    }
    std::vector<std::string> reported;
    for (const auto& update : updates)
        reported.push_back(update.status);
    EXPECT_EQ(reported, c.reportedStatuses);
    if (!updates.empty()) {
        EXPECT_EQ(updates[0].queuePosition, c.firstPosition);
        EXPECT_EQ(updates[0].logs, c.firstLogs);
    }
}

// 2000 characters in 6000 bytes, so a 500-character cut is not a 500-byte cut.
const std::string kLongBody = multibyteText(2000);

// Answers without a readable status count as IN_PROGRESS and polling goes on. A word other than
// the known ones is reported, then fails the job; words are case-sensitive. A position written as
// text or a fraction is no position. 401 and 403 end the wait at once without a report. A server
// error is asked again for the job's 600 seconds, then it ends as notAnswering with the HTTP
// sentence.
INSTANTIATE_TEST_SUITE_P(
    Queue, StatusAnswers,
    ::testing::Values(
        StatusCase{"NotJsonCountsAsInProgress",
                   {Reply::text("<html>busy</html>"), FakeVendor::status("COMPLETED")},
                   std::nullopt,
                   {"IN_PROGRESS", "COMPLETED"}},
        StatusCase{"ArrayOrMissingStatusCountsAsInProgress",
                   {Reply::json(Json::array({1, 2})), Reply::json({{"status", 7}}), FakeVendor::status("COMPLETED")},
                   std::nullopt,
                   {"IN_PROGRESS", "IN_PROGRESS", "COMPLETED"}},
        StatusCase{"EmptyBodyCountsAsInProgress",
                   {Reply::text(""), FakeVendor::status("COMPLETED")},
                   std::nullopt,
                   {"IN_PROGRESS", "COMPLETED"}},
        StatusCase{"NonUtf8BodyCountsAsInProgress",
                   {Reply::text("{\"status\":\"\xff\xfe\"}"), FakeVendor::status("COMPLETED")},
                   std::nullopt,
                   {"IN_PROGRESS", "COMPLETED"}},
        StatusCase{"UnknownWordFailsTheJobAfterReportingIt",
                   {FakeVendor::status("IN_QUEUE", 2), FakeVendor::status("FAILED")},
                   FalError::jobFailed("FAILED"),
                   {"IN_QUEUE", "FAILED"},
                   2},
        StatusCase{"WordsAreCaseSensitive",
                   {FakeVendor::status("completed")},
                   FalError::jobFailed("completed"),
                   {"completed"}},
        StatusCase{"PositionWrittenAsTextIsNoPosition",
                   {Reply::json({{"status", "IN_QUEUE"}, {"queue_position", "3"}}), FakeVendor::status("COMPLETED")},
                   std::nullopt,
                   {"IN_QUEUE", "COMPLETED"}},
        StatusCase{"PositionAsFractionIsNoPosition",
                   {Reply::json({{"status", "IN_QUEUE"}, {"queue_position", 2.5}}), FakeVendor::status("COMPLETED")},
                   std::nullopt,
                   {"IN_QUEUE", "COMPLETED"}},
        StatusCase{"OneLogEntryThatIsNotAnObjectDropsAllMessages",
                   {Reply::json({{"status", "IN_PROGRESS"}, {"logs", {{{"message", "a"}}, "b"}}}),
                    FakeVendor::status("COMPLETED")},
                   std::nullopt,
                   {"IN_PROGRESS", "COMPLETED"}},
        StatusCase{"LogEntriesWithoutTextMessageAreSkipped",
                   {Reply::json({{"status", "IN_PROGRESS"}, {"logs", {{{"message", 1}}, {{"message", "kept"}}}}}),
                    FakeVendor::status("COMPLETED")},
                   std::nullopt,
                   {"IN_PROGRESS", "COMPLETED"},
                   std::nullopt,
                   {"kept"}},
        StatusCase{"Unauthorized401", {fakes::replies::refusal(401)}, FalError::unauthorized("no"), {}},
        StatusCase{"Unauthorized403", {fakes::replies::refusal(403)}, FalError::unauthorized("no"), {}},
        // A status that fails for good is asked through the job's ten minutes.
        StatusCase{"ServerErrorKeepsFirst500Characters",
                   {Reply::text(kLongBody, 500)},
                   FalError::notAnswering(600, FalError::http(500, text::cutToCharacters(kLongBody, 500)).what()),
                   {}},
        StatusCase{"ServerErrorWithNonUtf8BodyIsSaidInWords",
                   {Reply::text("\xc3\x28 broken", 502)},
                   FalError::notAnswering(600, FalError::http(502, "the service answered with something unreadable "
                                                                   "instead of the job's status.")
                                                   .what()),
                   {}}),
    [](const auto& test) { return std::string(test.param.name); });

// The length is counted in characters, and what() is the prefix followed by text().
TEST_F(CloudTest, ServerErrorDescriptionShowsStatusAndCutBody)
{
    const FalError error = FalError::http(500, text::cutToCharacters(kLongBody, 500));
    EXPECT_EQ(text::characterCount(error.text()), 500u);
    EXPECT_EQ(std::string(error.what()), "Generation error 500: " + error.text());
}

// A job answered at every poll ends at its time: 400 polls, each followed by its pause.
TEST_F(CloudTest, GivesUpAfter400StatusRequests)
{
    // The one scripted status answers every poll. At 1.5 seconds each, 400 polls take 600 seconds,
    // which is the ten minutes.
    vendor.scriptNextJob({.statuses = {FakeVendor::status("IN_QUEUE", 5)}});
    const FalClient client = direct();
    const auto job = client.submit("workflows/x/y", Json::object(), {});
    int reports = 0;
    EXPECT_EQ(falErrorOf([&] { client.waitForCompletion(job.statusURL, [&](const auto&) { ++reports; }, {}); }),
              FalError::timedOut());
    EXPECT_EQ(vendor.requests(Route::status).size(), 400u);
    EXPECT_EQ(reports, 400);
    // The recorded clock moved exactly ten minutes, so the last poll is followed by its pause too.
    EXPECT_EQ(clock.elapsed(), std::chrono::minutes(10));
}

TEST_F(CloudTest, CancellingDuringThePauseEndsAtOnceWithoutAnotherRequest)
{
    // held: the job never completes on its own.
    vendor.scriptNextJob({.held = true});
    // A real pause far longer than the stop may take: only an interrupted pause ends in time.
    retry = {};
    // The poll interval is 120 seconds, twice kStopCeiling, so stop() can only return in time if
    // the pause is interrupted.
    const FalClient client = direct(kGoodKey, 2.0 * static_cast<double>(kStopCeiling.count()));
    const auto job = client.submit("workflows/x/y", Json::object(), {});

    StoppableCall waiter([&](std::stop_token stop) { client.waitForCompletion(job.statusURL, {}, stop); });
    // Two requests are the submit and the first status poll; the waiter is then in or near its
    // pause.
    ASSERT_TRUE(vendor.waitForRequests(2, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // most likely inside the pause by now
    EXPECT_TRUE(waiter.stop()) << "the pause was waited out";
    EXPECT_TRUE(waiter.cancelled());
    // Only one poll was sent: the stop ended the pause before another request.
    EXPECT_EQ(vendor.requests(Route::status).size(), 1u);
}

TEST_F(CloudTest, CancellingDuringASlowStatusAnswerAbortsTheRequest)
{
    vendor.scriptNextJob({.statuses = {[] {
        Reply slow = FakeVendor::status("IN_PROGRESS");
        // The answer is delayed 120 seconds, so only aborting the transfer lets stop() succeed.
        slow.delay = 2 * kStopCeiling; // only an aborted request ends in time
        return slow;
    }()}});
    const FalClient client = direct();
    const auto job = client.submit("workflows/x/y", Json::object(), {});
    StoppableCall waiter([&](std::stop_token stop) { client.waitForCompletion(job.statusURL, {}, stop); });
    ASSERT_TRUE(vendor.waitForRequests(2, std::chrono::seconds(60)));
    EXPECT_TRUE(waiter.stop()) << "the slow answer was waited out";
    EXPECT_TRUE(waiter.cancelled());
}

TEST_F(CloudTest, AStoppedTokenSendsNothing)
{
    std::stop_source source;
    // Stopped before any call, so each call must throw Cancelled up front.
    source.request_stop();
    const FalClient client = direct();
    EXPECT_THROW(client.submit("workflows/x/y", Json::object(), source.get_token()), Cancelled);
    EXPECT_THROW(client.waitForCompletion(vendor.url("/workflows/x/y/requests/1/status"), {}, source.get_token()),
                 Cancelled);
    // Neither call reached the network.
    EXPECT_EQ(vendor.requestCount(), 0u);
}

// Submit answers and inputs that must not turn into a job.
struct SubmitCase {
    const char* name;
    std::string key;
    std::string path;
    Json input;
    std::optional<Reply> answer;
    // The error submit must throw; requestsSent is how many requests reached the vendor before it
    // did.
    FalError error;
    std::size_t requestsSent;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SubmitCase& c, std::ostream* out) { *out << c.name; }

class SubmitFailures : public CloudTest, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(SubmitFailures, EndWithTheirError)
{
    const SubmitCase& c = GetParam();
    // Without an answer, the vendor's default submit reply is used.
    if (c.answer)
        vendor.inject(Route::submit, *c.answer);
    const FalClient client = direct(c.key);
    EXPECT_EQ(falErrorOf([&] { client.submit(c.path, c.input, {}); }), c.error);
    EXPECT_EQ(vendor.requestCount(), c.requestsSent);
}

// An empty object as input; the input plays no part in these failures.
const Json kEmpty = Json::object();

// An empty or ill-formed key gives missingAPIKey, and a path with a space gives badURL; both fail
// before sending. Each answer case sends one request. Missing or non-string members, relative
// addresses, a list, a refusal and a 503 each give their error.
INSTANTIATE_TEST_SUITE_P(
    Queue, SubmitFailures,
    ::testing::Values(
        SubmitCase{"EmptyKey", "", "workflows/x/y", kEmpty, {}, FalError::missingAPIKey(), 0},
        SubmitCase{"KeyBreakingTheRule", "not-a-key", "workflows/x/y", kEmpty, {}, FalError::missingAPIKey(), 0},
        SubmitCase{"PathThatIsNoAddress", kGoodKey, "workflows/x y", kEmpty, {}, FalError::badURL("workflows/x y"), 0},
        SubmitCase{"AnswerWithoutResponseURL", kGoodKey, "workflows/x/y", kEmpty,
                   Reply::json({{"request_id", "1"}, {"status_url", "http://127.0.0.1:1/s"}}),
                   FalError::malformedResponse(), 1},
        SubmitCase{"AnswerWithNumericRequestID", kGoodKey, "workflows/x/y", kEmpty,
                   Reply::json({{"request_id", 1}, {"status_url", "x"}, {"response_url", "y"}}),
                   FalError::malformedResponse(), 1},
        SubmitCase{"AnswerWithRelativeAddresses", kGoodKey, "workflows/x/y", kEmpty,
                   Reply::json({{"request_id", "1"}, {"status_url", "status"}, {"response_url", "result"}}),
                   FalError::malformedResponse(), 1},
        SubmitCase{"AnswerThatIsAList", kGoodKey, "workflows/x/y", kEmpty, Reply::json(Json::array()),
                   FalError::malformedResponse(), 1},
        SubmitCase{"Rejected", kGoodKey, "workflows/x/y", kEmpty, fakes::replies::refusal(401, "bad key"),
                   FalError::unauthorized("bad key"), 1},
        SubmitCase{"ServerError", kGoodKey, "workflows/x/y", kEmpty, Reply::text("overloaded", 503),
                   FalError::http(503, "overloaded"), 1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CloudTest, RedirectsAreFollowedOnlyWithinTheVendorsHosts)
{
    // A moved queue endpoint: 307 repeats the POST with its body and the key.
    vendor.inject(Route::submit, Reply::redirect(vendor.url("/workflows/x/y?hop=1"), 307));
    // A 307 must repeat the POST with its body and Authorization header; the second request
    // carries hop=1.
    const auto job = direct().submit("workflows/x/y", Json{{"a", 1}}, {});
    auto submits = vendor.requests(Route::submit);
    ASSERT_EQ(submits.size(), 2u);
    EXPECT_EQ(submits[1].method, "POST");
    EXPECT_EQ(submits[1].query, "hop=1");
    EXPECT_EQ(json::parse(submits[1].body), (Json{{"a", 1}}));
    EXPECT_EQ(submits[1].header("Authorization"), std::string("Key ") + kGoodKey);

    // A status answer moved by a path of its own.
    vendor.inject(Route::status, Reply::redirect("/workflows/x/y/requests/" + job.requestID + "/status?logs=1&hop=1"));
    // A redirect given as a path alone is resolved against the status address.
    direct().waitForCompletion(job.statusURL, {}, {});
    EXPECT_EQ(vendor.requests(Route::status).back().query, "logs=1&hop=1");

    // Somewhere else, or round and round: not followed, and the key stays home.
    fakes::FakeVendor elsewhere;
    // A redirect to another host is not followed; the 302 itself becomes the error's status.
    vendor.inject(Route::result, Reply::redirect(elsewhere.url("/steal"), 302));
    EXPECT_EQ(falErrorOf([&] { direct().fetchResult(job.responseURL, {}); }).status(), 302);
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    // A job's status caught in a loop is asked again while the job lasts, each ask
    // following five redirects at most.
    retry = clock.on({});
    const std::size_t before = vendor.requests(Route::status).size();
    // A million injected redirects is more than the whole job can ask for.
    vendor.inject(Route::status, Reply::redirect(job.statusURL + "?again", 302), 1000000);
    EXPECT_EQ(falErrorOf([&] { direct().waitForCompletion(job.statusURL, {}, {}); }).status(), 302);
    const std::size_t asked = vendor.requests(Route::status).size() - before;
    // Over six means the status was asked more than once; a multiple of six means each ask stopped
    // after five redirects.
    EXPECT_GT(asked, 6u);
    EXPECT_EQ(asked % 6, 0u) << "each ask: the first answer and five redirects";
    // Removes the redirects still queued on the status route.
    vendor.clearInjected(Route::status);
}

TEST_F(CloudTest, SubmitAnswerThatIsNotJsonPassesTheReadersErrorInWords)
{
    // A web page where JSON is expected: the decoder's error passes through, with its position in
    // words.
    vendor.inject(Route::submit, Reply::text("<html>gateway</html>"));
    try {
        direct().submit("workflows/x/y", Json::object(), {});
        FAIL() << "accepted";
    } catch (const json::DecodeError& e) {
        EXPECT_STREQ(e.what(), "The generation service answered with something that is not JSON (expected a JSON "
                               "value at line 1, column 1).");
    }
}

TEST_F(CloudTest, InputThatCannotBeWrittenIsNeverSent)
{
    // NaN and an invalid UTF-8 string cannot be written as JSON, so encoding fails before anything
    // is sent.
    EXPECT_THROW(direct().submit("workflows/x/y", Json{{"n", std::nan("")}}, {}), json::EncodeError);
    EXPECT_THROW(direct().submit("workflows/x/y", Json{{"s", "\xff"}}, {}), json::EncodeError);
    EXPECT_EQ(vendor.requestCount(), 0u);
}

TEST_F(CloudTest, EmptyKeyClientSendsNoAuthorizationOnStatusAndResult)
{
    // An empty key cannot submit (see EmptyKey above), so a keyed client submits and this one
    // polls and fetches.
    const FalClient client = direct("");
    vendor.scriptNextJob({});
    const auto job = direct().submit("workflows/x/y", Json::object(), {});
    client.waitForCompletion(job.statusURL, {}, {});
    client.fetchResult(job.responseURL, {});
    const auto log = vendor.requests();
    ASSERT_EQ(log.size(), 3u);
    // The status and result requests carry no Authorization header at all, not even an empty one.
    EXPECT_EQ(log[1].header("Authorization"), std::nullopt);
    EXPECT_EQ(log[2].header("Authorization"), std::nullopt);
}

// The key travels only to the vendor: addresses on any other host are refused
// before anything is sent to them.
TEST_F(CloudTest, QueueAddressesOnAnotherHostAreRefusedWithoutSending)
{
    FakeVendor elsewhere;
    // The vendor's answer now points its queue addresses at another server.
    vendor.setQueueAddressBase(elsewhere.baseURL());
    const FalClient client = direct();
    // Submit treats an answer with foreign addresses as malformed.
    EXPECT_EQ(falErrorOf([&] { client.submit("workflows/x/y", Json::object(), {}); }), FalError::malformedResponse());

    const std::string foreign = elsewhere.url("/workflows/x/y/requests/req-1");
    EXPECT_EQ(falErrorOf([&] { client.waitForCompletion(foreign + "/status", {}, {}); }),
              FalError::malformedResponse());
    EXPECT_EQ(falErrorOf([&] { client.fetchResult(foreign, {}); }), FalError::malformedResponse());
    // The other server was never contacted.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST_F(CloudTest, ResultThatIsNotAnObjectIsEmpty)
{
    // Text that is not JSON, a list and an empty body all come back as an empty object, with no
    // error.
    for (const Reply& answer : {Reply::text("not json"), Reply::json(Json::array({1})), Reply::text("")}) {
        vendor.scriptNextJob({.result = answer});
        const FalClient client = direct();
        const auto job = client.submit("workflows/x/y", Json::object(), {});
        EXPECT_EQ(client.fetchResult(job.responseURL, {}), Json::object()) << answer.body;
    }
}

TEST_F(CloudTest, RelayCarriesNoKeyAndRewritesQueueAddresses)
{
    // The answer names the real queue host; the relay client must move these addresses onto the
    // relay.
    vendor.setQueueAddressBase("https://queue.fal.run");
    const FalClient client = relay();
    const auto job = client.submit("workflows/x/y", Json{{"a", 1}}, {});
    // The relay's /api/fal prefix replaces the queue host, and the rest of the path is kept.
    EXPECT_EQ(job.statusURL, vendor.url("/api/fal/workflows/x/y/requests/req-1/status"));
    EXPECT_EQ(job.responseURL, vendor.url("/api/fal/workflows/x/y/requests/req-1"));
    client.waitForCompletion(job.statusURL, {}, {});
    client.fetchResult(job.responseURL, {});

    const auto log = vendor.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].path, "/api/fal/workflows/x/y");
    EXPECT_EQ(log[1].path, "/api/fal/workflows/x/y/requests/req-1/status");
    EXPECT_EQ(log[1].query, "logs=1");
    EXPECT_EQ(log[2].path, "/api/fal/workflows/x/y/requests/req-1");
    // Through the relay, no request carries a key.
    for (const auto& request : log)
        EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

struct AddressCase {
    const char* relay;
    const char* queue;
    const char* expected;
};

TEST(ProxiedURL, PutsQueueAddressesOnTheRelay)
{
    // The relay's scheme, user, port and path prefix are kept, and the relay's own query is
    // dropped. The queue address's path and query are appended. When either address cannot be
    // parsed as absolute, the queue address comes back unchanged.
    const AddressCase cases[] = {
        {"https://relay.example/api/fal", "https://queue.fal.run/a/b/status?x=1&y=%20",
         "https://relay.example/api/fal/a/b/status?x=1&y=%20"},
        {"https://relay.example/api/fal?token=1", "https://queue.fal.run/a", "https://relay.example/api/fal/a"},
        {"https://u:p@relay.example:8443/r", "https://queue.fal.run/a?q", "https://u:p@relay.example:8443/r/a?q"},
        {"https://relay.example", "https://queue.fal.run/a/b", "https://relay.example/a/b"},
        {"https://relay.example/api/fal", "not an address", "not an address"},
        {"relay", "https://queue.fal.run/a", "https://queue.fal.run/a"},
    };
    for (const auto& c : cases) {
        const FalClient client(FalClient::Transport::serviceProxy(c.relay), sharedHttpClient(), 1.5);
        EXPECT_EQ(client.proxiedURL(c.queue), c.expected) << c.relay << " + " << c.queue;
    }
    // A direct client returns queue addresses as they are.
    const FalClient directClient(FalClient::Transport::direct(kGoodKey), sharedHttpClient(), 1.5);
    EXPECT_EQ(directClient.proxiedURL("https://queue.fal.run/a?b"), "https://queue.fal.run/a?b");
}

TEST(StatusURL, AddsTheLogsItem)
{
    // logs=1 is appended even when logs is already there. "::" is not an address, so it is
    // returned unchanged.
    EXPECT_EQ(FalClient::statusURL("https://q.example/a/status"), "https://q.example/a/status?logs=1");
    EXPECT_EQ(FalClient::statusURL("https://q.example/a?logs=0"), "https://q.example/a?logs=0&logs=1");
    EXPECT_EQ(FalClient::statusURL("::"), "::");
}

TEST(MakeRequest, SendsTheKeyOnlyToVendorHostsOverASecureLine)
{
    // Whitespace around the key is trimmed before it goes into the header.
    const FalClient production(FalClient::Transport::direct(std::string(" ") + kGoodKey + "\n"), sharedHttpClient(),
                               1.5);
    const std::string header = std::string("Key ") + kGoodKey;
    // Only https on the vendor's hosts, matched case-insensitively on the default port, gets the
    // key. Plain http, another port, a longer host ending, a media host and loopback do not.
    const std::pair<const char*, bool> cases[] = {
        {"https://queue.fal.run/workflows/x/requests/1/status", true},
        {"https://QUEUE.fal.run/x", true},
        {"https://rest.alpha.fal.ai/storage/auth/token", true},
        {"http://queue.fal.run/x", false},
        {"https://queue.fal.run:8443/x", false},
        {"https://queue.fal.run.evil.example/x", false},
        {"https://fal.media/image.png", false},
        {"http://127.0.0.1:8080/x", false},
    };
    for (const auto& [address, carriesKey] : cases) {
        const HttpRequest request = production.makeRequest(address);
        // Every request, keyed or not, has a 60-second timeout, a 300-second overall deadline and
        // a minimum transfer speed.
        EXPECT_EQ(request.timeout, std::chrono::seconds(60));
        EXPECT_EQ(request.deadline, std::chrono::seconds(300)) << "a status answer that drips must end";
        EXPECT_GT(request.lowSpeedBytesPerSecond, 1u);
        // The key header is expected as the first header.
        const bool hasKey = !request.headers.empty() && request.headers[0].second == header;
        EXPECT_EQ(hasKey, carriesKey) << address;
    }
    const FalClient proxied(FalClient::Transport::serviceProxy("https://relay.example/api/fal"), sharedHttpClient(),
                            1.5);
    // A proxied client sends no headers at all.
    EXPECT_TRUE(proxied.makeRequest("https://queue.fal.run/x").headers.empty());
}

TEST(PollInterval, MustBeFiniteAndNotNegative)
{
    // Negative, NaN and infinite poll intervals are rejected when the client is built.
    for (const double bad : {-0.1, std::nan(""), HUGE_VAL})
        EXPECT_THROW(FalClient(FalClient::Transport::direct(""), sharedHttpClient(), bad), std::invalid_argument);
}

TEST(FirstImageURL, FindsTheFirstAddressThatLooksLikeAnImage)
{
    // The scheme must be lowercase https. A plain host qualifies by an image extension in its path
    // or query, in any case. Vendor hosts qualify without one. A member named "images" is searched
    // before "url", and lists and nested values are searched in order.
    const std::pair<Json, std::optional<std::string>> cases[] = {
        {Json{{"images", {{{"url", "https://cdn.example/a.png"}}}}}, "https://cdn.example/a.png"},
        {Json{{"images", {{{"url", "HTTPS://cdn.example/a.png"}}}}}, std::nullopt},
        {Json{{"image", {{"url", "https://v3.fal.media/files/abc"}}}}, "https://v3.fal.media/files/abc"},
        {Json{{"url", "https://x.example/get?name=a.WEBP"}}, "https://x.example/get?name=a.WEBP"},
        {Json{{"url", "https://x.example/page"}}, std::nullopt},
        {Json{{"images", Json::array()}, {"url", "https://x.example/b.jpg"}}, "https://x.example/b.jpg"},
        {Json{{"images", {"https://x.example/first.jpeg"}}, {"url", "https://x.example/second.png"}},
         "https://x.example/first.jpeg"},
        {Json{{"data", {{"nested", {1, true, nullptr, "https://run.fal.run/out"}}}}}, "https://run.fal.run/out"},
        {Json::array({Json::object(), "ftp://x.example/a.png", "https://x.example/c.png"}), "https://x.example/c.png"},
        {Json(42), std::nullopt},
        {Json::array(), std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(FalClient::firstImageURL(value), expected) << value.dump();
}

TEST(FirstImageURL, SearchesEachMemberOnceAndStopsAtTheDepthLimit)
{
    // Visiting "image" twice per level would take 2^60 steps here.
    const auto nested = [](int levels, Json inner) {
        // Each level holds "image" and "other", so searching "image" twice per level would take
        // 2^60 steps at 60 levels.
        for (int i = 0; i < levels; ++i)
            inner = Json{{"image", inner}, {"other", i}};
        return inner;
    };
    EXPECT_EQ(FalClient::firstImageURL(nested(60, Json::object())), std::nullopt);
    EXPECT_EQ(FalClient::firstImageURL(nested(60, "https://x.example/deep.png")), "https://x.example/deep.png");
    // Five levels past json::kMaxDepth, the address is not reached and nothing is found.
    EXPECT_EQ(FalClient::firstImageURL(nested(json::kMaxDepth + 5, "https://x.example/deep.png")), std::nullopt);
    // "images" that is not a list is still searched, in its place among the members.
    EXPECT_EQ(FalClient::firstImageURL(Json{{"images", {{"url", "https://x.example/a.png"}}}}),
              "https://x.example/a.png");
}

TEST(FalErrorText, IsTheSentenceTheUserSees)
{
    // The exact sentence each FalError shows.
    const std::pair<FalError, const char*> cases[] = {
        {FalError::badURL("x y"), "Invalid URL: x y"},
        {FalError::http(404, "gone"), "Generation error 404: gone"},
        {FalError::jobFailed("FAILED"), "Generation failed (FAILED)."},
        {FalError::missingAPIKey(), "Connect your fal.ai API key in Settings before using cloud generation."},
        {FalError::unauthorized(), "The generation service rejected the request."},
        {FalError::malformedResponse(), "Unexpected response from the generation service."},
        {FalError::noImageInResponse(), "No image was returned."},
        {FalError::timedOut(), "The generation job timed out."},
    };
    for (const auto& [error, text] : cases)
        EXPECT_STREQ(error.what(), text);
}

TEST(FalEndpointsTest, AcceptsLoopbackHttpOnlyInATestSetup)
{
    // loopback marks these endpoints as a test setup; notTest is the same endpoints with that mark
    // cleared.
    const FalEndpoints test = FalEndpoints::loopback("http://127.0.0.1:4000");
    FalEndpoints notTest = test;
    notTest.isTest = false;
    EXPECT_TRUE(test.isVendorAddress("http://127.0.0.1:4000/x"));
    EXPECT_FALSE(test.isVendorAddress("http://127.0.0.1:4001/x"));
    EXPECT_FALSE(test.isVendorAddress("http://localhost:4000/x"));
    EXPECT_FALSE(notTest.isVendorAddress("http://127.0.0.1:4000/x"));
    // In a test setup, plain http to localhost counts as secure, but http elsewhere does not;
    // outside one, only https does.
    EXPECT_TRUE(test.isSecureAddress("http://localhost:9/x"));
    EXPECT_FALSE(test.isSecureAddress("http://cdn.example/x.png"));
    EXPECT_FALSE(notTest.isSecureAddress("http://127.0.0.1:4000/x"));
    EXPECT_TRUE(notTest.isSecureAddress("https://cdn.example/x.png"));
}

} // namespace
} // namespace vl::testing
