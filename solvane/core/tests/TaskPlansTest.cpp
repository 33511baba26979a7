// Running task plans: the task thread, one thread per media entry, their
// delays, repetitions and stops, and the task folder. Timetable seconds are
// shortened to 20 ms; every wait has a deadline.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "TaskFixture.h"
#include "platform/fileio.h"
#include "core/TaskPlanFile.h"
#include "util/LogCapture.h"

namespace fs = std::filesystem;
using testsupport::WaitUntil;

class TaskPlans : public TaskFixture {};

namespace {

bool Has(const std::vector<std::string>& list, const std::string& what) {
    return std::find(list.begin(), list.end(), what) != list.end();
}

// Index of the first entry that starts with prefix, or -1.
int IndexOf(const std::vector<std::string>& list, const std::string& prefix) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace

// RunTaskPlan only starts a task whose id is in m_taskList: for the unknown "t2" it returns 0 and
// leaves m_pRunningTask empty, and for "t1" it returns 1. The running task is a separate copy, so
// the list entry still shows TaskStatus 0 while the copy is being run.
TEST_F(TaskPlans, RunByTaskIdStartsOnlyAKnownTask) {
    const std::string pic = MakeFile("a.jpg");
    AddTask(Task("t1", 0, {Entry(pic, kMediaPicture, -1, {Profile(0, 1), Profile(1, 1)})}));
    EXPECT_EQ(core->RunTaskPlan("t2"), 0);
    EXPECT_FALSE(core->m_pRunningTask);
    EXPECT_EQ(core->RunTaskPlan("t1"), 1);
    // The entry's media is loaded on its own thread, so the test polls for it instead of checking
    // at once.
    ASSERT_TRUE(WaitUntil([&] { return ListedCount() == 1; }));
    ASSERT_TRUE(core->m_pRunningTask);
    // The running copy shares nothing with the task of the list.
    EXPECT_EQ(core->m_pRunningTask->TaskId, "t1");
    EXPECT_NE(core->m_pRunningTask.get(), &core->m_taskList[0]);
    EXPECT_EQ(core->m_taskList[0].TaskStatus, 0);

    // The checks right after this call rely on stopalltask having finished its work before it
    // returns. By then the thread has stopped, the media list is empty, the running task is
    // cleared and the picture is destroyed.
    core->stopalltask();
    EXPECT_FALSE(core->m_taskThread.Running());
    EXPECT_EQ(ListedCount(), 0u);
    EXPECT_FALSE(core->m_pRunningTask);
    EXPECT_TRUE(Has(Journal(), "destroy " + pic));
}

// The second argument of Task selects mode 1, one entry after another. Repeat 0 loads nothing, 1
// loads once, and 3 still loads once, because one picture serves all three passes. Each case ends
// with TaskStatus 3.
TEST_F(TaskPlans, RepeatCountDecidesWhatAnEntryDoes) {
    // One after another, so the task ends when its entry ends.
    struct Case {
        int32_t repeat;
        int loads;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 1}}) {
        SCOPED_TRACE(c.repeat);
        // The list and the creation counter are reset for each case, so the counts are per case
        // even though the id "t" is reused.
        core->m_taskList.clear();
        media.created = 0;
        const std::string pic = MakeFile("r.jpg");
        AddTask(Task("t", 1, {Entry(pic, kMediaPicture, c.repeat, {Profile(0, 1)})}));
        ASSERT_EQ(core->RunTaskPlan("t"), 1);
        // A shared handle keeps the running copy readable after the thread ends, because the
        // manager may clear m_pRunningTask once the run is over.
        auto running = core->m_pRunningTask;
        ASSERT_TRUE(TaskThreadEnds());
        EXPECT_EQ(media.created.load(), c.loads);
        EXPECT_EQ(running->TaskStatus, 3);
        // A picture's entry takes its media away when it has run its course.
        EXPECT_EQ(ListedCount(), 0u);
    }
}

