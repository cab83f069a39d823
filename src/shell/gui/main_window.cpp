#include "shell/gui/main_window.hpp"

#include "shell/gui/stats_dialog.hpp"
#include "shell/gui/vision_rows_dialog.hpp"
#include "shell/statistics.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "rtlink/kernel_control.hpp"
#include "rtlink/link.hpp"
#include "shell/gui/dialogs.hpp"

namespace shell::gui {

namespace {

QIcon window_icon() {
  // "title.ico" like any relative file name, else the built-in icon.
  if (QFile::exists(QStringLiteral("title.ico"))) {
    QIcon icon(QStringLiteral("title.ico"));
    if (!icon.isNull()) return icon;
  }
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1f, 0x5f, 0xa8));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(1, 1, 30, 30, 6, 6);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setBold(true);
  f.setPixelSize(18);
  p.setFont(f);
  p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("V"));
  return QIcon(pm);
}

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

MainWindow::MainWindow(bool autorun_word, QWidget* parent)
    : QDialog(parent), server_([this](std::uint32_t m, std::uint64_t w, std::uint64_t l) { return host_->control(m, w, l); }),
      stats_([this](std::string_view request) { return statistics_answer(host_->ctx(), request); }),
      autorun_word_(autorun_word) {
  setWindowTitle(QStringLiteral("Vantrel420"));
  setWindowIcon(window_icon());
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(new QLabel(QStringLiteral("RTlist:")));
  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("1019"));
  tree_->setHeaderHidden(true);
  tree_->setMinimumHeight(120);
  tree_->installEventFilter(this);
  tree_->viewport()->installEventFilter(this);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  lay->addWidget(tree_);
  view_ = new QPlainTextEdit;
  view_->setObjectName(QStringLiteral("1002"));
  view_->setReadOnly(true);
  view_->setMinimumSize(560, 220);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  lay->addWidget(view_, 1);
  auto* row = new QHBoxLayout;
  struct Btn {
    int id;
    const char* text;
    void (MainWindow::*fn)();
  } btns[] = {{1001, "Start", &MainWindow::on_start},         {1000, "Stop", &MainWindow::on_stop},
              {1005, "UpdateCard", &MainWindow::on_update_card}, {1008, "Config", &MainWindow::on_config},
              {1004, "AddEcat", &MainWindow::on_add_ecat},     {1003, "DbgTest", &MainWindow::on_dbg_test}};
  for (const Btn& b : btns) {
    auto* w = new QPushButton(QString::fromLatin1(b.text));
    w->setObjectName(QString::number(b.id));
    w->setAutoDefault(false);
    connect(w, &QPushButton::clicked, this, b.fn);
    if (b.id == 1003) w->setVisible(false);
    row->addWidget(w);
  }
  lay->addLayout(row);
  connect(tree_, &QTreeWidget::customContextMenuRequested, this, &MainWindow::tree_context_menu);
  // The window menu's about entry: the window's own context menu.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    QAction* about = menu.addAction(QStringLiteral("about Vantrel420(&A)..."));
    QAction* stats = menu.addAction(QStringLiteral("Statistics(&S)..."));
    QAction* rows = menu.addAction(QStringLiteral("Vision rows(&V)..."));
    QAction* chosen = menu.exec(mapToGlobal(pos));
    if (chosen == about) show_about(this);
    if (chosen == stats) show_statistics();
    if (chosen == rows) show_vision_rows();
  });

  ask_fn = [this](const QString& text) {
    return QMessageBox::question(this, QStringLiteral("Vantrel420"), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  password_fn = [this]() -> std::optional<int> {
    PasswordDialog d(this);
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return d.value();
  };
  tree_menu_fn = [this](const QPoint& pos) {
    QMenu menu(this);
    menu.setTitle(QStringLiteral("Menu"));
    QAction* del = menu.addAction(QStringLiteral("&Delete"));
    QAction* up = menu.addAction(QStringLiteral("Move&Up"));
    QAction* down = menu.addAction(QStringLiteral("MoveDow&n"));
    QAction* chosen = menu.exec(tree_->viewport()->mapToGlobal(pos));
    return chosen == del ? kCmdDelete : chosen == up ? kCmdMoveUp : chosen == down ? kCmdMoveDown : 0;
  };
  adapter_fn = [this]() -> std::string {
    auto dev = host_->link().device();
    EthercatAddDialog d(read_adapters(dev.get()), this);
    if (d.exec() != QDialog::Accepted) return {};
    return d.result_name();
  };
  card_config_fn = [this]() {
    CardConfigDialog d(
        host_->link(), host_->cfg(), [this] { auto dev = host_->link().device(); return read_adapters(dev.get()); },
        [this] { return adapter_fn(); }, [this] { return host_->rt_running(); }, this);
    d.report = [this](std::string_view t) { host_->add_ui_thread(t); };
    d.exec();
  };
  config_fn = [this](config::Config& cfg) {
    ConfigDialog d(cfg, platform::executable_dir(), this);
    if (d.exec() != QDialog::Accepted) return false;
    cfg = d.values();
    return true;
  };
}

MainWindow::~MainWindow() {
  if (mounts_fd_ >= 0) ::close(mounts_fd_);
}

void MainWindow::initialise(const std::string& driver_dir) {
  showMinimized();
  host_ = std::make_unique<Host>(*this);
  if (!stats_.listen(stats_socket_path()))
    append_view("statistics socket " + stats_socket_path() + " cannot be made\r\n");
  if (server_.listen(control_socket_path())) {
    auto* n = new QSocketNotifier(server_.listen_fd(), QSocketNotifier::Read, this);
    connect(n, &QSocketNotifier::activated, this, [this, n] {
      server_.on_accept();
      watch_clients();
      if (server_.accept_fd() < 0) {
        // No descriptor to accept with: a pause instead of a busy loop.
        n->setEnabled(false);
        QTimer::singleShot(kAcceptBackoff, n, [n] { n->setEnabled(true); });
      }
    });
  }
  host_->initialise_without_start(driver_dir);
  // The notification icon comes before the automatic start and its question.
  if (!host_->cfg().showhide && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(QStringLiteral("Vantrel"));
    tray_menu_ = new QMenu(this);
    QAction* show_w = tray_menu_->addAction(QStringLiteral("Show Windows"));
    QAction* setting = tray_menu_->addAction(QStringLiteral("Setting"));
    QAction* exit = tray_menu_->addAction(QStringLiteral("Exit"));
    connect(show_w, &QAction::triggered, this, [this] { on_tray_command(11); });
    connect(setting, &QAction::triggered, this, [this] { on_tray_command(13); });
    connect(exit, &QAction::triggered, this, [this] { on_tray_command(12); });
    tray_->setContextMenu(tray_menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger) on_tray_command(11);
    });
    tray_->show();
  }
  host_->automatic_start();
  if (autorun_word_) QTimer::singleShot(1000, this, [this] { hide(); });
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &MainWindow::tick);
  timer_->start(20);
  // Removable drives come and go with their mounts.
  {
    const auto& s = host_->ctx().control.settings;
    mounted_ = platform::removable_drives(s.mounts, s.sys_block);
  }
  mounts_fd_ = ::open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
  if (mounts_fd_ >= 0) {
    mounts_notifier_ = std::make_unique<QSocketNotifier>(mounts_fd_, QSocketNotifier::Exception);
    connect(mounts_notifier_.get(), &QSocketNotifier::activated, this, &MainWindow::drives_changed);
  }
  // End of the session or shutdown: stop the kernel first.
  QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                       QStringLiteral("PrepareForShutdown"), this, SLOT(logind_shutdown(bool)));
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { host_->shutdown(); });
}

