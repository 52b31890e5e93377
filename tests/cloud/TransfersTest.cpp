/*
 * Tests the cloud client's workflow runs, uploads and downloads against the fake vendor server
 * that the CloudTest fixture provides. Each test drives a client from direct() or relay(), sets
 * replies beforehand with vendor.scriptNextJob (the next job) or vendor.inject (a route), then
 * reads the vendor's request log by route to check paths, headers and bodies. Download tests write
 * into a temporary folder and check afterwards that a failure leaves no file behind, not even a
 * partial one.
 */
#include "CloudTestSupport.h"

#include "cloud/Workflows.h"
#include "model/Files.h"
#include "fakes/PictureBytes.h"
#include "fakes/VendorReplies.h"
#include "model/ImageHeader.h"
#include "model/Json.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <thread>

namespace vl::testing {
namespace {

using fakes::FakeVendor;
using fakes::Reply;
using fakes::Route;
using json::Json;
namespace fs = std::filesystem;

TEST_F(CloudTest, ImageWorkflowSendsItsAddressesAndReturnsTheImage)
{
    // With no job scripted, the fake vendor answers with its default image, and the first job
    // carries the request id "req-1".
    const auto made = direct().runImageURLsWorkflow(workflows::kCharacter, {"https://fal.media/a.jpg"}, {}, {});
    EXPECT_EQ(made.imageURL, vendor.defaultImageURL());
    EXPECT_EQ(made.job.requestID, "req-1");
    const auto submits = vendor.requests(Route::submit);
    ASSERT_EQ(submits.size(), 1u);
    EXPECT_EQ(submits[0].path, "/workflows/brindlecove/character");
    // The body holds only image_urls; the empty arguments add no keys.
    EXPECT_EQ(json::parse(submits[0].body), (Json{{"image_urls", {"https://fal.media/a.jpg"}}}));
}

TEST_F(CloudTest, ImageWorkflowWithoutImageInResult)
{
    // The scripted result has an images list with a url, yet the client still reports no image, so
    // this shape is not read as the workflow's image.
    vendor.scriptNextJob({.result = Reply::json({{"images", {{{"url", "https://x.example/readme"}}}}})});
    EXPECT_EQ(falErrorOf([&] { direct().runImageURLsWorkflow("workflows/x/y", {}, {}, {}); }),
              FalError::noImageInResponse());
}

TEST_F(CloudTest, ElementWorkflowTakesTheEchoedIdentifierOnlyWhenItIsText)
{
    // A text element_id is taken over; a numeric one and a missing one both fall back to the
    // identifier sent, "sent".
    const std::pair<Json, std::string> cases[] = {
        {Json{{"image", "https://x.example/e.png"}, {"element_id", "echoed"}}, "echoed"},
        {Json{{"image", "https://x.example/e.png"}, {"element_id", 7}}, "sent"},
        {Json{{"image", "https://x.example/e.png"}}, "sent"},
    };
    for (const auto& [result, expected] : cases) {
        vendor.scriptNextJob({.result = Reply::json(result)});
        const auto element = direct().runElementWorkflow(workflows::kElement, "{\"plan\":1}", "sent", {}, {});
        EXPECT_EQ(element.imageURL, "https://x.example/e.png");
        EXPECT_EQ(element.elementID, expected);
    }
    // Only the first submit is checked: the shot plan goes as a string, not as parsed JSON.
    EXPECT_EQ(json::parse(vendor.requests(Route::submit)[0].body),
              (Json{{"shot_plan", "{\"plan\":1}"}, {"element_id", "sent"}}));
}

TEST_F(CloudTest, TranscriptionWorkflowHandsBackTheResultAsFetched)
{
    const Json lyrics = {{"lyrics", {{{"text", "la"}, {"startTime", 0.5}, {"endTime", 1.0}}}}};
    vendor.scriptNextJob({.result = Reply::json(lyrics)});
    EXPECT_EQ(direct().runTranscriptionWorkflow(workflows::kTranscription, "https://fal.media/song.m4a", {}, {}),
              lyrics);
    EXPECT_EQ(json::parse(vendor.requests(Route::submit)[0].body),
              (Json{{"song_audio_file", "https://fal.media/song.m4a"}}));

    // A result that is not the vendor's JSON is asked again while the job lasts, and then
    // said in words.
    retry = clock.on({});
    // Text that is not JSON makes the client fetch the result again and again; the check below
    // wants more than two result requests before the error.
    vendor.scriptNextJob({.result = Reply::text("[not an object")});
    EXPECT_EQ(falErrorOf([&] { direct().runTranscriptionWorkflow(workflows::kTranscription, "u", {}, {}); }),
              FalError::malformedResponse("something else instead of the result"));
    EXPECT_GT(vendor.requests(Route::result).size(), 2u);
}

TEST(WorkflowInputs, CarryTheKeysEachWorkflowReads)
{
    EXPECT_EQ(FalClient::frameInput("p", "s", {"a", "b"}),
              (Json{{"image_prompt", "p"}, {"style_preset", "s"}, {"reference_image_urls", {"a", "b"}}}));
    // The duration 184 goes out as the string "184", not as a number.
    EXPECT_EQ(FalClient::planInput("Artist", 184, "0.0-1.0 la", "moody", {"c"}),
              (Json{{"artist", "Artist"}, {"duration_seconds", "184"}, {"transcript", "0.0-1.0 la"},
                    {"style_guidance", "moody"}, {"image_urls", {"c"}}}));
    // The frame address is wrapped in a one-element list.
    EXPECT_EQ(FalClient::editInput("https://f/1.png", "brighter"),
              (Json{{"frame_to_edit", {"https://f/1.png"}}, {"users_edit_request", "brighter"}}));
}

TEST_F(CloudTest, DirectUploadFetchesATokenThenStoresTheFile)
{
    // The explicit length 24 (4 leading bytes, " jpeg bytes", the NUL and "with nul") keeps
    // everything past the NUL, which a plain literal would drop.
    const std::string bytes("\xff\xd8\xff\xe0 jpeg bytes\0with nul", 24);
    const std::string address = direct().upload(bytes, "ref.jpg", "image/jpeg", {});
    EXPECT_EQ(address, vendor.url("/media/uploads/ref.jpg"));

    // Exactly two requests, token first: the upload needs the token and base from the first
    // answer.
    const auto log = vendor.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].route, Route::storageToken);
    EXPECT_EQ(log[0].query, "storage_type=fal-cdn-v3");
    EXPECT_EQ(log[0].header("Authorization"), std::string("Key ") + kGoodKey);
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].body, "{}");
    EXPECT_EQ(log[1].path, "/cdn/files/upload");
    // The upload authenticates with the storage token from the first answer, not with the API key.
    EXPECT_EQ(log[1].header("Authorization"), "Bearer storage-token-1");
    EXPECT_EQ(log[1].header("Content-Type"), "image/jpeg");
    EXPECT_EQ(log[1].header("X-Fal-File-Name"), "ref.jpg");
    EXPECT_EQ(log[1].body, bytes);
}