// A repeat of -1 sets no count, so only stopalltask ends the entry. Four passes show that the
// entry repeats, and media.created stays at 1 because the same picture is reused for every pass.
TEST_F(TaskPlans, EndlessRepetitionRunsUntilTheTaskStops) {
    const std::string pic = MakeFile("loop.jpg");
    // Each pass waits one (shortened) second, then plays.
    AddTask(Task("t", 1, {Entry(pic, kMediaPicture, -1, {Profile(1, 1)})}));
    util::LogCapture log;
    ASSERT_EQ(core->RunTaskPlan("t"), 1);
    // The one-second delay is shortened to 20 ms, so four passes take about 80 ms of real time.
    // That is well within WaitUntil's deadline.
    ASSERT_TRUE(WaitUntil([&] { return log.Count("执行完一次") >= 4; }));
    EXPECT_TRUE(core->m_taskThread.Running());
    EXPECT_EQ(media.created.load(), 1);
    core->stopalltask();
    EXPECT_FALSE(core->m_taskThread.Running());
    EXPECT_EQ(ListedCount(), 0u);
}

TEST_F(TaskPlans, RepetitionsWithoutDelaysPauseBetweenPasses) {
    // Both profiles have delay 0, so nothing inside a pass waits. idleRepeatMs is set to 60000 so
    // that the pause between passes lasts far longer than the test, and the stop is sure to land
    // inside that pause.
    core->m_taskTiming.idleRepeatMs = 60000;
    const std::string pic = MakeFile("spin.jpg");
    AddTask(Task("t", 1, {Entry(pic, kMediaPicture, -1, {Profile(0, 1), Profile(0, 2)})}));
    util::LogCapture log;
    ASSERT_EQ(core->RunTaskPlan("t"), 1);
    // The log line counted here is the one each finished pass writes; the tests treat its count as
    // the number of passes.
    ASSERT_TRUE(WaitUntil([&] { return log.Count("执行完一次") == 2; }));
    core->stopalltask();
    // The stop came during the pause after the first pass.
    EXPECT_EQ(log.Count("执行完一次"), 2u);
    EXPECT_EQ(ListedCount(), 0u);
}

// For a video with repeat 2, each end of playback counts one repetition. After the first finish()
// the log shows the end with 1, a second pass starts, and the first profile sets the video playing
// again. The second finish() uses up the count, so the thread ends and destroys the video.
TEST_F(TaskPlans, VideoEndCountsARepetitionAndRestartsTheProfiles) {
    const std::string video = MakeFile("clip.mp4");
    // Second profile waits without limit: only the end of the video or a
    // stop ends its wait, and it is never applied.
    AddTask(Task("t", 1, {Entry(video, kMediaFileVideo, 2, {Profile(0, 1), Profile(-1, 2)})}));
    util::LogCapture log;
    ASSERT_EQ(core->RunTaskPlan("t"), 1);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("执行完一次") == 1; }));
    IMedia* m = FirstListed();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Common().taskFlag, 1);

    // The end of playback as the player reports it: paused and finished.
    auto finish = [&] {
        // The pause and the finished signal are set under m_csMedia, the lock these tests take
        // around m_mediaList, so the entry thread sees both together.
        std::lock_guard lock(core->m_csMedia);
        m->Pause();
        m->Common().finished->Set();
    };
    finish();
    ASSERT_TRUE(WaitUntil([&] { return log.Count("终止 1") == 1 && log.Count("执行完一次") == 2; }));
    // The restart applied the first profile again: the paused video plays.
    EXPECT_EQ(m->Common().state, kMediaPlaying);
    finish();
    ASSERT_TRUE(TaskThreadEnds());
    EXPECT_EQ(log.Count("终止 1"), 2u);
    const auto j = Journal();
    // "play" is journalled only once, although the first profile is applied twice. Both pauses
    // come from finish(), so the task itself never paused the video.
    EXPECT_EQ(std::count(j.begin(), j.end(), "play"), 1);
    EXPECT_EQ(std::count(j.begin(), j.end(), "pause"), 2);  // both from the test
    EXPECT_TRUE(Has(j, "destroy " + video));
    EXPECT_EQ(ListedCount(), 0u);
}

// A stop during the unlimited wait logs the end with 0, where the video's own end logs it with 1.
// The video is then stopped and destroyed, and nothing is left listed.
TEST_F(TaskPlans, StopWhileWaitingForTheVideoStopsAndRemovesIt) {
    const std::string video = MakeFile("clip.mp4");
    AddTask(Task("t", 1, {Entry(video, kMediaFileVideo, 1, {Profile(0, 1), Profile(-1, 2)})}));
    util::LogCapture log;
    ASSERT_EQ(core->RunTaskPlan("t"), 1);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("执行完一次") == 1; }));
    core->stopalltask();
    const auto j = Journal();
    EXPECT_TRUE(log.Contains("终止 0"));
    EXPECT_TRUE(Has(j, "stop"));
    EXPECT_TRUE(Has(j, "destroy " + video));
    EXPECT_EQ(ListedCount(), 0u);
}

