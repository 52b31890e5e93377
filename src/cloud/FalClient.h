#pragma once

#include "cloud/FalAnswers.h"
#include "cloud/FalEndpoints.h"
#include "cloud/FalError.h"
#include "cloud/HttpClient.h"
#include "model/Json.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// How a request is asked again after a passing failure: no answer, a time-out,
// or 408, 429, 500, 502, 503 or 504. Only requests that cannot start a second job
// are asked again for any of these; a submit only after a 429, which says the
// job was not taken. A request on its own gets a few tries within its deadline; a
// request of a job the vendor took is asked again until the job's time is up.
struct FalRetrySchedule {
    // A request waiting through passing failures: how long the vendor has been failing
    // it, and the pause before the next try.
    struct Waiting {
        std::chrono::milliseconds silentFor;
        std::chrono::milliseconds nextTry;
    };
    using Notice = std::function<void(std::optional<Waiting>)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    int tries = 5;                                 // in all, the first included
    std::chrono::milliseconds firstPause{1000};    // doubled after each further failure
    std::chrono::milliseconds longestPause{30000}; // also the longest Retry-After waited
    // Waits out one pause (a retry's or a poll's) and throws vl::Cancelled once stopped;
    // empty: a real wait that a stop ends at once.
    std::function<void(std::chrono::milliseconds, std::stop_token)> wait = {};
    // The clock the pauses and a job's time are measured on; empty: the steady clock.
    std::function<TimePoint()> now = {};
    // A wait through failures that lasts longer than this is told to `notice` before
    // each pause and again at each whole second of it, so what it says counts down,
    // and the end of it with nothing; a giving up after it says how long the vendor
    // did not answer.
    std::chrono::milliseconds noticeAfter{5000};
    Notice notice = {};
    // Told when a request is answered after a wait longer than noticeAfter: the
    // vendor is back (a wait that is given up is not).
    std::function<void()> answeredAgain = {};

    // The pause before the try after the `failures`-th failure in a row: the growing
    // pause, or what the vendor asked for when that is longer, up to longestPause.
    std::chrono::milliseconds pauseAfter(int failures, std::optional<std::chrono::seconds> retryAfter) const;
};

// The one road to the generation vendor: submit a hosted workflow to its queue,
// follow the job, fetch its result, move files in and out. A plain value; every
// call blocks its worker thread, takes a stop token, and throws FalError, the
// HTTP client's HttpError, a JSON error, or vl::Cancelled.
class FalClient {
public:
    // Direct to the vendor with the user's key, or through the maker's relay, which
    // holds its own key; the relay never sees ours.
    class Transport {
    public:
        static Transport direct(std::string apiKey) { return Transport(true, std::move(apiKey)); }
        static Transport serviceProxy(std::string relayURL) { return Transport(false, std::move(relayURL)); }

        bool isDirect() const { return direct_; }
        const std::string& apiKey() const { return value_; }   // direct only
        const std::string& relayURL() const { return value_; } // serviceProxy only

    private:
        Transport(bool direct, std::string value) : direct_(direct), value_(std::move(value)) {}
        bool direct_;
        std::string value_;
    };

    // A job the vendor took. Its later requests (status, result, the finished
    // picture) share one patience: the job's time, counted from the accepted submit.
    struct SubmitResponse {
        std::string requestID;
        std::string statusURL;
        std::string responseURL;
        FalRetrySchedule::TimePoint acceptedAt{}; // on the schedule's clock
        friend bool operator==(const SubmitResponse&, const SubmitResponse&) = default;
    };

    struct StatusUpdate {
        std::string status;
        std::optional<std::int64_t> queuePosition;
        std::vector<std::string> logs;
    };
    // Called on the polling thread after every status answer that passed the check.
    using StatusCallback = std::function<void(const StatusUpdate&)>;

    // A finished job's picture, with the job its download belongs to.
    struct ImageResult {
        std::string imageURL;
        SubmitResponse job;
    };
    struct ElementResult {
        std::string imageURL;
        std::string elementID;
        SubmitResponse job;
    };

