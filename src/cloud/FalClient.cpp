#include "cloud/FalClient.h"

#include "cloud/FalAnswers.h"
#include "cloud/FalKeyStore.h"
#include "cloud/Url.h"
#include "model/Cancellation.h"
#include "model/Text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace vl {

using json::Json;
using falAnswers::kMaxJsonAnswerBytes;
using falAnswers::readJson;
using falAnswers::readObjectOrEmpty;
using falAnswers::textField;

namespace {

// A whole queue request's limit: its answer is small.
constexpr std::chrono::seconds kJsonRequestDeadline{300};

// Writes an input object; non-finite numbers and broken UTF-8 cannot go on the wire.
std::string encodeInput(const Json& input)
{
    if (!input.is_object())
        throw json::EncodeError("the workflow input is not a JSON object");
    std::function<void(const Json&)> check = [&](const Json& value) {
        if (value.is_number_float() && !std::isfinite(value.get<double>()))
            throw json::EncodeError("the workflow input holds a number that is not finite");
        if (value.is_structured())
            for (const auto& element : value)
                check(element);
    };
    check(input);
    try {
        return input.dump();
    } catch (const nlohmann::json::exception& error) {
        throw json::EncodeError(std::string("the workflow input cannot be written as JSON: ") + error.what());
    }
}

// Pauses; a stop request ends the pause at once.
void pause(std::chrono::nanoseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    throwIfCancelled(stop);
}

} // namespace

std::chrono::milliseconds FalRetrySchedule::pauseAfter(int failures,
                                                       std::optional<std::chrono::seconds> retryAfter) const
{
    auto wait = firstPause;
    for (int i = 1; i < failures && wait < longestPause; ++i)
        wait *= 2;
    wait = std::min(wait, longestPause);
    // The vendor may ask for a longer pause, never a shorter one: "0" or a date already
    // past would otherwise ask again at once, again and again.
    if (retryAfter)
        wait = std::max(wait, std::min(std::chrono::milliseconds(*retryAfter), longestPause));
    return wait;
}

FalClient::FalClient(Transport transport, HttpClient& session, double pollInterval, FalEndpoints endpoints,
                     RetrySchedule retry)
    : transport_(std::move(transport)), session_(&session), pollInterval_(pollInterval),
      endpoints_(std::move(endpoints)), retry_(std::move(retry))
{
    if (!std::isfinite(pollInterval) || pollInterval < 0)
        throw std::invalid_argument("poll interval must be finite and not negative");
}

HttpRequest FalClient::makeRequest(std::string_view address) const
{
    HttpRequest request;
    request.url = std::string(address);
    request.timeout = std::chrono::seconds(60);
    request.deadline = kJsonRequestDeadline;
    request.maxResponseBytes = kMaxJsonAnswerBytes;
    // The key goes only to the vendor's own hosts over a secure line, and only in
    // its well-formed shape, so nothing else can ride along in the header.
    if (transport_.isDirect() && endpoints_.isVendorAddress(address)) {
        if (const auto key = FalKeyStore::normalizedKey(transport_.apiKey()))
            request.headers.emplace_back("Authorization", "Key " + *key);
    }
    return request;
}

std::string FalClient::statusURL(std::string_view address)
{
    return url::appendQueryItem(address, "logs", "1").value_or(std::string(address));
}

std::string FalClient::proxiedURL(std::string_view address) const
{
    if (transport_.isDirect())
        return std::string(address);
    const auto relay = url::parse(transport_.relayURL());
    const auto queue = url::parse(address);
    if (!relay || !queue)
        return std::string(address);
    url::Parts rewritten = *relay;
    rewritten.path = (relay->path == "/" ? std::string() : relay->path) + queue->path;
    rewritten.query = queue->query;
    rewritten.fragment.reset();
    return url::build(rewritten).value_or(std::string(address));
}