// A play status of 100 in the second profile ends the entry at that point. The journal shows stop
// before destroy, and the media is created only once, so the third profile does not start a new
// load.
TEST_F(TaskPlans, PlayStatus100RemovesTheMediaAndEndsTheEntry) {
    const std::string video = MakeFile("clip.mp4");
    TaskProfileEntry moved = Profile(0, 1);
    moved.PosLeft = 0.25f;
    AddTask(Task("t", 1, {Entry(video, kMediaFileVideo, -1, {Profile(0, 1), Profile(0, 100), moved})}));
    ASSERT_EQ(core->RunTaskPlan("t"), 1);
    ASSERT_TRUE(TaskThreadEnds());
    const auto j = Journal();
    EXPECT_EQ(media.created.load(), 1);
    EXPECT_LT(IndexOf(j, "stop"), IndexOf(j, "destroy"));
    EXPECT_NE(IndexOf(j, "destroy " + video), -1);
    EXPECT_EQ(ListedCount(), 0u);
}

// Play status 2 leaves the video paused, and Mute 1 gives volume 0. The second profile waits
// without limit, so its NaN position is never applied and texRect keeps the first profile's four
// values.
TEST_F(TaskPlans, ProfileSetsVolumeAndPlacement) {
    const std::string video = MakeFile("clip.mp4");
    TaskProfileEntry p = Profile(0, 2);
    p.Mute = 1;
    p.PosLeft = 0.5f;
    p.PosTop = 0.75f;
    p.PosRight = 0.9f;
    p.PosBottom = 0.1f;
    TaskProfileEntry nan = Profile(-1, 0);
    nan.PosLeft = std::numeric_limits<float>::quiet_NaN();
    AddTask(Task("t", 1, {Entry(video, kMediaFileVideo, 1, {p, nan})}));
    util::LogCapture log;
    ASSERT_EQ(core->RunTaskPlan("t"), 1);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("执行完一次") == 1; }));
    {
        // The media is read under m_csMedia while the entry thread is still waiting on it.
        std::lock_guard lock(core->m_csMedia);
        IMedia* m = core->m_mediaList.at(0);
        EXPECT_EQ(m->Common().state, kMediaPaused);
        EXPECT_EQ(m->GetVolume(), 0);
        const MediaRectF r = m->Common().texRect;
        EXPECT_FLOAT_EQ(r.left, 0.5f);
        EXPECT_FLOAT_EQ(r.top, 0.75f);
        EXPECT_FLOAT_EQ(r.right, 0.9f);
        EXPECT_FLOAT_EQ(r.bottom, 0.1f);
    }
    core->stopalltask();
}

// In mode 0 both entries start at once. The first names a file that was never created, so its load
// fails and only its thread ends, logging the end-of-script line with that path. The second
// picture stays listed and the task thread keeps running.
TEST_F(TaskPlans, EntryWhoseMediaFailsToLoadEndsAloneAndTheOthersGoOn) {
    const std::string pic = MakeFile("ok.jpg");
    AddTask(Task("t", 0,
                 {Entry((fs::path(folder) / "missing.jpg").string(), kMediaPicture, -1, {Profile(0, 1)}),
                  Entry(pic, kMediaPicture, -1, {Profile(0, 1), Profile(1, 1)})}));
    util::LogCapture log;
    ASSERT_EQ(core->RunTaskPlan("t"), 1);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("执行脚本结束。媒体=" + folder + "/missing.jpg") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return ListedNames() == std::vector<std::string>{pic}; }));
    EXPECT_TRUE(core->m_taskThread.Running());
    core->stopalltask();
    EXPECT_EQ(ListedCount(), 0u);
}

