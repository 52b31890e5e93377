/*
 * Renders the plan's elements and names their picture files. renderElementsThen checks for an
 * element still unrendered, then starts one network run that fetches a single key, renders each
 * pending element of a copy of the plan in turn, downloads its picture into the project's elements
 * folder under elementFileName and records it in its project at once through keepResult. Failures
 * of single elements are gathered into one error sentence, and a shared ElementsDone carries the
 * key, the keyring state and that sentence to whatever the caller asked to follow.
 */
#include "pipeline/ProjectStore.h"

#include "cloud/FalCredentialError.h"
#include "model/Cancellation.h"
#include "model/Log.h"
#include "model/MediaLibrary.h"
#include "model/Text.h"
#include "pipeline/PictureDownload.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace vl {

namespace {

constexpr std::size_t kElementNameCharacters = 48;

// Characters that some file system refuses or reads as structure.
bool unsafeInFileNames(unsigned char c)
{
    // Control bytes below 0x20 and DEL count as unsafe too, so no invisible character reaches a
    // file name.
    switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
    default:
        return c < 0x20 || c == 0x7F;
    }
}

std::string hexHash(std::string_view text)
{
    // FNV-1a: stable across runs, so rendering an element again overwrites its file.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

} // namespace

// Builds the name byte by byte: a space becomes '_', an unsafe byte '-', and in an id that is not
// valid UTF-8 every byte from 0x80 up becomes '-' too. "Red Car" gives "Red_Car-" plus sixteen hex
// digits plus ".png". The hash is taken from the raw id, so "a/b" and "a:b", which both clean to
// "a-b", still get different files.
std::string ProjectStore::elementFileName(std::string_view elementID)
{
    const bool utf8 = text::isValidUtf8(elementID);
    std::string name;
    for (std::size_t i = 0; i < elementID.size(); ++i) {
        const auto c = static_cast<unsigned char>(elementID[i]);
        if (c == ' ') {
            name += '_';
        } else if (unsafeInFileNames(c) || (!utf8 && c >= 0x80)) {
            name += '-';
        } else if (c == 0xC2 && i + 1 < elementID.size() && static_cast<unsigned char>(elementID[i + 1]) >= 0x80
                   && static_cast<unsigned char>(elementID[i + 1]) <= 0x9F) {
            // In valid UTF-8 the bytes C2 80 to C2 9F encode one C1 control character; the pair
            // becomes a single '-' and its second byte is skipped.
            name += '-'; // a C1 control character
            ++i;
        } else {
            name += static_cast<char>(c);
        }
    }
    // No hidden files, no "." or "..".
    if (!name.empty() && name.front() == '.')
        name.front() = '_';
    name = text::cutToCharacters(name, kElementNameCharacters);
    // Every byte yields at least one character, so only an empty id gets here and falls back to
    // "element".
    if (name.empty())
        name = "element";
    // The hash tells apart ids that read the same once cleaned up or cut short.
    return name + "-" + hexHash(elementID) + ".png";
}

void ProjectStore::renderElements()
{
    renderElementsThen({});
}

void ProjectStore::renderElements(std::function<void()> done)
{
    if (!done) {
        renderElementsThen({});
        return;
    }
    renderElementsThen([done = std::move(done)](ElementsDone) { done(); });
}

void ProjectStore::renderElementsThen(std::function<void(ElementsDone)> next)
{
    // With no plan, or every element already rendered, nothing runs and `next` is called at once
    // with an empty ElementsDone.
    const bool pending = project_.plan
        && std::any_of(project_.plan->elements.begin(), project_.plan->elements.end(),
                       [](const PlanElement& e) { return !e.isRendered(); });
    if (!pending) {
        if (next)
            next({});
        return;
    }

    const Uuid projectID = project_.id;
    const auto folder =
        projectFolder(projectID) / "elements";
    // What this run leaves for whatever follows it (written by the worker before it
    // ends, read once the run has ended).
    auto done = std::make_shared<ElementsDone>();
    // The plan is copied into the worker, so edits to the project during the run don't change
    // which elements it walks.
    auto work = [this, plan = *project_.plan, projectID, folder, done,
                 workflow = services_.config.elementWorkflow](RunReporter& reporter) -> ApplyFn {
        // One key for every element: a silent keyring ends the run once, with its own
        // sentence, instead of failing each element after its deadline.
        try {
            // A credential error is rethrown after noting whether the keyring failed to answer, so
            // the run ends before any element is tried.
            done->key = reporter.falKey();
        } catch (const FalCredentialError& e) {
            done->keyringSilent = e.kind() == FalCredentialError::Kind::keyringNoAnswer;
            throw;
        }
        const FalClient client = makeFalClient(*done->key, reporter.vendorWait());
        const std::string total = std::to_string(plan.elements.size());
        std::vector<std::string> failures;
        for (std::size_t position = 0; position < plan.elements.size(); ++position) {
            const PlanElement& element = plan.elements[position];
            if (element.isRendered())
                continue;
            throwIfCancelled(reporter.stop());
            // The count is over all elements, rendered ones included: with three elements of which
            // the first is done, the run reports 2/3 and then 3/3.
            reporter.statusText("Rendering element " + std::to_string(position + 1) + "/" + total + ": "
                                + element.id);
            try {
                const auto result = client.runElementWorkflow(
                    workflow, plan.rawJSON, element.id,
                    [&reporter](const FalClient::StatusUpdate& u) { reporter.queuePosition(u.queuePosition); },
                    reporter.stop());
                const auto destination = folder / elementFileName(element.id);
                downloadPicture(client, result.job, result.imageURL, destination, reporter.stop());
                // Recorded as soon as it lands, in its own project, so neither a later
                // cancellation nor a switch loses it.
                keepResult(
                    projectID,
                    [reported = result.elementID, url = result.imageURL, path = destination.string()](Project& p) {
                        // Matched by the id the service reported; with the plan reset or the
                        // element gone meanwhile, the change is declined and nothing is recorded.
                        if (!p.plan)
                            return false;
                        auto& elements = p.plan->elements;
                        const auto it = std::find_if(elements.begin(), elements.end(),
                                                     [&](const PlanElement& e) { return e.id == reported; });
                        if (it == elements.end())
                            return false;
                        it->imageRemoteURL = url;
                        it->imageLocalPath = path;
                        return true;
                    },
                    ResultKind::elementPicture);
            } catch (const Cancelled&) {
                // A cancellation stops the whole run rather than being listed with the elements
                // that failed.
                throw;
            } catch (const std::exception& e) {
                logLine("Elements", "rendering " + element.id + " failed: " + e.what());
                failures.push_back(element.id);
            }
        }
        // On the store's side: the update time moves even when every element failed, and failures
        // become one sentence such as "Couldn't render 2 elements (sky, car)." kept in `done` and
        // shown as the last error.
        return [this, failures, done] {
            editProject([](Project& p) { p.updatedAt = currentDate(); });
            if (failures.empty())
                return;
            std::string ids;
            for (const auto& id : failures)
                ids += (ids.empty() ? "" : ", ") + id;
            done->failureSummary = "Couldn't render " + std::to_string(failures.size()) + " element"
                       + (failures.size() == 1 ? "" : "s") + " (" + ids + "). Tap \u201CRender elements\u201D to retry.";
            setLastError(done->failureSummary);
        };
    };
    std::function<void()> finally;
    if (next)
        finally = [next = std::move(next), done] { next(*done); };
    run("Rendering elements", Workers::Pool::network, std::move(work), {}, std::move(finally));
}

} // namespace vl