void FalClient::validate(const HttpResponse& response)
{
    if (response.status <= 0 || (response.status >= 200 && response.status <= 299))
        return;
    // The vendor's own reason, when its body gives one, says more than any status.
    const auto reason = falAnswers::errorReason(response.body);
    if (response.status == 401 || response.status == 403)
        throw FalError::unauthorized(reason.value_or(std::string()));
    if (reason)
        throw FalError::http(static_cast<int>(response.status), *reason);
    const std::string body = text::isValidUtf8(response.body) ? falAnswers::plainText(response.body) : std::string();
    throw FalError::http(static_cast<int>(response.status), text::cutToCharacters(body, 500));
}

bool FalClient::looksLikeImageURL(std::string_view text, const FalEndpoints& endpoints)
{
    if (!text.starts_with("http"))
        return false;
    const std::string lower = text::asciiLower(text);
    for (const std::string_view needle : {std::string_view(endpoints.mediaDomain), std::string_view(endpoints.runDomain), std::string_view(".png"),
                                          std::string_view(".jpg"), std::string_view(".jpeg"),
                                          std::string_view(".webp")})
        if (lower.find(needle) != std::string::npos)
            return true;
    return false;
}

namespace {

std::optional<std::string> searchImageURL(const Json& value, const FalEndpoints& endpoints, int depth)
{
    if (depth > json::kMaxDepth)
        return std::nullopt;
    if (value.is_object()) {
        // Each member is searched once: "images" and "image" first, then the rest in order.
        const auto images = value.find("images");
        const bool imagesSearched = images != value.end() && images->is_array();
        if (imagesSearched)
            if (auto hit = searchImageURL(*images, endpoints, depth + 1))
                return hit;
        const auto image = value.find("image");
        if (image != value.end())
            if (auto hit = searchImageURL(*image, endpoints, depth + 1))
                return hit;
        if (const auto* address = textField(value, "url"); address && FalClient::looksLikeImageURL(*address, endpoints))
            return *address;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it == image || (imagesSearched && it == images))
                continue;
            if (auto hit = searchImageURL(*it, endpoints, depth + 1))
                return hit;
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        for (const auto& element : value)
            if (auto hit = searchImageURL(element, endpoints, depth + 1))
                return hit;
        return std::nullopt;
    }
    if (value.is_string() && FalClient::looksLikeImageURL(value.get_ref<const std::string&>(), endpoints))
        return value.get<std::string>();
    return std::nullopt;
}

} // namespace

std::optional<std::string> FalClient::firstImageURL(const Json& value, const FalEndpoints& endpoints)
{
    return searchImageURL(value, endpoints, 0);
}

// One try of a request: its answer when that passed the check, or else the passing
// failure it met, to be tried again; every other failure is thrown.
struct FalClient::Try {
    std::optional<HttpResponse> answer;
    std::exception_ptr failure;
    std::optional<std::chrono::seconds> retryAfter; // what the vendor asked us to wait
    bool notTaken = false;                          // 429: the vendor took nothing
};

namespace {

// Answers that say "not now" rather than "no": a proxy or the vendor in passing trouble.
bool passingStatus(long status)
{
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

} // namespace

FalClient::Try FalClient::tryOnce(const HttpRequest& request, std::stop_token stop) const
{
    // A redirect is followed only over a secure line to where the request already
    // went, or from one vendor host to another: whatever the request carries (the
    // key, a storage token) never reaches any other host.
    const bool fromVendor = endpoints_.isVendorAddress(request.url);
    const auto mayFollow = [&](std::string_view target) {
        return endpoints_.isSecureAddress(target)
            && (sameOrigin(request.url, target) || (fromVendor && endpoints_.isVendorAddress(target)));
    };
    Try result;
    HttpResponse response;
    try {
        response = request.followRedirects ? session_->perform(request, stop)
                                           : performFollowingRedirects(*session_, request, mayFollow, stop);
    } catch (const HttpError& error) {
        // An answer too big to be one of the vendor's is not one of the vendor's.
        if (error.kind() == HttpError::Kind::tooLarge && request.maxResponseBytes == kMaxJsonAnswerBytes)
            throw FalError::malformedResponse();
        if (error.kind() != HttpError::Kind::transport && error.kind() != HttpError::Kind::timedOut)
            throw;
        result.failure = std::current_exception();
        return result;
    }
    if (passingStatus(response.status)) {
        try {
            validate(response);
        } catch (const FalError&) {
            result.failure = std::current_exception();
        }
        result.retryAfter = response.retryAfter(std::chrono::system_clock::now());
        result.notTaken = response.status == 429;
        return result;
    }
    validate(response);
    result.answer = std::move(response);
    return result;
}

// One spell of passing failures of a request: tells the schedule's notice before each
// pause once the spell has lasted (or will have, by the next try) longer than a few
// seconds, and tells it the spell is over when it ends, however it ends.
class FalClient::Silence {
public:
    explicit Silence(const RetrySchedule& schedule) : schedule_(schedule) {}
    ~Silence() { end(); }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

