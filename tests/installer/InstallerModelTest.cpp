/*
 * Exercises InstallerModel inside a sandboxed context, covering page flow and its gates, the
 * component list built from the speech choice, whisper detection, the rights note on the Location
 * page, and whole installation runs. Each test builds its own Sandbox or ModelHarness, replaces
 * probes on the context such as canWrite, pkexecProgram or launch, then drives public calls and
 * reads state back. Some context changes made after the model exists still reach it, as the
 * Location and retry tests show. Runs finish asynchronously, so tests wait with waitForEnd or
 * waitUntil before checking component states, progress, failure sentences, server requests and
 * files.
 */
#include "ModelHarness.h"

#include "installer/AppCopy.h"
#include "installer/DesktopEntry.h"
#include "installer/SafeWay.h"
#include "installer/UpdateSubscription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace vl::installer {
namespace {

namespace fs = std::filesystem;

using Step = InstallerModel::Step;
using Choice = InstallerModel::WhisperChoice;
using test::ModelHarness;
using test::Sandbox;

// Collects component ids in list order so a whole list compares in one expectation; a model with
// no components gives an empty vector.
std::vector<std::string> ids(const InstallerModel& model)
{
    std::vector<std::string> list;
    for (const auto& component : model.components())
        list.push_back(component.id);
    return list;
}

// A fresh model starts on welcome with the appleSpeech choice, which adds no speech component, and
// takes its destination from the sandbox context unchanged.
TEST(InstallerModel, startsOnWelcomeWithTheFiveBaseComponents)
{
    Sandbox box;
    InstallerModel model(box.context);
    EXPECT_EQ(model.step(), Step::welcome);
    EXPECT_EQ(model.whisperChoice(), Choice::appleSpeech);
    EXPECT_EQ(model.statusLine(), QStringLiteral("Preparing your cinematic workspace\u2026"));
    EXPECT_EQ(model.destination(), QString::fromStdString(box.destination.string()));
    EXPECT_EQ(model.firstName(), "");
    EXPECT_EQ(model.exportDestination(), "");
    // The order matters beyond this test: the run tests below read states()[2] as the renderer.
    EXPECT_EQ(ids(model), (std::vector<std::string>{"verify", "profile", "renderer", "depthflow", "fonts"}));
    for (const auto& component : model.components()) {
        EXPECT_TRUE(component.required);
        EXPECT_EQ(component.state, InstallComponent::State::pending);
        EXPECT_FALSE(component.detail.has_value());
    }
    // Index 3 is depthflow, and its title is user-facing text checked word for word.
    EXPECT_EQ(model.components()[3].title, "Install OpenGL Parallax Engine");
    EXPECT_EQ(InstallerModel::stepTitle(Step::profile), "Name & Email");
    EXPECT_EQ(InstallerModel::stepSymbol(Step::installation), "square.and.arrow.down.on.square");
}

// Values already in the shared suite are read when the model is built, which is why they are set
// before construction.
TEST(InstallerModel, prefillsTheProfileFromTheSharedSuite)
{
    Sandbox box;
    box.suite.setString(kSubscriberFirstNameKey, "Ann");
    box.suite.setString(kSubscriberEmailKey, "ann@example.org");
    box.suite.setString(kDefaultExportDestinationKey, "/home/ann/Videos");
    InstallerModel model(box.context);
    EXPECT_EQ(model.firstName(), "Ann");
    EXPECT_EQ(model.email(), "ann@example.org");
    EXPECT_EQ(model.exportDestination(), "/home/ann/Videos");
}

TEST(InstallerModel, continueFollowsEachPagesRule)
{
    Sandbox box;
    InstallerModel model(box.context);
    // Each row names a page and the setter that opens it; an empty function marks a page that is
    // open from the start.
    const struct {
        Step step;
        std::function<void()> allow; // empty: always allowed
    } pages[] = {
        {Step::welcome, {}},
        {Step::license, [&] { model.setAcceptedLicense(true); }},
        {Step::terms, [&] { model.setAcceptedTerms(true); }},
        {Step::privacy, [&] { model.setAcceptedPrivacy(true); }},
        {Step::installLocation, {}},
        {Step::profile, [&] { model.setFirstName("Ann"); model.setEmail("a@b.c"); }},
        {Step::exportFolder, {}},
        {Step::whisper, {}},
        {Step::parallax, {}},
    };
    for (const auto& page : pages) {
        ASSERT_EQ(model.step(), page.step);
        // An empty std::function converts to false, so !page.allow is true for welcome (open at
        // once) and false for license until its tick is set.
        EXPECT_EQ(model.canContinue(), !page.allow) << InstallerModel::stepTitle(page.step).toStdString();
        if (page.allow) {
            page.allow();
            EXPECT_TRUE(model.canContinue()) << InstallerModel::stepTitle(page.step).toStdString();
        }
        // advance runs on every row, so the array must list pages in the model's own step order,
        // or the ASSERT on the next row fails.
        model.advance();
    }
    // Nine advances from welcome land on installation, which stays closed until a run finishes.
    EXPECT_EQ(model.step(), Step::installation);
    EXPECT_FALSE(model.canContinue()) << "the installation page waits for a finished run";

    // Going back keeps the ticks; clearing one closes its page again.
    while (model.step() != Step::license)
        model.goBack();
    // The license tick set on the way forward is still in place after the backward walk, so no new
    // call is needed to open the page.
    EXPECT_TRUE(model.canContinue());
    model.setAcceptedLicense(false);
    EXPECT_FALSE(model.canContinue());
}

// A name of only spaces and a tab fails; an address needs both an @ and a dot, so 'ann@example'
// (no dot) and 'ann.example' (no @) fail while 'a.b@c' passes with the dot before the @.
// Surrounding spaces and upper case do not make a profile invalid.
TEST(InstallerModel, theProfileNeedsANameAndAnAddressHoldingAtAndDot)
{
    const struct {
        const char* name;
        const char* email;
        bool valid;
    } cases[] = {
        {"Ann", "ann@example.org", true}, {"   \t", "ann@example.org", false}, {"Ann", "ann@example", false},
        {"Ann", "ann.example", false},     {"Ann", "a.b@c", true},               {" Ann ", " ANN@EXAMPLE.ORG ", true},
        {"", "", false},
    };
    // The streamed message quotes both fields, so a failing row shows exactly which input broke.
    for (const auto& c : cases)
        EXPECT_EQ(profileIsValid(c.name, c.email), c.valid) << '"' << c.name << "\" \"" << c.email << '"';
}

// goBack on the first page does nothing, and advance moves on without consulting canContinue:
// twenty calls pass the unticked gates and the unfinished installation page, then stop on
// complete.
TEST(InstallerModel, pagesMoveOneAtATimeAndStopAtTheEnds)
{
    Sandbox box;
    InstallerModel model(box.context);
    model.goBack();
    EXPECT_EQ(model.step(), Step::welcome);
    for (int i = 0; i < 20; ++i)
        model.advance();
    EXPECT_EQ(model.step(), Step::complete);
    // One goBack from complete lands on installation, the page right before it.
    model.goBack();
    EXPECT_EQ(model.step(), Step::installation);
}

// Only the speech choice changes the list length: install adds one optional component, while
// appleSpeech and an existing choice with nothing detected add none.
TEST(InstallerModel, theSpeechChoiceDecidesTheSixthComponent)
{
    Sandbox box;
    box.context.whisper.lookup.home = "/home/ann";
    InstallerModel model(box.context);
    const auto last = [&] { return model.components().back(); };

    // Every pick here is followed by refreshComponents before the list is read.
    model.pickWhisperChoice(Choice::install);
    model.refreshComponents();
    ASSERT_EQ(model.components().size(), 6u);
    EXPECT_EQ(last().id, "whisper");
    EXPECT_FALSE(last().required);
    // Unlike the five base components, the speech one is optional and carries a detail from the
    // start.
    EXPECT_EQ(last().detail, "Optional \u00b7 local speech-to-text");

    model.pickWhisperChoice(Choice::appleSpeech);
    model.refreshComponents();
    EXPECT_EQ(model.components().size(), 5u);

    model.pickWhisperChoice(Choice::existing);
    model.refreshComponents();
    EXPECT_EQ(model.components().size(), 5u) << "nothing detected, nothing to link";

    // setComponentState takes the state first and an index second; setComponentDetail takes the
    // text first and an id second.
    model.setComponentState(InstallComponent::State::failed, 0);
    model.setComponentState(InstallComponent::State::failed, 99); // ignored
    model.setComponentDetail("kept?", "verify");
    model.setComponentDetail("nowhere", "no-such-id");
    model.pickWhisperChoice(Choice::install);
    model.refreshComponents();
    // refreshComponents builds a new list rather than patching the old one, so the failed state
    // and the 'kept?' detail put on verify are gone.
    EXPECT_EQ(model.components()[0].state, InstallComponent::State::pending) << "a fresh list each time";
    EXPECT_FALSE(model.components()[0].detail.has_value());
    EXPECT_EQ(last().state, InstallComponent::State::pending);
}

// Detection finds an executable under ~/.local/bin; with no earlier pick the model switches itself
// to existing and lists whisper-link, and an earlier install pick is kept.
TEST(InstallerModel, aDetectedWhisperIsOfferedAndChosenUnlessTheUserChoseFirst)
{
    // Both orders run with a fresh Sandbox each time, so the first pass leaves nothing behind for
    // the second.
    for (const bool pickedFirst : {false, true}) {
        Sandbox box;
        const fs::path found = box.home / ".local/bin/whisper";
        test::writeScript(found, "#!/bin/sh\n");
        InstallerModel model(box.context);
        model.refreshComponents();
        if (pickedFirst)
            model.pickWhisperChoice(Choice::install);
        model.startWhisperDetection();
        // Detection reports asynchronously; waitUntil polls for a path, and the ASSERT ends this
        // pass if none ever arrives.
        ASSERT_TRUE(test::waitUntil([&] { return !model.detectedWhisperPath().isEmpty(); }));
        EXPECT_EQ(model.detectedWhisperPath(), QString::fromStdString(found.string()));
        if (pickedFirst) {
            EXPECT_EQ(model.whisperChoice(), Choice::install) << "the user's pick stands";
            EXPECT_EQ(model.components().back().id, "whisper");
        } else {
            // Here the list changed without any further refreshComponents call, so detection
            // updates both the choice and the list itself.
            EXPECT_EQ(model.whisperChoice(), Choice::existing);
            EXPECT_EQ(model.components().back().id, "whisper-link");
            // The detail shortens the home prefix to ~, so <home>/.local/bin/whisper shows as
            // ~/.local/bin/whisper.
            EXPECT_EQ(model.components().back().detail, "Detected \u00b7 ~/.local/bin/whisper");
        }
        EXPECT_EQ(model.components().size(), 6u);
    }
}

// An executable at runtimeFolder/venv/bin/whisper, the installer's own runtime, keeps detection
// from running at all, even with another whisper on ~/.local/bin.
TEST(InstallerModel, noDetectionWhenTheInstallersOwnRuntimeIsThere)
{
    Sandbox box;
    test::writeScript(box.home / ".local/bin/whisper", "#!/bin/sh\n");
    test::writeScript(WhisperRuntime::runtimeFolder(box.context.whisper) / "venv/bin/whisper", "#!/bin/sh\n");
    InstallerModel model(box.context);
    model.startWhisperDetection();
    // A predicate that never holds makes waitUntil simply wait out the given timeout, which gives
    // a wrongly started detection time to report before the checks.
    test::waitUntil([] { return false; }, 300);
    // whichRan must stay false, and the choice stays at its appleSpeech default.
    EXPECT_FALSE(box.whichRan());
    EXPECT_EQ(model.detectedWhisperPath(), "");
    EXPECT_EQ(model.whisperChoice(), Choice::appleSpeech);
}

TEST(InstallerModel, payloadAndTargetAndOpeningTheApp)
{
    Sandbox box;
    std::vector<fs::path> launched;
    // The launcher records each program it is handed and reports success, so opening the app
    // launches nothing real.
    box.context.launch = [&launched](const fs::path& program) {
        launched.push_back(program);
        return true;
    };
    {
        // Without a payload both paths are nullopt and openInstalledApp launches nothing; the
        // inner scope destroys this model before the next one is built.
        InstallerModel model(box.context);
        EXPECT_EQ(model.appPayloadPath(), std::nullopt);
        EXPECT_EQ(model.installedAppPath(), std::nullopt);
        model.openInstalledApp();
        EXPECT_TRUE(launched.empty());
    }
    box.makePayload();
    InstallerModel model(box.context);
    // The payload path is the payload folder joined with the app's folder name, and the installed
    // path is box.target() under the destination.
    EXPECT_EQ(model.appPayloadPath(), box.payloadFolder / "verseloom");
    EXPECT_EQ(model.installedAppPath(), box.target());
    model.openInstalledApp();
    // Exactly one launch, of the program in the bin folder under the installed target.
    EXPECT_EQ(launched, std::vector<fs::path>{box.target() / "bin/verseloom"});
}

// Walks to the Location page as the user does.
void showLocation(InstallerModel& model)
{
    // Ticks the three agreements first, as a user must before leaving those pages.
    model.setAcceptedLicense(true);
    model.setAcceptedTerms(true);
    model.setAcceptedPrivacy(true);
    // Steps page by page instead of jumping, so the Location page is entered the way a user enters
    // it, and the rights judgement that goes with showing it runs.
    while (model.step() != Step::installLocation)
        model.advance();
}

// The Location page says what the run will do about rights: a user who cannot install
// there for want of pkexec learns it where the folder is shown, and a run that will not
// ask says no authorization is requested.
TEST(InstallerModel, theLocationPageSaysWhatRightsTheCopyNeeds)
{
    Sandbox box;
    const std::string folder = box.destination.string();
    const std::string direct = "The installer can write to " + folder +
                               " itself, so no administrator authorization is requested. This does not change "
                               "your generation save folder.";
    const std::string asks = "The system may request administrator authorization when the installer copies the "
                             "app into " + folder + ". This does not change your generation save folder.";
    const std::string missing = "Installing into " + folder +
                                " needs administrator rights, and pkexec is not installed to ask for them: install "
                                "the pkexec package (polkit) and try again, or start the installer again with the "
                                "option --destination followed by a folder you own.";
    // pkexecThatRuns gives a working program; noPkexec is a path that nothing in this test
    // creates.
    const fs::path pkexec = box.pkexecThatRuns();
    const fs::path noPkexec = box.root.path() / "no/pkexec";
    // Only the last row is unavailable: a writable folder needs no pkexec, so its absence changes
    // nothing, and an unwritable folder with pkexec gets the 'may request' note.
    const struct {
        const char* what;
        bool canWrite;
        fs::path pkexec;
        std::string note;
        bool unavailable;
    } cases[] = {
        {"a folder the installer may write, pkexec at hand", true, pkexec, direct, false},
        {"a folder the installer may write, no pkexec", true, noPkexec, direct, false},
        {"a folder that needs rights, pkexec at hand", false, pkexec, asks, false},
        {"a folder that needs rights, no pkexec", false, noPkexec, missing, true},
    };
    for (const auto& c : cases) {
        // canWrite is captured by value, so each row's model keeps its own answer after the loop
        // moves on.
        box.context.canWrite = [canWrite = c.canWrite](const fs::path&) { return canWrite; };
        box.context.pkexecProgram = c.pkexec;
        // A new model per row, built after both probes are set.
        InstallerModel model(box.context);
        showLocation(model);
        EXPECT_EQ(model.rightsNote().toStdString(), c.note) << c.what;
        EXPECT_EQ(model.rightsUnavailable(), c.unavailable) << c.what;
    }

    // Judged again each time the page is shown: pkexec installed meanwhile is seen.
    box.context.canWrite = [](const fs::path&) { return false; };
    box.context.pkexecProgram = noPkexec;
    InstallerModel model(box.context);
    QSignalSpy changed(&model, &InstallerModel::rightsNoteChanged);
    showLocation(model);
    EXPECT_TRUE(model.rightsUnavailable());
    // Leaves the page, installs pkexec on the context, and comes back, so the re-entry alone must
    // notice the change.
    model.advance();
    box.context.pkexecProgram = pkexec;
    model.goBack();
    EXPECT_EQ(model.rightsNote().toStdString(), asks);
    EXPECT_FALSE(model.rightsUnavailable());
    // Two emissions, one for each showing of the page, each carrying a different note.
    EXPECT_EQ(changed.count(), 2);

    // A folder root's copy would refuse is refused where it is shown, in the copy's words,
    // before any password is asked for.
    const fs::path shared = box.root.path() / "shared";
    fs::create_directories(shared);
    // perms::all is 0777, so any user could change the folder that holds the destination.
    fs::permissions(shared, fs::perms::all);
    // The destination itself is not created; the refusal comes from its parent.
    box.context.destination = shared / "apps";
    box.context.pkexecProgram = pkexec;
    InstallerModel refused(box.context);
    showLocation(refused);
    // The sentence names the writable parent, not the destination, and suggests a folder only root
    // can change.
    EXPECT_EQ(refused.rightsNote().toStdString(),
              "Verseloom cannot be installed into " + (shared / "apps").string() +
                  " with administrator rights: users other than root can change " + shared.string() +
                  ", which holds it. Choose a folder only root can change, such as /opt.");
    // Unavailable even though a working pkexec is set, since authorization would not help.
    EXPECT_TRUE(refused.rightsUnavailable());
}

// Run as root, the copy is root's own: the page never says authorization may be asked
// for, even into a folder of another user's that no one may write, and without pkexec; it
// says root's copy refuses that folder.
TEST(InstallerModel, runAsRootTheLocationPageAsksForNoAuthorization)
{
    // chown and a copy made as root both need uid 0, so other users skip.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    Sandbox box;
    box.context.canWrite = mayWrite; // the program's own probe
    box.context.pkexecProgram = box.root.path() / "no/pkexec";
    fs::create_directories(box.destination);
    // The destination goes to uid and gid 4242, and the permissions below give 0555, so it belongs
    // to another user and no one may write it.
    ASSERT_EQ(::chown(box.destination.c_str(), 4242, 4242), 0);
    fs::permissions(box.destination, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    InstallerModel model(box.context);
    showLocation(model);
    // Even without pkexec, a root run never claims authorization may be asked for.
    EXPECT_TRUE(model.rightsUnavailable());
    EXPECT_EQ(model.rightsNote().toStdString().find("may request"), std::string::npos) << model.rightsNote().toStdString();
    // The note must equal what destinationRefusal gives for uid 0; value_or("") turns a nullopt
    // refusal into an empty note to compare against.
    EXPECT_EQ(model.rightsNote().toStdString(), destinationRefusal(box.destination, uid_t{0}).value_or(""));
}

// --- the run ------------------------------------------------------------------------

TEST(InstallationRun, installsWithoutAskingWhenTheDestinationIsWritable)
{
    // The harness defaults give a destination the installer may write, so the copy needs no
    // prompt.
    ModelHarness h;
    h.model->setExportDestination(QStringLiteral("/home/ann/Videos"));
    // install returns with the run under way: isInstalling is already true and the step is still
    // installation.
    h.install();
    EXPECT_TRUE(h.model->isInstalling());
    EXPECT_EQ(h.model->step(), Step::installation);
    ASSERT_TRUE(h.waitForEnd());

    EXPECT_TRUE(h.model->finished());
    EXPECT_EQ(h.model->failure(), "");
    EXPECT_EQ(h.model->step(), Step::complete);
    EXPECT_EQ(h.model->statusLine(), "Verseloom is ready.");
    // Each finished component adds 1/5: five base components give 0.2, 0.4, 0.6, 0.8 and 1.0, one
    // value per step.
    EXPECT_EQ(h.progress, (std::vector<double>{0.2, 0.4, 0.6, 0.8, 1.0}));
    EXPECT_EQ(h.states(), (std::vector<std::string>{"verify:done", "profile:done", "renderer:done", "depthflow:done",
                                                    "fonts:done"}));
    EXPECT_EQ(h.detail("verify"), "verseloom verified");
    // The profile detail reflects updates being on and the exports folder set above.
    EXPECT_EQ(h.detail("profile"), "Updates enabled \u00b7 custom exports folder");
    // No ' · authenticated' suffix, because canWrite is true and pkexec was not used.
    EXPECT_EQ(h.detail("renderer"), "Installed to " + h.box.destination.string()) << "no password was asked for";
    EXPECT_EQ(h.detail("depthflow"), "Bundled \u00b7 native motion engine");
    EXPECT_EQ(h.detail("fonts"), "Anton + Permanent Marker");
    EXPECT_TRUE(isExecutableFile(h.box.target() / "bin/verseloom"));
    EXPECT_TRUE(fs::exists(h.box.context.applicationsFolder / kDesktopEntryName));
    // The exports folder chosen in the model is written to the shared suite by the run.
    EXPECT_EQ(h.box.suite.string(kDefaultExportDestinationKey), "/home/ann/Videos");

    // After completion startInstallation does nothing, and refreshComponents no longer rebuilds,
    // so the done states stay.
    h.model->startInstallation();
    EXPECT_FALSE(h.model->isInstalling()) << "a completed run is not started again";
    h.model->refreshComponents();
    EXPECT_EQ(h.states().front(), "verify:done") << "nor is its list rebuilt";
}

TEST(InstallationRun, asksForRightsWhenTheDestinationIsNotWritable)
{
    ModelHarness h;
    h.box.context.canWrite = [](const fs::path&) { return false; };
    h.box.context.pkexecProgram = h.box.pkexecThatRuns();
    h.install();
    ASSERT_TRUE(h.waitForEnd());
    EXPECT_TRUE(h.model->finished()) << h.model->failure().toStdString();
    // Going through pkexec adds ' · authenticated' to the renderer detail.
    EXPECT_EQ(h.detail("renderer"), "Installed to " + h.box.destination.string() + " \u00b7 authenticated");
    EXPECT_TRUE(isExecutableFile(h.box.target() / "bin/verseloom"));
}

TEST(InstallationRun, aDismissedPromptStopsAtTheRendererAndTryAgainGoesOnFromThere)
{
    ModelHarness h;
    h.box.context.canWrite = [](const fs::path&) { return false; };
    // A pkexec that exits with 126 is reported with kCancelledMessage.
    h.box.context.pkexecProgram = h.box.pkexecThatExits(126);
    h.install();
    ASSERT_TRUE(h.waitForEnd());

    EXPECT_FALSE(h.model->finished());
    EXPECT_EQ(h.model->step(), Step::installation);
    EXPECT_EQ(h.model->failure(), QString::fromUtf8(kCancelledMessage));
    EXPECT_EQ(h.model->statusLine(), "Installation stopped.");
    // Steps before the renderer are done, the renderer failed, and everything after it never
    // started.
    EXPECT_EQ(h.states(), (std::vector<std::string>{"verify:done", "profile:done", "renderer:failed",
                                                    "depthflow:pending", "fonts:pending"}));
    // Progress stays at 2/5 = 0.4 from the two finished steps.
    EXPECT_DOUBLE_EQ(h.model->overallProgress(), 0.4);
    EXPECT_FALSE(h.model->canContinue());
    // The subscription went out once before the copy failed.
    EXPECT_EQ(h.server.requests().size(), 1u);

    h.box.context.pkexecProgram = h.box.pkexecThatRuns();
    // Try Again clears the failure at once; the run passes verify and profile again, reporting 0.2
    // and 0.4 a second time without resending the profile, and then goes on to 1.0.
    h.model->startInstallation();
    EXPECT_EQ(h.model->failure(), "");
    ASSERT_TRUE(h.waitForEnd());
    EXPECT_TRUE(h.model->finished()) << h.model->failure().toStdString();
    EXPECT_EQ(h.server.requests().size(), 1u) << "an accepted subscription is not sent again";
    EXPECT_EQ(h.progress, (std::vector<double>{0.2, 0.4, 0.2, 0.4, 0.6, 0.8, 1.0}));
}

// A pkexec stand-in that runs the command as we are and counts how often it asked.
fs::path countingPkexec(Sandbox& box)
{
    const fs::path pkexec = box.tools / "pkexec-counts";
    // Each call appends one 'asked' line to pkexec-asked, then execs its arguments, so the command
    // runs as the current user.
    test::writeScript(pkexec, "#!/bin/sh\necho asked >> '" + (box.tools / "pkexec-asked").string() + "'\nexec \"$@\"\n");
    return pkexec;
}

int timesAsked(const Sandbox& box)
{
    // One newline per call, so the count equals the number of prompts.
    const std::string asked = test::readText(box.tools / "pkexec-asked");
    return static_cast<int>(std::count(asked.begin(), asked.end(), '\n'));
}

TEST(InstallationRun, withoutPkexecARunThatNeedsRightsStopsBeforeItStarts)
{
    ModelHarness h;
    h.box.context.canWrite = [](const fs::path&) { return false; };
    h.box.context.pkexecProgram = h.box.root.path() / "no/pkexec";
    const std::string sentence = "Installing into " + h.box.destination.string() +
                                 " needs administrator rights, and pkexec is not installed to ask for them: install "
                                 "the pkexec package (polkit) and try again, or start the installer again with the "
                                 "option --destination followed by a folder you own.";
    // The rights check fails before verify runs, so only the renderer is marked failed, nothing is
    // sent and nothing is copied.
    h.install();
    // The second pass checks that a Try Again without pkexec ends exactly like the first run.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(h.waitForEnd());
        EXPECT_FALSE(h.model->isInstalling());
        EXPECT_EQ(h.model->failure().toStdString(), sentence) << attempt;
        EXPECT_EQ(h.model->statusLine(), "Installation stopped.");
        EXPECT_EQ(h.states(), (std::vector<std::string>{"verify:pending", "profile:pending", "renderer:failed",
                                                        "depthflow:pending", "fonts:pending"}));
        EXPECT_TRUE(h.server.requests().empty()) << attempt << ": nothing is sent for a run that cannot finish";
        EXPECT_FALSE(fs::exists(h.box.target()));
        h.model->startInstallation(); // Try Again, still without pkexec
    }

    // Once pkexec is there, Try Again installs.
    h.box.context.pkexecProgram = countingPkexec(h.box);
    h.model->startInstallation();
    ASSERT_TRUE(h.waitForEnd());
    EXPECT_TRUE(h.model->finished()) << h.model->failure().toStdString();
    EXPECT_EQ(h.server.requests().size(), 1u);
    // The same failed component is retried with pkexec, which is called exactly once for the copy.
    EXPECT_EQ(timesAsked(h.box), 1);
}

TEST(InstallationRun, aFailedCopyIntoTheUsersOwnFolderSaysWhyAndAsksForNoPassword)
{
    // With pkexec at hand or not: a folder the user may write is the user's to fix.
    for (const bool withPkexec : {true, false}) {
        ModelHarness h;
        // A named pipe in the payload makes the copy fail with 'Operation not supported' and the
        // pipe's path.
        ASSERT_EQ(::mkfifo((h.box.payloadFolder / "verseloom/a-pipe").c_str(), 0644), 0);
        // canWrite keeps the harness default here, so whether pkexec exists must make no
        // difference.
        h.box.context.pkexecProgram = withPkexec ? countingPkexec(h.box) : h.box.root.path() / "no/pkexec";
        h.install();
        ASSERT_TRUE(h.waitForEnd());
        const std::string failure = h.model->failure().toStdString();
        // The sentence names the destination first and ends with the copy's own error and the file
        // it hit.
        EXPECT_TRUE(failure.starts_with("Verseloom could not be copied into " + h.box.destination.string() + ": "))
            << failure;
        EXPECT_TRUE(failure.ends_with(": Operation not supported (" +
                                      (h.box.payloadFolder / "verseloom/a-pipe").string() + ")."))
            << "the copy's own reason, and where: " << failure;
        EXPECT_EQ(h.states()[2], "renderer:failed");
        // The counting pkexec, when present, was never called.
        EXPECT_EQ(timesAsked(h.box), 0) << "no administrator prompt for the user's own folder";
        // A failed copy leaves no target folder behind.
        EXPECT_FALSE(fs::exists(h.box.target()));
    }
}

TEST(InstallationRun, aFolderThatIsNotAnInstallStopsTheRunBeforeItStarts)
{
    ModelHarness h;
    // The target folder exists and holds a file no install put there.
    test::writeText(h.box.target() / "thesis.tex", "mine");
    h.install();
    ASSERT_TRUE(h.waitForEnd());
    EXPECT_EQ(h.model->failure().toStdString(),
              h.box.target().string() + " is not a Verseloom installation, so the installer leaves it alone. Move it "
                                        "elsewhere or choose another folder.");
    // Like the other refusals, the check comes before verify, so only the renderer is failed.
    EXPECT_EQ(h.states(), (std::vector<std::string>{"verify:pending", "profile:pending", "renderer:failed",
                                                    "depthflow:pending", "fonts:pending"}));
    EXPECT_TRUE(h.server.requests().empty()) << "nothing is sent for a run that cannot finish";
    // The foreign file is untouched.
    EXPECT_EQ(test::readText(h.box.target() / "thesis.tex"), "mine");
}

TEST(InstallationRun, aDestinationRootWouldRefuseStopsTheRunBeforeAnythingIsSent)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        bool needsRoot;
        bool canWrite; // false: through pkexec
        // Arranges the folders under `above`; answers the destination and the step the
        // refusal names.
        std::function<std::pair<fs::path, OpenStep>(const fs::path& above)> arrange;
    } cases[] = {
        {"through pkexec, under a folder everyone may write", false, false,
         [](const fs::path& above) {
             fs::create_directories(above / "shared");
             fs::permissions(above / "shared", fs::perms::all);
             // The refusal names OpenStep::holding of the 0777 parent.
             return std::pair(above / "shared/apps", OpenStep::holding(above / "shared"));
         }},
        {"as root, through another user's link in a sticky folder everyone may write", true, true,
         [](const fs::path& above) {
             fs::create_directories(above / "etc");
             fs::create_directories(above / "tmp");
             // A sticky 0777 tmp holds a symlink to etc, owned by uid 4321; root may write, so no
             // pkexec is involved.
             fs::permissions(above / "tmp", fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory_symlink(above / "etc", above / "tmp/x");
             EXPECT_EQ(::lchown((above / "tmp/x").c_str(), 4321, 4321), 0);
             // The refusal names the link and the folder it sits in.
             return std::pair(above / "tmp/x", OpenStep::linkIn(above / "tmp", above / "tmp/x"));
         }},
    };
    for (const auto& c : cases) {
        // The symlink row needs root, both for lchown and for the root-run rules it tests.
        if (c.needsRoot && !root)
            continue;
        ModelHarness h;
        const fs::path above = h.box.root.path() / "above";
        const auto [destination, refused] = c.arrange(above);
        h.box.context.destination = destination;
        h.box.context.canWrite = [canWrite = c.canWrite](const fs::path&) { return canWrite; };
        h.box.context.pkexecProgram = countingPkexec(h.box);
        // The model is made again after the destination and probes change on the context.
        h.make();
        h.install();
        ASSERT_TRUE(h.waitForEnd()) << c.what;
        // The failure must read exactly as openStepRefusal words it for that destination and step.
        EXPECT_EQ(h.model->failure().toStdString(), openStepRefusal(destination, refused)) << c.what;
        EXPECT_EQ(h.states(), (std::vector<std::string>{"verify:pending", "profile:pending", "renderer:failed",
                                                        "depthflow:pending", "fonts:pending"}))
            << c.what;
        EXPECT_TRUE(h.server.requests().empty()) << c.what << ": nothing is sent for a run that cannot finish";
        EXPECT_EQ(timesAsked(h.box), 0) << c.what << ": no password is asked for";
        // No app folder was created under the destination.
        EXPECT_FALSE(fs::exists(destination / "verseloom")) << c.what;
    }
}

