/*
 * Lets the user edit the server's stored playback, display and startup settings in a dialog that
 * mirrors fields of CMediaManager. The constructor builds the widgets and then calls ReadFromCore,
 * which copies the core's values into them under CoreSettingsLock. accept checks the paths and
 * lets the core accept or refuse the media folder. It then writes every other field back under the
 * same lock, saves, and refreshes what depends on them. Any refusal opens a non-blocking warning
 * through Refuse and leaves the dialog open; the two browse buttons open pickers that write the
 * chosen path straight into their edit.
 */
#include "gui/SettingDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

#include "GuiUtil.h"
#include "core/MediaManager.h"
#include "gui/DialogServices.h"
#include "util/Util.h"

namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreadable path return false instead of throwing; an
// empty text is refused before the filesystem is asked at all.
bool IsFolder(const QString& path) {
    std::error_code ec;
    return !path.isEmpty() && fs::is_directory(fs::path(ToUtf8(path)), ec);
}

// Same rules as IsFolder, but only a regular file passes, so a folder typed into the picture field
// is refused.
bool IsFile(const QString& path) {
    std::error_code ec;
    return !path.isEmpty() && fs::is_regular_file(fs::path(ToUtf8(path)), ec);
}

// An edit with a browse button beside it.
QWidget* EditWithBrowse(QWidget* parent, QLineEdit*& edit, QToolButton*& button) {
    // The edit and button go back through the reference parameters so the caller can keep them as
    // members; the returned box is placed by the caller's layout.
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    // Zero margins keep the edit lined up with the full-width widgets above and below it.
    row->setContentsMargins(0, 0, 0, 0);
    edit = new QLineEdit(box);
    button = new QToolButton(box);
    button->setText(QStringLiteral("..."));
    // Stretch factor 1 gives all spare width to the edit and leaves the button at its natural
    // size.
    row->addWidget(edit, 1);
    row->addWidget(button);
    return box;
}

}  // namespace

