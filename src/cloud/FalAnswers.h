#pragma once

#include "cloud/FalError.h"
#include "cloud/HttpClient.h"
#include "model/Json.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vl::falAnswers {

// The largest answer of the vendor's that is read as JSON; anything bigger is not one of its answers.
inline constexpr std::size_t kMaxJsonAnswerBytes = std::size_t(32) << 20;

// Reads an answer that must be JSON; the reader's error passes on, said in words.
json::Json readJson(const std::string& body);

// Reads an answer that may be anything; what is not a JSON object counts as empty.
json::Json readObjectOrEmpty(const std::string& body);

// The text under key, or nullptr when it is missing or not text.
const std::string* textField(const json::Json& object, const char* key);

// The vendor's own reason in an error body, fit for a sentence: its "detail" when
// that is text, or the messages of a validation list ("prompt: field required"),
// in plain words and cut at a word to about kReasonCharacters; none when the body
// carries neither.
inline constexpr std::size_t kReasonCharacters = 200;
std::optional<std::string> errorReason(const std::string& body);

// Text fit for a sentence: control characters become spaces, runs of white space one
// space, and the ends are trimmed.
std::string plainText(std::string_view text);

// What came back, said in words, when an answer's body is not words to show: "a web
// page" (markup, which goes to the log instead), "nothing" or "something
// unreadable"; none when the body is plain text that can stand in a sentence.
std::optional<std::string> oddBodyInWords(const std::string& body);

// The error an HTTP status outside 200 to 299 stands for: 401 and 403 refuse the key
// (with the vendor's reason when it gave one); any other names the status and what
// the body says: the vendor's reason, its plain text cut to 500 characters, or what
// came back instead of what was `asked` ("the result", "the picture").
FalError refusalOf(const HttpResponse& response, std::string_view asked = "the result");

// What is asked of a job the vendor took, and how a sentence names it ("the result").
enum class JobAsk { status, result, picture };
std::string_view askedInWords(JobAsk asked);

// How one answer to a request of a job reads, once the line did not fail in passing.
// The vendor's last word about the job is thrown: a refusal of the key, or one that
// carries the vendor's reason. Anything else that is not what was asked is asked again
// while the job's time lasts: the vendor saying the job is not done yet (a 202, its
// status word, "Request is still in progress"), a 404 of a result or picture not in
// place yet, a web page or an empty body.
struct JobReading {
    enum class Kind { asked, notDone, notWhatWasAsked };
    Kind kind = Kind::asked;
    std::optional<FalError> said; // what the answer said, when it was not what was asked
};
JobReading readJobAnswer(const HttpResponse& response, JobAsk asked);

} // namespace vl::falAnswers