    // A try that began at `tried` failed in passing; the next one follows `pause`.
    void failed(std::chrono::steady_clock::time_point tried, std::chrono::milliseconds pause)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!began_)
            began_ = tried;
        const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - *began_);
        if (silent + pause < schedule_.noticeAfter)
            return;
        long_ = true;
        if (schedule_.notice) {
            shown_ = true;
            schedule_.notice(RetrySchedule::Waiting{silent, pause});
        }
    }

    // A try was answered.
    void end()
    {
        began_.reset();
        long_ = false;
        if (std::exchange(shown_, false))
            schedule_.notice(std::nullopt);
    }

    // What to give up with: after a long spell, how long the vendor did not answer and
    // what it said last; after a short one, the failure itself.
    std::exception_ptr givingUp(std::exception_ptr failure) const
    {
        if (!long_ || !began_)
            return failure;
        std::string last;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            last = error.what();
        } catch (...) {
            return failure;
        }
        const auto silent = std::chrono::steady_clock::now() - *began_;
        return std::make_exception_ptr(
            FalError::notAnswering(std::chrono::duration_cast<std::chrono::seconds>(silent).count(), std::move(last)));
    }

private:
    const RetrySchedule& schedule_;
    std::optional<std::chrono::steady_clock::time_point> began_;
    bool long_ = false;  // the spell lasted longer than the schedule's noticeAfter
    bool shown_ = false; // the notice was told of it
};

HttpResponse FalClient::send(HttpRequest request, std::stop_token stop, Repeat repeat) const
{
    using std::chrono::seconds;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = request.deadline;
    const auto left = [&] { return deadline - (std::chrono::steady_clock::now() - started); };
    Silence silence(retry_);
    for (int failures = 1;; ++failures) {
        const auto tried = std::chrono::steady_clock::now();
        Try attempt = tryOnce(request, stop);
        if (attempt.answer)
            return std::move(*attempt.answer);
        const auto wait = retry_.pauseAfter(failures, attempt.retryAfter);
        // A few tries, all within the deadline the request itself has: the next gets
        // what remains of it after the pause, at least a second.
        const bool again = (repeat == Repeat::afterPassingFailure || attempt.notTaken) && failures < retry_.tries
            && left() - wait >= seconds(1);
        if (!again)
            std::rethrow_exception(silence.givingUp(attempt.failure));
        silence.failed(tried, wait);
        retryPause(wait, stop);
        const auto remaining = std::chrono::duration_cast<seconds>(left());
        if (remaining < seconds(1))
            std::rethrow_exception(silence.givingUp(attempt.failure));
        request.deadline = remaining;
    }
}

std::string FalClient::waitingText(const RetrySchedule::Waiting& waiting)
{
    const auto seconds = std::max<long long>(std::chrono::ceil<std::chrono::seconds>(waiting.nextTry).count(), 1);
    return "The generation service is not answering \u2014 trying again in " + std::to_string(seconds) + " s";
}

void FalClient::retryPause(std::chrono::milliseconds duration, std::stop_token stop) const
{
    if (retry_.wait)
        retry_.wait(duration, stop);
    else
        pause(duration, stop);
    throwIfCancelled(stop);
}

void FalClient::requireVendorAddress(std::string_view address) const
{
    // With our key on board, an address on any other host is not the vendor's answer.
    if (transport_.isDirect() && !endpoints_.isVendorAddress(address))
        throw FalError::malformedResponse();
}

