/*
 * Tests the prompt functions against ScriptedPrompts and, with no provider installed, against the
 * offscreen fallback. A ScriptedPrompts object serves as the provider while it lives, answers from
 * its queue of buttons or paths, records each request, and reports script mistakes as non-fatal
 * failures, which EXPECT_NONFATAL_FAILURE from gtest-spi catches. The last test installs a message
 * handler to capture the single log line each fallback prompt writes.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QStringList>
#include <QWidget>

#include "kestrane/prompt.h"
#include "support/QtWidgetTestApp.h"
#include "support/ScriptedPrompts.h"

namespace prompt = kestrane::prompt;
using Request = kestrane::PromptRequest;

namespace {

TEST(PromptQt, MessageBoxesPassTheCallersWordsAndReturnTheScriptedButton) {
    testApp();
    QWidget panel;
    ScriptedPrompts prompts;
    // Answers are used in call order, one per prompt; the four calls below use all of them.
    prompts.answer(QMessageBox::Ok).answer(QMessageBox::No).answer(QMessageBox::Cancel).answer(QMessageBox::Ok);

    EXPECT_EQ(prompt::warning(&panel, "操作出错", "请先添加设备"), QMessageBox::Ok);
    EXPECT_EQ(prompt::question(&panel, "保存确认", "是否先保存当前项目？", QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(prompt::question(nullptr, "退出", "?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                               QMessageBox::Cancel),
              QMessageBox::Cancel);
    EXPECT_EQ(prompt::information(&panel, "导入完毕", "未导入新的媒体"), QMessageBox::Ok);

    // The requests as the provider received them, showing what each prompt function passed on.
    const QVector<Request>& calls = prompts.calls();
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0].kind, Request::Warning);
    EXPECT_EQ(calls[0].parent, &panel);
    // warning was called without buttons, so this checks that its default is Ok alone.
    EXPECT_EQ(calls[0].buttons, QMessageBox::Ok);
    EXPECT_EQ(calls[1].kind, Request::Question);
    EXPECT_EQ(calls[1].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(calls[1].defaultButton, QMessageBox::No);
    EXPECT_EQ(calls[2].parent, nullptr);
    EXPECT_EQ(calls[2].defaultButton, QMessageBox::Cancel);
    EXPECT_EQ(calls[3].kind, Request::Information);
    EXPECT_EQ(prompts.titles(), QStringList({"操作出错", "保存确认", "退出", "导入完毕"}));
    EXPECT_EQ(prompts.texts()[1], "是否先保存当前项目？");
}

TEST(PromptQt, ANoticeIsAskedAsAWarningThatWaitsForNobodyAndIsWithdrawnByText) {
    testApp();
    QWidget panel;
    ScriptedPrompts prompts;
    // Two answers: a notice asks the provider as well, so it takes one from the queue.
    prompts.answer(QMessageBox::Ok).answer(QMessageBox::Ok);
    EXPECT_EQ(prompt::warning(&panel, "连接出错", "请先添加设备"), QMessageBox::Ok);
    prompt::notice(&panel, "连接出错", "IP：198.18.0.6下的所有设备连接中断！");
    ASSERT_EQ(prompts.calls().size(), 2);
    EXPECT_TRUE(prompts.calls()[0].waits);
    // The waits flag is what sets a notice apart from a plain warning with the same words.
    EXPECT_FALSE(prompts.calls()[1].waits);
    EXPECT_EQ(prompts.calls()[1].kind, Request::Warning);
    EXPECT_EQ(prompts.calls()[1].title, "连接出错");
    EXPECT_EQ(prompts.calls()[1].parent, &panel);
    prompt::withdrawNotice("IP：198.18.0.6下的所有设备连接中断！");
    // withdrawNotice hands the text on to the provider.
    EXPECT_EQ(prompts.withdrawnTexts(), QStringList{"IP：198.18.0.6下的所有设备连接中断！"});
}

TEST(PromptQt, FileDialogsGiveTheScriptedPathsOrNothingWhenCancelled) {
    testApp();
    ScriptedPrompts prompts;
    // An empty path scripts a cancel: openFileName then gives a null QString, because files()
    // removes empty strings.
    prompts.answerPath("/tmp/show.vadra")
        .answerPath("")
        .answerPaths({"/m/a.mp4", "/m/b.png"})
        .answerPaths({})
        .answerPath("/tmp/out.vadra")
        .answerPath("/m/folder");

    EXPECT_EQ(prompt::openFileName(nullptr, "打开项目", QString(), "Vadra(*.vadra)"), "/tmp/show.vadra");
    EXPECT_EQ(prompt::openFileName(nullptr, "打开项目", QString(), "Vadra(*.vadra)"), QString());
    EXPECT_EQ(prompt::openFileNames(nullptr, "添加视频、图片(可多选)", QString(), "media(*.mp4 *.png)"),
              QStringList({"/m/a.mp4", "/m/b.png"}));
    // Default folder and filter; the scripted empty list is a cancel.
    EXPECT_TRUE(prompt::openFileNames(nullptr, "添加视频、图片(可多选)").isEmpty());
    EXPECT_EQ(prompt::saveFileName(nullptr, "保存为", QString(), "Vadra(*.vadra)"), "/tmp/out.vadra");
    EXPECT_EQ(prompt::existingDirectory(nullptr, "选择媒体文件夹"), "/m/folder");

    const QVector<Request>& calls = prompts.calls();
    ASSERT_EQ(calls.size(), 6);
    const Request::Kind kinds[] = {Request::OpenFile,  Request::OpenFile, Request::OpenFiles,
                                   Request::OpenFiles, Request::SaveFile, Request::Directory};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(calls[i].kind, kinds[i]) << i;
    EXPECT_EQ(calls[0].filter, "Vadra(*.vadra)");
    EXPECT_EQ(calls[4].title, "保存为");
    // existingDirectory was called without options, so this shows that its default is
    // ShowDirsOnly.
    EXPECT_EQ(calls[5].options, QFileDialog::ShowDirsOnly);
    EXPECT_FALSE(calls[5].isMessage());
}

TEST(PromptQt, ACallbackAnswersWhatTheQueueDoesNotAndProvidersNest) {
    testApp();
    ScriptedPrompts outer;
    {
        ScriptedPrompts inner;
        // The queued Yes answers the first question; the callback answers the other two, giving
        // the request's default button and one path.
        inner.answer(QMessageBox::Yes).onAsk([](const Request& r) {
            kestrane::PromptAnswer a;
            a.button = r.defaultButton;
            a.paths << "/from/callback";
            return a;
        });
        EXPECT_EQ(prompt::question(nullptr, "删除确认", "?"), QMessageBox::Yes);
        // The callback hands back the default button, No.
        EXPECT_EQ(prompt::question(nullptr, "删除确认", "?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No),
                  QMessageBox::No);
        EXPECT_EQ(prompt::existingDirectory(nullptr, "x"), "/from/callback");
        EXPECT_EQ(inner.calls().size(), 3);
    }
    // Once the inner provider is destroyed, the outer one is installed again, and it heard none of
    // the inner calls.
    EXPECT_EQ(kestrane::promptProvider(), &outer);
    EXPECT_TRUE(outer.calls().isEmpty());
}

TEST(PromptQt, ScriptMistakesFailTheTestInsteadOfWaiting) {
    testApp();
    // Each block makes a provider and one script mistake; the reported failure must contain the
    // given text.
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedPrompts prompts;
            EXPECT_EQ(prompt::warning(nullptr, "填写错误", "请填写输入名称"), QMessageBox::NoButton);
        },
        "unscripted prompt: warning \"填写错误\": \"请填写输入名称\"");
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedPrompts prompts;
            prompts.answerPath("/x");
            EXPECT_EQ(prompt::warning(nullptr, "t", "x"), QMessageBox::NoButton);
        },
        "scripted a path but the code asked: warning");
    // Yes is not among the buttons warning offers.
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedPrompts prompts;
            prompts.answer(QMessageBox::Yes);
            prompt::warning(nullptr, "t", "x");
        },
        "is not offered by");
    // An answer nobody asked for is reported when the provider is destroyed at the end of the
    // block.
    EXPECT_NONFATAL_FAILURE(
        {
            ScriptedPrompts prompts;
            prompts.answer(QMessageBox::Ok);
        },
        "1 scripted prompt answer(s) never asked for");
    // The providers of the blocks have all been destroyed, so none is installed.
    EXPECT_EQ(kestrane::promptProvider(), nullptr);
}

// Set only during the offscreen test; at any other time the handler drops messages.
QStringList* g_logged = nullptr;
void keepMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (g_logged) *g_logged << text;
}

// Nobody can answer a box on the offscreen platform: it is logged and given
// its default answer (else OK, else the one that declines), and a file
// dialog counts as cancelled. The program goes on.
TEST(PromptQt, WithoutAProviderTheOffscreenPlatformLogsEachBoxAndAnswersItsDefault) {
    testApp();
    ASSERT_EQ(kestrane::promptProvider(), nullptr);
    QStringList logged;
    g_logged = &logged;
    // The previous handler is kept to be restored at the end; askQt's qWarning lands in logged.
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    using B = QMessageBox;
    struct Case {
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        QMessageBox::StandardButton answer;
    };
    // Traced through unattendedAnswer: Yes|No without a default gives No; Yes|No|Cancel gives
    // Cancel, since Cancel comes before No; Yes|No with the default Ok, which is not offered,
    // gives No.
    const Case cases[] = {
        {B::Yes | B::No, B::NoButton, B::No},
        {B::Yes | B::No, B::Yes, B::Yes},
        {B::Yes | B::No | B::Cancel, B::NoButton, B::Cancel},
        {B::Ok, B::NoButton, B::Ok},
        {B::Ok | B::Cancel, B::Cancel, B::Cancel},
        {B::Yes | B::No, B::Ok, B::No},  // a default the box does not offer
    };
    for (const Case& k : cases) {
        logged.clear();
        EXPECT_EQ(prompt::question(nullptr, "删除确认", "继续？", k.buttons, k.defaultButton), k.answer);
        // Exactly one log line for each box.
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged.first().contains(QStringLiteral("删除确认"))) << logged.first().toStdString();
        EXPECT_TRUE(logged.first().contains(QStringLiteral("继续？"))) << logged.first().toStdString();
    }
    EXPECT_EQ(prompt::warning(nullptr, "提示", "端口被占用"), QMessageBox::Ok);
    // With no provider on the offscreen platform, file and folder dialogs count as cancelled.
    EXPECT_TRUE(prompt::openFileName(nullptr, "打开").isEmpty());
    EXPECT_TRUE(prompt::existingDirectory(nullptr, "选择").isEmpty());
    qInstallMessageHandler(previous);
    g_logged = nullptr;
}

}  // namespace
