/*
 * Converts task plans to and from an XML tree, as files or as in-memory text. The tree has a root,
 * one "Task" element per plan, "MediaInfo" children, and "Profile" grandchildren. Reading walks
 * the tree with a cursor: FindElement selects a sibling, EnterElement and LeaveElement step down
 * and back, and every Enter is paired with a Leave. Readers stop one item past a count limit
 * rather than reject anything themselves, so callers must run TaskPlansAcceptable on the result.
 */
#include "core/TaskPlanFile.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

#include "core/XmlDocument.h"
#include "platform/cnum.h"
#include "platform/paths.h"
#include "util/Util.h"

namespace {

// Both reading paths skip the whole content when this root element is missing, yet still report
// success.
const char kRoot[] = "VeskDorodeTaskPlan";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";

int32_t IntAttr(const CXmlDocument& doc, const char* name) {
    return platform::AtoiC(doc.GetAttribute(name).c_str());
}

// A missing float attribute reads as 0.0, not as the record's default.
float FloatAttr(const CXmlDocument& doc, const char* name) {
    // Finite values beyond float's range become a signed infinity instead of going through a
    // narrowing the language leaves undefined: "1e40" reads as +infinity. NaN and infinities pass
    // through unchanged.
    const double v = platform::AtofC(doc.GetAttribute(name).c_str());
    if (std::isfinite(v) && std::fabs(v) > double(std::numeric_limits<float>::max()))
        return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return float(v);
}

// Reads attributes of whatever element the cursor is on; the caller positions it on a "Profile".
void ReadProfile(const CXmlDocument& doc, TaskProfileEntry& p) {
    p.Name = doc.GetAttribute("Name");
    p.DelayTime = IntAttr(doc, "DelayTime");
    p.ProfileStatus = IntAttr(doc, "ProfileStatus");
    p.PlayStatus = IntAttr(doc, "PlayStatus");
    p.PosLeft = FloatAttr(doc, "PosLeft");
    p.PosTop = FloatAttr(doc, "PosTop");
    p.PosRight = FloatAttr(doc, "PosRight");
    p.PosBottom = FloatAttr(doc, "PosBottom");
    p.Mute = IntAttr(doc, "Mute");
    p.Layer = IntAttr(doc, "Layer");
}

// Reads the current "Task" element with its media entries and profiles.
// Stops one entry past a count limit and returns false: the caller refuses
// the list by its counts, and a list far past them is never read whole.
bool ReadTask(CXmlDocument& doc, TaskPlanTask& task) {
    // Once cleared, this ends both loops. If the profile limit were 4, the fifth profile would
    // still be pushed, leaving 5 for TaskPlansAcceptable to refuse.
    bool within = true;
    task.Name = doc.GetAttribute("Name");
    task.TaskId = doc.GetAttribute("TaskId");
    task.Desc = doc.GetAttribute("Desc");
    task.CreateTime = doc.GetAttribute("CreateTime");
    task.StartTime = doc.GetAttribute("StartTime");
    task.EndTime = doc.GetAttribute("EndTime");
    task.TaskStatus = IntAttr(doc, "TaskStatus");
    task.TaskType = IntAttr(doc, "TaskType");
    task.MediaPlayType = IntAttr(doc, "MediaPlayType");
    task.AutoStart = IntAttr(doc, "AutoStart");

    // This Enter is balanced by the Leave at the end of the function, so the cursor ends back on
    // this "Task" and the caller's next FindElement("Task") searches its siblings.
    doc.EnterElement();
    while (within && doc.FindElement("MediaInfo")) {
        TaskMediaEntry m;
        m.Name = doc.GetAttribute("Name");
        m.Type = IntAttr(doc, "Type");
        m.Param = doc.GetAttribute("Param");
        m.MediaId = doc.GetAttribute("MediaId");
        m.TaskId = doc.GetAttribute("TaskId");
        m.ExecTime = doc.GetAttribute("ExecTime");
        m.RepeatCount = IntAttr(doc, "RepeatCount");
        doc.EnterElement();
        while (doc.FindElement("Profile")) {
            TaskProfileEntry p;
            ReadProfile(doc, p);
            m.Profiles.push_back(std::move(p));
            if (m.Profiles.size() > kMaxTaskProfiles) {
                within = false;
                break;
            }
        }
        // This Leave must run even after the break above; otherwise the next
        // FindElement("MediaInfo") would search among profiles.
        doc.LeaveElement();
        task.Medias.push_back(std::move(m));
        // The entry that crosses the limit is kept, so the media count ends one past the limit and
        // the check can refuse it.
        if (task.Medias.size() > kMaxTaskMediaEntries) within = false;
    }
    doc.LeaveElement();
    return within;
}

bool LoadDocument(CXmlDocument& doc, const std::string& path) {
    if (doc.LoadFile(path)) return true;
    LOGTEXT::LogError("task plan %s not loaded: %s", path.c_str(), doc.GetErrorText().c_str());
    return false;
}

}  // namespace