TEST_F(CloudTest, TokenTypeIsBearerUnlessTheAnswerNamesOne)
{
    // A base with or without a trailing slash yields the same upload path, and token_type counts
    // only when it is text.
    const std::pair<Json, const char*> cases[] = {
        {Json{{"token", "t"}, {"base_url", vendor.url("/cdn/")}}, "Bearer t"},
        {Json{{"token", "t"}, {"token_type", 5}, {"base_url", vendor.url("/cdn")}}, "Bearer t"},
        {Json{{"token", "t"}, {"token_type", "Custom"}, {"base_url", vendor.url("/cdn")}}, "Custom t"},
    };
    for (const auto& [token, header] : cases) {
        // Each pass replaces the token reply; the upload log grows across passes, so back() reads
        // this pass's upload.
        vendor.inject(Route::storageToken, Reply::json(token));
        direct().upload("x", "a.jpg", "image/jpeg", {});
        const auto uploads = vendor.requests(Route::fileUpload);
        EXPECT_EQ(uploads.back().header("Authorization"), header);
        EXPECT_EQ(uploads.back().path, "/cdn/files/upload");
    }
}

// One failing upload: its listing name, the route whose reply is replaced, a reply built from the
// vendor so it can use the vendor's own address, and the expected error.
struct UploadCase {
    const char* name;
    Route route;
    std::function<Reply(const FakeVendor&)> answer;
    FalError error;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

class DirectUploadFailures : public CloudTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(DirectUploadFailures, EndWithTheirError)
{
    // The vendor is passed in so that base_url can point at the fake server itself.
    vendor.inject(GetParam().route, GetParam().answer(vendor));
    EXPECT_EQ(falErrorOf([&] { direct().upload("x", "a.jpg", "image/jpeg", {}); }), GetParam().error);
    // When the token step fails, no upload is attempted.
    if (GetParam().route == Route::storageToken) {
        EXPECT_TRUE(vendor.requests(Route::fileUpload).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Storage, DirectUploadFailures,
    ::testing::Values(
        UploadCase{"TokenMissing", Route::storageToken,
                   [](const FakeVendor& v) { return Reply::json({{"base_url", v.url("/cdn")}}); },
                   FalError::malformedResponse()},
        UploadCase{"BaseNotAnAddress", Route::storageToken,
                   [](const FakeVendor&) { return Reply::json({{"token", "t"}, {"base_url", "::"}}); },
                   FalError::malformedResponse()},
        UploadCase{"BaseOverPlainHttpElsewhere", Route::storageToken,
                   [](const FakeVendor&) {
                       // A plain-http base on another host is refused, while the vendor's own
                       // address in the cases around it passes.
                       return Reply::json({{"token", "t"}, {"base_url", "http://cdn.example"}});
                   },
                   FalError::malformedResponse()},
        UploadCase{"TokenWithLineBreak", Route::storageToken,
                   [](const FakeVendor& v) {
                       // A token holding a line break would split the Authorization header, so the
                       // answer is refused as malformed.
                       return Reply::json({{"token", "t\r\nX-Evil: 1"}, {"base_url", v.url("/cdn")}});
                   },
                   FalError::malformedResponse()},
        UploadCase{"TokenRefused", Route::storageToken,
                   [](const FakeVendor&) { return fakes::replies::refusal(403); }, FalError::unauthorized("no")},
        UploadCase{"EmptyAccessURL", Route::fileUpload,
                   [](const FakeVendor&) { return Reply::json({{"access_url", ""}}); },
                   FalError::malformedResponse()},
        UploadCase{"AccessURLNotText", Route::fileUpload,
                   [](const FakeVendor&) { return Reply::json({{"access_url", 1}}); },
                   FalError::malformedResponse()},
        UploadCase{"UploadServerError", Route::fileUpload,
                   [](const FakeVendor&) { return Reply::text("disk full", 507); }, FalError::http(507, "disk full")}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CloudTest, DirectUploadWithoutAKeySendsNothing)
{
    // An empty key fails before any request; the next line checks that nothing was sent.
    EXPECT_EQ(falErrorOf([&] { direct("").upload("x", "a.jpg", "image/jpeg", {}); }), FalError::missingAPIKey());
    EXPECT_EQ(vendor.requestCount(), 0u);
}

TEST_F(CloudTest, TokenAnswerThatIsNotJsonPassesTheReadersError)
{
    vendor.inject(Route::storageToken, Reply::text("nope"));
    // The JSON reader's own DecodeError comes through unchanged, not a FalError.
    EXPECT_THROW(direct().upload("x", "a.jpg", "image/jpeg", {}), json::DecodeError);
}

TEST_F(CloudTest, RelayUploadGoesBesideTheRelayWithoutAKey)
{
    // Relay uploads come back under /media/relay/ and carry no Authorization header.
    EXPECT_EQ(relay().upload("song", "song.m4a", "audio/mp4", {}), vendor.url("/media/relay/song.m4a"));
    const auto log = vendor.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/api/fal-upload");
    EXPECT_EQ(log[0].header("Content-Type"), "audio/mp4");
    EXPECT_EQ(log[0].header("x-file-name"), "song.m4a");
    EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(log[0].body, "song");

    // Both a bare array and an empty url count as malformed.
    for (const Reply& answer : {Reply::json(Json::array({"https://x"})), Reply::json({{"url", ""}})}) {
        vendor.inject(Route::relayUpload, answer);
        EXPECT_EQ(falErrorOf([&] { relay().upload("x", "a.jpg", "image/jpeg", {}); }), FalError::malformedResponse());
    }
}

// The destination sits two folders below ones that do not exist yet, so a download must create
// them.
class Download : public CloudTest {
protected:
    files::TemporaryDirectory folder{"download-test"};

    fs::path destination() const { return folder.path() / "frames" / "deep" / "frame.png"; }
    // Lists regular files recursively and gives an empty list when the folder is missing, so tests
    // can assert that nothing, temporary files included, was left.
    std::vector<fs::path> filesIn(const fs::path& where) const
    {
        std::vector<fs::path> found;
        if (fs::exists(where))
            for (const auto& entry : fs::recursive_directory_iterator(where))
                if (entry.is_regular_file())
                    found.push_back(entry.path());
        return found;
    }
};

TEST_F(Download, WritesTheImageCreatingFoldersAndReplacingAnOldFile)
{
    // The first download creates the folders. The relay download below replaces the file, and a
    // count of one shows no temporary file stayed.
    direct().download(vendor.defaultImageURL(), destination(), {});
    EXPECT_EQ(files::readAll(destination()), FakeVendor::pngBytes());

    const std::string jpeg = kJpegHeader + " newer";
    vendor.serveFile("/media/new.jpg", Reply::text(jpeg, 200, "image/jpeg"));
    relay().download(vendor.url("/media/new.jpg"), destination(), {});
    EXPECT_EQ(files::readAll(destination()), jpeg);
    EXPECT_EQ(filesIn(folder.path()).size(), 1u);
    // Neither transport sends Authorization when downloading.
    for (const auto& request : vendor.requests())
        EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

TEST_F(Download, KeepsOnlyPicturesWhoseHeaderReads)
{
    enum class Outcome { kept, notAnImage, damaged, tooLarge };
    const std::string png = FakeVendor::pngBytes();
    // Recognised headers are kept. Other formats, HTML and empty bodies are not images. Cut-off
    // headers are damaged. A PNG claiming 20000 by 20000 is too large.
    const std::pair<std::string, Outcome> cases[] = {
        {png, Outcome::kept},
        {kJpegHeader, Outcome::kept},
        {kWebpHeader, Outcome::kept},
        {"GIF89a....", Outcome::notAnImage},
        {"<html>login</html>", Outcome::notAnImage},
        {"", Outcome::notAnImage},
        {vl::testing::dicomAbort(), Outcome::notAnImage},
        {png.substr(0, 20), Outcome::damaged},
        {"\xff\xd8\xff\xe0", Outcome::damaged},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), Outcome::damaged},
        {vl::testing::pngClaiming(20000, 20000), Outcome::tooLarge},
    };
    for (const auto& [bytes, outcome] : cases) {
        // The trace shows the first 24 bytes of the failing case.
        SCOPED_TRACE(::testing::PrintToString(bytes.substr(0, 24)));
        // Each case starts with no frames folder.
        fs::remove_all(folder.path() / "frames");
        vendor.serveFile("/media/x.png", Reply::text(bytes, 200, "image/png"));
        const auto download = [&] { direct().download(vendor.url("/media/x.png"), destination(), {}); };
        switch (outcome) {
        case Outcome::kept:
            download();
            EXPECT_EQ(files::readAll(destination()), bytes);
            // continue skips the empty-folder check below, since a kept image leaves its file.
            continue;
        case Outcome::notAnImage:
            EXPECT_EQ(falErrorOf(download), FalError::noImageInResponse());
            break;
        case Outcome::damaged:
        case Outcome::tooLarge:
            try {
                download();
                ADD_FAILURE() << "kept";
            } catch (const ImageError& e) {
                EXPECT_EQ(e.kind(), outcome == Outcome::damaged ? ImageError::Kind::damaged
                                                                : ImageError::Kind::tooLarge);
                // The message starts with the downloaded-picture subject, so the error names what
                // failed.
                EXPECT_TRUE(std::string(e.what()).starts_with(FalClient::kDownloadedPictureSubject)) << e.what();
            }
            break;
        }
        EXPECT_TRUE(filesIn(folder.path()).empty());
    }
}

TEST_F(Download, FailureLeavesAnExistingFileUntouched)
{
    fs::create_directories(destination().parent_path());
    // An existing file from an earlier run that the failed download must not touch.
    files::writeAtomically(destination(), "old");
    EXPECT_EQ(falErrorOf([&] { direct().download(vendor.url("/media/missing.png"), destination(), {}); }),
              FalError::http(404, "Not found"));
    EXPECT_EQ(files::readAll(destination()), "old");
    // One file means the failed download left no temporary file beside it.
    EXPECT_EQ(filesIn(folder.path()).size(), 1u);
}

TEST_F(Download, RefusesAddressesThatAreNoneOrPlainHttp)
{
    EXPECT_EQ(falErrorOf([&] { direct().download("not an address", destination(), {}); }),
              FalError::badURL("not an address"));
    // A client built like the production one, with 0 as its last argument, refuses the default
    // image address that the fixture clients accept.
    const FalClient production(FalClient::Transport::direct(kGoodKey), sharedHttpClient(), 0);
    EXPECT_EQ(falErrorOf([&] { production.download(vendor.defaultImageURL(), destination(), {}); }),
              FalError::badURL(vendor.defaultImageURL()));
    // Both refusals happen before any request reaches the server.
    EXPECT_EQ(vendor.requestCount(), 0u);
}

TEST_F(Download, EndsAnOversizedDownload)
{
    // Sent without a declared length, so only the running count can stop it.
    Reply huge = Reply::text(FakeVendor::pngBytes() + std::string(FalClient::kMaxDownloadBytes, 'x'), 200,
                             "image/png");
    // 1 << 20 is 1048576 bytes per chunk; with no declared length, the client must count bytes as
    // they arrive.
    huge.chunkBytes = 1 << 20;
    vendor.serveFile("/media/huge.png", huge);
    try {
        direct().download(vendor.url("/media/huge.png"), destination(), {});
        ADD_FAILURE() << "an oversized download was accepted";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::tooLarge);
    }
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

TEST_F(Download, CancellingMidTransferStopsAtOnceAndWritesNothing)
{
    // Chunks come fast enough for the low-speed limit, but the whole transfer takes
    // far longer than the stop may: only an aborted transfer ends in time.
    Reply slow = Reply::text(FakeVendor::pngBytes() + std::string(1024 * 1024, 'x'), 200, "image/png");
    // 1 MiB in 4 KiB chunks is 256 chunks, 500 ms apart: about 128 seconds in all.
    slow.chunkBytes = 4 * 1024;
    slow.chunkDelay = std::chrono::milliseconds(500);
    vendor.serveFile("/media/slow.png", slow);

    // The download runs on another thread and gets the stop token that worker.stop() signals.
    StoppableCall worker(
        [&](std::stop_token stop) { direct().download(vendor.url("/media/slow.png"), destination(), stop); });
    // Waiting for the request first makes sure the stop lands after the transfer began.
    ASSERT_TRUE(vendor.waitForRequests(1, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(350)); // most likely mid-transfer by now
    // stop() reports false when the worker only ended after the whole transfer.
    EXPECT_TRUE(worker.stop()) << "the transfer was waited out";
    EXPECT_TRUE(worker.cancelled());
    // A cancelled download writes nothing, not even a partial file.
    EXPECT_TRUE(filesIn(folder.path()).empty());
}

} // namespace
} // namespace vl::testing