FalClient::SubmitResponse FalClient::submit(std::string_view path, const Json& input, std::stop_token stop) const
{
    if (transport_.isDirect() && !FalKeyStore::normalizedKey(transport_.apiKey()))
        throw FalError::missingAPIKey();

    const std::string& base = transport_.isDirect() ? endpoints_.queueBaseURL : transport_.relayURL();
    const std::string address = base + "/" + std::string(path);
    if (!url::parse(address) || (transport_.isDirect() && !endpoints_.isVendorAddress(address)))
        throw FalError::badURL(std::string(path));

    HttpRequest request = makeRequest(address);
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = encodeInput(input);
    throwIfCancelled(stop);

    // A submit that may have started a job is never sent again: only a 429 says it did not.
    const HttpResponse response = send(std::move(request), stop, Repeat::whenNotTaken);
    const Json answer = readJson(response.body);
    if (!answer.is_object())
        throw FalError::malformedResponse();
    const auto* requestID = textField(answer, "request_id");
    const auto* status = textField(answer, "status_url");
    const auto* result = textField(answer, "response_url");
    if (!requestID || !status || !result || !url::parse(*status) || !url::parse(*result))
        throw FalError::malformedResponse();
    requireVendorAddress(*status);
    requireVendorAddress(*result);
    if (transport_.isDirect())
        return {*requestID, *status, *result};
    return {*requestID, proxiedURL(*status), proxiedURL(*result)};
}

void FalClient::waitForCompletion(std::string_view statusAddress, const StatusCallback& onStatus,
                                  std::stop_token stop) const
{
    if (const std::exception_ptr unread = followStatus(statusAddress, onStatus, stop))
        std::rethrow_exception(unread);
}

std::exception_ptr FalClient::followStatus(std::string_view statusAddress, const StatusCallback& onStatus,
                                           std::stop_token stop) const
{
    requireVendorAddress(statusAddress);
    const auto interval = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(pollInterval_ * 1e9)));
    // The job runs on, and is billed, whether or not we can read its status for a
    // while: a status that cannot be read is asked for again, a few times at least and
    // then for as long in time as the job itself is followed. Only answered polls
    // count against the job's number of polls.
    const auto started = std::chrono::steady_clock::now();
    const auto jobDeadline = interval * kMaxStatusRequests;
    // Never asked sooner than a poll that was answered would be.
    const auto shortest = std::chrono::ceil<std::chrono::milliseconds>(interval);
    int failures = 0;
    Silence silence(retry_);
    for (int answered = 0;;) {
        throwIfCancelled(stop);
        const auto tried = std::chrono::steady_clock::now();
        Try reading = tryOnce(makeRequest(statusURL(statusAddress)), stop);
        if (!reading.answer) {
            ++failures;
            const auto wait = std::max(retry_.pauseAfter(failures, reading.retryAfter), shortest);
            if (failures >= retry_.tries && std::chrono::steady_clock::now() - started + wait >= jobDeadline)
                return silence.givingUp(reading.failure);
            silence.failed(tried, wait);
            retryPause(wait, stop);
            continue;
        }
        failures = 0;
        silence.end();
        const Json answer = readObjectOrEmpty(reading.answer->body);

        StatusUpdate update;
        const auto* status = textField(answer, "status");
        update.status = status ? *status : "IN_PROGRESS";
        if (const auto logs = answer.find("logs"); logs != answer.end() && logs->is_array()) {
            bool allObjects = true;
            for (const auto& entry : *logs)
                allObjects = allObjects && entry.is_object();
            if (allObjects)
                for (const auto& entry : *logs)
                    if (const auto* message = textField(entry, "message"))
                        update.logs.push_back(*message);
        }
        if (const auto position = answer.find("queue_position");
            position != answer.end() && position->is_number_integer()
            && (position->is_number_unsigned() ? position->get<std::uint64_t>() <= INT64_MAX : true))
            update.queuePosition = position->get<std::int64_t>();
        if (onStatus)
            onStatus(update);

        if (update.status == "COMPLETED")
            return nullptr;
        if (update.status != "IN_QUEUE" && update.status != "IN_PROGRESS")
            throw FalError::jobFailed(update.status);

        pause(interval, stop);
        if (++answered == kMaxStatusRequests)
            throw FalError::timedOut();
    }
}