TEST(InstallationRun, aRetryRepeatsOnlyWhatFailed)
{
    ModelHarness h;
    h.box.context.canWrite = [](const fs::path&) { return false; };
    h.box.context.pkexecProgram = countingPkexec(h.box);
    // The menu entry cannot be written: a file stands where its folder goes.
    test::writeText(h.box.context.applicationsFolder, "in the way");
    h.install();
    ASSERT_TRUE(h.waitForEnd());
    // The copy succeeded through pkexec, but writing the menu entry failed, and the renderer
    // component carries the failure for both.
    EXPECT_TRUE(h.model->failure().startsWith("Verseloom was installed, but its applications menu entry could not be "
                                              "written"))
        << h.model->failure().toStdString();
    // The renderer is the component marked failed, even though its program is already in place.
    EXPECT_EQ(h.states()[2], "renderer:failed");
    EXPECT_TRUE(isExecutableFile(h.box.target() / "bin/verseloom"));
    EXPECT_EQ(timesAsked(h.box), 1);

    // With the blocking file gone, the menu entry can be written on the retry.
    fs::remove(h.box.context.applicationsFolder);
    h.model->startInstallation(); // Try Again
    ASSERT_TRUE(h.waitForEnd());
    EXPECT_TRUE(h.model->finished()) << h.model->failure().toStdString();
    EXPECT_EQ(timesAsked(h.box), 1) << "the program in place is not copied again";
    EXPECT_EQ(h.server.requests().size(), 1u);
    // The detail still reports the earlier authenticated copy.
    EXPECT_EQ(h.detail("renderer"), "Installed to " + h.box.destination.string() + " \u00b7 authenticated");
    EXPECT_TRUE(fs::exists(h.box.context.applicationsFolder / kDesktopEntryName));
}