CSettingDlg::CSettingDlg(CMediaManager& core, QWidget* parent) : QDialog(parent), m_core(core) {
    setWindowTitle(QStringLiteral("设置"));
    setWindowIcon(ServerIcon());

    m_autoStart = new QCheckBox(QStringLiteral("开机自启动"), this);
    m_autoPlay = new QCheckBox(QStringLiteral("启动后，自动播放上次播放的内容"), this);
    m_loopMedia = new QCheckBox(QStringLiteral("视频播放结束后，从头继续播放"), this);
    m_autoHideCursor = new QCheckBox(QStringLiteral("自动隐藏鼠标"), this);
    m_topmost = new QCheckBox(QStringLiteral("窗口置顶"), this);
    QWidget* folderRow = EditWithBrowse(this, m_mediaFolder, m_mediaFolderBrowse);
    m_videoExtension = new QLineEdit(this);
    m_useBackground = new QCheckBox(QStringLiteral("启用背景图片"), this);
    m_backgroundIfNoVideo = new QCheckBox(QStringLiteral("无视频或视频不播放时，显示背景图片"), this);
    QWidget* pictureRow = EditWithBrowse(this, m_backgroundPath, m_backgroundBrowse);

    auto* rotationBox = new QGroupBox(QStringLiteral("旋转角度："), this);
    auto* rotationGrid = new QGridLayout(rotationBox);
    // Button ids 0 to 5 are the stored rotation values, so checkedId() and button(id) translate
    // directly between the radios and m_nRotationAngle.
    m_rotation = new QButtonGroup(this);
    const char* const angles[] = {"不旋转", "90度", "180度", "270度", "水平镜像", "垂直镜像"};
    for (int i = 0; i < 6; ++i) {
        auto* radio = new QRadioButton(QString::fromUtf8(angles[i]), rotationBox);
        m_rotation->addButton(radio, i);
        // Three per row: for example i = 4 lands in row 1, column 1, below the second entry.
        rotationGrid->addWidget(radio, i / 3, i % 3);
    }
    m_rotationCondition = new QLineEdit(this);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // OK goes to this class's accept so the checks run before closing; Cancel uses the base reject
    // and writes nothing.
    connect(buttons, &QDialogButtonBox::accepted, this, &CSettingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_mediaFolderBrowse, &QToolButton::clicked, this, &CSettingDlg::BrowseFolder);
    connect(m_backgroundBrowse, &QToolButton::clicked, this, &CSettingDlg::BrowseFile);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_autoStart);
    layout->addWidget(m_autoPlay);
    layout->addWidget(m_loopMedia);
    layout->addWidget(m_autoHideCursor);
    layout->addWidget(m_topmost);
    layout->addWidget(new QLabel(QStringLiteral("视频文件所在文件夹:"), this));
    layout->addWidget(folderRow);
    layout->addWidget(
        new QLabel(QStringLiteral("视频文件扩展名过滤：（多个扩展名用|分割，示例：*.AVI|*.MPG|*.RMVB)"), this));
    layout->addWidget(m_videoExtension);
    layout->addWidget(m_useBackground);
    layout->addWidget(m_backgroundIfNoVideo);
    layout->addWidget(new QLabel(QStringLiteral("背景图片路径:"), this));
    layout->addWidget(pictureRow);
    layout->addWidget(rotationBox);
    layout->addWidget(new QLabel(QStringLiteral("旋转条件："), this));
    layout->addWidget(m_rotationCondition);
    layout->addWidget(buttons);

    // Called only after every widget exists, since ReadFromCore touches each of them.
    ReadFromCore();

    // Sizing first makes rect() the final size, so the move puts the dialog's centre on the centre
    // of the primary screen's free area; with no screen it keeps its default place.
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void CSettingDlg::ReadFromCore() {
    // The autostart state comes from the system, not the core, and is read before the lock is
    // taken; accept compares against this saved value so it writes the entry only when the user
    // changed it.
    m_autoStartWas = m_core.System().IsAutoStart();
    m_autoStart->setChecked(m_autoStartWas);
    // Held to the end of the method, so the core fields below are read as one consistent set.
    CoreSettingsLock lock(m_core);
    m_autoPlay->setChecked(m_core.m_nAutoPlay != 0);
    m_loopMedia->setChecked(m_core.m_nLoopMedia != 0);
    m_autoHideCursor->setChecked(m_core.m_nAutoHideCursor != 0);
    m_topmost->setChecked(m_core.m_nTopmostWindow != 0);
    m_mediaFolder->setText(FromUtf8(m_core.MediaFolder()));
    m_videoExtension->setText(FromUtf8(m_core.m_strMediaVideoExtension));
    m_useBackground->setChecked(m_core.m_nUseBackgroundBmp != 0);
    m_backgroundIfNoVideo->setChecked(m_core.m_nDisplayBackgroundIfNoVideo != 0);
    m_backgroundPath->setText(FromUtf8(m_core.m_strBmpFilePath));
    // An angle outside the six leaves no radio checked; OK then keeps it.
    if (QAbstractButton* radio = m_rotation->button(m_core.m_nRotationAngle)) radio->setChecked(true);
    m_rotationCondition->setText(FromUtf8(m_core.m_strRotationCondition));
}

// Returns the last box Refuse opened, or null if none was opened.
QMessageBox* CSettingDlg::OpenMessage() const { return m_message; }

// The box opens without its own event loop, so accept returns at once and the dialog stays visible
// with focus on the field to correct.
void CSettingDlg::Refuse(const QString& text, QWidget* field) {
    if (field) field->setFocus();
    m_message = OpenMessageBox(this, QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok);
}

