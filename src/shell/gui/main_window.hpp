// The main window: card tree, message view, commands, notification icon.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

#include "shell/card_edit.hpp"
#include "shell/control_socket.hpp"
#include "shell/stats_socket.hpp"
#include "platform/system.hpp"
#include "shell/host_core.hpp"

class QPlainTextEdit;
class QTreeWidget;
class QPushButton;
class QTimer;
class QSocketNotifier;
class QMenu;

namespace shell::gui {

class MainWindow : public QDialog, public Ui {
  Q_OBJECT
 public:
  explicit MainWindow(bool autorun_word, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Host initialisation and the rest of the window's start-up.
  void initialise(const std::string& driver_dir = {});

  // Ui
  void append_view(std::string_view piece) override;
  void message_box(std::string_view text) override;
  bool ask_yes_no(std::string_view text) override;
  void show_card_tree(const CardTree& tree) override;
  void activate() override;

  // The commands (buttons).
  void on_start();
  void on_stop();
  void on_update_card();
  void on_config();
  void on_add_ecat();
  void on_dbg_test();
  // The notification icon menu commands: 11 show, 12 exit, 13 setting.
  void on_tray_command(int cmd);
  // Card tree editing.
  void tree_delete_key();
  void tree_context_menu(const QPoint& pos);

  // The password gate: true when the command may run.
  bool password_gate();

  Host& host() { return *host_; }
  QTreeWidget* tree() const { return tree_; }
  QPlainTextEdit* view() const { return view_; }
  QSystemTrayIcon* tray() const { return tray_; }

  // Replaceable for tests: the yes/no question, the password dialog
  // (nullopt = Cancel), the menus (the chosen command, 0 = none), the
  // adapter selection (empty = none) and the configuration dialogs.
  std::function<bool(const QString&)> ask_fn;
  std::function<std::optional<int>()> password_fn;
  std::function<int(const QPoint&)> tree_menu_fn;
  std::function<std::string()> adapter_fn;
  std::function<void()> card_config_fn;
  std::function<bool(config::Config&)> config_fn;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;  // Escape: hide
  void accept() override;  // Enter: nothing

 private slots:
  void logind_shutdown(bool start);

 public:
  // A change of the mount table: removable drives that arrived since the last
  // look take a free drive slot, those that left give theirs back (while the
  // kernel runs). Drives mounted before stay as they were.
  void drives_changed();
  // The statistics dialog (also from the window's context menu).
  void show_statistics();
  // The vision rows dialog (the window's context menu, beside the
  // statistics).
  void show_vision_rows();

 private:
  void tick();
  void control_ready(int fd);
  void watch_clients();
  // The statistics socket: polled from the tick (requests are rare).
  void serve_stats();

  std::unique_ptr<Host> host_;
  QTreeWidget* tree_;
  QPlainTextEdit* view_;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QTimer* timer_ = nullptr;
  ControlServer server_;
  StatsServer stats_;
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
  std::unique_ptr<QSocketNotifier> mounts_notifier_;
  int mounts_fd_ = -1;
  std::vector<platform::Drive> mounted_;  // removable drives at the last look
  bool autorun_word_;
};

}  // namespace shell::gui
