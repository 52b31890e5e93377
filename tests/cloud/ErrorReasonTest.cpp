/*
 * Checks how an error answer from the generation service becomes the sentence a user sees.
 * sentenceFor passes a bare status and body through FalClient::validate and returns the text of
 * the FalError it throws. words builds reasons long enough to be cut. A table pins the sentence
 * for each kind of body. Then errorReason's cutting limits are checked on long reasons and bodies.
 * Last, a refusal injected on the fake vendor must reach the FalError thrown by submit and by
 * upload.
 */
#include "CloudTestSupport.h"

#include "cloud/FalAnswers.h"
#include "fakes/VendorReplies.h"
#include "model/Text.h"

#include <string>

namespace vl::testing {
namespace {

using fakes::Reply;
using fakes::Route;

// Fixed opening of every 401 and 403 sentence; when a reason is found, it follows after one space.
const std::string kRejected = "The generation service rejected the request.";

// The response carries only a status and a body, so validate judges nothing else. A status that
// passes returns "(accepted)", so a case that should fail shows up as a plain mismatch.
std::string sentenceFor(long status, const std::string& body)
{
    HttpResponse response;
    response.status = status;
    response.body = body;
    try {
        FalClient::validate(response);
    } catch (const FalError& error) {
        return error.what();
    }
    return "(accepted)";
}

// Joins `count` copies with single spaces: 3 gives "balance balance balance", and 100 gives 799
// characters.
std::string words(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? " " : "") + std::string("balance");
    return text;
}

TEST(VendorReason, ReachesTheSentenceInPlainWords)
{
    const std::string locked = "User is locked. Reason: Exhausted balance. Top up your balance at fal.ai/dashboard/billing.";
    // Each entry is ((status, body), sentence). A 401 or 403 keeps a reason and adds a full stop
    // where it lacks one. A list of strings is joined with "; ". A 422 list of objects gives each
    // entry's location after its leading "body", dot-joined, then ": msg". Entries without a
    // message are dropped. The cases also pin that control characters turn into spaces and
    // trailing ones vanish.
    const std::pair<std::pair<long, std::string>, std::string> cases[] = {
        {{403, R"({"detail":"User is locked. Reason: Exhausted balance. Top up your balance at fal.ai/dashboard/billing."})"},
         kRejected + " " + locked},
        {{401, ""}, kRejected},
        {{401, R"({"detail":"Invalid key"})"}, kRejected + " Invalid key."},
        {{401, "<html><body>Unauthorized</body></html>"}, kRejected},
        {{403, R"({"detail":["not", "text"]})"}, kRejected + " not; text."},
        {{422,
          R"({"detail":[{"loc":["body","prompt"],"msg":"field required","type":"value_error.missing"},)"
          R"({"loc":["body","image_urls",0],"msg":"invalid url","type":"value_error"}]})"},
         "Generation error 422: prompt: field required; image_urls.0: invalid url"},
        {{422, R"({"detail":[{"msg":"no location"},{"loc":["body"],"msg":"bad body"},{"type":"no message"}]})"},
         "Generation error 422: no location; body: bad body"},
        {{404, R"({"detail":"Request not found"})"}, "Generation error 404: Request not found"},
        {{500, "{\"detail\":\"line one\\nline\\ttwo\\u0007\"}"}, "Generation error 500: line one line two"},
        // No reason in the body: the body itself, as before.
        {{500, R"({"error":"boom"})"}, R"(Generation error 500: {"error":"boom"})"},
        {{500, R"({"detail":{"nested":1}})"}, R"(Generation error 500: {"detail":{"nested":1}})"},
        // What is not words to show is said in words: a proxy's page, bytes, nothing.
        {{502, "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n</html>\r\n"},
         "Generation error 502: the service answered with a web page instead of the result."},
        {{503, "  <!DOCTYPE html><p>busy"}, "Generation error 503: the service answered with a web page instead of the result."},
        {{500, fakes::FakeVendor::pngBytes()},
         "Generation error 500: the service answered with something unreadable instead of the result."},
        {{500, " \r\n"}, "Generation error 500: the service answered with nothing instead of the result."},
        {{500, "a < b and c > d"}, "Generation error 500: a < b and c > d"},
        {{500, std::string("a\0b\x1b[31mc", 9)}, "Generation error 500: a b [31mc"},
    };
    // Traces only the first 60 bytes of the body, so a PNG or 80000-byte body does not flood the
    // failure output.
    for (const auto& [answer, sentence] : cases) {
        SCOPED_TRACE(answer.second.substr(0, 60));
        EXPECT_EQ(sentenceFor(answer.first, answer.second), sentence);
    }
}

TEST(VendorReason, LongReasonsAreCutAtAWordAndLongBodiesAtTheirLimit)
{
    // A reason longer than reads well: whole words, then an ellipsis.
    const std::string long_ = words(100);
    // value() throws when no reason is found, which fails the test.
    const std::string reason = falAnswers::errorReason(R"({"detail":")" + long_ + R"("})").value();
    EXPECT_TRUE(reason.ends_with("balance\u2026")) << reason;
    // The upper bound allows one extra character for the ellipsis. The lower bound keeps the cut
    // from dropping more than half of what may be shown.
    EXPECT_LE(text::characterCount(reason), falAnswers::kReasonCharacters + 1);
    EXPECT_GT(text::characterCount(reason), falAnswers::kReasonCharacters / 2);
    EXPECT_EQ(std::string(FalError::unauthorized(reason).what()), kRejected + " " + reason);

    // One endless word is cut where it must be.
    const std::string endless(1000, 'x');
    // A word with no space to cut at is cut at exactly kReasonCharacters, then the ellipsis is
    // added.
    EXPECT_EQ(falAnswers::errorReason(R"({"detail":")" + endless + R"("})"),
              std::string(falAnswers::kReasonCharacters, 'x') + "\u2026");

    // A huge body that is not the vendor's error: its first 500 characters, on one line.
    std::string huge;
    // 20000 lines of "row\n" make an 80000-byte body, with no "detail" member to take a reason
    // from.
    for (int i = 0; i < 20000; ++i)
        huge += "row\n";
    const std::string sentence = sentenceFor(503, huge);
    EXPECT_EQ(sentence.find('\n'), std::string::npos);
    // The body is cut to 500 characters, and no newline may remain in the sentence.
    EXPECT_EQ(text::characterCount(sentence), std::string("Generation error 503: ").size() + 500);
}

// The vendor's own words reach whoever shows the error, whichever request met it.
TEST_F(CloudTest, ARefusalCarriesTheVendorsReason)
{
    const std::string locked = "User is locked. Reason: Exhausted balance. Top up your balance at fal.ai/dashboard/billing.";
    // The same vendor words reach the caller through the submit route and, below, through the
    // storage-token request that upload makes.
    vendor.inject(Route::submit, fakes::replies::refusal(403, locked));
    EXPECT_EQ(falErrorOf([&] { direct().submit("workflows/x/y", json::Json::object(), {}); }),
              FalError::unauthorized(locked));
    vendor.inject(Route::storageToken, fakes::replies::refusal(401, locked));
    EXPECT_EQ(falErrorOf([&] { direct().upload("x", "a.png", "image/png", {}); }), FalError::unauthorized(locked));
}

} // namespace
} // namespace vl::testing
