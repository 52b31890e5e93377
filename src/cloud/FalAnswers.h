#pragma once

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

} // namespace vl::falAnswers