// Returns false only when loading fails. A missing root or "Task" leaves task untouched and
// returns true. Only the first "Task" is read, and ReadTask's limit result is ignored.
bool ReadTaskPlanFile(const std::string& path, TaskPlanTask& task) {
    CXmlDocument doc;
    if (!LoadDocument(doc, path)) return false;
    // Short-circuit order matters here: EnterElement and the "Task" search are attempted only
    // after the root has been found.
    if (!doc.FindElement(kRoot) || !doc.EnterElement() || !doc.FindElement("Task")) return true;
    ReadTask(doc, task);
    return true;
}

namespace {

// Adds one "Task" element with its media entries and profiles at the
// current level (inside the root).
void WriteTask(CXmlDocument& doc, const TaskPlanTask& task) {
    doc.AddElement("Task");
    doc.SetAttribute("Name", task.Name);
    doc.SetAttribute("TaskId", task.TaskId);
    doc.SetAttribute("Desc", task.Desc);
    doc.SetAttribute("CreateTime", task.CreateTime);
    doc.SetAttribute("StartTime", task.StartTime);
    doc.SetAttribute("EndTime", task.EndTime);
    doc.SetIntAttribute("TaskStatus", task.TaskStatus);
    doc.SetIntAttribute("TaskType", task.TaskType);
    doc.SetIntAttribute("MediaPlayType", task.MediaPlayType);
    doc.SetIntAttribute("AutoStart", task.AutoStart);
    doc.EnterElement();
    for (const TaskMediaEntry& m : task.Medias) {
        doc.AddElement("MediaInfo");
        doc.SetAttribute("Name", m.Name);
        doc.SetIntAttribute("Type", m.Type);
        doc.SetAttribute("Param", m.Param);
        doc.SetAttribute("MediaId", m.MediaId);
        doc.SetAttribute("TaskId", m.TaskId);
        doc.SetAttribute("ExecTime", m.ExecTime);
        doc.SetIntAttribute("RepeatCount", m.RepeatCount);
        doc.EnterElement();
        for (const TaskProfileEntry& p : m.Profiles) {
            doc.AddElement("Profile");
            doc.SetAttribute("Name", p.Name);
            doc.SetIntAttribute("DelayTime", p.DelayTime);
            doc.SetIntAttribute("ProfileStatus", p.ProfileStatus);
            doc.SetIntAttribute("PlayStatus", p.PlayStatus);
            // "%f" keeps six decimals, so 0.1234567 is saved as "0.123457" and a round trip can
            // shift positions slightly.
            doc.SetAttribute("PosLeft", platform::FormatC("%f", double(p.PosLeft)));
            doc.SetAttribute("PosTop", platform::FormatC("%f", double(p.PosTop)));
            doc.SetAttribute("PosRight", platform::FormatC("%f", double(p.PosRight)));
            doc.SetAttribute("PosBottom", platform::FormatC("%f", double(p.PosBottom)));
            doc.SetIntAttribute("Mute", p.Mute);
            doc.SetIntAttribute("Layer", p.Layer);
        }
        doc.LeaveElement();
    }
    doc.LeaveElement();
}

// One document with the root and a "Task" element per task, in order.
void BuildTasks(CXmlDocument& doc, const TaskPlanTask* const* tasks, size_t count) {
    // The declaration text is set before the root is added, so it precedes the root in the output.
    doc.SetDocText(kDeclaration);
    doc.AddElement(kRoot);
    doc.EnterElement();
    // The tasks are written in array order; the array holds count non-null pointers.
    for (size_t i = 0; i < count; ++i) WriteTask(doc, *tasks[i]);
    doc.LeaveElement();
}

bool WriteTasks(const std::string& path, const TaskPlanTask* const* tasks, size_t count) {
    CXmlDocument doc;
    BuildTasks(doc, tasks, count);
    if (doc.SaveFile(path)) return true;
    LOGTEXT::LogError("task plan %s not saved: %s", path.c_str(), doc.GetErrorText().c_str());
    return false;
}

// The bytes a file of these tasks holds, made in memory: a peer's task-plan
// command waits for no disk.
bool TasksToText(const TaskPlanTask* const* tasks, size_t count, std::string& text) {
    CXmlDocument doc;
    BuildTasks(doc, tasks, count);
    if (doc.SaveBytes(text)) return true;
    LOGTEXT::LogError("task plan text not made: %s", doc.GetErrorText().c_str());
    return false;
}

}  // namespace

