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
// seconds, again at each whole second of the pause, and that the spell is over when it
// ends, however it ends.
class FalClient::Silence {
public:
    explicit Silence(const FalClient& client) : client_(client), schedule_(client.retry_) {}
    ~Silence() { end(); }
    Silence(const Silence&) = delete;
    Silence& operator=(const Silence&) = delete;

    // A try that began at `tried` failed in passing; the next one follows `pause`.
    void failed(RetrySchedule::TimePoint tried, std::chrono::milliseconds pause)
    {
        if (!began_)
            began_ = tried;
        if (silentFor() + pause < schedule_.noticeAfter)
            return;
        long_ = true;
        shown_ = static_cast<bool>(schedule_.notice);
        tell(pause);
    }

    // Part of the pause is over: the notice is told what is left of it.
    void tell(std::chrono::milliseconds nextTry) const
    {
        if (shown_)
            schedule_.notice(RetrySchedule::Waiting{silentFor(), nextTry});
    }

    // Whether the notice is being told, and so counts down.
    bool counting() const { return shown_; }

    // A try was answered.
    void answered()
    {
        const bool wasLong = long_;
        end();
        if (wasLong && schedule_.answeredAgain)
            schedule_.answeredAgain();
    }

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
        return std::make_exception_ptr(FalError::notAnswering(
            std::chrono::duration_cast<std::chrono::seconds>(silentFor()).count(), std::move(last)));
    }

    // What a job whose time is up during this spell ends with: the vendor's silence
    // when it has lasted a while, or else the job's own time-out, however the last
    // few asks went.
    std::exception_ptr jobTimeUp(std::exception_ptr failure) const
    {
        if (began_ && silentFor() >= kLongSilence)
            return givingUp(std::move(failure));
        return std::make_exception_ptr(FalError::timedOut());
    }

private:
    static constexpr std::chrono::minutes kLongSilence{1};

    std::chrono::milliseconds silentFor() const
    {
        return began_ ? std::chrono::duration_cast<std::chrono::milliseconds>(client_.now() - *began_)
                      : std::chrono::milliseconds(0);
    }

    const FalClient& client_;
    const RetrySchedule& schedule_;
    std::optional<RetrySchedule::TimePoint> began_;
    bool long_ = false;  // the spell lasted longer than the schedule's noticeAfter
    bool shown_ = false; // the notice was told of it
};

// The result of a job whose status cannot be read, asked now and then.
struct FalClient::ResultAsk {
    std::string_view responseURL;
    RetrySchedule::TimePoint dueAt{};
    std::optional<Json> result;
};

// What following a job's status came to: the failure it could not read the status
// through (nothing once the job is complete), or the result, asked meanwhile.
struct FalClient::Followed {
    std::exception_ptr unread;
    std::optional<Json> result;
};

namespace {

// An answer of a job's result address that is its result: a job still running answers
// with a 202, a refusal or its status word instead.
std::optional<Json> resultIn(const HttpResponse& answer)
{
    if (answer.status == 202)
        return std::nullopt;
    Json body = readObjectOrEmpty(answer.body);
    const auto* word = textField(body, "status");
    if (body.empty() || (word && (*word == "IN_QUEUE" || *word == "IN_PROGRESS")))
        return std::nullopt;
    return body;
}

} // namespace

FalRetrySchedule::TimePoint FalClient::now() const
{
    return retry_.now ? retry_.now() : std::chrono::steady_clock::now();
}

std::chrono::milliseconds FalClient::jobTime() const
{
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::duration<double>(pollInterval_ * kMaxStatusRequests));
}