Json FalClient::followJob(const SubmitResponse& job, const StatusCallback& onStatus, std::stop_token stop) const
{
    const std::exception_ptr unread = followStatus(job.statusURL, onStatus, stop);
    if (!unread)
        return fetchResult(job.responseURL, stop);
    // Asked once: an answer that is a result means the job is done (a job still
    // running answers with a refusal or its status), any other answer leaves the
    // failure the status gave.
    requireVendorAddress(job.responseURL);
    std::optional<Json> result;
    try {
        Try asked = tryOnce(makeRequest(job.responseURL), stop);
        if (asked.answer && asked.answer->status != 202) {
            Json answer = readObjectOrEmpty(asked.answer->body);
            const auto* word = textField(answer, "status");
            if (!answer.empty() && !(word && (*word == "IN_QUEUE" || *word == "IN_PROGRESS")))
                result = std::move(answer);
        }
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
    }
    throwIfCancelled(stop);
    if (!result)
        std::rethrow_exception(unread);
    return std::move(*result);
}

Json FalClient::fetchResult(std::string_view responseURL, std::stop_token stop) const
{
    requireVendorAddress(responseURL);
    throwIfCancelled(stop);
    const HttpResponse response = send(makeRequest(responseURL), stop);
    return readObjectOrEmpty(response.body);
}

std::string FalClient::runImageURLsWorkflow(std::string_view path, const std::vector<std::string>& imageURLs,
                                            const StatusCallback& onStatus, std::stop_token stop) const
{
    const SubmitResponse job = submit(path, imageURLsInput(imageURLs), stop);
    const Json result = followJob(job, onStatus, stop);
    auto image = firstImageURL(result, endpoints_);
    if (!image)
        throw FalError::noImageInResponse();
    return *image;
}

Json FalClient::runTranscriptionWorkflow(std::string_view path, std::string_view audioURL,
                                         const StatusCallback& onStatus, std::stop_token stop) const
{
    const SubmitResponse job = submit(path, transcriptionInput(audioURL), stop);
    return followJob(job, onStatus, stop);
}

FalClient::ElementResult FalClient::runElementWorkflow(std::string_view path, std::string_view shotPlan,
                                                       std::string_view elementID, const StatusCallback& onStatus,
                                                       std::stop_token stop) const
{
    const SubmitResponse job = submit(path, elementInput(shotPlan, elementID), stop);
    const Json result = followJob(job, onStatus, stop);
    auto image = firstImageURL(result, endpoints_);
    if (!image)
        throw FalError::noImageInResponse();
    const auto* echoed = textField(result, "element_id");
    return {*image, echoed ? *echoed : std::string(elementID)};
}

Json FalClient::imageURLsInput(const std::vector<std::string>& imageURLs)
{
    return Json{{"image_urls", imageURLs}};
}

Json FalClient::transcriptionInput(std::string_view audioURL)
{
    return Json{{"song_audio_file", audioURL}};
}

Json FalClient::planInput(std::string_view artist, std::int64_t durationSeconds, std::string_view transcript,
                          std::string_view styleGuidance, const std::vector<std::string>& imageURLs)
{
    return Json{{"artist", artist},
                {"duration_seconds", std::to_string(durationSeconds)},
                {"transcript", transcript},
                {"style_guidance", styleGuidance},
                {"image_urls", imageURLs}};
}

Json FalClient::elementInput(std::string_view shotPlan, std::string_view elementID)
{
    return Json{{"shot_plan", shotPlan}, {"element_id", elementID}};
}

Json FalClient::frameInput(std::string_view prompt, std::string_view stylePreset,
                           const std::vector<std::string>& referenceImageURLs)
{
    return Json{{"image_prompt", prompt}, {"style_preset", stylePreset}, {"reference_image_urls", referenceImageURLs}};
}

Json FalClient::editInput(std::string_view frameURL, std::string_view editRequest)
{
    return Json{{"frame_to_edit", Json::array({frameURL})}, {"users_edit_request", editRequest}};
}

} // namespace vl