// Checks run in order: the folder exists, then the picture exists only when the background is
// enabled, then the core's own folder rule; the first failure refuses and returns with nothing
// written.
void CSettingDlg::accept() {
    const QString folder = m_mediaFolder->text();
    const QString picture = m_backgroundPath->text();
    if (!IsFolder(folder)) {
        Refuse(QStringLiteral("指定的视频文件夹不存在！\n请重新选择。"), m_mediaFolder);
        return;
    }
    if (m_useBackground->isChecked() && !IsFile(picture)) {
        Refuse(QStringLiteral("指定的背景图片不存在！\n请重新选择。"), m_backgroundPath);
        return;
    }

    // The one check every way of setting the folder goes through; nothing
    // else is taken from the dialog when it refuses.
    const std::string folderBefore = m_core.MediaFolder();
    // A false return means the core refused the folder, whose allowed root is shown in the
    // message; the old folder was captured just before so a change can be detected below.
    if (!m_core.SetMediaFolder(ToUtf8(folder))) {
        Refuse(QStringLiteral("指定的视频文件夹不在媒体根文件夹（%1）之内！\n请重新选择。")
                   .arg(FromUtf8(m_core.MediaRoot())),
               m_mediaFolder);
        return;
    }

    const bool autoStart = m_autoStart->isChecked();
    // Written only when changed from the value read at opening; a failure is only logged and the
    // remaining settings are still applied.
    if (autoStart != m_autoStartWas && !m_core.System().SetAutoStart(autoStart))
        LOGTEXT::LogError("settings: the autostart entry could not be %s.", autoStart ? "written" : "removed");

    bool topmostChanged = false;
    {
        // Everything from comparing with the old values to refreshing the lists runs under one
        // lock, so no command sees a half-written set.
        CoreSettingsLock lock(m_core);
        const std::string extension = ToUtf8(m_videoExtension->text());
        // Compared before the assignments below; for example changing only the filter from *.AVI
        // to *.AVI|*.MPG still rebuilds the lists.
        const bool listsChanged = m_core.MediaFolder() != folderBefore || extension != m_core.m_strMediaVideoExtension;
        const int topmost = m_topmost->isChecked() ? 1 : 0;
        // Recorded here so the window request can be made after the lock is released.
        topmostChanged = topmost != m_core.m_nTopmostWindow;

        m_core.m_nAutoPlay = m_autoPlay->isChecked() ? 1 : 0;
        m_core.m_nLoopMedia = m_loopMedia->isChecked() ? 1 : 0;
        m_core.m_nAutoHideCursor = m_autoHideCursor->isChecked() ? 1 : 0;
        m_core.m_nTopmostWindow = topmost;
        m_core.m_strMediaVideoExtension = extension;
        m_core.m_nUseBackgroundBmp = m_useBackground->isChecked() ? 1 : 0;
        m_core.m_nDisplayBackgroundIfNoVideo = m_backgroundIfNoVideo->isChecked() ? 1 : 0;
        m_core.m_strBmpFilePath = ToUtf8(picture);
        if (m_rotation->checkedId() >= 0) m_core.m_nRotationAngle = m_rotation->checkedId();
        m_core.m_strRotationCondition = ToUtf8(m_rotationCondition->text());

        // The values are saved first, then the background picture is loaded again from the path
        // that may just have changed.
        m_core.SaveSettings();
        m_core.ReloadBackgroundImage();
        // The file lists that commands answer with follow the new folder and filter.
        if (listsChanged) m_core.RefreshMediaFileLists(m_core.MediaFolder());
    }
    // Made outside the lock and only when the topmost choice changed.
    if (topmostChanged) m_core.Output().RequestTopmost();
    // The base accept closes the dialog only after all writes above were made.
    QDialog::accept();
}

void CSettingDlg::BrowseFolder() {
    // Starts in the folder now typed; open() returns at once, and WA_DeleteOnClose frees the
    // picker when it closes.
    auto* browse = new QFileDialog(this, QString(), m_mediaFolder->text());
    browse->setAttribute(Qt::WA_DeleteOnClose);
    browse->setFileMode(QFileDialog::Directory);
    browse->setOption(QFileDialog::ShowDirsOnly);
    // Only a confirmed choice reaches the edit; cancelling leaves the typed path as it was.
    connect(browse, &QFileDialog::fileSelected, m_mediaFolder, &QLineEdit::setText);
    browse->open();
}

void CSettingDlg::BrowseFile() {
    // Starts in the directory of the current picture path, not at the file itself.
    auto* browse = new QFileDialog(this, QString(), QFileInfo(m_backgroundPath->text()).path());
    browse->setAttribute(Qt::WA_DeleteOnClose);
    // ExistingFile lets only an existing file be picked, matching the IsFile check in accept.
    browse->setFileMode(QFileDialog::ExistingFile);
    connect(browse, &QFileDialog::fileSelected, m_backgroundPath, &QLineEdit::setText);
    browse->open();
}
