// The main window and dialogs on the offscreen platform, against the
// development driver in this process.
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>

#include "driver/driver.hpp"
#include "platform/paths.hpp"
#include "rtlink/kernel_control.hpp"
#include "rtlink/link.hpp"
#include "shell/gui/dialogs.hpp"
#include "shell/gui/main_window.hpp"
#include "shell/gui/vision_rows_dialog.hpp"
#include "shell/host_context.hpp"
#include "support/temp_dir.hpp"

using namespace shell::gui;

class GuiTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testsupport::TempDir> tmp;
  std::unique_ptr<rtsim::Driver> drv;
  std::unique_ptr<MainWindow> win;
  QStringList boxes;
  std::string home;

  void write_config(const std::string& text) { std::ofstream(home + "/TervaneRtConfig.ini") << "[config]\n" << text; }

  void make_window(const std::string& config_text) {
    write_config(config_text);
    win = std::make_unique<MainWindow>(false);
    win->ask_fn = [](const QString&) { return false; };
    win->initialise(tmp->file("driver"));
  }

  QStringList tree_texts(QTreeWidget* t) {
    QStringList out;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* it, int d) {
      out << QString(d * 2, ' ') + it->text(0);
      for (int i = 0; i < it->childCount(); ++i) walk(it->child(i), d + 1);
    };
    for (int i = 0; i < t->topLevelItemCount(); ++i) walk(t->topLevelItem(i), 0);
    return out;
  }

 private slots:
  void init() {
    tmp = std::make_unique<testsupport::TempDir>();
    home = tmp->file("home");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(tmp->file("run"));
    for (const char* f : {"rtkernel.kfm", "rtboot.dat", "rtkernel.key"})
      std::filesystem::copy_file(std::string(RTHOST_BINARY_DIR) + "/demo-home/" + f, home + "/" + f);
    ::setenv("XDG_RUNTIME_DIR", tmp->file("run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", tmp->file("config").c_str(), 1);
    platform::set_home(home);
    rtsim::Options o;
    o.dir = tmp->file("driver");
    o.devices[0].list_machine_adapters = false;
    o.devices[0].adapters = {{"Ethernet A ", "enp1"}, {"Ethernet B ", "enp2"}};
    drv = std::make_unique<rtsim::Driver>(o);
    boxes.clear();
    message_box_fn() = [this](QWidget*, const QString& t) { boxes << t; };
  }

  void cleanup() {
    if (win) {
      rtlink::Link& link = win->host().link();
      if (link.rt_running.load()) (void)win->host().ctx().control.stop();
      for (int i = 0; i < 400 && link.active_service_threads.load() != 0; ++i) QTest::qWait(5);
    }
    win.reset();
    drv.reset();
    platform::set_home("");
    tmp.reset();
  }

  void windowShowsTheCardsAndStarts() {
    make_window("pcinum=1\npciid0=4201\npciboma0=1\nvcardnum=2\nvcardid0=60002\nvcardname0=enp2\nvcardid1=60002\nvcardname1=gone0\n");
    QCOMPARE(win->windowTitle(), QStringLiteral("Vantrel420"));
    QCOMPARE(tree_texts(win->tree()),
             (QStringList{"Vantrel1", "  Tcard1,Id:4201-1(VT-PCIe420),Boma:1,Serial:10000",
                          "  VCard1,Ecat-Eth,enp2Ethernet B ", "  VCard2,Lost,Ecat-Eth,gone0"}));
    QVERIFY(!win->host().card_tree().match);  // the lost adapter
    QVERIFY(!win->findChild<QPushButton*>("1003")->isVisible());
    win->findChild<QPushButton*>("1001")->click();
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("|")));
    QVERIFY(win->host().link().rt_running.load());
    QCOMPARE(win->tree()->topLevelItem(0)->text(0), QStringLiteral("Vantrel1,Running"));
    QVERIFY(win->view()->toPlainText().contains("RT start.\n"));
    win->findChild<QPushButton*>("1001")->click();
    QCOMPARE(boxes.last(), QStringLiteral("RT already started."));
    // Closing is refused while running; so is the tree menu.
    win->tree()->setCurrentItem(win->tree()->topLevelItem(0)->child(1));
    win->tree_menu_fn = [](const QPoint&) { return 0; };
    win->tree_context_menu({});
    QCOMPARE(boxes.last(), QStringLiteral("RT started, stop first."));
    win->close();
    QCOMPARE(boxes.last(), QStringLiteral("RT started, stop first."));
    win->findChild<QPushButton*>("1000")->click();
    QVERIFY(!win->host().link().rt_running.load());
  }

  void versionErrorAndNoCard() {
    drv.reset();
    rtsim::Options o;
    o.dir = tmp->file("driver");
    o.devices.resize(2);
    o.devices[0].layout_magic = 5;
    o.devices[1].real_cards = 0;
    drv = std::make_unique<rtsim::Driver>(o);
    make_window("");
    QCOMPARE(tree_texts(win->tree()), (QStringList{"Vantrel1,Version Error", "Vantrel2,NoTcard"}));
  }

  void passwordGate() {
    struct Case {
      const char* name;
      const char* config;
      std::optional<int> typed;
      bool passes;
      bool box;
    } cases[] = {{"no password", "operpassword=0\n", std::nullopt, true, false},
                 {"right", "operpassword=4711\n", 4711, true, false},
                 {"wrong", "operpassword=4711\n", 4712, false, true},
                 {"cancel", "operpassword=4711\n", std::nullopt, false, false}};
    for (const Case& c : cases) {
      make_window(c.config);
      bool asked = false;
      win->password_fn = [&] {
        asked = true;
        return c.typed;
      };
      boxes.clear();
      QCOMPARE(win->password_gate(), c.passes);
      QCOMPARE(asked, std::string(c.config) != "operpassword=0\n");
      QCOMPARE(boxes.contains("Password error."), c.box);
      win.reset();
    }
    PasswordDialog d;
    d.field()->setText("12x");
    d.accept();
    QCOMPARE(boxes.last(), QString::fromLatin1(kIntegerMessage));
    QVERIFY(d.result() != QDialog::Accepted);
    d.field()->setText("-5");
    d.accept();
    QCOMPARE(d.value(), -5);
  }

  void configDialogRanges() {
    config::Config cfg;
    ConfigDialog d(cfg, home + "/", nullptr);
    struct Case {
      int id;
      QString text;
      bool accepted;
      QString box;
    } cases[] = {{1027, "16384", true, {}},
                 {1027, "16385", false, int_range_message(2048, 16384)},
                 {1027, "abc", false, QString::fromLatin1(kIntegerMessage)},
                 {1026, "16000", true, {}},
                 {1026, "15999", false, int_range_message(16000, 10240000)},
                 {1018, "2001", false, int_range_message(32, 2000)},
                 {1037, "-7", true, {}}};
    for (const Case& c : cases) {
      ConfigDialog dlg(cfg, home + "/", nullptr);
      boxes.clear();
      dlg.set_text(c.id, c.text);
      dlg.accept();
      QCOMPARE(dlg.result() == QDialog::Accepted, c.accepted);
      if (!c.accepted) QCOMPARE(boxes.value(0), c.box);
    }
    ConfigDialog ok(cfg, home + "/", nullptr);
    ok.set_text(1027, "16384");
    ok.set_text(1018, "64");
    ok.set_text(1035, "other.kfm");
    qobject_cast<QCheckBox*>(ok.control(1034))->setChecked(true);
    ok.accept();
    QCOMPARE(ok.values().kyobjmax, 16384u);
    QCOMPARE(ok.values().memory, 64ll * 1048576);
    QCOMPARE(ok.values().kfmname, std::string("other.kfm"));
    QCOMPARE(ok.values().rtlogsave, std::uint8_t{1});
    QCOMPARE(ok.values().cpuusage, 1000u);
    // The kernel file list offers the *.kfm files of the directory.
    std::ofstream(home + "/Second.KFM") << "x";
    ok.fill_kernel_files();
    auto* combo = qobject_cast<QComboBox*>(ok.control(1035));
    QVERIFY(combo->findText("rtkernel.kfm") >= 0);
    QVERIFY(combo->findText("Second.KFM") >= 0);
  }

  void configDialogFieldsShowAndTakeTheirOwnValues() {
    // Every field shows its own value of the configuration and gives the
    // edited text back to that value (and to no other).
    config::Config cfg;
    using C = const config::Config&;
    struct Case {
      int id;
      QString shown, edited;
      long long (*value)(C);
      long long want;
    } cases[] = {
        {1018, "256", "100", [](C c) -> long long { return c.memory; }, 100ll * 1048576},
        {1020, "2", "3", [](C c) -> long long { return c.hminum; }, 3},
        {1021, "5242880", "200000", [](C c) -> long long { return c.hmisize; }, 200000},
        {1022, "4", "5", [](C c) -> long long { return c.kylatnum; }, 5},
        {1023, "5242880", "300000", [](C c) -> long long { return c.kylatsize; }, 300000},
        {1024, "33554432", "400000", [](C c) -> long long { return c.karsize; }, 400000},
        {1025, "28", "7", [](C c) -> long long { return c.tasknum; }, 7},
        {1026, "2560000", "20000", [](C c) -> long long { return c.arrayspace; }, 20000},
        {1027, "2048", "3000", [](C c) -> long long { return c.kyobjmax; }, 3000},
        {1028, "4096", "300", [](C c) -> long long { return c.submax; }, 300},
        {1031, "0", "6", [](C c) -> long long { return c.comportmax; }, 6},
        {1032, "0", "9", [](C c) -> long long { return c.ethportmax; }, 9},
        {1033, "0", "11", [](C c) -> long long { return c.ethcustommax; }, 11},
        {1036, "128", "17", [](C c) -> long long { return c.solid3dmax; }, 17},
        {1037, "-2", "-3", [](C c) -> long long { return c.operpassword; }, 4294967293ll},
    };
    cfg.operpassword = static_cast<std::uint32_t>(-2);
    cfg.cpuusage = 455;
    cfg.autorunrt = 1;
    ConfigDialog d(cfg, home + "/", nullptr);
    for (const Case& c : cases) {
      auto* e = qobject_cast<QLineEdit*>(d.control(c.id));
      QVERIFY2(e, qPrintable(QString::number(c.id)));
      QCOMPARE(e->text(), c.shown);
      e->setText(c.edited);
    }
    QCOMPARE(qobject_cast<QLineEdit*>(d.control(1019))->text(), QStringLiteral("45.5"));
    QVERIFY(!qobject_cast<QCheckBox*>(d.control(1029))->isChecked());
    QVERIFY(qobject_cast<QCheckBox*>(d.control(1030))->isChecked());
    qobject_cast<QCheckBox*>(d.control(1029))->setChecked(true);
    qobject_cast<QCheckBox*>(d.control(1030))->setChecked(false);
    boxes.clear();
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QVERIFY(boxes.isEmpty());
    for (const Case& c : cases) QCOMPARE(c.value(d.values()), c.want);
    QCOMPARE(d.values().cpuusage, 455u);
    QCOMPARE(d.values().autorunapp, std::uint8_t{1});
    QCOMPARE(d.values().autorunrt, std::uint8_t{0});

    // The hidden CPU value is read first: out of range, it is what the user hears about.
    cfg.cpuusage = 5;
    ConfigDialog bad(cfg, home + "/", nullptr);
    bad.set_text(1018, "1");
    boxes.clear();
    bad.accept();
    QVERIFY(bad.result() != QDialog::Accepted);
    QCOMPARE(boxes.value(0), number_range_message(1.0, 200.0));
  }

  void configCommandWritesTheFile() {
    make_window("");
    win->config_fn = [](config::Config& c) {
      c.kyobjmax = 9000;
      c.rtlogsave = 1;
      return true;
    };
    win->on_config();
    std::ifstream f(home + "/TervaneRtConfig.ini");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    QVERIFY(text.find("kyobjmax=9000") != std::string::npos);
    QVERIFY(text.find("comport1=") != std::string::npos);
    QVERIFY(win->host().ctx().control.settings.rtlogsave);
  }

  void addEcatAndTreeEditing() {
    make_window("");
    win->adapter_fn = [] { return std::string("enp1"); };
    win->on_add_ecat();
    win->on_add_ecat();
    QCOMPARE(boxes.last(), QStringLiteral("name is same."));
    win->adapter_fn = [] { return std::string(130, 'x'); };
    win->on_add_ecat();
    QCOMPARE(boxes.last(), QStringLiteral("name string too long."));
    win->adapter_fn = [] { return std::string("enp2"); };
    win->on_add_ecat();
    QCOMPARE(tree_texts(win->tree()).mid(2),
             (QStringList{"  VCard1,Ecat-Eth,enp1Ethernet A ", "  VCard2,Ecat-Eth,enp2Ethernet B "}));
    // Move the second card up through the menu, then delete it with the key.
    win->tree()->setCurrentItem(win->tree()->topLevelItem(0)->child(2));
    win->tree_menu_fn = [](const QPoint&) { return shell::kCmdMoveUp; };
    win->tree_context_menu({});
    QCOMPARE(win->tree()->topLevelItem(0)->child(1)->text(0), QStringLiteral("VCard1,Ecat-Eth,enp2Ethernet B "));
    win->tree()->setCurrentItem(win->tree()->topLevelItem(0)->child(1));
    QTest::keyClick(win->tree(), Qt::Key_Delete);
    QCOMPARE(win->tree()->topLevelItem(0)->childCount(), 2);
    // A physical card: nothing.
    win->tree()->setCurrentItem(win->tree()->topLevelItem(0)->child(0));
    QTest::keyClick(win->tree(), Qt::Key_Delete);
    QCOMPARE(win->tree()->topLevelItem(0)->childCount(), 2);
  }

  // The tree menu acts on the selected card: a right press elsewhere does not
  // change it, and without a selection no menu comes.
  void treeMenuActsOnTheSelection() {
    make_window("vcardnum=2\nvcardid0=60002\nvcardname0=enp1\nvcardid1=60002\nvcardname1=enp2\n");
    win->show();
    QTreeWidget* t = win->tree();
    t->expandAll();
    QTreeWidgetItem* first = t->topLevelItem(0)->child(0);
    QTreeWidgetItem* second = t->topLevelItem(0)->child(1);
    t->setCurrentItem(second);
    QTest::mousePress(t->viewport(), Qt::RightButton, Qt::NoModifier, t->visualItemRect(first).center());
    QTest::mouseRelease(t->viewport(), Qt::RightButton, Qt::NoModifier, t->visualItemRect(first).center());
    QCOMPARE(t->selectedItems().value(0), second);
    int menus = 0;
    win->tree_menu_fn = [&](const QPoint&) { return ++menus, 0; };
    win->tree_context_menu({});
    QCOMPARE(menus, 1);
    t->clearSelection();
    win->tree_context_menu({});
    QCOMPARE(menus, 1);  // nothing selected: no menu
  }

  // While the kernel runs, a drive that arrives takes a free slot and one that
  // leaves gives its slot back; a drive mounted before the start that got no
  // slot then does not take one at a later change.
  void removableDrivesFollowArrivalsAndRemovals() {
    std::string sys = tmp->file("sys");
    for (const char* d : {"sdb", "sdc", "sdd", "sde"}) {
      std::filesystem::create_directories(sys + "/" + d);
      std::ofstream(sys + "/" + d + "/removable") << "1\n";
    }
    std::string mounts = tmp->file("mounts");
    auto mount = [&](std::vector<std::string> devs) {
      std::ofstream m(mounts, std::ios::trunc);
      for (auto& d : devs) m << "/dev/" << d << "1 /media/" << d << " vfat rw 0 0\n";
    };
    mount({"sdb", "sdc", "sdd"});  // three before the start: two slots
    make_window("");
    auto& s = win->host().ctx().control.settings;
    s.mounts = mounts;
    s.sys_block = sys;
    win->drives_changed();  // the window's view of the mounts
    win->findChild<QPushButton*>("1001")->click();
    QVERIFY(win->host().link().rt_running.load());
    sb::View v = win->host().link().shared_block();
    auto slot = [&](std::size_t i) { return std::string(v.text(sb::kRemovableDrives, i)); };
    QCOMPARE(slot(0), std::string("D:\\"));
    QCOMPARE(slot(1), std::string("E:\\"));
    mount({"sdc", "sdd"});  // sdb leaves: its slot is free, sdd (mounted before) does not take it
    win->drives_changed();
    QCOMPARE(slot(0), std::string());
    QCOMPARE(slot(1), std::string("E:\\"));
    mount({"sdc", "sdd", "sde"});  // sde arrives and takes the free slot (third in mount order: F:)
    win->drives_changed();
    QCOMPARE(slot(0), std::string("F:\\"));
  }

  void adapterDialog() {
    EthercatAddDialog d(std::vector<shell::AdapterInfo>{{"Desc A ", "a0"}, {"", ""}, {"Desc C ", "c0"}});
    QCOMPARE(d.list()->count(), 3);
    QCOMPARE(d.list()->item(0)->text(), QStringLiteral("Desc A a0"));
    d.list()->setCurrentRow(2);
    d.accept();
    QCOMPARE(d.result_name(), std::string("c0"));
    EthercatAddDialog none(std::vector<shell::AdapterInfo>{{"Desc A ", "a0"}});
    none.accept();
    QCOMPARE(none.result_name(), std::string());
  }

  void cardConfigDialog() {
    make_window("");
    config::Config& cfg = win->host().cfg();
    shell::add_virtual_card(win->host().link(), "enp1", [](std::string_view) {});
    CardConfigDialog d(win->host().link(), cfg, [] { return std::vector<shell::AdapterInfo>{{"Ethernet A ", "enp1"}}; },
                       [] { return std::string("enp2"); }, [] { return false; });
    QCOMPARE(tree_texts(d.config_list()), QStringList{"Vantrel1,NoTcard"});
    d.copy_cards();
    QCOMPARE(tree_texts(d.config_list()),
             (QStringList{"Vantrel1", "  Tcard1,Id:4201-0(VT-PCIe420),Boma:1", "  VCard1,Ecat-Eth,enp1"}));
    d.add_ecat();
    QCOMPARE(tree_texts(d.scan_list()).size(), 4);
    d.accept();
    std::ifstream f(home + "/TervaneRtConfig.ini");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    QVERIFY(text.find("pcinum=1") != std::string::npos);
    QVERIFY(text.find("vcardname0=enp1") != std::string::npos);
  }

  void messageViewTrimming() {
    make_window("");
    win->view()->clear();
    auto line = [](int i) { return QStringLiteral("line %1 ").arg(i, 6, 10, QChar('0')).toStdString() + std::string(85, 'm') + "\r\n"; };
    int n = 0;
    while (win->view()->document()->characterCount() <= 1000000) win->append_view(line(n++));
    int before = win->view()->document()->characterCount();
    QVERIFY(win->view()->toPlainText().startsWith("line 000000"));
    win->append_view(line(n++));  // past the limit: everything before line 1000 goes
    int after = win->view()->document()->characterCount();
    const int line_chars = 98;  // "line nnnnnn " + 85 + newline
    QCOMPARE(after, before - 1000 * line_chars + line_chars);
    QVERIFY(win->view()->toPlainText().startsWith("line 001000"));
    QVERIFY(win->view()->toPlainText().endsWith(QString::fromStdString(line(n - 1)).replace("\r\n", "\n")));
  }

  // The demonstration kernel's vision rows: listed with their summaries,
  // the largest part's picture shown, a region drawn over the picture it
  // came from.
  void visionRowsDialogShowsTheDemonstrationsRows() {
    auto free_port = [](int type) -> std::string {
      int fd = ::socket(AF_INET, type, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t n = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
      ::close(fd);
      return std::to_string(ntohs(a.sin_port));
    };
    drv.reset();
    rtsim::Options o;
    o.dir = tmp->file("driver");
    o.program = "demo";
    o.program_args = {{"tcp_port", free_port(SOCK_STREAM)}, {"udp_port", free_port(SOCK_DGRAM)}};
    drv = std::make_unique<rtsim::Driver>(o);
    make_window("");
    win->findChild<QPushButton*>("1001")->click();
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("|")));
    QTRY_VERIFY_WITH_TIMEOUT(win->view()->toPlainText().contains("RT kernel: vision found 3 part(s)"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(win->view()->toPlainText().contains("write demo_largest.png"), 20000);
    VisionRowsDialog d(win->host().ctx(), win.get());
    d.show();
    QStringList rows;
    for (int i = 0; i < d.tree()->topLevelItemCount(); ++i)
      rows << d.tree()->topLevelItem(i)->text(0) + " " + d.tree()->topLevelItem(i)->text(1);
    QCOMPARE(rows, (QStringList{"1 region", "2 region", "3 region", "4 region", "5 image", "6 image", "7 region",
                                "8 pointer list", "9 region", "10 region", "11 image"}));
    QTreeWidgetItem* parts = d.tree()->topLevelItem(7);
    QCOMPARE(parts->text(2), QStringLiteral("3 elements: 3 regions"));
    QCOMPARE(parts->childCount(), 3);
    // row 11: the largest part (the circle of radius 25 around row 70,
    // column 100) white on black
    QVERIFY(d.select(11));
    QCOMPARE(d.image().size(), QSize(160, 120));
    QCOMPARE(d.image().pixelColor(100, 70), QColor(255, 255, 255));
    QCOMPARE(d.image().pixelColor(20, 20), QColor(0, 0, 0));
    QCOMPARE(d.values_text(100, 70), QStringLiteral("column 100, row 70: 255"));
    // the largest part (row 10) over the picture read back (row 6)
    d.set_base(6);
    QVERIFY(d.select(10));
    const QColor overlay(QRgb(vision::overlay_colour(0)));
    QCOMPARE(d.image().pixelColor(100, 45), overlay);  // its top edge
    QCOMPARE(d.image().pixelColor(30, 20), QColor(255, 255, 255));  // another part, not drawn
    QVERIFY(d.message().contains("row 10"));
    // an element of the list of parts: its first part over the picture
    QVERIFY(d.select(8, 0));
    QVERIFY(!d.image().isNull());
    // refreshing keeps the selection
    d.refresh();
    QCOMPARE(d.tree()->selectedItems().size(), 1);
    // a region with nothing to draw over
    d.set_base(-1);
    QVERIFY(d.select(10));
    QVERIFY(d.message().contains("Choose an image"));
  }

  void escapeHidesAndEnterDoesNothing() {
    make_window("");
    win->show();
    QTest::keyClick(win.get(), Qt::Key_Return);
    QVERIFY(win->isVisible());
    QTest::keyClick(win.get(), Qt::Key_Escape);
    QVERIFY(!win->isVisible());
  }

  void secondInstanceCountdown() {
    InstanceErrorDialog d;
    QStringList titles{d.windowTitle()};
    for (int i = 0; i < 3; ++i) {
      d.tick();
      titles << d.windowTitle();
    }
    QCOMPARE(titles, (QStringList{"Error Exit(3s)", "Error Exit(2s)", "Error Exit(1s)", "Error Exit(0s)"}));
    QCOMPARE(d.result(), int(QDialog::Accepted));
  }
};

QTEST_MAIN(GuiTest)
#include "test_gui.moc"