    using RetrySchedule = FalRetrySchedule;

    // A job is followed for the poll interval this many times over.
    static constexpr int kMaxStatusRequests = 400;
    // While a job's status cannot be read, its result is asked this often: a job
    // that finished meanwhile is fetched soon after.
    static constexpr std::chrono::seconds kResultAskWhileUnread{60};
    static constexpr std::size_t kMaxDownloadBytes = std::size_t(64) << 20;

    // pollInterval in seconds, finite and not negative (std::invalid_argument otherwise).
    FalClient(Transport transport, HttpClient& session, double pollInterval,
              FalEndpoints endpoints = FalEndpoints::production(), RetrySchedule retry = {});

    const Transport& transport() const { return transport_; }
    HttpClient& session() const { return *session_; }
    double pollInterval() const { return pollInterval_; }
    const FalEndpoints& endpoints() const { return endpoints_; }
    const RetrySchedule& retrySchedule() const { return retry_; }

    // How long a job is followed: the poll interval kMaxStatusRequests times over,
    // in time however its answers and failures mix.
    std::chrono::milliseconds jobTime() const;
    FalRetrySchedule::TimePoint jobEndsAt(const SubmitResponse& job) const { return job.acceptedAt + jobTime(); }

    // The three requests of one job, in this order. The wait follows the job for
    // its time from the call, through answers and passing failures alike, and ends
    // with FalError::timedOut (or notAnswering after a long silence) once it is up.
    SubmitResponse submit(std::string_view path, const json::Json& input, std::stop_token stop) const;
    void waitForCompletion(std::string_view statusURL, const StatusCallback& onStatus, std::stop_token stop) const;
    // A result on its own: a few tries within its deadline.
    json::Json fetchResult(std::string_view responseURL, std::stop_token stop) const;
    // The wait and the result of a submitted job, every request asked again through
    // passing failures and answers that are not the vendor's last word for as long as
    // the job's time lasts, and none after. While the status cannot be read, the result
    // is asked now and then: the vendor made and billed a finished job all the same.
    json::Json followJob(const SubmitResponse& job, const StatusCallback& onStatus, std::stop_token stop) const;

    // The first address in a result that looks like an image, searching "images",
    // then "image", then "url", then every other member, each once. Nesting beyond
    // json::kMaxDepth is not searched.
    static std::optional<std::string> firstImageURL(const json::Json& value,
                                                    const FalEndpoints& endpoints = FalEndpoints::production());

    // Whole jobs.
    ImageResult runImageURLsWorkflow(std::string_view path, const std::vector<std::string>& imageURLs,
                                     const StatusCallback& onStatus, std::stop_token stop) const;
    json::Json runTranscriptionWorkflow(std::string_view path, std::string_view audioURL,
                                        const StatusCallback& onStatus, std::stop_token stop) const;
    ElementResult runElementWorkflow(std::string_view path, std::string_view shotPlan, std::string_view elementID,
                                     const StatusCallback& onStatus, std::stop_token stop) const;

    // Inputs of the hosted workflows.
    static json::Json imageURLsInput(const std::vector<std::string>& imageURLs);
    static json::Json transcriptionInput(std::string_view audioURL);
    static json::Json planInput(std::string_view artist, std::int64_t durationSeconds, std::string_view transcript,
                                std::string_view styleGuidance, const std::vector<std::string>& imageURLs);
    static json::Json elementInput(std::string_view shotPlan, std::string_view elementID);
    static json::Json frameInput(std::string_view prompt, std::string_view stylePreset,
                                 const std::vector<std::string>& referenceImageURLs);
    static json::Json editInput(std::string_view frameURL, std::string_view editRequest);

    // What a step says while it waits through passing failures, e.g. "The generation
    // service is not answering — trying again in 30 s".
    static std::string waitingText(const RetrySchedule::Waiting& waiting);

