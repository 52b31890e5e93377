#include "pipeline/ProjectStore.h"

namespace vl {

void ProjectStore::keepResult(const Uuid& projectID, ProjectEdit edit, ResultKind kind,
                              std::function<void()> thenInOpenProject)
{
    keptResults_.put({projectID, std::move(edit), kind, std::move(thenInOpenProject)});
    // Recorded on the loop's next turn, ahead of the job's own end; what the loop never
    // gets to, the teardown records.
    workers_.post([this] { recordKeptResults(); });
}

void ProjectStore::recordKeptResults()
{
    for (KeptResult& result : keptResults_.take())
        if (recordInProject(result.projectID, std::move(result.edit), result.kind) && result.thenInOpenProject)
            result.thenInOpenProject();
}

void ProjectStore::recordKeptResultsAtTeardown()
{
    // Nothing is shown any more: the open project takes its results as they are and is
    // written now; a project not open gets them through the writer, as at any time, and
    // the teardown waits for it.
    bool changed = false;
    for (KeptResult& result : keptResults_.take()) {
        if (result.projectID == project_.id)
            changed = result.edit(project_) || changed;
        else
            recordInProject(result.projectID, std::move(result.edit), result.kind);
    }
    if (changed && saveQuietly(project_))
        savePending_ = false;
}

} // namespace vl