bool WriteTaskPlanFile(const std::string& path, const TaskPlanTask& task) {
    // A single task is passed as a one-element pointer array, so file and text output share the
    // multi-task builder.
    const TaskPlanTask* one = &task;
    return WriteTasks(path, &one, 1);
}

std::string MakeTempFileName() {
    // A unique name in the private folder: a fixed name in a shared folder
    // could be planted (as a link) by another user.
    try {
        // An exception from the temp-file call is logged and becomes an empty string, which
        // callers must treat as failure.
        return platform::CreateTempFile(".xml");
    } catch (const std::exception& e) {
        LOGTEXT::LogError("task plan temp file not made: %s", e.what());
        return {};
    }
}

bool TaskPlanToText(const TaskPlanTask& task, std::string& text) {
    const TaskPlanTask* one = &task;
    return TasksToText(&one, 1, text);
}

bool TaskPlanListToText(const std::vector<TaskPlanTask>& tasks, std::string& text) {
    std::vector<const TaskPlanTask*> list;
    list.reserve(tasks.size());
    // These pointers borrow tasks' elements, which stay valid only because tasks is unchanged
    // until TasksToText returns.
    for (const TaskPlanTask& t : tasks) list.push_back(&t);
    return TasksToText(list.data(), list.size(), text);
}

// Checks run in order: plan count first, then each task's media count, then each entry's profile
// count. Only the first violation is written to why, and only when why is non-null.
bool TaskPlansAcceptable(const std::vector<TaskPlanTask>& tasks, std::string* why) {
    auto refuse = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    if (tasks.size() > kMaxTaskPlans) return refuse(std::to_string(tasks.size()) + " plans");
    for (const TaskPlanTask& t : tasks) {
        if (t.Medias.size() > kMaxTaskMediaEntries)
            return refuse("task " + t.TaskId + ": " + std::to_string(t.Medias.size()) + " media entries");
        for (const TaskMediaEntry& m : t.Medias)
            if (m.Profiles.size() > kMaxTaskProfiles)
                return refuse("task " + t.TaskId + ": " + std::to_string(m.Profiles.size()) + " profiles");
    }
    return true;
}

// Appends to tasks without clearing it, so existing elements count toward the plan limit below.
bool TaskPlanFromText(std::vector<TaskPlanTask>& tasks, std::string_view text) {
    // Read as a file's bytes are, from memory.
    CXmlDocument doc;
    if (!doc.LoadBytes(text)) {
        LOGTEXT::LogError("task plan text not loaded: %s", doc.GetErrorText().c_str());
        return false;
    }
    if (doc.FindElement(kRoot) && doc.EnterElement()) {
        // The loop may run while size equals the limit. Starting from an empty vector with a limit
        // of 2, a third task is appended, leaving a count the acceptability check refuses.
        while (tasks.size() <= kMaxTaskPlans && doc.FindElement("Task")) {
            TaskPlanTask task;
            const bool within = ReadTask(doc, task);
            tasks.push_back(std::move(task));
            // A task cut short at a media or profile limit is kept but ends reading, so later
            // tasks are not parsed.
            if (!within) break;
        }
    }
    // A text without the root, or with no "Task" elements, still succeeds and appends nothing.
    return true;
}