TEST(InstallationRun, backAndInstallAgainSendsOnlyAChangedProfile)
{
    for (const bool changed : {false, true}) {
        ModelHarness h;
        h.box.context.canWrite = [](const fs::path&) { return false; };
        // The first run sends the profile, then stops at the renderer when pkexec exits with 126.
        h.box.context.pkexecProgram = h.box.pkexecThatExits(126);
        h.install();
        ASSERT_TRUE(h.waitForEnd());
        ASSERT_EQ(h.server.requests().size(), 1u);

        // Back to the parallax page and Install again, which rebuilds the list.
        h.model->goBack();
        if (changed)
            h.model->setEmail(QStringLiteral("ann@example.net"));
        else
            h.model->setEmail(QStringLiteral(" ANN@example.org ")); // the same address once normalised
        h.model->setExportDestination(QStringLiteral("/home/ann/Videos"));
        h.box.context.pkexecProgram = h.box.pkexecThatRuns();
        // The stopped run never finished, so refreshComponents rebuilds the list before advance
        // returns to installation.
        h.model->refreshComponents();
        h.model->advance();
        h.model->startInstallation();
        ASSERT_TRUE(h.waitForEnd());
        EXPECT_TRUE(h.model->finished()) << h.model->failure().toStdString();
        // A profile equal to the sent one after normalising is not sent again; a new address makes
        // a second request.
        EXPECT_EQ(h.server.requests().size(), changed ? 2u : 1u) << changed;
        EXPECT_EQ(h.box.suite.string(kDefaultExportDestinationKey), "/home/ann/Videos") << "stored all the same";
        EXPECT_EQ(h.detail("profile"), "Updates enabled \u00b7 custom exports folder");
    }
}

