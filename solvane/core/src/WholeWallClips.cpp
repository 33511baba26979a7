// Clips shown over the whole wall (loaded by a command, a switch, a task, a
// playlist or at start rather than placed by time window) are held to the
// same memory budget as the placed ones: one whose frames grew past it is
// closed, with its reason in the log, and stays closed.
#include <vector>

#include "core/FrameDue.h"
#include "core/MediaManager.h"
#include "util/Util.h"

void CMediaManager::CloseWholeWallClipsPastBudget() {
    struct Past {
        IMedia* media;
        std::string name;
    };
    std::vector<Past> past;
    {
        std::lock_guard lock(m_csMedia);
        std::lock_guard life(m_csLife);
        for (IMedia* m : m_mediaList) {
            const MediaCommon& c = m->Common();
            // Placed clips are closed by the pass, which may open them again.
            if (c.type != kMediaFileVideo || c.placementMode == 3 || m_lifeBusy.count(m)) continue;
            if (m->GraphState() == 0 || !m->PastMemoryBound()) continue;
            past.push_back({m, c.name});
            m_lifeBusy.insert(m);
        }
    }
    if (past.empty()) return;
    std::vector<IMedia*> doomed;
    for (const Past& p : past) {
        p.media->Close();
        LOGTEXT::LogError("open video bound reached: %s grew past the media memory budget and is closed",
                          p.name.c_str());
        if (LeaveLife(p.media)) doomed.push_back(p.media);
    }
    // Removed while it was closed; its handle went with the removal.
    for (IMedia* m : doomed) delete m;
    core::NotePictureChange();
}