// In mode 2, entry a, which repeats twice, must be destroyed before b is loaded. Comparing the
// journal indexes checks that order.
TEST_F(TaskPlans, OneAfterAnotherRunsEachEntryAfterThePreviousEnds) {
    const std::string a = MakeFile("a.jpg");
    const std::string b = MakeFile("b.jpg");
    AddTask(Task("t", 2, {Entry(a, kMediaPicture, 2, {Profile(0, 1)}), Entry(b, kMediaPicture, 1, {Profile(0, 1)})}));
    ASSERT_EQ(core->RunTaskPlan("t"), 1);
    ASSERT_TRUE(TaskThreadEnds());
    const auto j = Journal();
    const int destroyA = IndexOf(j, "destroy " + a);
    const int loadB = IndexOf(j, "load " + b);
    ASSERT_NE(destroyA, -1);
    ASSERT_NE(loadB, -1);
    EXPECT_LT(destroyA, loadB);
    EXPECT_NE(IndexOf(j, "destroy " + b), -1);
}

// In mode 0 with repeat -1 both pictures stay listed and the copy shows status 2. Running "u"
// stops "t" first, setting status 3 and destroying each picture exactly once. "u" has no entries,
// so its thread then ends by itself.
TEST_F(TaskPlans, AllAtOnceRunsEveryEntryUntilStopped) {
    const std::string a = MakeFile("a.jpg");
    const std::string b = MakeFile("b.jpg");
    AddTask(Task("t", 0, {Entry(a, kMediaPicture, -1, {Profile(0, 1), Profile(1, 0)}),
                          Entry(b, kMediaPicture, -1, {Profile(0, 1), Profile(1, 0)})}));
    ASSERT_EQ(core->RunTaskPlan("t"), 1);
    ASSERT_TRUE(WaitUntil([&] { return ListedCount() == 2; }));
    auto running = core->m_pRunningTask;
    EXPECT_EQ(running->TaskStatus, 2);
    // A new run stops the first one and takes its media away.
    AddTask(Task("u", 1, {}));
    EXPECT_EQ(core->RunTaskPlan("u"), 1);
    ASSERT_TRUE(TaskThreadEnds());
    EXPECT_EQ(running->TaskStatus, 3);
    EXPECT_EQ(ListedCount(), 0u);
    EXPECT_EQ(JournalCount("destroy " + a) + JournalCount("destroy " + b), 2u);
}

// TaskType 1 bounds the run by StartTime and EndTime, which are numeric strings compared with the
// fixture clock. A passed window ends the thread with status 0 and no load. A window still ahead
// leaves status 1 while the task waits, and a stop keeps it at 1.
TEST_F(TaskPlans, TimeWindowOfABoundedTask) {
    const std::string pic = MakeFile("w.jpg");
    auto bounded = [&](const std::string& start, const std::string& end) {
        TaskPlanTask t = Task("w", 0, {Entry(pic, kMediaPicture, -1, {Profile(0, 1), Profile(1, 0)})});
        t.TaskType = 1;
        t.StartTime = start;
        t.EndTime = end;
        // The list is cleared so that each case holds only the single task "w".
        core->m_taskList.clear();
        AddTask(t);
    };
    // now = 1000000 (the fixture's clock)
    {
        SCOPED_TRACE("window passed");
        bounded("999000", "999999");
        ASSERT_EQ(core->RunTaskPlan("w"), 1);
        auto running = core->m_pRunningTask;
        ASSERT_TRUE(TaskThreadEnds());
        EXPECT_EQ(running->TaskStatus, 0);
        EXPECT_EQ(media.created.load(), 0);
    }
    {
        SCOPED_TRACE("window ahead");
        bounded("1000100", "1000200");
        ASSERT_EQ(core->RunTaskPlan("w"), 1);
        auto running = core->m_pRunningTask;
        ASSERT_TRUE(WaitUntil([&] { return running->TaskStatus == 1; }));
        core->stopalltask();
        EXPECT_EQ(running->TaskStatus, 1);
        EXPECT_EQ(media.created.load(), 0);
    }
    {
        SCOPED_TRACE("window far ahead: the wait does not overflow");
        // 9223372036854775807 is the largest int64_t. Turning it into a wait from now must not
        // wrap around, or the task would start at once or end. Instead it sits in status 1 with
        // the thread running.
        bounded("9223372036854775807", "9223372036854775807");
        ASSERT_EQ(core->RunTaskPlan("w"), 1);
        auto running = core->m_pRunningTask;
        ASSERT_TRUE(WaitUntil([&] { return running->TaskStatus == 1; }));
        EXPECT_TRUE(core->m_taskThread.Running());
        core->stopalltask();
    }
}