TEST(InstallationRun, requiredStepsStopTheRunWithTheirSentence)
{
    const struct {
        const char* what;
        std::function<void(ModelHarness&)> arrange;
        std::string failedId;
        std::string message;
    } cases[] = {
        {"no payload", [](ModelHarness& h) { fs::remove_all(h.box.payloadFolder); }, "verify",
         "The installer payload is missing its Verseloom application."},
        {"an invalid profile", [](ModelHarness& h) { h.model->setEmail("nobody"); }, "profile",
         kInvalidProfileMessage},
        {"the server refuses", [](ModelHarness& h) { h.server.setStatus(500); }, "profile",
         kSubscriptionRejectedMessage},
        {"not authorised", [](ModelHarness& h) {
             h.box.context.canWrite = [](const fs::path&) { return false; };
             // Exit 127 with 'Not authorized' maps to kRefusedMessage, while other text under 127
             // is quoted back after 'pkexec said:', as the next row shows.
             h.box.context.pkexecProgram = h.box.pkexecThatExits(127, "Not authorized");
         },
         "renderer", kRefusedMessage},
        {"no authentication agent", [](ModelHarness& h) {
             h.box.context.canWrite = [](const fs::path&) { return false; };
             h.box.context.pkexecProgram =
                 h.box.pkexecThatExits(127, "Error executing command as another user: No authentication agent found.");
         },
         "renderer", "Administrator authorization failed \u2014 Verseloom was not installed. pkexec said: Error "
                     "executing command as another user: No authentication agent found."},
    };
    for (const auto& c : cases) {
        ModelHarness h;
        c.arrange(h);
        h.install();
        ASSERT_TRUE(h.waitForEnd()) << c.what;
        EXPECT_FALSE(h.model->finished()) << c.what;
        EXPECT_EQ(h.model->failure().toStdString(), c.message) << c.what;
        // reached turns true at the failed component: those before it must be done and those after
        // it pending.
        bool reached = false;
        for (const auto& component : h.model->components()) {
            if (component.id == c.failedId) {
                EXPECT_EQ(component.state, InstallComponent::State::failed) << c.what;
                reached = true;
            } else {
                EXPECT_EQ(component.state,
                          reached ? InstallComponent::State::pending : InstallComponent::State::done)
                    << c.what << ": " << component.id;
            }
        }
        // When the profile step fails, no subscriber email is stored in the suite.
        EXPECT_FALSE(h.box.suite.string(kSubscriberEmailKey).has_value() && c.failedId == "profile") << c.what;
    }
}

