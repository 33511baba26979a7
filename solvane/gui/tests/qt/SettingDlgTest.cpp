/*
 * Tests the settings dialog against a media manager core built over a temporary directory, with
 * fake output-window and system services. Each test builds the dialog from the core, sets its
 * widgets directly, then calls accept or reject. It then checks three places: the core's fields,
 * the mediacfg.ini file read back through the private-profile reader, and the fakes (autostart
 * flag, topmost calls). A refused accept must leave the dialog open with a message box and change
 * none of the three.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>

#include <filesystem>
#include <string>

#include "GuiTestSupport.h"
#include "core/MediaManager.h"
#include "gui/SettingDlg.h"
#include "platform/ini.h"
#include "support/CoreFakes.h"

namespace {

using guitest::Text;
using testsupport::TempDir;
using testsupport::WriteFile;

class SettingDlgTest : public ::testing::Test {
protected:
    // The core takes the temp directory as its base. SetServices gets the fake output window and
    // system services, with the two middle slots null. The media folder is created before
    // LoadConfig so accepting tests can point at dir/media as a valid root.
    SettingDlgTest() : core(dir.str()) {
        core.SetServices({&output, nullptr, nullptr, &system});
        ini = (dir / "mediacfg.ini").string();
        std::filesystem::create_directories(dir / "media");
        core.LoadConfig();
    }

    // Absent keys come back as "<missing>", so a key the dialog never wrote fails visibly instead
    // of matching a default.
    std::string IniText(const char* section, const char* key) {
        return platform::GetPrivateProfileString(section, key, std::string("<missing>"), ini);
    }

    // Declaration order matters: dir is initialised before core, so the directory exists when
    // core's constructor receives dir.str().
    TempDir dir;
    FakeOutputWindow output;
    FakeSystemServices system;
    CMediaManager core;
    std::string ini;
};

TEST_F(SettingDlgTest, ShowsTheCoreValues) {
    // A non-ASCII folder name checks that the path survives ini, core and line edit unchanged.
    std::filesystem::create_directories(dir / "media" / "媒体");
    // Only some keys are written; AutoPlay and the video extension list are absent, so the dialog
    // shows the core's defaults for them.
    WriteFile(dir / "mediacfg.ini",
              "[Setting]\nLoopMedia=1\nAutoHideCursor=0\nTopmostWindow=0\nUseBackgroundBmp=0\n"
              "MediaFolder=" + dir.str() + "/media/媒体\n[MediaOption]\nRotationAngle=3\nRotationCondition=*.avi\n");
    // Reloaded because the fixture already loaded the config before this file existed.
    core.LoadConfig();
    // Autostart comes from the system service, not the ini, so the fake's flag is what checks the
    // first box.
    system.autoStart = true;

    CSettingDlg dlg(core);
    EXPECT_EQ(Text(dlg.windowTitle()), "设置");
    EXPECT_TRUE(dlg.AutoStartBox()->isChecked());
    EXPECT_FALSE(dlg.AutoPlayBox()->isChecked());
    EXPECT_TRUE(dlg.LoopMediaBox()->isChecked());
    EXPECT_FALSE(dlg.AutoHideCursorBox()->isChecked());
    EXPECT_FALSE(dlg.TopmostBox()->isChecked());
    EXPECT_FALSE(dlg.UseBackgroundBox()->isChecked());
    EXPECT_TRUE(dlg.BackgroundIfNoVideoBox()->isChecked());
    EXPECT_EQ(Text(dlg.MediaFolderEdit()->text()), dir.str() + "/media/媒体");
    EXPECT_EQ(Text(dlg.VideoExtensionEdit()->text()), "*.avi|*.rmvb|*.mpg|*.mp4|*.mov|*.wmv|*.rm|*.ts|*.mpeg|*.mkv");
    // Rotation buttons are keyed by id in the group, so the checked id equals the stored angle
    // index.
    EXPECT_EQ(dlg.RotationGroup()->checkedId(), 3);
    EXPECT_EQ(Text(dlg.RotationGroup()->button(3)->text()), "270度");
    EXPECT_EQ(Text(dlg.RotationConditionEdit()->text()), "*.avi");
    EXPECT_EQ(Text(dlg.AutoStartBox()->text()), "开机自启动");
    EXPECT_EQ(Text(dlg.BackgroundIfNoVideoBox()->text()), "无视频或视频不播放时，显示背景图片");
}

TEST_F(SettingDlgTest, AcceptedInputReachesTheCoreAndMediacfg) {
    const auto folder = dir / "media" / "视频 文件";
    std::filesystem::create_directories(folder);
    const auto picture = dir / "背景.png";
    // The file only has to exist for accept to pass; its bytes are never treated as an image.
    WriteFile(picture, "not decoded here");

    CSettingDlg dlg(core);
    // Shown so that the test can prove accept hides it.
    dlg.show();
    dlg.AutoStartBox()->setChecked(true);
    dlg.AutoPlayBox()->setChecked(true);
    dlg.LoopMediaBox()->setChecked(true);
    dlg.AutoHideCursorBox()->setChecked(false);
    dlg.TopmostBox()->setChecked(false);
    dlg.MediaFolderEdit()->setText(QString::fromStdString(folder.string()));
    dlg.VideoExtensionEdit()->setText("*.mp4|*.mkv");
    dlg.UseBackgroundBox()->setChecked(true);
    dlg.BackgroundIfNoVideoBox()->setChecked(false);
    dlg.BackgroundPathEdit()->setText(QString::fromStdString(picture.string()));
    dlg.RotationGroup()->button(4)->setChecked(true);
    dlg.RotationConditionEdit()->setText("*.mov");
    // Every input is valid here, so accept stores into the core and the ini and closes without a
    // message box.
    dlg.accept();

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.OpenMessage(), nullptr);
    EXPECT_TRUE(system.autoStart);
    EXPECT_EQ(core.m_nAutoPlay, 1);
    EXPECT_EQ(core.m_nLoopMedia, 1);
    EXPECT_EQ(core.m_nAutoHideCursor, 0);
    EXPECT_EQ(core.m_nTopmostWindow, 0);
    EXPECT_EQ(core.MediaFolder(), folder.string());
    EXPECT_EQ(core.m_strMediaVideoExtension, "*.mp4|*.mkv");
    EXPECT_EQ(core.m_nUseBackgroundBmp, 1);
    EXPECT_EQ(core.m_nDisplayBackgroundIfNoVideo, 0);
    EXPECT_EQ(core.m_strBmpFilePath, picture.string());
    EXPECT_EQ(core.m_nRotationAngle, 4);
    EXPECT_EQ(core.m_strRotationCondition, "*.mov");

    // Read back from disk, proving the file was saved and not only the core's fields.
    EXPECT_EQ(IniText("Setting", "AutoPlay"), "1");
    EXPECT_EQ(IniText("Setting", "LoopMedia"), "1");
    EXPECT_EQ(IniText("Setting", "AutoHideCursor"), "0");
    EXPECT_EQ(IniText("Setting", "TopmostWindow"), "0");
    EXPECT_EQ(IniText("Setting", "MediaFolder"), folder.string());
    EXPECT_EQ(IniText("Setting", "MediaVideoExtension"), "*.mp4|*.mkv");
    EXPECT_EQ(IniText("Setting", "UseBackgroundBmp"), "1");
    EXPECT_EQ(IniText("Setting", "DisplayBackgroundIfNoVideo"), "0");
    EXPECT_EQ(IniText("Setting", "BmpFilePath"), picture.string());
    EXPECT_EQ(IniText("MediaOption", "RotationAngle"), "4");
    EXPECT_EQ(IniText("MediaOption", "RotationCondition"), "*.mov");
    // The topmost change is applied to the output window at once.
    EXPECT_EQ(output.Count("topmost"), 1u);
}

TEST_F(SettingDlgTest, BadInputIsRefusedWithItsMessageAndNothingStored) {
    const auto picture = dir / "bg.jpg";
    WriteFile(picture, "x");
    // Folders outside the media root: the base folder (holding the server's
    // own files), a home and its autostart folder, and a link out of the root.
    TempDir outside;
    const auto autostart = outside / "home" / ".config" / "autostart";
    std::filesystem::create_directories(autostart);
    // A directory symlink inside the media root that leads out of it; it must be refused like the
    // outside folders themselves.
    std::filesystem::create_directory_symlink(autostart, dir / "media" / "link");
    // The expected message embeds the media root path, so it is built at run time.
    const std::string outsideRoot = "指定的视频文件夹不在媒体根文件夹（" + dir.str() + "/media）之内！\n请重新选择。";
    struct Case {
        const char* name;
        std::string folder;
        bool useBackground;
        std::string picture;
        const char* message;
    };
    // Each case breaks one rule. The picture cases use the valid media root with the background
    // box checked, so only the picture check can fail.
    const Case cases[] = {
        {"missing folder", (dir / "nowhere").string(), false, "", "指定的视频文件夹不存在！\n请重新选择。"},
        {"empty folder", "", false, "", "指定的视频文件夹不存在！\n请重新选择。"},
        {"a file as folder", picture.string(), false, "", "指定的视频文件夹不存在！\n请重新选择。"},
        {"the base folder", dir.str(), false, "", outsideRoot.c_str()},
        {"a home", (outside / "home").string(), false, "", outsideRoot.c_str()},
        {"its autostart folder", autostart.string(), false, "", outsideRoot.c_str()},
        {"a link out of the root", (dir / "media" / "link").string(), false, "", outsideRoot.c_str()},
        {"missing picture", (dir / "media").string(), true, (dir / "none.jpg").string(),
         "指定的背景图片不存在！\n请重新选择。"},
        {"a folder as picture", (dir / "media").string(), true, (dir / "media").string(),
         "指定的背景图片不存在！\n请重新选择。"},
    };
    // Taken once: no refused case may change the file, so every iteration compares against the
    // same bytes.
    const std::string iniBefore = testsupport::ReadFile(ini);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folderBefore = core.MediaFolder();
        CSettingDlg dlg(core);
        dlg.show();
        // AutoPlay and autostart are turned on in every case, so the checks below catch any value
        // leaking through a refused accept.
        dlg.AutoPlayBox()->setChecked(true);
        dlg.AutoStartBox()->setChecked(true);
        dlg.MediaFolderEdit()->setText(QString::fromStdString(c.folder));
        dlg.UseBackgroundBox()->setChecked(c.useBackground);
        dlg.BackgroundPathEdit()->setText(QString::fromStdString(c.picture));
        dlg.accept();

        // A refusal keeps the dialog visible with its message box open.
        EXPECT_TRUE(dlg.isVisible());
        ASSERT_NE(dlg.OpenMessage(), nullptr);
        EXPECT_EQ(Text(dlg.OpenMessage()->text()), c.message);
        EXPECT_EQ(Text(dlg.OpenMessage()->windowTitle()), "设置");
        EXPECT_EQ(core.m_nAutoPlay, 0);
        EXPECT_EQ(core.MediaFolder(), folderBefore);
        EXPECT_FALSE(system.autoStart);
        EXPECT_EQ(testsupport::ReadFile(ini), iniBefore);

        // After the message the operator corrects the input and OK goes through.
        QPointer<QMessageBox> box = dlg.OpenMessage();
        // QPointer becomes null when the box is destroyed, so the wait ends only once OK has
        // closed and deleted it.
        guitest::Press(box, QMessageBox::Ok);
        EXPECT_TRUE(guitest::WaitEvents([&] { return box.isNull(); }));
        // Dismissing the message must not close the dialog itself.
        EXPECT_TRUE(dlg.isVisible());
    }
}

TEST_F(SettingDlgTest, UncheckedBackgroundLetsAMissingPicturePass) {
    CSettingDlg dlg(core);
    dlg.show();
    dlg.MediaFolderEdit()->setText(QString::fromStdString((dir / "media").string()));
    // With the background box clear the picture path is not checked, yet it is still stored as
    // typed.
    dlg.UseBackgroundBox()->setChecked(false);
    dlg.BackgroundPathEdit()->setText(QString::fromStdString((dir / "gone.jpg").string()));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.OpenMessage(), nullptr);
    EXPECT_EQ(IniText("Setting", "UseBackgroundBmp"), "0");
    EXPECT_EQ(IniText("Setting", "BmpFilePath"), (dir / "gone.jpg").string());
}

TEST_F(SettingDlgTest, AutostartIsWrittenOnlyWhenTheBoxChanged) {
    // Autostart on, box left on: the entry is not touched.
    system.autoStart = true;
    {
        CSettingDlg dlg(core);
        dlg.MediaFolderEdit()->setText(QString::fromStdString((dir / "media").string()));
        dlg.UseBackgroundBox()->setChecked(false);
        // Cleared after the dialog has read it; a rewrite on accept would set it back to true, so
        // false proves an unchanged box writes nothing.
        system.autoStart = false;   // would be set again if the dialog wrote it
        dlg.accept();
        EXPECT_FALSE(system.autoStart);
    }
    {
        CSettingDlg dlg(core);
        // This dialog reads the cleared flag, so checking the box is a change and accept must
        // write it.
        EXPECT_FALSE(dlg.AutoStartBox()->isChecked());
        dlg.AutoStartBox()->setChecked(true);
        dlg.MediaFolderEdit()->setText(QString::fromStdString((dir / "media").string()));
        dlg.UseBackgroundBox()->setChecked(false);
        dlg.accept();
        EXPECT_TRUE(system.autoStart);
    }
}

TEST_F(SettingDlgTest, CancelChangesNothing) {
    const std::string iniBefore = testsupport::ReadFile(ini);
    CSettingDlg dlg(core);
    dlg.show();
    dlg.LoopMediaBox()->setChecked(true);
    dlg.MediaFolderEdit()->setText(QString::fromStdString((dir / "media").string()));
    // reject discards the edits: the core keeps the loaded LoopMedia of 0 and the ini bytes stay
    // the same.
    dlg.reject();
    EXPECT_EQ(core.m_nLoopMedia, 0);
    EXPECT_EQ(testsupport::ReadFile(ini), iniBefore);
}

}  // namespace