HttpResponse FalClient::send(HttpRequest request, std::stop_token stop, Patience patience) const
{
    using std::chrono::seconds;
    const auto started = now();
    const auto deadline = request.deadline;
    const auto left = [&] { return deadline - (now() - started); };
    Silence silence(*this);
    for (int failures = 1;; ++failures) {
        const auto tried = now();
        Try attempt = tryOnce(request, stop);
        if (attempt.answer) {
            silence.answered();
            return std::move(*attempt.answer);
        }
        const auto wait = retry_.pauseAfter(failures, attempt.retryAfter);
        // A request of a job is asked again while the job's time lasts. Any request
        // gets a few tries, all within the deadline it has itself: the next gets what
        // remains of it after the pause, at least a second.
        const bool withinJob = patience.jobEndsAt && now() + wait < *patience.jobEndsAt;
        const bool fewTries = (patience.repeat == Repeat::afterPassingFailure || attempt.notTaken)
            && failures < retry_.tries && left() - wait >= seconds(1);
        if (!withinJob && !fewTries)
            std::rethrow_exception(silence.givingUp(attempt.failure));
        silence.failed(tried, wait);
        pauseThrough(wait, silence, nullptr, stop);
        if (withinJob)
            continue;
        const auto remaining = std::chrono::duration_cast<seconds>(left());
        if (remaining < seconds(1))
            std::rethrow_exception(silence.givingUp(attempt.failure));
        request.deadline = remaining;
    }
}

HttpResponse FalClient::send(HttpRequest request, std::stop_token stop) const
{
    return send(std::move(request), std::move(stop), Patience{});
}

std::string FalClient::waitingText(const RetrySchedule::Waiting& waiting)
{
    const auto seconds = std::max<long long>(std::chrono::ceil<std::chrono::seconds>(waiting.nextTry).count(), 1);
    return "The generation service is not answering \u2014 trying again in " + std::to_string(seconds) + " s";
}

void FalClient::waitFor(std::chrono::milliseconds duration, std::stop_token stop) const
{
    if (retry_.wait)
        retry_.wait(duration, stop);
    else
        pause(duration, stop);
    throwIfCancelled(stop);
}

bool FalClient::pauseThrough(std::chrono::milliseconds duration, Silence& silence, ResultAsk* resultAsk,
                             std::stop_token stop) const
{
    using std::chrono::milliseconds;
    constexpr milliseconds kSecond{1000};
    // Counted by what was waited, not read off the clock again, so every pause ends.
    const auto start = now();
    milliseconds waited{0};
    while (waited < duration) {
        const milliseconds remaining = duration - waited;
        milliseconds step = remaining;
        if (silence.counting() && remaining > kSecond) {
            step = remaining % kSecond; // afterwards what is left is whole seconds
            if (step == milliseconds(0))
                step = kSecond;
        }
        if (resultAsk)
            step = std::min(step, std::max(std::chrono::ceil<milliseconds>(resultAsk->dueAt - start) - waited,
                                           milliseconds(0)));
        if (step > milliseconds(0))
            waitFor(step, stop);
        waited += step;
        if (resultAsk && start + waited >= resultAsk->dueAt) {
            resultAsk->result = askResult(resultAsk->responseURL, nullptr, stop);
            if (resultAsk->result)
                return true;
            resultAsk->dueAt = start + waited + kResultAskWhileUnread;
        }
        if (waited < duration)
            silence.tell(duration - waited);
    }
    return false;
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
    const HttpResponse response = send(std::move(request), stop, {.repeat = Repeat::whenNotTaken});
    const auto acceptedAt = now();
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
        return {*requestID, *status, *result, acceptedAt};
    return {*requestID, proxiedURL(*status), proxiedURL(*result), acceptedAt};
}

void FalClient::waitForCompletion(std::string_view statusAddress, const StatusCallback& onStatus,
                                  std::stop_token stop) const
{
    const Followed followed = followStatus(statusAddress, now() + jobTime(), nullptr, onStatus, stop);
    if (followed.unread)
        std::rethrow_exception(followed.unread);
}