TEST(InstallationRun, aFailedWhisperInstallIsSkippedAndTheRunCompletes)
{
    ModelHarness h; // no python3 anywhere
    // Without python3 the optional whisper install cannot run, yet the run still reaches complete.
    h.model->pickWhisperChoice(Choice::install);
    h.install();
    ASSERT_TRUE(h.waitForEnd());
    EXPECT_TRUE(h.model->finished());
    EXPECT_EQ(h.model->step(), Step::complete);
    EXPECT_EQ(h.model->failure(), "");
    // The optional component ends skipped, not failed, and its detail explains why.
    EXPECT_EQ(h.states().back(), "whisper:skipped");
    EXPECT_EQ(h.detail("whisper"), kMissingPythonMessage);
    // Six components give progress in sixths, the skipped step included.
    ASSERT_EQ(h.progress.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(h.progress[i], static_cast<double>(i + 1) / 6.0);
}

TEST(InstallationRun, theWhisperInstallReportsItsLinesOnTheStatusLine)
{
    ModelHarness h;
    h.box.fakePython();
    QStringList lines;
    // Every statusLineChanged pushes the current line, so the list records the whole sequence.
    QObject::connect(h.model.get(), &InstallerModel::statusLineChanged,
                     [&] { lines.push_back(h.model->statusLine()); });
    h.model->pickWhisperChoice(Choice::install);
    h.install();
    ASSERT_TRUE(h.waitForEnd());
    EXPECT_EQ(h.states().back(), "whisper:done");
    EXPECT_EQ(h.detail("whisper"), "Optional \u00b7 local speech-to-text");
    // The runtime's own output lines pass through to the status line between the start and finish
    // messages.
    EXPECT_TRUE(lines.contains("Downloading the Whisper runtime\u2026"));
    EXPECT_TRUE(lines.contains("Collecting openai-whisper"));
    EXPECT_TRUE(lines.contains("Whisper runtime installed."));
    EXPECT_EQ(lines.back(), "Verseloom is ready.");
    // The runtime now has a whisper inside its venv.
    EXPECT_TRUE(WhisperRuntime::venvWhisperPath(h.box.context.whisper).has_value());
}

TEST(InstallationRun, linksADetectedWhisper)
{
    ModelHarness h;
    const fs::path found = h.box.home / "miniforge3/envs/asr/bin/whisper";
    test::writeScript(found, "#!/bin/sh\n");
    // The detected executable sits several folders deep under home and is still found.
    h.model->startWhisperDetection();
    ASSERT_TRUE(test::waitUntil([&] { return !h.model->detectedWhisperPath().isEmpty(); }));
    h.install();
    ASSERT_TRUE(h.waitForEnd());
    // With a path detected the choice became existing, so the run links instead of installing.
    EXPECT_EQ(h.states().back(), "whisper-link:done");
    EXPECT_EQ(h.detail("whisper-link"), "Linked \u00b7 ~/miniforge3/envs/asr/bin/whisper");
    // Linking stores the detected path as the runtime the app resolves to.
    EXPECT_EQ(WhisperRuntime::readResolvedRuntime(h.box.context.whisper), found);
}

TEST(InstallationRun, anInstalledTreeWithoutFontsIsNoFailure)
{
    // With the false arguments the fonts component still ends done, with a generic detail instead
    // of the family names.
    ModelHarness h(false);
    h.box.makePayload(false);
    h.install();
    ASSERT_TRUE(h.waitForEnd());
    EXPECT_TRUE(h.model->finished());
    EXPECT_EQ(h.detail("fonts"), "Typography ready");
}

TEST(InstallationRun, refusesToGoBackOrRebuildWhileRunning)
{
    ModelHarness h;
    // With the profile step held, the run stays mid-flight for the checks below.
    h.server.setSilent(true); // holds the profile step
    h.install();
    // Waits until the profile request is in, so the run is surely inside that step.
    ASSERT_TRUE(test::waitUntil([&] { return h.server.requests().size() == 1; }));
    // While running, goBack leaves the step, and pick plus refresh leave the five-item list,
    // unchanged.
    h.model->goBack();
    EXPECT_EQ(h.model->step(), Step::installation);
    h.model->pickWhisperChoice(Choice::install);
    h.model->refreshComponents();
    EXPECT_EQ(h.model->components().size(), 5u);
    // A second start while running sends nothing more.
    h.model->startInstallation();
    EXPECT_EQ(h.server.requests().size(), 1u);
    // The held step shows as running.
    EXPECT_EQ(h.states()[1], "profile:running");
    // The model goes away mid-step: its worker is stopped and nothing lands afterwards.
    h.model.reset();
}

} // namespace
} // namespace vl::installer