// When EndTime passes, the thread ends with status 3. It removes each listed media whose taskFlag
// is 1, logging its name ("left"), and keeps "other", whose taskFlag the test never sets.
TEST_F(TaskPlans, ReachingEndTimeRemovesTheTaskMedia) {
    const std::string pic = MakeFile("w.jpg");
    TaskPlanTask t = Task("w", 0, {Entry(pic, kMediaPicture, -1, {Profile(0, 1), Profile(1, 0)})});
    t.TaskType = 1;
    t.StartTime = "0";
    t.EndTime = "1000050";  // fifty shortened seconds (one real second) after now
    AddTask(t);
    util::LogCapture log;
    ASSERT_EQ(core->RunTaskPlan("w"), 1);
    // A task media that some entry left behind, and a media of nobody's task.
    auto left = media.CreateMedia(kMediaPicture);
    left->Common().name = "left";
    left->Common().taskFlag = 1;
    auto other = media.CreateMedia(kMediaPicture);
    other->Common().name = "other";
    {
        std::lock_guard lock(core->m_csMedia);
        // release() passes the raw pointers to m_mediaList; from here on the manager removes them.
        core->m_mediaList.push_back(left.release());
        core->m_mediaList.push_back(other.release());
    }
    auto running = core->m_pRunningTask;
    ASSERT_TRUE(TaskThreadEnds());
    EXPECT_EQ(running->TaskStatus, 3);
    EXPECT_TRUE(log.Contains("任务未及时终止。清理媒体。left"));
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"other"});
}

// The video here is loaded outside any task and made the current video. stopalltask still empties
// the list, clears m_pCurrentVideo so that GetCurrentVideoStatus fails, and stops the video before
// destroying it.
TEST_F(TaskPlans, StopAllTaskEmptiesTheMediaListAndForgetsTheCurrentVideo) {
    const std::string video = MakeFile("v.mp4");
    IMedia* m = core->LoadMedia(kMediaFileVideo, video, nullptr);
    ASSERT_NE(m, nullptr);
    {
        std::lock_guard lock(core->m_csMedia);
        core->m_mediaList.push_back(m);
    }
    core->SetCurrentVideo(m, 0);
    core->stopalltask();
    EXPECT_EQ(ListedCount(), 0u);
    EXPECT_EQ(core->m_pCurrentVideo, nullptr);
    SyncMediaInfo info;
    int32_t code = 0;
    EXPECT_FALSE(core->GetCurrentVideoStatus(info, code));
    const auto j = Journal();
    EXPECT_LT(IndexOf(j, "stop"), IndexOf(j, "destroy " + video));
}

// StartTaskPlanThread leaves a listed task unstarted: no thread runs and no media is created until
// RunTaskPlan is called.
TEST_F(TaskPlans, StartUpRunsNothing) {
    AddTask(Task("t", 0, {Entry(MakeFile("a.jpg"), kMediaPicture, -1, {Profile(0, 1)})}));
    core->StartTaskPlanThread();
    EXPECT_FALSE(core->m_taskThread.Running());
    EXPECT_EQ(media.created.load(), 0);
}

// ---- the task folder ----

TEST_F(TaskPlans, SaveWritesNumberedFilesIntoAnEmptiedFolder) {
    // Each task is saved as tp(N) with N its position in the list. The plain files "stale" and an
    // old "tp(7)" are removed, while the subfolder "keep" survives. The writes happen in the
    // background, so FlushSaves is needed before the folder is listed.
    const fs::path taskDir = fs::path(dir.str()) / "task";
    fs::create_directories(taskDir / "keep");
    std::ofstream(taskDir / "stale") << "old";
    std::ofstream(taskDir / "tp(7)") << "old";
    for (const char* id : {"a", "b", "c"}) AddTask(Task(id, 1, {}));
    core->SaveTaskPlan();
    core->FlushSaves();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(taskDir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"keep", "tp(0)", "tp(1)", "tp(2)"}));
    TaskPlanTask read;
    ASSERT_TRUE(ReadTaskPlanFile((taskDir / "tp(1)").string(), read));
    EXPECT_EQ(read.TaskId, "b");
}

