/*
 * Tests the rule that decides whether a frame is due from a set of frame signals, and checks which
 * actions advance the process-wide picture-change counter read by core::PictureChanges. The first
 * test is a table of signal sets run through core::FrameDue. The second runs actions in order
 * against one media manager, one plain lock and one render state, and compares the counter before
 * and after each action.
 */
#include "core/FrameDue.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "core/FairMutex.h"
#include "core/MediaManager.h"
#include "core/RenderState.h"
#include "support/support.h"

namespace {

using core::FrameSignals;

TEST(FrameDueTest, AFrameIsDueOnlyWhenThePictureCanDiffer) {
    struct Case {
        const char* name;
        FrameSignals s;
        bool due;
    };
    // Builds a FrameSignals from five values taken in this order: drawn before, changed, moving,
    // ms since the last draw, safety bound in ms.
    const auto make = [](bool drawn, bool changed, bool moving, int64_t since, int64_t safety) {
        FrameSignals s;
        s.drawnBefore = drawn;
        s.changed = changed;
        s.moving = moving;
        s.sinceDrawnMs = since;
        s.safetyMs = safety;
        return s;
    };
    // With nothing changed and nothing moving, a frame that was drawn before is due only once
    // sinceDrawnMs reaches safetyMs: 249 against 250 is not due, and 250 against 250 is. A
    // safetyMs of 0 turns the bound off, so even 100000 ms idle is not due.
    const Case cases[] = {
        {"the first frame", make(false, false, false, 0, 250), true},
        {"nothing changed, drawn just now", make(true, false, false, 10, 250), false},
        {"nothing changed, just short of the safety bound", make(true, false, false, 249, 250), false},
        {"nothing changed, at the safety bound", make(true, false, false, 250, 250), true},
        {"a change", make(true, true, false, 0, 250), true},
        {"something moving", make(true, false, true, 0, 250), true},
        {"no safety bound, long idle", make(true, false, false, 100000, 0), false},
        {"no safety bound, a change", make(true, true, false, 0, 0), true},
    };
    // The case name is streamed so that a failure shows which row broke.
    for (const Case& c : cases) EXPECT_EQ(core::FrameDue(c.s), c.due) << c.name;
}

// What notes a change of the picture, and what does not: run alone on this
// thread, so that nothing else notes one meanwhile.
TEST(FrameDueTest, ChangesAreNotedWhereThePictureCanChange) {
    testsupport::TempDir dir;
    CMediaManager core(dir.path().string());
    core::FairRecursiveMutex plain;
    CoreRenderState render;
    // Sets a starting text so that the later "another address" case is a real change.
    render.SetInfoText("address");
    struct Case {
        const char* name;
        std::function<void()> act;
        bool noted;
    };
    // The cases share state and must run in this order. "the same info text" and "the idle screen
    // held again" count as no change only because the case before them already set that value.
    const Case cases[] = {
        {"media lock let go by another thread",
         [&] { std::thread([&] { std::lock_guard lock(core.m_csMedia); }).join(); }, true},
        {"layout lock let go by another thread",
         [&] { std::thread([&] { std::lock_guard lock(core.m_csChannelLayout); }).join(); }, true},
        {"media lock let go by a thread whose holds are quiet",
         [&] {
             // With QuietHolds alive on this thread, letting go of the media lock is expected to
             // note nothing.
             const core::QuietHolds quiet;
             std::lock_guard lock(core.m_csMedia);
         },
         false},
        {"a lock over nothing shown", [&] { std::thread([&] { std::lock_guard lock(plain); }).join(); }, false},
        {"a command",
         [&] {
             tagNETHEAD head{}, reply{};
             std::vector<uint8_t> body;
             // Command 0 is sent with no body and no extra arguments, and it is still expected to
             // note a change.
             head.command = 0;
             core.DispatchCommand(head, nullptr, 0, reply, body, nullptr);
         },
         true},
        {"a new info text", [&] { render.SetInfoText("another address"); }, true},
        {"the same info text", [&] { render.SetInfoText("another address"); }, false},
        {"the idle screen held", [&] { render.HoldIdleScreen(true); }, true},
        {"the idle screen held again", [&] { render.HoldIdleScreen(true); }, false},
        {"the idle screen let go", [&] { render.HoldIdleScreen(false); }, true},
        {"the channels changed", [&] { core.MarkSceneChanged(); }, true},
    };
    for (const Case& c : cases) {
        // Only whether the counter moved is checked, not by how much.
        const uint64_t before = core::PictureChanges();
        c.act();
        EXPECT_EQ(core::PictureChanges() != before, c.noted) << c.name;
    }
}

}  // namespace