    // Stores bytes with the vendor (or the relay) and returns their public address.
    std::string upload(std::string_view bytes, std::string_view fileName, std::string_view contentType,
                       std::stop_token stop) const;
    // How errors name a downloaded picture.
    static constexpr const char* kDownloadedPictureSubject = "The picture from the generation service";

    // Fetches a result image and puts it in place only once it is known to be one:
    // FalError::noImageInResponse when the bytes are not PNG, JPEG or WebP, and
    // ImageError when their header is cut short or claims too many pixels. The
    // picture of a job is asked as patiently as the job's other requests.
    void download(std::string_view address, const std::filesystem::path& destination, std::stop_token stop) const;
    void download(const SubmitResponse& job, std::string_view address, const std::filesystem::path& destination,
                  std::stop_token stop) const;

    // The building blocks, public so tests can pin them down.
    HttpRequest makeRequest(std::string_view address) const;
    static std::string statusURL(std::string_view address);
    std::string proxiedURL(std::string_view address) const;
    static void validate(const HttpResponse& response);
    static bool looksLikeImageURL(std::string_view text, const FalEndpoints& endpoints = FalEndpoints::production());

private:
    // Which failures a request is asked again after.
    enum class Repeat { whenNotTaken, afterPassingFailure };
    // How long a request is asked again through passing failures: a few tries within
    // its own deadline, and, for a request of a job, until the job's time is up, which
    // also cuts every try of it. A request of a job reads its answers as one of the job
    // (what it `asks`): only the vendor's last word about the job ends it sooner.
    struct Patience {
        Repeat repeat = Repeat::afterPassingFailure;
        std::optional<FalRetrySchedule::TimePoint> jobEndsAt = std::nullopt;
        std::optional<falAnswers::JobAsk> asks = std::nullopt;
    };
    struct Try;
    // What a request of a job ends with when the job's time is up, by what its last try
    // met: a job the vendor said was not done has timed out; any other answer that was
    // not what was asked is said as it came; a passing failure as `passing` says.
    static std::exception_ptr jobEnding(const Try& last, std::exception_ptr passing);
    class Silence;
    struct ResultAsk;
    struct Followed;
    FalRetrySchedule::TimePoint now() const;
    Try tryOnce(const HttpRequest& request, std::stop_token stop, const Patience& patience) const;
    HttpResponse send(HttpRequest request, std::stop_token stop, Patience patience) const;
    HttpResponse send(HttpRequest request, std::stop_token stop) const; // a request on its own
    // Follows the job's status until it ends or the job's time does; while the
    // status cannot be read, `resultAsk` (when given) asks the result now and then.
    Followed followStatus(std::string_view statusURL, FalRetrySchedule::TimePoint endsAt, ResultAsk* resultAsk,
                          const StatusCallback& onStatus, std::stop_token stop) const;
    // One ask of the result of a job whose status cannot be read: the result, or
    // nothing when the answer was not it (or the job's time is up).
    std::optional<json::Json> askResult(const ResultAsk& ask, std::stop_token stop) const;
    void waitFor(std::chrono::milliseconds duration, std::stop_token stop) const;
    // The pause before the next try of a request met by passing failures; true when
    // `resultAsk` got the job's result during it.
    bool pauseThrough(std::chrono::milliseconds duration, Silence& silence, ResultAsk* resultAsk,
                      std::stop_token stop) const;
    void fetchPicture(std::string_view address, const std::filesystem::path& destination, Patience patience,
                      std::stop_token stop) const;
    std::string uploadThroughRelay(std::string_view bytes, std::string_view fileName, std::string_view contentType,
                                   std::stop_token stop) const;
    std::string uploadDirect(std::string_view bytes, std::string_view fileName, std::string_view contentType,
                             std::stop_token stop) const;
    void requireVendorAddress(std::string_view address) const;

    Transport transport_;
    HttpClient* session_;
    double pollInterval_;
    FalEndpoints endpoints_;
    RetrySchedule retry_;
};

} // namespace vl