// A save killed at any instant (a crash, a power cut) leaves every plan
// whole: the old set or the new one, never fewer and never a torn file.
TEST_F(TaskPlans, SaveKilledAtAnyInstantLosesNoPlan) {
    // Forty one-entry plans are saved once. Then, in each round, a child process rewrites them
    // nonstop and is killed at a random moment. The fixed seed 7 makes the kill times the same
    // from run to run.
    constexpr int kPlans = 40;
    for (int i = 0; i < kPlans; ++i)
        AddTask(Task("id" + std::to_string(i), 1, {Entry("/m/a.mp4", kMediaFileVideo, 1, {Profile(i, 1)})}));
    core->SaveTaskPlan();
    core->FlushSaves();
    const fs::path taskDir = fs::path(dir.str()) / "task";
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // Only the child runs this branch. Its loop never ends, so the child finishes only through
        // SIGKILL, and none of gtest's teardown runs in it.
        if (child == 0) {
            // The plans are written on a thread of their own, which a fork
            // does not copy: a server of the child's own writes them, as
            // fast as it can, until it is killed.
            CMediaManager writer(dir.str());
            writer.m_taskList = core->m_taskList;
            for (int n = 0;; ++n) {
                // Desc changes on every save, so every round really rewrites every file.
                for (TaskPlanTask& t : writer.m_taskList) t.Desc = std::to_string(n);
                writer.SaveTaskPlan();
                writer.FlushSaves();
            }
        }
        // random() % 40000 gives a sleep of 0 to 39999 µs, which lands the kill at a varying point
        // in the save cycle.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        std::set<std::string> ids;
        for (const auto& e : fs::directory_iterator(taskDir)) {
            TaskPlanTask t;
            // Only files named tp(…) are read here; the temporaries left by the killed saves are
            // checked after Initialize.
            if (e.path().filename().string().rfind("tp(", 0) != 0) continue;
            ASSERT_TRUE(ReadTaskPlanFile(e.path().string(), t)) << e.path();
            ASSERT_EQ(t.Medias.size(), 1u) << e.path();
            ids.insert(t.TaskId);
        }
        // Forty distinct ids means no plan was lost or duplicated, whichever save the kill
        // interrupted.
        EXPECT_EQ(ids.size(), size_t{kPlans});
    }
    core->Initialize();  // takes away what the killed saves left
    // After Initialize, no name in the folder may begin with platform::kSaveTempPrefix.
    for (const auto& e : fs::directory_iterator(taskDir))
        EXPECT_EQ(e.path().filename().string().rfind(platform::kSaveTempPrefix, 0), std::string::npos) << e.path();
}

// Twelve plans produce tp(10) and tp(11), which sort before tp(2) as text, so loading them in the
// saved order needs numeric ordering. The truncated file "broken" and the folder "sub" must be
// skipped without disturbing the rest.
TEST_F(TaskPlans, LoadReadsTheFolderBackInSavedOrder) {
    std::vector<TaskPlanTask> saved;
    for (int i = 0; i < 12; ++i) {
        saved.push_back(Task("id" + std::to_string(i), 1,
                             {Entry("/m/" + std::to_string(i) + ".mp4", kMediaFileVideo, i, {Profile(i, 1)})}));
        AddTask(saved.back());
    }
    core->SaveTaskPlan();
    core->FlushSaves();
    const fs::path taskDir = fs::path(dir.str()) / "task";
    std::ofstream(taskDir / "broken") << "<VeskDorodeTaskPlan><Task";
    fs::create_directories(taskDir / "sub");

    CMediaManager fresh(dir.str());
    fresh.LoadTaskPlans();
    EXPECT_EQ(fresh.m_taskList, saved);
}

// "big" holds one entry more than kMaxTaskMediaEntries. It is written to disk but skipped on load,
// so only "small" is read.
TEST_F(TaskPlans, LoadSkipsFilesBeyondTheBounds) {
    TaskPlanTask big = Task("big", 0, {});
    for (size_t i = 0; i <= kMaxTaskMediaEntries; ++i) big.Medias.push_back(Entry("x", 2, 1, {}));
    const fs::path taskDir = fs::path(dir.str()) / "task";
    fs::create_directories(taskDir);
    ASSERT_TRUE(WriteTaskPlanFile((taskDir / "tp(0)").string(), big));
    ASSERT_TRUE(WriteTaskPlanFile((taskDir / "tp(1)").string(), Task("small", 0, {})));
    core->LoadTaskPlans();
    ASSERT_EQ(core->m_taskList.size(), 1u);
    EXPECT_EQ(core->m_taskList[0].TaskId, "small");
}