FalClient::Followed FalClient::followStatus(std::string_view statusAddress, RetrySchedule::TimePoint endsAt,
                                            ResultAsk* resultAsk, const StatusCallback& onStatus,
                                            std::stop_token stop) const
{
    using std::chrono::milliseconds;
    requireVendorAddress(statusAddress);
    const auto interval = std::chrono::ceil<milliseconds>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(pollInterval_ * 1e9))));
    // The job runs on, and is billed, whether or not we can read its status for a
    // while: it is followed for its time, however answers and failures mix.
    int failures = 0;
    Silence silence(*this);
    for (;;) {
        throwIfCancelled(stop);
        const auto tried = now();
        Try reading = tryOnce(makeRequest(statusURL(statusAddress)), stop);
        if (!reading.answer) {
            if (++failures == 1 && resultAsk)
                resultAsk->dueAt = tried + kResultAskWhileUnread;
            // Never asked sooner than a poll that was answered would be.
            const auto wait = std::max(retry_.pauseAfter(failures, reading.retryAfter), interval);
            const auto left = std::chrono::ceil<milliseconds>(endsAt - now());
            const auto paused = std::clamp(left, milliseconds(0), wait);
            silence.failed(tried, paused);
            if (pauseThrough(paused, silence, resultAsk, stop))
                return {nullptr, std::move(resultAsk->result)};
            if (paused < wait)
                return {silence.jobTimeUp(reading.failure), std::nullopt};
            continue;
        }
        failures = 0;
        silence.answered();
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
            return {};
        if (update.status != "IN_QUEUE" && update.status != "IN_PROGRESS")
            throw FalError::jobFailed(update.status);

        const auto left = std::chrono::ceil<milliseconds>(endsAt - now());
        if (left > milliseconds(0))
            waitFor(std::min(interval, left), stop);
        if (now() >= endsAt)
            throw FalError::timedOut();
    }
}

std::optional<Json> FalClient::askResult(std::string_view responseURL, const Patience* patience,
                                         std::stop_token stop) const
{
    try {
        if (patience)
            return resultIn(send(makeRequest(responseURL), stop, *patience));
        const Try asked = tryOnce(makeRequest(responseURL), stop);
        if (asked.answer)
            return resultIn(*asked.answer);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        // A refusal: the job is not done yet, or the status will say why.
    }
    throwIfCancelled(stop);
    return std::nullopt;
}

Json FalClient::followJob(const SubmitResponse& job, const StatusCallback& onStatus, std::stop_token stop) const
{
    requireVendorAddress(job.responseURL);
    const Patience patience{.jobEndsAt = jobEndsAt(job)};
    ResultAsk resultAsk{job.responseURL, {}, std::nullopt};
    Followed followed = followStatus(job.statusURL, *patience.jobEndsAt, &resultAsk, onStatus, stop);
    if (followed.result)
        return std::move(*followed.result);
    if (!followed.unread)
        return readObjectOrEmpty(send(makeRequest(job.responseURL), stop, patience).body);
    // The status never read to the end: the result is asked as every request of the
    // job is, and only a result saves the job from the status's failure.
    std::optional<Json> result = askResult(job.responseURL, &patience, stop);
    if (!result)
        std::rethrow_exception(followed.unread);
    return std::move(*result);
}

Json FalClient::fetchResult(std::string_view responseURL, std::stop_token stop) const
{
    requireVendorAddress(responseURL);
    throwIfCancelled(stop);
    const HttpResponse response = send(makeRequest(responseURL), stop);
    return readObjectOrEmpty(response.body);
}

FalClient::ImageResult FalClient::runImageURLsWorkflow(std::string_view path, const std::vector<std::string>& imageURLs,
                                                       const StatusCallback& onStatus, std::stop_token stop) const
{
    SubmitResponse job = submit(path, imageURLsInput(imageURLs), stop);
    const Json result = followJob(job, onStatus, stop);
    auto image = firstImageURL(result, endpoints_);
    if (!image)
        throw FalError::noImageInResponse();
    return {std::move(*image), std::move(job)};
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
    SubmitResponse job = submit(path, elementInput(shotPlan, elementID), stop);
    const Json result = followJob(job, onStatus, stop);
    auto image = firstImageURL(result, endpoints_);
    if (!image)
        throw FalError::noImageInResponse();
    const auto* echoed = textField(result, "element_id");
    return {std::move(*image), echoed ? *echoed : std::string(elementID), std::move(job)};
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
