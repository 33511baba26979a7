/*
 * Tests the central-control dialog against a fake serial control and fake dialog services: how it
 * shows the current serial settings, how its list entries map to stored codes, and which calls it
 * makes on accept. The fixture's lambdas read and write fixture fields, so each test sets ports,
 * open state and the fake's settings and start result before it builds a dialog. Tests that accept
 * call show() first, then check visibility, result, the recorded call order and any message box
 * left open. The last test swaps in an adapter that stores into the application object, to check
 * the written ini keys.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>

#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "core/MediaManager.h"
#include "core/QuorvelApp.h"
#include "gui/CenterControlSettingDlg.h"
#include "platform/ini.h"
#include "support/CoreFakes.h"

namespace {

using guitest::Text;
using testsupport::TempDir;

// Collects every entry's text in list order, so a whole list is compared in one assertion.
std::vector<std::string> Items(const QComboBox* combo) {
    std::vector<std::string> out;
    for (int i = 0; i < combo->count(); ++i) out.push_back(Text(combo->itemText(i)));
    return out;
}

class CenterControlDlgTest : public ::testing::Test {
protected:
    // The lambdas capture this, so a change to ports, open or stops made after construction is
    // seen by any dialog built afterwards.
    CenterControlDlgTest() : core(dir.str()) {
        core.SetCentralControl(&central);
        services.serialPorts = [this] { return ports; };
        services.centralControlOpen = [this] { return open; };
        // Counts each stop request and marks the port closed, as a real stop would leave it.
        services.stopCentralControl = [this] {
            ++stops;
            open = false;
        };
    }
    // The fake is declared after the core and so destroyed before it; detaching it first leaves
    // the core with no pointer to a dead object.
    ~CenterControlDlgTest() override { core.SetCentralControl(nullptr); }

    // Fills every list with a valid choice.
    static void ChooseValid(CCenterControlSettingDlg& dlg) {
        // COM3 is offered because ports holds 3; the 2-bit stop and odd parity choices give the
        // codes 2 and 1 checked in later tests.
        dlg.PortList()->setCurrentText("COM3");
        dlg.BaudList()->setCurrentText("115200");
        dlg.DataBitsList()->setCurrentText("7");
        dlg.StopBitsList()->setCurrentText("2位");
        dlg.ParityList()->setCurrentText("奇校验");
        dlg.EnableBox()->setChecked(true);
    }

    TempDir dir;
    CMediaManager core;
    FakeCentralControl central;
    DialogServices services;
    // Ports 1 and 3 appear in the dialog as COM1 and COM3.
    std::vector<int> ports{1, 3};
    bool open = false;
    int stops = 0;
};

TEST_F(CenterControlDlgTest, ListsShowTheCurrentSettings) {
    central.settings = {1, 3, 38400, 7, 2, 1};   // enable, port, baud, data bits, parity even, stop 1.5
    open = true;
    // Built after settings and open are set, since the dialog reads them when constructed.
    CCenterControlSettingDlg dlg(core, services);

    EXPECT_EQ(Text(dlg.windowTitle()), "中控配置");
    EXPECT_EQ(Items(dlg.PortList()), (std::vector<std::string>{"COM1", "COM3"}));
    EXPECT_EQ(Text(dlg.PortList()->currentText()), "COM3");
    // A baud rate outside the list is shown as a sixth entry and stays chosen.
    EXPECT_EQ(Items(dlg.BaudList()), (std::vector<std::string>{"9600", "19200", "57600", "115200", "256000", "38400"}));
    EXPECT_EQ(Text(dlg.BaudList()->currentText()), "38400");
    EXPECT_EQ(Items(dlg.DataBitsList()), (std::vector<std::string>{"8", "7"}));
    EXPECT_EQ(Text(dlg.DataBitsList()->currentText()), "7");
    EXPECT_EQ(Items(dlg.StopBitsList()), (std::vector<std::string>{"1位", "1.5位", "2位"}));
    EXPECT_EQ(Text(dlg.StopBitsList()->currentText()), "1.5位");
    EXPECT_EQ(Items(dlg.ParityList()),
              (std::vector<std::string>{"无校验", "偶校验", "奇校验", "MARK校验", "SPACE校验"}));
    EXPECT_EQ(Text(dlg.ParityList()->currentText()), "偶校验");
    EXPECT_TRUE(dlg.EnableBox()->isChecked());
    EXPECT_EQ(Text(dlg.EnableBox()->text()), "启用中控");
    // The status line follows centralControlOpen; the second dialog is built after open turns
    // false.
    EXPECT_EQ(Text(dlg.StatusLabel()->text()), "当前状态：中控监控中...");

    open = false;
    CCenterControlSettingDlg closed(core, services);
    EXPECT_EQ(Text(closed.StatusLabel()->text()), "当前状态：中控未启动");
}

// Port 7 is not among ports {1, 3}, so it is appended as COM7 and stays selected instead of
// falling back to a listed port.
TEST_F(CenterControlDlgTest, AnAbsentPortStaysTheChoice) {
    central.settings.port = 7;
    CCenterControlSettingDlg dlg(core, services);
    EXPECT_EQ(Items(dlg.PortList()), (std::vector<std::string>{"COM1", "COM3", "COM7"}));
    EXPECT_EQ(Text(dlg.PortList()->currentText()), "COM7");
}

TEST_F(CenterControlDlgTest, ParityLabelsMatchTheSerialCodes) {
    // none 0, odd 1, even 2, mark 3 as the serial layer counts them.
    const std::pair<const char*, int> cases[] = {{"无校验", 0}, {"偶校验", 2}, {"奇校验", 1}, {"MARK校验", 3}};
    // SPACE is left out here because accept refuses it, as the refusal test shows.
    for (const auto& [label, code] : cases) {
        SCOPED_TRACE(label);
        // Cleared each round so the recorded calls belong to this label alone.
        central.calls.clear();
        CCenterControlSettingDlg dlg(core, services);
        dlg.show();
        ChooseValid(dlg);
        dlg.ParityList()->setCurrentText(QString::fromUtf8(label));
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(central.settings.parity, code);
        // A fresh dialog reads the stored code back, so each label must round-trip to itself.
        CCenterControlSettingDlg again(core, services);
        EXPECT_EQ(Text(again.ParityList()->currentText()), label);
    }
}

TEST_F(CenterControlDlgTest, ValidChoiceStartsStoresAndSaves) {
    CCenterControlSettingDlg dlg(core, services);
    dlg.show();
    ChooseValid(dlg);
    dlg.accept();

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    // The settings are set, the port started, and only after a successful start saved.
    EXPECT_EQ(central.calls, (std::vector<std::string>{"set", "start", "save"}));
    const SerialPortSettings s = central.settings;
    EXPECT_EQ(s.enable, 1);
    EXPECT_EQ(s.port, 3);
    EXPECT_EQ(s.baud, 115200);
    EXPECT_EQ(s.dataBits, 7);
    EXPECT_EQ(s.stopBits, 2);
    // Odd parity is stored as 1 and the 2-bit stop choice as 2.
    EXPECT_EQ(s.parity, 1);
}

TEST_F(CenterControlDlgTest, BadChoicesAreRefusedWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(CCenterControlSettingDlg&)> spoil;
        const char* message;
    };
    const Case cases[] = {
        {"no port", [](auto& d) { d.PortList()->setCurrentIndex(-1); }, "串口号设置错误！"},
        {"baud 0 from the file",
         [](auto& d) {
             // An out-of-list value from the stored settings shows as an extra entry, so 0 is
             // added the same way before it is chosen.
             d.BaudList()->addItem("0");
             d.BaudList()->setCurrentText("0");
         },
         "波特率设置错误！"},
        {"no data bits", [](auto& d) { d.DataBitsList()->setCurrentIndex(-1); }, "数据位设置错误！"},
        {"no stop bits", [](auto& d) { d.StopBitsList()->setCurrentIndex(-1); }, "停止位设置错误！"},
        {"space parity", [](auto& d) { d.ParityList()->setCurrentText("SPACE校验"); }, "奇偶位设置错误！"},
        {"no parity", [](auto& d) { d.ParityList()->setCurrentIndex(-1); }, "奇偶位设置错误！"},
    };
    // Each case starts from the valid choice and spoils one list, so the message checked is the
    // one for that list alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        central.calls.clear();
        const SerialPortSettings before = central.settings;
        CCenterControlSettingDlg dlg(core, services);
        dlg.show();
        ChooseValid(dlg);
        c.spoil(dlg);
        dlg.accept();

        // A refusal leaves the dialog open with a critical box and makes no call on the fake, so
        // the stored port and enable flag are unchanged.
        EXPECT_TRUE(dlg.isVisible());
        ASSERT_NE(dlg.OpenMessage(), nullptr);
        EXPECT_EQ(Text(dlg.OpenMessage()->text()), c.message);
        EXPECT_EQ(Text(dlg.OpenMessage()->windowTitle()), "配置错误");
        EXPECT_EQ(dlg.OpenMessage()->icon(), QMessageBox::Critical);
        EXPECT_TRUE(central.calls.empty());
        EXPECT_EQ(central.settings.port, before.port);
        EXPECT_EQ(central.settings.enable, before.enable);
    }
}

TEST_F(CenterControlDlgTest, FailedStartAnsweredYesKeepsTheSettings) {
    // A start result of 2 makes the dialog treat the start as failed and ask whether to keep the
    // settings anyway.
    central.startResult = 2;
    CCenterControlSettingDlg dlg(core, services);
    dlg.show();
    ChooseValid(dlg);
    dlg.accept();

    QPointer<QMessageBox> box = dlg.OpenMessage();
    ASSERT_FALSE(box.isNull());
    EXPECT_EQ(Text(box->windowTitle()), "中控启动失败");
    EXPECT_EQ(Text(box->text()), "启动中控失败，可能串口参数配置错误。\n是否仍然使用此次配置参数?");
    EXPECT_TRUE(dlg.isVisible());
    // Yes keeps the new settings: they are saved and the dialog closes accepted.
    guitest::Press(box, QMessageBox::Yes);

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(central.calls, (std::vector<std::string>{"set", "start", "save"}));
    EXPECT_EQ(central.settings.port, 3);
    EXPECT_EQ(central.settings.enable, 1);
}

TEST_F(CenterControlDlgTest, FailedStartAnsweredNoChangesNothing) {
    central.settings = {1, 1, 9600, 8, 0, 0};
    open = true;   // the old port serves commands until the new one is tried
    central.startResult = 2;
    CCenterControlSettingDlg dlg(core, services);
    dlg.show();
    ChooseValid(dlg);
    dlg.accept();
    // No restores the previous settings: the fake sees a second set and start carrying the old
    // port.
    guitest::Press(dlg.OpenMessage(), QMessageBox::No);

    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // Nothing saved; the old settings are back and their port is opened again.
    EXPECT_EQ(central.calls, (std::vector<std::string>{"set", "start", "set", "start"}));
    EXPECT_EQ(central.settings.port, 1);
    EXPECT_EQ(central.settings.baud, 9600);
}

TEST_F(CenterControlDlgTest, SwitchingOffStopsAnOpenPortAndSaves) {
    central.settings = {1, 3, 9600, 8, 0, 0};
    open = true;
    CCenterControlSettingDlg dlg(core, services);
    dlg.show();
    dlg.EnableBox()->setChecked(false);
    dlg.accept();

    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The open port is stopped through the services, no start is tried with control disabled, and
    // the choice is still saved.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(central.calls, (std::vector<std::string>{"set", "save"}));
    EXPECT_EQ(central.settings.enable, 0);
}

// The application's own save writes what the dialog chose into [SerialPort].
class AppCentral : public ICentralControl {
public:
    // Keeps the settings in the application object's fields, so the dialog's save goes through the
    // application's own writer.
    explicit AppCentral(CQuorvelApp& app) : app_(app) {}
    SerialPortSettings Settings() override {
        return {app_.m_nCentralEnable, app_.m_nCentralPort, app_.m_nCentralBaud, app_.m_nCentralDataBits,
                app_.m_nCentralParity, app_.m_nCentralStopBits};
    }
    void SetSettings(const SerialPortSettings& s) override {
        app_.m_nCentralEnable = s.enable;
        app_.m_nCentralPort = s.port;
        app_.m_nCentralBaud = s.baud;
        app_.m_nCentralDataBits = s.dataBits;
        app_.m_nCentralParity = s.parity;
        app_.m_nCentralStopBits = s.stopBits;
    }
    int32_t Start() override { return 2; }
    void SaveSettings() override { app_.SaveSerialPortConfig(); }

private:
    CQuorvelApp& app_;
};

TEST_F(CenterControlDlgTest, SavedSettingsLandInMediacfg) {
    CQuorvelApp app;
    // The ini lives in the temp directory, so each run writes a fresh file.
    app.m_strConfigPath = (dir / "mediacfg.ini").string();
    AppCentral appCentral(app);
    core.SetCentralControl(&appCentral);

    CCenterControlSettingDlg dlg(core, services);
    dlg.show();
    ChooseValid(dlg);
    dlg.EnableBox()->setChecked(false);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);

    const std::string ini = app.m_strConfigPath;
    // The default -99 means a key that was never written cannot pass for any expected value.
    auto get = [&](const char* key) { return platform::GetPrivateProfileInt("SerialPort", key, -99, ini.c_str()); };
    // Enable is 0 yet the other keys hold the valid choices, so switching off still stores the
    // serial parameters.
    EXPECT_EQ(get("Enable"), 0);
    EXPECT_EQ(get("Port"), 3);
    EXPECT_EQ(get("Baud"), 115200);
    EXPECT_EQ(get("Databits"), 7);
    EXPECT_EQ(get("Stopbits"), 2);
    EXPECT_EQ(get("Parity"), 1);
}

}  // namespace