void MainWindow::watch_clients() {
  notifiers_.clear();
  for (int fd : server_.client_fds()) {
    auto n = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(n.get(), &QSocketNotifier::activated, this, [this, fd] { control_ready(fd); });
    notifiers_.push_back(std::move(n));
  }
}

void MainWindow::control_ready(int fd) {
  // The notifier is off while the request runs: the descriptor may close.
  QSocketNotifier* mine = nullptr;
  for (auto& n : notifiers_)
    if (n->socket() == fd) mine = n.get();
  if (mine) mine->setEnabled(false);
  server_.on_client(fd);
  auto clients = server_.client_fds();
  if (mine && std::find(clients.begin(), clients.end(), fd) != clients.end()) {
    mine->setEnabled(true);
    return;
  }
  QTimer::singleShot(0, this, [this] { watch_clients(); });
}

void MainWindow::show_statistics() {
  auto* d = new StatsDialog(host_->ctx(), this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->show();
}

void MainWindow::show_vision_rows() {
  auto* d = new VisionRowsDialog(host_->ctx(), this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->show();
}

void MainWindow::serve_stats() {
  if (stats_.listen_fd() < 0) return;
  std::vector<pollfd> pf{{stats_.accept_fd(), POLLIN, 0}};
  for (int c : stats_.client_fds()) pf.push_back({c, POLLIN, 0});
  if (::poll(pf.data(), pf.size(), 0) <= 0) {
    (void)stats_.on_timer();
    return;
  }
  if (pf[0].revents) stats_.on_accept();
  for (std::size_t i = 1; i < pf.size(); ++i)
    if (pf[i].revents) stats_.on_client(pf[i].fd);
  (void)stats_.on_timer();
}

void MainWindow::tick() {
  host_->tick();
  serve_stats();
  // Clients that did not send their request in time, or gave way to newer
  // ones, are gone: their notifiers follow.
  if (server_.on_timer()) watch_clients();
}

void MainWindow::append_view(std::string_view piece) {
  // The view's entries end with "\r\n"; the widget keeps plain lines.
  QString text = qs(piece);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QTextDocument* doc = view_->document();
  if (doc->characterCount() > 1000000) {
    QTextBlock b = doc->findBlockByNumber(1000);
    if (b.isValid()) {
      QTextCursor c(doc);
      c.setPosition(0);
      c.setPosition(b.position(), QTextCursor::KeepAnchor);
      c.removeSelectedText();
    }
  }
  QTextCursor end(doc);
  end.movePosition(QTextCursor::End);
  end.insertText(text);
  view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

void MainWindow::message_box(std::string_view text) { show_box(this, qs(text)); }
bool MainWindow::ask_yes_no(std::string_view text) { return ask_fn(qs(text)); }
void MainWindow::show_card_tree(const CardTree& tree) { fill_tree(tree_, tree.roots); }

void MainWindow::activate() {
  showNormal();
  raise();
  activateWindow();
}

bool MainWindow::password_gate() {
  std::uint32_t pw = host_->cfg().operpassword;
  if (pw == 0) return true;
  std::optional<int> v = password_fn();
  if (!v) return false;
  if (static_cast<std::uint32_t>(*v) == pw) return true;
  message_box("Password error.");
  return false;
}

void MainWindow::on_start() { host_->start_command(); }

void MainWindow::on_stop() {
  if (!password_gate()) return;
  host_->stop_command();
}

void MainWindow::on_update_card() {
  if (host_->rt_running()) {
    message_box("RT started, stop first.");
    return;
  }
  if (!password_gate()) return;
  host_->update_card_command();
  if (!host_->card_tree().match) card_config_fn();
  host_->refresh_card_tree();
}

void MainWindow::on_config() {
  if (!password_gate()) return;
  config::Config cfg = host_->cfg();
  if (!config_fn(cfg)) return;
  host_->cfg() = cfg;
  config::WriteResult r = config::write_configuration(cfg, platform::executable_path(), host_.get());
  if (r.autorun == config::AutorunResult::kFailed) message_box(config::kAutorunFailedText);
  host_->apply_settings();
}

void MainWindow::on_add_ecat() {
  if (host_->rt_running()) {
    message_box("RT started, stop first.");
    return;
  }
  if (!password_gate()) return;
  std::string name = adapter_fn();
  if (name.empty()) return;
  add_virtual_card(host_->link(), name, [this](std::string_view t) { message_box(t); });
  host_->refresh_card_tree();
}

void MainWindow::on_dbg_test() { (void)host_->ctx().control.test(); }  // the result is not shown

void MainWindow::on_tray_command(int cmd) {
  if (cmd == 11) {
    activate();
  } else if (cmd == 12) {
    if (host_->exit_procedure()) qApp->quit();
  }
}

void MainWindow::tree_delete_key() {
  if (shell::tree_delete_key(host_->link(), selection_of(tree_))) host_->refresh_card_tree();
}

void MainWindow::tree_context_menu(const QPoint& pos) {
  TreeSelection sel = selection_of(tree_);
  if (!tree_menu_applies(host_->link(), sel)) return;
  int cmd = tree_menu_fn(pos);
  if (tree_menu_command(host_->link(), sel, cmd, host_->rt_running(), [this](std::string_view t) { message_box(t); }))
    host_->refresh_card_tree();
}

bool MainWindow::eventFilter(QObject* o, QEvent* e) {
  if (right_press_on(tree_, o, e)) return true;
  if (o == tree_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
    tree_delete_key();
    return true;
  }
  return QDialog::eventFilter(o, e);
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return;
  QDialog::keyPressEvent(e);
}

void MainWindow::reject() { hide(); }
void MainWindow::accept() {}

void MainWindow::closeEvent(QCloseEvent* e) {
  if (host_ && host_->rt_running()) {
    message_box("RT started, stop first.");
    e->ignore();
    return;
  }
  tree_->clear();
  e->accept();
  qApp->quit();
}

void MainWindow::changeEvent(QEvent* e) {
  // Minimised means hidden (into the notification area), from the first
  // minimise at start-up on.
  if (e->type() == QEvent::WindowStateChange && isMinimized() && isVisible()) {
    QTimer::singleShot(0, this, [this] { hide(); });
  }
  QDialog::changeEvent(e);
}

void MainWindow::drives_changed() {
  // Reading the file again re-arms the notification.
  char buf[4096];
  if (mounts_fd_ >= 0) {
    ::lseek(mounts_fd_, 0, SEEK_SET);
    while (::read(mounts_fd_, buf, sizeof(buf)) > 0) {}
  }
  const auto& s = host_->ctx().control.settings;
  std::vector<platform::Drive> now = platform::removable_drives(s.mounts, s.sys_block);
  auto in = [](const std::vector<platform::Drive>& list, const platform::Drive& d) {
    for (const auto& e : list)
      if (e.mount_point == d.mount_point) return true;
    return false;
  };
  std::vector<platform::Drive> arrived, removed;
  for (const auto& d : now)
    if (!in(mounted_, d)) arrived.push_back(d);
  for (const auto& d : mounted_)
    if (!in(now, d)) removed.push_back(d);
  mounted_ = std::move(now);
  if (!host_->rt_running()) return;
  sb::View v = host_->link().shared_block();
  if (!v) return;
  for (const auto& d : removed) {
    for (std::size_t i = 0; i < sb::kRemovableDrives.count; ++i) {
      char* slot = v.text(sb::kRemovableDrives, i);
      if (slot[0] == d.letter) std::memset(slot, 0, sb::kRemovableDrives.width);
    }
  }
  for (const auto& d : arrived) {
    for (std::size_t i = 0; i < sb::kRemovableDrives.count; ++i) {
      char* slot = v.text(sb::kRemovableDrives, i);
      if (slot[0] == 0) {
        char root[4] = {d.letter, ':', '\\', 0};
        std::memcpy(slot, root, 4);
        break;
      }
    }
  }  // The kernel hears of every arrival and removal through the port event ring.
  for (std::size_t i = 0; i < arrived.size() + removed.size(); ++i) (void)host_->ctx().ports.post_device_change();
}

void MainWindow::logind_shutdown(bool start) {
  if (start) host_->shutdown();
}

}  // namespace shell::gui
