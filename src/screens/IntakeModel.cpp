/*
 * Backs the intake screen, where a song is brought in and its lyrics are prepared. Audio comes
 * from a picker or a drop and goes to the store's import. Title, artist and lyrics edits are
 * written to the project only when they differ. refresh() rebuilds a State snapshot from the
 * project and the transcriber's name. Manual lyrics entry is a view mode tied to one (project id,
 * audio path) pair, and refresh() ends it once either part changes. alignTiming() runs the store's
 * alignment only when there is no transcript, then moves to the timing stage if no error was
 * recorded.
 */
#include "screens/IntakeModel.h"

#include "design/Intent.h"
#include "media/transcription/Transcriber.h"
#include "model/LyricsLimit.h"
#include "model/PipelineError.h"
#include "model/Text.h"

#include <QFileInfo>
#include <QPointer>

#include <filesystem>

namespace vl::screens {

namespace {

// The text and colour intent of the badge showing where the lyrics came from.
struct SourceLabel {
    QString text;
    design::Intent::Value intent;
};

// Transcribed lyrics name their engine when one is known, so "X" gives "Transcribed with X" and an
// empty engine gives just "Transcribed". Manual, and any value not listed, falls through to
// "Edited manually".
SourceLabel sourceLabel(LyricsSource source, const std::optional<std::string>& engine)
{
    using design::Intent::Value;
    switch (source) {
    case LyricsSource::embeddedVerified:
        return {QStringLiteral("Lyrics from file · verified"), Value::Good};
    case LyricsSource::embeddedUnverified:
        return {QStringLiteral("Lyrics from file"), Value::Neutral};
    case LyricsSource::embeddedMismatch:
        return {QStringLiteral("Lyrics may not match audio"), Value::Bad};
    case LyricsSource::transcribed:
        if (engine && !engine->empty())
            return {QStringLiteral("Transcribed with ") + QString::fromStdString(*engine), Value::Accent};
        return {QStringLiteral("Transcribed"), Value::Accent};
    case LyricsSource::manual:
        break;
    }
    return {QStringLiteral("Edited manually"), Value::Neutral};
}

} // namespace

IntakeModel::IntakeModel(QObject* parent)
    : ScreenModel(parent)
{
}

IntakeModel::IntakeModel(ScreenServices& services, QObject* parent)
    : ScreenModel(parent)
{
    setServices(&services);
}

const QStringList& IntakeModel::acceptedDropExtensions()
{
    // Built once and kept lower-case; dropUrls compares against the lower-cased suffix.
    static const QStringList extensions{QStringLiteral("mp3"),  QStringLiteral("m4a"), QStringLiteral("wav"),
                                        QStringLiteral("aiff"), QStringLiteral("aif"), QStringLiteral("aac"),
                                        QStringLiteral("flac"), QStringLiteral("mp4")};
    return extensions;
}

QString IntakeModel::audioNameFilter()
{
    QStringList patterns;
    for (const QString& extension : acceptedDropExtensions())
        patterns << QStringLiteral("*.") + extension;
    // For example, it yields "Audio (*.mp3 *.m4a *.wav *.aiff *.aif *.aac *.flac *.mp4)".
    return QStringLiteral("Audio (%1)").arg(patterns.join(QLatin1Char(' ')));
}

long long IntakeModel::lyricLineCount(std::string_view lyrics)
{
    // Counts only the lines from lyricLines that hold something besides spaces and tabs, so blank
    // separator lines are not counted.
    long long count = 0;
    for (const std::string& line : text::lyricLines(lyrics))
        if (!text::trimSpacesAndTabs(line).empty())
            ++count;
    return count;
}

QString IntakeModel::heroExplainer(const std::string& engineName)
{
    QString text = QStringLiteral("Verseloom reads the file's tags to fill in the title and artist, and pulls the "
                                  "lyrics straight from the file");
    // The transcription engines' own names for Whisper and for no engine at all.
    if (engineName == "Local Whisper")
        return text + QStringLiteral(" \u2014 or transcribes them with Whisper.");
    // Any other non-empty engine name is quoted as given; an empty name or "None" ends the
    // sentence with no transcription clause.
    if (!engineName.empty() && engineName != "None")
        return text + QStringLiteral(" \u2014 or transcribes them with ") + QString::fromStdString(engineName) + '.';
    return text + '.';
}

bool IntakeModel::refresh()
{
    State next;
    // Without a store or transcriber the engine name stays empty, so the explainer is still set,
    // just without the transcription clause.
    std::string engine;
    if (const ProjectStore* s = store(); s && s->services().transcriber)
        engine = s->services().transcriber->name();
    next.heroExplainer = heroExplainer(engine);
    if (const ProjectStore* s = store()) {
        const Project& p = s->project();
        next.showsHero = p.audioPath.empty();
        next.title = QString::fromStdString(p.title);
        next.artist = QString::fromStdString(p.artist);
        next.audioFileName = QString::fromStdString(std::filesystem::path(p.audioPath).filename().string());
        next.lyrics = QString::fromStdString(p.rawLyrics);
        next.lineCount = lyricLineCount(p.rawLyrics);
        // hasWords also trims newlines, while lineCount trims only spaces and tabs per line.
        next.hasWords = !text::trimWhitespaceAndNewlines(p.rawLyrics).empty();
        if (p.lyricsSource) {
            const SourceLabel label = sourceLabel(*p.lyricsSource, p.transcriptionEngine);
            next.hasSource = true;
            next.sourceText = label.text;
            next.sourceIntent = label.intent;
        }
        next.timingInProgress = s->timingInProgress();
        next.hasTranscript = !p.transcript.empty();
    }
    // Another project or another song has lyrics of its own to look for.
    bool manualEntryEnded = false;
    // Manual entry belongs to the project and audio it began on. Switching either one, or losing
    // the store, ends it.
    if (manualEntryTrack_) {
        const ProjectStore* s = store();
        if (!s || *manualEntryTrack_ != std::make_pair(s->project().id, s->project().audioPath)) {
            manualEntryTrack_.reset();
            manualEntryEnded = true;
        }
    }
    // Ending manual entry counts as a change even when the State itself is identical, because that
    // mode lives outside the State.
    if (next == state_ && !manualEntryEnded)
        return false;
    state_ = std::move(next);
    return true;
}

bool IntakeModel::canAlignTiming() const
{
    // Manual entry lets timing start even before any words are typed.
    return !state_.timingInProgress && !busy() && (state_.hasWords || showManualEntry());
}

void IntakeModel::setTitle(const QString& title)
{
    ProjectStore* s = store();
    const std::string value = title.toStdString();
    if (s && s->project().title != value)
        s->editProject([&](Project& p) { p.title = value; });
}

void IntakeModel::setArtist(const QString& artist)
{
    ProjectStore* s = store();
    const std::string value = artist.toStdString();
    if (s && s->project().artist != value)
        s->editProject([&](Project& p) { p.artist = value; });
}

int IntakeModel::maximumLyricsBytes()
{
    return static_cast<int>(kMaxLyricsBytes);
}

void IntakeModel::refuseLyrics()
{
    if (ProjectStore* s = store())
        s->setLastError(std::string(PipelineError::message(PipelineError::lyricsTooLong)));
}

void IntakeModel::setLyrics(const QString& lyrics)
{
    ProjectStore* s = store();
    const std::string value = lyrics.toStdString();
    // Unchanged text makes no edit, so it does not reset the source or drop the transcript.
    if (!s || s->project().rawLyrics == value)
        return;
    // The editor keeps within the limit; nothing past it reaches the project.
    if (value.size() > kMaxLyricsBytes) {
        refuseLyrics();
        return;
    }
    // Any lyric edit marks the lyrics as manual and discards the transcript. Timing must then be
    // aligned again, since alignTiming skips alignment only while a transcript exists.
    s->editProject([&](Project& p) {
        p.rawLyrics = value;
        p.lyricsSource = LyricsSource::manual;
        p.transcript.clear();
    });
}

void IntakeModel::chooseFile()
{
    if (!services())
        return;
    support::FileRequest request;
    request.title = QStringLiteral("Choose an audio file");
    request.nameFilters = {audioNameFilter()};
    // The answer may come after this screen is gone: it holds on to the store only.
    services()->filePicker().pick(request, [store = QPointer<ProjectStore>(store())](const QString& path) {
        if (store && !path.isEmpty())
            store->importAudioFile(path);
    });
}

bool IntakeModel::dropUrls(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    const QUrl& first = urls.constFirst();
    if (!first.isLocalFile())
        return true;
    const QString path = first.toLocalFile();
    // Case is ignored, so "Song.MP3" is accepted; other files, or a missing store, are dropped
    // silently.
    if (acceptedDropExtensions().contains(QFileInfo(path).suffix().toLower()) && store())
        store()->importAudioFile(path);
    // Any non-empty list counts as handled, even when nothing was imported. Only the first URL is
    // looked at.
    return true;
}

void IntakeModel::provideLyricsManually()
{
    ProjectStore* s = store();
    if (!s)
        return;
    // The pair is recorded before the edit, so the refresh the edit causes sees the same track and
    // keeps manual entry on.
    manualEntryTrack_ = std::make_pair(s->project().id, s->project().audioPath);
    s->editProject([](Project& p) { p.lyricsSource = LyricsSource::manual; });
    emit changed(); // the view state changed even when the project's did not
}

void IntakeModel::startAfresh()
{
    // This only leaves manual entry mode; it changes nothing in the project.
    if (!manualEntryTrack_)
        return;
    manualEntryTrack_.reset();
    emit changed();
}

void IntakeModel::alignTiming()
{
    ProjectStore* s = store();
    if (!s)
        return;
    // Captures only the store, so leaving the screen while timing runs is safe.
    auto thenReview = [store = QPointer<ProjectStore>(s)] {
        // The timing stage is opened only if the store recorded no error.
        if (store && !store->lastError())
            store->setSelectedStage(PipelineStage::timing);
    };
    // An existing transcript skips alignment and goes straight to the timing stage.
    if (s->project().transcript.empty())
        s->alignTiming(std::move(thenReview));
    else
        thenReview();
}

} // namespace vl::screens
